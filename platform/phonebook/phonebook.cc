// Development stand-in for the device's libphonebook (placeholder: knows no
// places yet).
#include "phonebook.h"

extern "C" __attribute__((visibility("default"))) const char *pb_resolve_area_code(const char *number, int flags) {
    (void)number;
    (void)flags;
    return nullptr;
}
