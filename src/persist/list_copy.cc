// Copies of the list written to a path or a descriptor; see list_copy.h.
//
// Lock rule: the list lock is held only for the copy; rendering and writing
// work on the copy. No save lock: a copy never writes the list file's own
// temporary file, and its own temporary has a name made unique here.
#include "persist/list_copy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <calllog.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "list/ring.h"
#include "lock/list_lock_hold.h"
#include "persist/list_load.h"
#include "persist/list_save.h"
#include "persist/saved_calls.h"

namespace calllog::persist {
namespace {

// A copy of the whole list taken under the lock, its calls counted. The
// copy's memory is touched before the lock is taken (new_segment clears
// it), so the copy under the lock takes no page faults. CALL_LOG_OK;
// CALL_LOG_ERR_FAIL without a segment or the lock, or for a header no
// library writes (as the save refuses it); CALL_LOG_ERR_XML when memory
// runs out. Takes the lock.
int copy_list(const ListStore &store, std::unique_ptr<call_log_shm> &copy, SavedCount &count) {
    if (store.shm == nullptr) return CALL_LOG_ERR_FAIL;
    copy = new_segment();
    if (!copy) return CALL_LOG_ERR_XML;
    {
        ListLockHold lock(store.lock);
        if (!lock) return CALL_LOG_ERR_FAIL;
        std::memcpy(copy.get(), store.shm, sizeof *copy);
    }
    if (!ring::header_in_bounds(copy->header)) return CALL_LOG_ERR_FAIL;
    count = SavedCount{};
    for_each_saved_call(*copy, [&](const call_log_entry &) { return ++count.saved, true; });
    const uint32_t stored = copy->header.entry_count;
    count.left_out = stored > count.saved ? stored - count.saved : 0;
    return CALL_LOG_OK;
}

// Whether the path may be replaced: it does not exist, or is a regular
// file. A symbolic link is refused rather than replaced (the rename would
// put a file in its place) or followed; a device, a FIFO or a directory is
// no list file. False with errno set.
bool replaceable(const Syscalls &sys, const char *path) {
    struct stat status {};
    if (sys.lstat(path, &status) != 0) return errno == ENOENT;
    if (S_ISREG(status.st_mode)) return true;
    errno = S_ISLNK(status.st_mode) ? ELOOP : S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return false;
}

// Makes a new, empty temporary file beside the target, under a name nobody
// else can have put in its place (O_EXCL, no link followed). False with
// errno set.
bool make_temporary(const Syscalls &sys, const std::string &stem, std::string &name) {
    static std::atomic<unsigned> attempt{0};
    for (int tries = 0; tries < 100; ++tries) {
        name = stem + "." + std::to_string(sys.getpid()) + "." + std::to_string(++attempt);
        const int fd = sys.open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            sys.close(fd);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

int save_copy_to_path(const ListStore &store, const char *path, SavedCount &count) {
    if (store.shm == nullptr) return CALL_LOG_ERR_FAIL;
    if (!replaceable(store.sys, path)) return CALL_LOG_ERR_FILE;
    std::unique_ptr<call_log_shm> copy;
    const int copied = copy_list(store, copy, count);
    if (copied != CALL_LOG_OK) return copied;
    const std::string whole(path);
    const std::size_t slash = whole.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : whole.substr(0, slash);
    const std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
    std::string temporary;
    if (!make_temporary(store.sys, directory + "/." + name, temporary)) return CALL_LOG_ERR_FILE;
    const FilePaths paths{directory.c_str(), path, temporary.c_str()};
    const int saved = save_snapshot(*copy, paths, store.sys);
    if (saved == CALL_LOG_ERR_XML) {
        const int error = errno;
        store.sys.unlink(temporary.c_str());  // the writer never got to open it
        errno = error;
    }
    return saved;
}

int save_copy_to_fd(const ListStore &store, int fd, SavedCount &count) {
    std::unique_ptr<call_log_shm> copy;
    const int copied = copy_list(store, copy, count);
    if (copied != CALL_LOG_OK) return copied;
    return write_snapshot(*copy, fd, store.sys);
}

}  // namespace calllog::persist
