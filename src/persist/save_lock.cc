// The save lock over flock; see save_lock.h.
//
// Why flock and not another semaphore: the lock's key has room for one
// semaphore, and flock is freed by the kernel when the holder dies, whatever
// it was doing.
#include "persist/save_lock.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/deadline.h"
#include "common/fd.h"
#include "common/interrupted.h"
#include "lock/semaphore.h"

namespace calllog::persist {
namespace {

int open_token(const Syscalls &sys, const char *path) {
    return retry_interrupted([&] { return sys.open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY, 0); });
}

int flock_retrying(const Syscalls &sys, int fd, int operation) {
    return retry_interrupted([&] { return sys.flock(fd, operation); });
}

}  // namespace

bool FlockSaveLock::open(Use &use) {
    char path[256];
    if (std::snprintf(path, sizeof path, "%s/%s", kTokenDirectory, kTokenName) >= static_cast<int>(sizeof path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    use.handle = open_token(sys_, path);
    if (use.handle < 0 && errno == ENOENT && semaphore_key(sys_, kTokenName) != -1) use.handle = open_token(sys_, path);
    return use.handle >= 0;
}

bool FlockSaveLock::try_take(Use &use) {
    use.held = flock_retrying(sys_, use.handle, LOCK_EX | LOCK_NB) == 0;
    return use.held;
}

bool FlockSaveLock::take(Use &use) {
    use.held = flock_retrying(sys_, use.handle, LOCK_EX) == 0;
    return use.held;
}

bool FlockSaveLock::take_until(Use &use, const timespec &deadline) {
    constexpr int kLongestPauseMs = 20;
    for (int pause_ms = 1;; pause_ms = std::min(2 * pause_ms, kLongestPauseMs)) {
        if (try_take(use)) return true;
        if (errno != EWOULDBLOCK) return false;
        const std::int64_t left_ns = ns_until(deadline);
        if (left_ns <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        const std::int64_t left_ms = (left_ns + 999'999) / 1'000'000;
        (void)sys_.poll(nullptr, 0, static_cast<int>(std::min<std::int64_t>(pause_ms, left_ms)));
    }
}

void FlockSaveLock::release(Use &use) {
    if (use.held) (void)flock_retrying(sys_, use.handle, LOCK_UN);
    use.held = false;
}

void FlockSaveLock::close(Use &use) {
    release(use);
    if (use.handle >= 0) sys_.close(use.handle);
    use.handle = -1;
}

namespace {

// The holder's pid when line is the /proc/locks entry of a granted flock on
// the file (device, inode), else 0. A waiter's entry reads "N: -> FLOCK ...".
pid_t flock_holder_in(const char *line, const struct stat &file) {
    int pid = 0;
    unsigned device_major = 0;
    unsigned device_minor = 0;
    unsigned long inode = 0;
    char kind[8] = "";
    // NOLINTNEXTLINE(cert-err34-c): every field is checked below
    if (std::sscanf(line, "%*d: FLOCK ADVISORY %7s %d %x:%x:%lu", kind, &pid, &device_major, &device_minor, &inode) !=
        5) {
        return 0;
    }
    const bool same_file =
        device_major == major(file.st_dev) && device_minor == minor(file.st_dev) && inode == file.st_ino;
    return same_file && pid > 0 ? pid : 0;
}

}  // namespace

pid_t FlockSaveLock::holder() {
    Use use;
    struct stat token {};
    const bool known = open(use) && sys_.fstat(use.handle, &token) == 0;
    close(use);
    if (!known) return -1;
    const Fd locks(retry_interrupted([&] { return sys_.open("/proc/locks", O_RDONLY | O_CLOEXEC, 0); }), sys_);
    if (!locks) return -1;
    char buffer[4096];
    std::size_t kept = 0;  // bytes of a line not yet ended, at the front
    for (;;) {
        const ssize_t got =
            retry_interrupted([&] { return sys_.read(locks.get(), buffer + kept, sizeof buffer - 1 - kept); });
        if (got < 0) return -1;
        const std::size_t end = kept + static_cast<std::size_t>(got);
        buffer[end] = '\0';
        char *line = buffer;
        for (char *newline; (newline = std::strchr(line, '\n')) != nullptr; line = newline + 1) {
            *newline = '\0';
            if (const pid_t pid = flock_holder_in(line, token); pid != 0) return pid;
        }
        if (got == 0) return line < buffer + end ? std::max(flock_holder_in(line, token), 0) : 0;
        kept = static_cast<std::size_t>(buffer + end - line);
        if (kept == sizeof buffer - 1) kept = 0;  // no entry is this long: drop it
        std::memmove(buffer, line, kept);
    }
}

}  // namespace calllog::persist
