// The save lock: held by one save from just before its copy of the list
// until its file is in place. It keeps the saves of every thread and process
// in the order of their copies, so the list file never goes back to an older
// list, and it keeps the fixed temporary file to one writer. One interface,
// so that its kind can change in one place; the library's is FlockSaveLock.
//
// Lock rule against the list lock, so that the two never wait for each
// other in a cycle: a thread that holds the save lock never waits for the
// list lock, and a thread that holds the list lock takes the save lock
// without waiting, except a caller that held the list lock before its save
// began (it cannot let go of it); the save lock's holder needs the list
// lock no more, so that wait ends.
#pragma once

#include <sys/types.h>
#include <time.h>

#include "common/syscalls.h"

namespace calllog::persist {

class SaveLock {
public:
    // What one save keeps while it uses the lock: a descriptor, or nothing.
    struct Use {
        int handle = -1;
        bool held = false;
    };

    // Makes the lock ready for one save. false with errno set.
    virtual bool open(Use &use) = 0;
    // Takes it without waiting: false with errno EWOULDBLOCK while another
    // save holds it, or another errno.
    virtual bool try_take(Use &use) = 0;
    // Takes it, waiting for a save under way. false with errno set.
    virtual bool take(Use &use) = 0;
    // As take(), waiting only until deadline (CLOCK_MONOTONIC): false with
    // errno ETIMEDOUT when it passed first, or another errno.
    virtual bool take_until(Use &use, const timespec &deadline) = 0;
    // Releases it if held.
    virtual void release(Use &use) = 0;
    // Releases it if held and lets go of what open() made.
    virtual void close(Use &use) = 0;
    // The process id of the save that holds it, 0 when it is free, -1 when
    // that cannot be told. A moment old when the caller reads it.
    virtual pid_t holder() = 0;

protected:
    SaveLock() = default;
    ~SaveLock() = default;
    SaveLock(const SaveLock &) = default;
    SaveLock &operator=(const SaveLock &) = default;
};

// One save's use of a save lock, closed when it ends.
class SaveLockUse {
public:
    explicit SaveLockUse(SaveLock &lock) : lock_(lock) {}
    ~SaveLockUse() { lock_.close(use_); }
    SaveLockUse(const SaveLockUse &) = delete;
    SaveLockUse &operator=(const SaveLockUse &) = delete;

    bool open() { return lock_.open(use_); }
    bool try_take() { return lock_.try_take(use_); }
    // deadline null: no limit.
    bool take(const timespec *deadline) {
        return deadline == nullptr ? lock_.take(use_) : lock_.take_until(use_, *deadline);
    }
    void release() { lock_.release(use_); }
    // Waits until no save holds the lock (until deadline; null: no limit),
    // and leaves it free. false with errno set (ETIMEDOUT: the time passed).
    bool wait_until_free(const timespec *deadline) {
        if (!take(deadline)) return false;
        release();
        return true;
    }

private:
    SaveLock &lock_;
    SaveLock::Use use_;
};

// An flock on the list lock's token file. The kernel frees it when its
// holder dies, and it adds no file: the token file exists wherever the list
// lock works. Each save opens the token file itself (an flock belongs to the
// open file description), so two threads of one process exclude each other
// too, and a child forked during a save does not keep the lock once the save
// releases it explicitly.
class FlockSaveLock final : public SaveLock {
public:
    constexpr explicit FlockSaveLock(const Syscalls &sys) noexcept : sys_(sys) {}

    // Opens the token file, making it (and its directory) when it is
    // missing, as the list lock does.
    bool open(Use &use) override;
    bool try_take(Use &use) override;
    bool take(Use &use) override;
    // flock has no timed form: tries again after pauses that grow to 20 ms.
    bool take_until(Use &use, const timespec &deadline) override;
    void release(Use &use) override;
    void close(Use &use) override;
    // The FLOCK entry of the token file in /proc/locks.
    pid_t holder() override;

private:
    const Syscalls &sys_;
};

}  // namespace calllog::persist
