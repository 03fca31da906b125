// Development stand-in for the device's libphonebook: the place of a German
// number's area code, from the offline geocoder of libphonenumber. That data
// is large (libgeocoding alone is ~17 MB with hundreds of thousands of
// relocations), so this library links none of it: the first lookup of a
// process loads the private module geocoder_module.cc from the "calllog"
// directory beside this library's own file. A process that never asks pays
// nothing. No lock of the call list is involved; first use runs once under
// pthread_once, every later call takes no lock here.
#include "phonebook.h"

#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>

#include <cstdio>

#include "geocoder_module.h"

namespace {

pthread_once_t load_once = PTHREAD_ONCE_INIT;
// Written once inside load_once, read only after it: pthread_once orders both.
decltype(&calllog_phonebook_geocode) geocode = nullptr;

// Any object of this library: its address tells the dynamic linker which file
// we were loaded from.
const char anchor = 0;

// Directory this library was loaded from, as an absolute path (the dynamic
// linker records it when it maps the library, so a later chdir does not
// matter). No lock needed: runs only inside load_once.
bool own_directory(char (&directory)[PATH_MAX]) {
    Dl_info info{};
    if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') return false;
    // A second handle to ourselves by the name the linker knows us under:
    // it only finds the mapped library, it never opens a file.
    void *self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (self == nullptr) {
        dlerror();  // NOLINT(concurrency-mt-unsafe): glibc keeps dlerror's message per thread
        return false;
    }
    const bool known = dlinfo(self, RTLD_DI_ORIGIN, directory) == 0;
    dlclose(self);
    return known;
}

// Loads the module and looks up its function. Any failure leaves geocode
// null, so every lookup answers NULL: no place is better than a dead device.
// The path comes from the build (PHONEBOOK_GEOCODER_PATH, relative to this
// library's directory), never from the environment. No lock needed: runs
// only inside load_once.
void load_geocoder() {
    char directory[PATH_MAX];
    if (!own_directory(directory)) return;
    char path[PATH_MAX];
    const int length = std::snprintf(path, sizeof path, "%s/%s", directory, PHONEBOOK_GEOCODER_PATH);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) return;
    // RTLD_NOW: a missing symbol fails here, not as an abort in a later call.
    // RTLD_LOCAL: its many symbols stay out of the process's global scope.
    // Never closed: it keeps per-thread answers and a shared cache.
    void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    void *symbol = module == nullptr ? nullptr : dlsym(module, PHONEBOOK_GEOCODER_SYMBOL);
    if (symbol == nullptr) {
        if (module != nullptr) dlclose(module);
        // Leave no message of ours for the program's own dlerror(), which glibc keeps per thread.
        dlerror();  // NOLINT(concurrency-mt-unsafe)
        return;
    }
    geocode = reinterpret_cast<decltype(geocode)>(symbol);
    // cppcheck-suppress resourceLeak ; the module stays open for the process's life, on purpose
}

}  // namespace

// flags is reserved (the device passes 0) and ignored. The answer lies in a
// buffer of the calling thread and stays valid until its next call.
extern "C" __attribute__((visibility("default"))) const char *pb_resolve_area_code(const char *number, int flags) {
    (void)flags;
    // Calls without a number (withheld caller) must not load the geocoder.
    if (number == nullptr || number[0] == '\0') return nullptr;
    if (pthread_once(&load_once, load_geocoder) != 0) return nullptr;
    // cppcheck-suppress knownConditionTrueFalse ; load_geocoder, run by pthread_once, sets it
    return geocode == nullptr ? nullptr : geocode(number);
}
