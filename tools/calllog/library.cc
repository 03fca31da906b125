// Loading libcalllog.so.1 with dlopen, resolving the public functions, and
// explaining in words why a process got no call list (from the System V
// object's status, without attaching it). No lock is taken here except by
// Locked, which holds the library's own list lock.
#include "library.h"

#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli_support.h"
#include "foreign_objects.h"
#include "lock_wait.h"

namespace calllog::cli {
namespace {

// A machine that has no call list yet is a device only when it says so:
// the emulated device (scripts/device) and the test sandbox set these.
bool on_a_device() { return std::getenv("CALLLOG_DEVICE") != nullptr || std::getenv("CALLLOG_SANDBOXED") != nullptr; }

bool segment_exists() { return shmget(CALL_LOG_SHM_KEY, 0, 0) != -1 || errno != ENOENT; }

// Called after the library's constructor left the process without a list.
// The segment's status says why, as far as the segment is the reason; its
// status needs the right to read it, as an attach does.
[[noreturn]] void explain_missing_list() {
    if (const std::optional<std::string> foreign = describe_foreign_object()) {
        throw Failure(fmt::format(
            "cannot attach the call list: another user owns or may change {}. The library uses no such object "
            "and leaves it as it is; once it is removed, programs that start make the list's objects anew",
            *foreign));
    }
    const int id = shmget(CALL_LOG_SHM_KEY, 0, 0);
    shmid_ds status{};
    if (id < 0 || shmctl(id, IPC_STAT, &status) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            throw Failure(fmt::format("cannot attach the call list: no segment with key 0x{:08X} ({})",
                                      CALL_LOG_SHM_KEY, std::strerror(error)));
        }
        if (error == EACCES || error == EPERM) {
            throw Failure(
                "cannot attach the call list: permission denied. The list's shared memory carries no "
                "permission bits; calllog needs the rights of the device's call-list users (root, or "
                "CAP_IPC_OWNER). On a workstation, run it inside scripts/device.");
        }
        throw Failure(fmt::format("cannot attach the call list: {}", std::strerror(error)));
    }
    if (status.shm_segsz < CALL_LOG_SHM_SIZE) {
        throw Failure(
            fmt::format("cannot attach the call list: the segment with key 0x{:08X} has {} bytes, "
                        "not the {} of a call list",
                        CALL_LOG_SHM_KEY, status.shm_segsz, CALL_LOG_SHM_SIZE));
    }
    throw Failure(
        "cannot attach the call list: the lock's semaphore or its token file /var/tmp/csem/calllog "
        "cannot be used by this process");
}

template <typename T>
void resolve(void *handle, T &slot, const char *name) {
    void *symbol = dlsym(handle, name);
    if (symbol == nullptr) throw Failure(fmt::format("libcalllog.so.1 lacks {}", name));
    slot = reinterpret_cast<T>(symbol);
}

// dlopen searches the path of the object that calls it, and a sanitizer's
// dlopen wrapper is an object without the tool's RUNPATH. So the tool walks
// the search path its own dependencies get (LD_LIBRARY_PATH, its RUNPATH,
// the system's) and opens the library by its full name; the plain name is
// the last resort.
void *open_library() {
    constexpr const char *kName = "libcalllog.so.1";
    void *self = dlopen(nullptr, RTLD_NOW);
    Dl_serinfo size{};
    if (self != nullptr && dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        std::vector<std::max_align_t> buffer(size.dls_size / sizeof(std::max_align_t) + 1);
        auto *info = reinterpret_cast<Dl_serinfo *>(buffer.data());
        *info = size;
        if (dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
            for (unsigned i = 0; i < info->dls_cnt; ++i) {
                const std::string path = std::string(info->dls_serpath[i].dls_name) + "/" + kName;
                if (access(path.c_str(), R_OK) != 0) continue;
                if (void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
            }
        }
    }
    return dlopen(kName, RTLD_NOW | RTLD_LOCAL);
}

Library load() {
    if (!segment_exists() && !on_a_device()) {
        throw Failure(
            "this machine has no call list, and calllog does not make one outside a device: run it on "
            "the device, or inside the emulated device (scripts/device)");
    }
    void *handle = open_library();
    if (handle == nullptr) throw Failure(fmt::format("cannot load the library: {}", dlerror()));
    Library l{};
#define CALLLOG_RESOLVE(field, symbol) resolve(handle, l.field, #symbol)
    CALLLOG_RESOLVE(lock, call_log_lock);
    CALLLOG_RESOLVE(unlock, call_log_unlock);
    CALLLOG_RESOLVE(get_active, call_log_get_active);
    CALLLOG_RESOLVE(get_oldest_index, call_log_get_oldest_index);
    CALLLOG_RESOLVE(get_newest_index, call_log_get_newest_index);
    CALLLOG_RESOLVE(get_next_id, call_log_get_next_id);
    CALLLOG_RESOLVE(get_change_count, call_log_get_change_count);
    CALLLOG_RESOLVE(increment_change_counter, call_log_increment_change_counter);
    CALLLOG_RESOLVE(get_lastsave, call_log_get_lastsave);
    CALLLOG_RESOLVE(get_firstsave, call_log_get_firstsave);
    CALLLOG_RESOLVE(get_state, call_log_get_state);
    CALLLOG_RESOLVE(get_state_fast, call_log_get_state_fast);
    CALLLOG_RESOLVE(create_new_entry_and_id, call_log_create_new_entry_and_id);
    CALLLOG_RESOLVE(write_entry, call_log_write_entry);
    CALLLOG_RESOLVE(remove_entry, call_log_remove_entry);
    CALLLOG_RESOLVE(clear, call_log_clear);
    CALLLOG_RESOLVE(clear_by_type, call_log_clear_by_type);
    CALLLOG_RESOLVE(get_entry_by_pos, call_log_get_entry_by_pos);
    CALLLOG_RESOLVE(get_entry_by_id, call_log_get_entry_by_id);
    CALLLOG_RESOLVE(iterate_entries, call_log_iterate_entries);
    CALLLOG_RESOLVE(get_calls_today, call_log_get_calls_today);
    CALLLOG_RESOLVE(save, call_log_save);
    CALLLOG_RESOLVE(set_active, call_log_set_active);
    CALLLOG_RESOLVE(load_file, call_log_load_file);
    CALLLOG_RESOLVE(check_file, call_log_check_file);
    CALLLOG_RESOLVE(place_calls, call_log_place_calls);
    CALLLOG_RESOLVE(save_file, call_log_save_file);
    CALLLOG_RESOLVE(save_fd, call_log_save_fd);
    CALLLOG_RESOLVE(check, call_log_check);
    CALLLOG_RESOLVE(rebuild, call_log_rebuild);
    CALLLOG_RESOLVE(put_iso8859_string_into_utf8, call_log_put_iso8859_string_into_utf8);
    CALLLOG_RESOLVE(utf8_check, call_log_utf8_check);
    CALLLOG_RESOLVE(open_tam, call_log_open_tam);
    CALLLOG_RESOLVE(tam_delete_tam_call, tam_delete_tam_call);
    CALLLOG_RESOLVE(tam_delete_tam_call_by_uid, tam_delete_tam_call_by_uid);
    CALLLOG_RESOLVE(tam_set_flag_on_tam_call, tam_set_flag_on_tam_call);
    CALLLOG_RESOLVE(tam_set_flag_on_tam_call_by_uid, tam_set_flag_on_tam_call_by_uid);
    CALLLOG_RESOLVE(lock_timed, call_log_lock_timed);
    CALLLOG_RESOLVE(get_lock_holder, call_log_get_lock_holder);
    CALLLOG_RESOLVE(wait_for_change, call_log_wait_for_change);
    CALLLOG_RESOLVE(save_timed, call_log_save_timed);
    CALLLOG_RESOLVE(set_active_timed, call_log_set_active_timed);
#undef CALLLOG_RESOLVE
    void *names = dlsym(handle, "msn_type_names");
    if (names == nullptr) throw Failure("libcalllog.so.1 lacks msn_type_names");
    l.msn_type_names = static_cast<const char *const *>(names);
    return l;
}

bool g_loaded = false;

const Library &loaded() {
    static const Library library = load();
    g_loaded = true;
    return library;
}

}  // namespace

const Library &lib() {
    static const bool attached = [] {
        // Only a process without a list is refused; asked without the lock,
        // so that a lock held elsewhere is waited for where --wait bounds it.
        uint32_t count = 0;
        return loaded().wait_for_change(0, 0, &count) != CALL_LOG_ERR_FAIL;
    }();
    if (!attached) explain_missing_list();
    return loaded();
}

const Library &lib_without_list() { return loaded(); }

bool library_loaded() { return g_loaded; }

Locked::Locked() { (void)take_list_lock(); }

Locked::~Locked() { lib().unlock(); }

}  // namespace calllog::cli
