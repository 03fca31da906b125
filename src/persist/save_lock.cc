// The save lock; see save_lock.h.
//
// Why flock and not another semaphore: the lock's key has room for one
// semaphore, and flock is freed by the kernel when the holder dies, whatever
// it was doing. An flock belongs to the open file description, so each save
// opens the token file itself: two threads of one process then exclude each
// other too, and a child forked during a save does not keep the lock once
// the save releases it explicitly.
#include "persist/save_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>

#include "common/interrupted.h"
#include "lock/semaphore.h"

namespace calllog::persist {
namespace {

int open_token(const char *path) {
    return retry_interrupted([&] { return ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY); });
}

int flock_retrying(int fd, int operation) {
    return retry_interrupted([&] { return ::flock(fd, operation); });
}

}  // namespace

bool SaveLock::open() {
    char path[256];
    if (std::snprintf(path, sizeof path, "%s/%s", kTokenDirectory, kTokenName) >= static_cast<int>(sizeof path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    token_.reset(open_token(path));
    if (!token_ && errno == ENOENT && semaphore_key(kTokenName) != -1) token_.reset(open_token(path));
    return static_cast<bool>(token_);
}

bool SaveLock::try_take() {
    held_ = flock_retrying(token_.get(), LOCK_EX | LOCK_NB) == 0;
    return held_;
}

bool SaveLock::take() {
    held_ = flock_retrying(token_.get(), LOCK_EX) == 0;
    return held_;
}

bool SaveLock::wait_until_free() {
    if (!take()) return false;
    release();
    return true;
}

void SaveLock::release() {
    if (held_) (void)flock_retrying(token_.get(), LOCK_UN);
    held_ = false;
}

}  // namespace calllog::persist
