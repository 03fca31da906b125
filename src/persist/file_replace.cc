// The atomic, durable replacement of the list file. Every descriptor opened
// here is closed on every path, close() is never retried (the descriptor is
// gone even when it reports EINTR), and every failure after the temporary
// file exists removes it again. Needs no lock; callers hold the save lock.
#include "persist/file_replace.h"

#include <fcntl.h>

#include <calllog.h>

#include <cerrno>

#include "common/interrupted.h"

namespace calllog::persist {
namespace {

constexpr mode_t kFileMode = 0600;

int open_retrying(const Syscalls &sys, const char *path, int flags, mode_t mode) {
    return retry_interrupted([&] { return sys.open(path, flags, mode); });
}

bool fsync_retrying(const Syscalls &sys, int fd) {
    return retry_interrupted([&] { return sys.fsync(fd); }) == 0;
}

// Closes fd once. An interrupted close has still closed it, and after a good
// fsync nothing written is lost with it; any other error may mean the data
// did not reach the medium.
bool close_once(const Syscalls &sys, int fd) { return sys.close(fd) == 0 || errno == EINTR; }

bool write_all(const Syscalls &sys, int fd, const char *text, std::size_t size) {
    while (size > 0) {
        const ssize_t written = retry_interrupted([&] { return sys.write(fd, text, size); });
        if (written == 0) errno = ENOSPC;  // no room for more, though no error is reported
        if (written <= 0) return false;
        text += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Writes, flushes and closes the open temporary file; true when the bytes
// are on the medium, else false with errno of the call that failed. fd is
// closed on return either way.
bool fill(const Syscalls &sys, int fd, const TextPiece *pieces, std::size_t count) {
    // A leftover temporary file keeps the mode it was made with, and a umask
    // may narrow a new one: the list file is always 0600.
    const bool ok = retry_interrupted([&] { return sys.fchmod(fd, kFileMode); }) == 0 &&
                    write_pieces(sys, fd, pieces, count) && fsync_retrying(sys, fd);
    const int error = errno;
    const bool closed = close_once(sys, fd);
    if (!ok) errno = error;
    return ok && closed;
}

}  // namespace

bool write_pieces(const Syscalls &sys, int fd, const TextPiece *pieces, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        if (!write_all(sys, fd, pieces[k].data, pieces[k].size)) return false;
    }
    return true;
}

int replace_file(const Syscalls &sys, const FilePaths &paths, const TextPiece *pieces, std::size_t count) {
    // O_NOFOLLOW: the fixed name must never lead the truncation elsewhere.
    const int fd =
        open_retrying(sys, paths.temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) return CALL_LOG_ERR_FILE;
    if (fill(sys, fd, pieces, count) &&
        retry_interrupted([&] { return sys.rename(paths.temporary, paths.file); }) == 0) {
        return CALL_LOG_OK;
    }
    const int error = errno;  // the caller learns the failed call's error, not the clean-up's
    retry_interrupted([&] { return sys.unlink(paths.temporary); });
    errno = error;
    return CALL_LOG_ERR_FILE;
}

int replace_file(const Syscalls &sys, const FilePaths &paths, const char *text, std::size_t size) {
    const TextPiece whole{text, size};
    return replace_file(sys, paths, &whole, 1);
}

bool sync_directory(const Syscalls &sys, const char *directory) {
    const int fd = open_retrying(sys, directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool synced = fsync_retrying(sys, fd);
    const int error = errno;
    const bool closed = close_once(sys, fd);
    if (!synced) errno = error;
    return synced && closed;
}

}  // namespace calllog::persist
