// The save lock: held by one save from just before its copy of the list
// until its file is in place. It keeps the saves of every thread and process
// in the order of their copies, so the list file never goes back to an older
// list, and it keeps the fixed temporary file to one writer. One interface,
// so that its kind can change in one place; the library's is
// SemaphoreSaveLock.
//
// Lock rule against the list lock, so that the two never wait for each
// other in a cycle: a thread that holds the save lock never waits for the
// list lock, and a thread that holds the list lock takes the save lock
// without waiting, except a caller that held the list lock before its save
// began (it cannot let go of it); the save lock's holder needs the list
// lock no more, so that wait ends.
#pragma once

#include <time.h>

#include "common/syscalls.h"

namespace calllog::persist {

class SaveLock {
public:
    // What one save keeps while it uses the lock: a handle (a descriptor, a
    // set's id), or nothing.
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
    // Waits until no save holds it, without taking it. false with errno set.
    virtual bool wait_until_free(Use &use) = 0;
    // take and wait_until_free, waiting only until deadline (CLOCK_MONOTONIC):
    // false with errno ETIMEDOUT when it passed first, or another errno.
    virtual bool take_until(Use &use, const timespec &deadline) = 0;
    virtual bool wait_until_free_until(Use &use, const timespec &deadline) = 0;
    // Releases it if held.
    virtual void release(Use &use) = 0;
    // Releases it if held and lets go of what open() made.
    virtual void close(Use &use) = 0;
    // The process id of the save that holds it, 0 when it is free, -1 with
    // errno when that cannot be told. Only a hint: it may change at once.
    // Makes nothing: a question must leave no object behind.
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
    bool take(const timespec *deadline = nullptr) {
        return deadline == nullptr ? lock_.take(use_) : lock_.take_until(use_, *deadline);
    }
    void release() { lock_.release(use_); }
    bool wait_until_free(const timespec *deadline = nullptr) {
        return deadline == nullptr ? lock_.wait_until_free(use_) : lock_.wait_until_free_until(use_, *deadline);
    }

private:
    SaveLock &lock_;
    SaveLock::Use use_;
};

// The save lock of the guard set (lock/guard_set.h), of the token file that
// also keys the list lock: the kernel frees it when its holder dies or
// exits, a child forked during a save neither holds it nor waits for it,
// and no other user can take or block it. Each save gets the set anew, so a
// set or token file made anew while the process runs is found.
class SemaphoreSaveLock final : public SaveLock {
public:
    constexpr explicit SemaphoreSaveLock(const Syscalls &sys) noexcept : sys_(sys) {}

    // Gets the guard set, making it (and the token file) when missing.
    // false with errno EPERM when it (or the token file) is another user's.
    bool open(Use &use) override;
    bool try_take(Use &use) override;
    bool take(Use &use) override;
    bool wait_until_free(Use &use) override;
    bool take_until(Use &use, const timespec &deadline) override;
    bool wait_until_free_until(Use &use, const timespec &deadline) override;
    void release(Use &use) override;
    void close(Use &use) override;
    // Finds the guard set without making it; 0 when there is none yet.
    pid_t holder() override;

private:
    const Syscalls &sys_;
};

}  // namespace calllog::persist
