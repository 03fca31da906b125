// Copies of the list written to a path or a descriptor; see list_ops.h.
//
// Lock rule: the list lock is held only for the copy; rendering and writing
// work on the copy. No save lock: a copy never writes the list file's own
// temporary file, and its own temporary has a name made unique here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <calllog.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/interrupted.h"
#include "list/ring.h"
#include "lock/list_lock_hold.h"
#include "persist/document_text.h"
#include "persist/list_ops.h"
#include "persist/list_save.h"
#include "persist/saved_calls.h"

namespace calllog::persist {
namespace {

// A copy of the whole list taken under the lock, its calls counted. The
// copy's memory is touched before the lock is taken (new_segment clears
// it), so the copy under the lock takes no page faults. CALL_LOG_OK, or
// CALL_LOG_ERR_FAIL for a failed lock or a header no library writes (as the
// save refuses it); CALL_LOG_ERR_XML when memory runs out. Takes the lock.
int copy_list(const call_log_shm &shm, std::unique_ptr<call_log_shm> &copy, SavedCount &count) {
    copy = new_segment();
    if (!copy) return CALL_LOG_ERR_XML;
    {
        ListLockHold lock;
        if (!lock) return CALL_LOG_ERR_FAIL;
        std::memcpy(copy.get(), &shm, sizeof shm);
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
bool replaceable(const char *path) {
    struct stat status {};
    if (::lstat(path, &status) != 0) return errno == ENOENT;
    if (S_ISREG(status.st_mode)) return true;
    errno = S_ISLNK(status.st_mode) ? ELOOP : S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return false;
}

bool write_all(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = retry_interrupted([&] { return ::write(fd, data, size); });
        if (written == 0) errno = ENOSPC;  // no room for more, though no error is reported
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

int save_copy_to_path(call_log_shm &shm, const char *path, SavedCount &count) {
    if (!replaceable(path)) return CALL_LOG_ERR_FILE;
    std::unique_ptr<call_log_shm> copy;
    const int copied = copy_list(shm, copy, count);
    if (copied != CALL_LOG_OK) return copied;
    const std::string whole(path);
    const std::size_t slash = whole.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : whole.substr(0, slash);
    const std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
    // Made here, with a unique name, so that no other user of the directory
    // can have put a file of their own in its place.
    std::string temporary = directory + "/." + name + ".XXXXXX";
    const int made = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (made < 0) return CALL_LOG_ERR_FILE;
    ::close(made);
    const FilePaths paths{directory.c_str(), path, temporary.c_str()};
    const int saved = save_snapshot(*copy, paths);
    if (saved == CALL_LOG_ERR_XML) {
        const int error = errno;
        ::unlink(temporary.c_str());  // the writer never got to open it
        errno = error;
    }
    return saved;
}

int save_copy_to_fd(call_log_shm &shm, int fd, SavedCount &count) {
    std::unique_ptr<call_log_shm> copy;
    const int copied = copy_list(shm, copy, count);
    if (copied != CALL_LOG_OK) return copied;
    DocumentText text;
    if (!render_list_document(*copy, text)) return CALL_LOG_ERR_XML;
    for (std::size_t k = 0; k < text.piece_count(); ++k) {
        if (!write_all(fd, text.pieces()[k].data, text.pieces()[k].size)) return CALL_LOG_ERR_FILE;
    }
    return CALL_LOG_OK;
}

}  // namespace calllog::persist
