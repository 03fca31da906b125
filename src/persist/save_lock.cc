// The save lock over flock; see save_lock.h.
//
// Why flock and not another semaphore: the lock's key has room for one
// semaphore, and flock is freed by the kernel when the holder dies, whatever
// it was doing.
#include "persist/save_lock.h"

#include <cerrno>
#include <cstdio>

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

void FlockSaveLock::release(Use &use) {
    if (use.held) (void)flock_retrying(sys_, use.handle, LOCK_UN);
    use.held = false;
}

void FlockSaveLock::close(Use &use) {
    release(use);
    if (use.handle >= 0) sys_.close(use.handle);
    use.handle = -1;
}

}  // namespace calllog::persist
