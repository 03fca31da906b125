// The type callback of the list file's parse. Pure; no lock.
#include "persist/type_callback.h"

#include <cstring>
#include <initializer_list>

namespace calllog::persist {

mxml_type_t call_log_xml_type_cb(mxml_node_t *node) {
    const char *name = node == nullptr ? nullptr : mxmlGetElement(node);
    if (name == nullptr) return MXML_IGNORE;
    for (const char *integer : {"port", "chargeunits", "duration", "calltype"}) {
        if (std::strcmp(name, integer) == 0) return MXML_INTEGER;
    }
    return MXML_OPAQUE;
}

}  // namespace calllog::persist
