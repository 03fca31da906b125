// Development stand-in for the device's libphonebook: the place of a German
// number's area code, from the offline geocoder of libphonenumber. That data
// is large (libgeocoding alone is ~17 MB with hundreds of thousands of
// relocations), so this library links none of it: the first lookup of a
// process loads the private module geocoder_module.cc from the "calllog"
// directory beside this library's own file. A process that never asks pays
// nothing.
//
// Lock rule: every lookup holds g_use for reading, the first load also
// g_load (once, for dlopen, dlsym and the module's start); fork() holds
// g_use for writing from its prepare handler to its return. So a fork waits
// for the lookups under way and a child never starts inside one:
// libphonenumber keeps caches under mutexes of its own and the dynamic
// linker its state during a load, and a child copied in the middle of either
// would crash or hang in its first lookup.
#include "phonebook.h"

#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include "geocoder_module.h"

namespace {

using Geocode = decltype(&calllog_phonebook_geocode);

// Writer-preferring, so that a fork is not held up by a stream of lookups.
constinit pthread_rwlock_t g_use = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
constinit pthread_mutex_t g_load = PTHREAD_MUTEX_INITIALIZER;
// Set once, under g_load, when the first load has ended (geocode null when it
// failed); read without g_load by every lookup.
constinit std::atomic<bool> g_loaded{false};
constinit std::atomic<Geocode> g_geocode{nullptr};
// Whether the prepare handler got g_use, so that parent and child release
// it only then. Written and read by the forking thread alone.
constinit bool g_held_for_fork = false;

// Lookups that do not end within this time (a phone book that hangs) do not
// hold fork() up for ever: the child then goes without a phone book rather
// than inherit a lookup half done.
constexpr int kForkWaitSeconds = 5;

// Any object of this library: its address tells the dynamic linker which file
// we were loaded from.
const char anchor = 0;

// Directory this library was loaded from, as an absolute path (the dynamic
// linker records it when it maps the library, so a later chdir does not
// matter). Runs under g_load.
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

// Loads the module, looks up its functions and runs its one-time set-up.
// Any failure leaves no function, so every lookup answers NULL: no place is
// better than a dead device. The path comes from the build
// (PHONEBOOK_GEOCODER_PATH, relative to this library's directory), never
// from the environment. Runs under g_load.
Geocode load_geocoder() {
    char directory[PATH_MAX];
    if (!own_directory(directory)) return nullptr;
    char path[PATH_MAX];
    const int length = std::snprintf(path, sizeof path, "%s/%s", directory, PHONEBOOK_GEOCODER_PATH);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) return nullptr;
    // RTLD_NOW: a missing symbol fails here, not as an abort in a later call.
    // RTLD_LOCAL: its many symbols stay out of the process's global scope.
    // Never closed: it keeps per-thread answers and a shared cache.
    void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    void *geocode = module == nullptr ? nullptr : dlsym(module, PHONEBOOK_GEOCODER_SYMBOL);
    void *start = module == nullptr ? nullptr : dlsym(module, PHONEBOOK_GEOCODER_START_SYMBOL);
    // The set-up runs here, under g_load, so that fork() never copies it half done.
    if (geocode == nullptr || start == nullptr || reinterpret_cast<int (*)()>(start)() != 0) {
        if (module != nullptr) dlclose(module);
        // Leave no message of ours for the program's own dlerror(), which glibc keeps per thread.
        dlerror();  // NOLINT(concurrency-mt-unsafe)
        return nullptr;
    }
    // cppcheck-suppress resourceLeak ; the module stays open for the process's life, on purpose
    return reinterpret_cast<Geocode>(geocode);
}

// The module's lookup, loaded on the first call. The caller holds g_use.
Geocode loaded_geocoder() {
    if (g_loaded.load(std::memory_order_acquire)) return g_geocode.load(std::memory_order_relaxed);
    pthread_mutex_lock(&g_load);
    if (!g_loaded.load(std::memory_order_relaxed)) {
        g_geocode.store(load_geocoder(), std::memory_order_relaxed);
        g_loaded.store(true, std::memory_order_release);
    }
    pthread_mutex_unlock(&g_load);
    return g_geocode.load(std::memory_order_relaxed);
}

void hold_lookups_for_fork() {
    timespec limit{};
    clock_gettime(CLOCK_MONOTONIC, &limit);
    limit.tv_sec += kForkWaitSeconds;
    g_held_for_fork = pthread_rwlock_clockwrlock(&g_use, CLOCK_MONOTONIC, &limit) == 0;
}

void release_lookups_in_parent() {
    if (g_held_for_fork) pthread_rwlock_unlock(&g_use);
}

// The child's one thread has a thread id of its own, which the rwlock would
// not know as its writer's: the lock is made anew instead of released. A
// child copied while lookups still ran never looks up: what they had begun
// is half done here. It answers NULL, like a failed load.
void release_lookups_in_child() {
    g_use = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
    if (g_held_for_fork) return;
    g_load = PTHREAD_MUTEX_INITIALIZER;
    g_geocode.store(nullptr, std::memory_order_relaxed);
    g_loaded.store(true, std::memory_order_release);
}

__attribute__((constructor)) void install_fork_handlers() {
    pthread_atfork(hold_lookups_for_fork, release_lookups_in_parent, release_lookups_in_child);
}

}  // namespace

// flags is reserved (the device passes 0) and ignored. The answer lies in a
// buffer of the calling thread and stays valid until its next call.
extern "C" __attribute__((visibility("default"))) const char *pb_resolve_area_code(const char *number, int flags) {
    (void)flags;
    // Calls without a number (withheld caller) must not load the geocoder.
    if (number == nullptr || number[0] == '\0') return nullptr;
    pthread_rwlock_rdlock(&g_use);
    const Geocode geocode = loaded_geocoder();
    const char *place = geocode == nullptr ? nullptr : geocode(number);
    pthread_rwlock_unlock(&g_use);
    return place;
}
