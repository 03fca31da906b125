// The list lock as the core operations see it: one interface, taken and
// released around every access to a list's segment. In the library it is the
// process's SemaphoreLock (semaphore_lock.h) over the shared segment; a test,
// fuzzer or benchmark that runs the core operations on a segment in ordinary
// memory hands them a PrivateLock (private_lock.h) instead.
//
// The lock belongs to a thread and nests: a thread that holds it may take it
// again, and only its outermost release lets it go.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>

#include "segment/segment.h"

namespace calllog {

class ListLock;

// The proof, handed to what must run under the list lock, that the caller
// holds it: only a hold that took the lock (ListLockHold::held()) and the
// lock itself, for the repair it runs as it is taken, can make one. The
// lock nests, which clang's lock analysis cannot follow; a parameter of
// this type every compiler checks. It cannot be copied or kept: a function
// takes it by const reference and passes it on.
class ListLockHeld {
public:
    ListLockHeld(const ListLockHeld &) = delete;
    ListLockHeld &operator=(const ListLockHeld &) = delete;
    ListLockHeld(ListLockHeld &&) = delete;
    ListLockHeld &operator=(ListLockHeld &&) = delete;
    ~ListLockHeld() = default;

private:
    constexpr ListLockHeld() = default;
    friend class ListLock;
    friend class ListLockHold;
};

// What the next holder of the lock does before its acquisition returns, so
// that every holder finds a whole list: finish or undo the change that a
// holder which died left under way. The list layer implements it
// (ring::RingRepair) and hands it to the lock when the context is built.
class ChangeRepair {
public:
    virtual void repair(call_log_shm &shm, const ListLockHeld &held) const = 0;

protected:
    ChangeRepair() = default;
    ~ChangeRepair() = default;
    ChangeRepair(const ChangeRepair &) = default;
    ChangeRepair &operator=(const ChangeRepair &) = default;
};

class ListLock {
public:
    // How often one thread may hold the lock at once (depth() up to
    // kMaxHolds - 1). Real nesting is a few levels (a load clears and
    // inserts under the caller's lock); the limit only stops a runaway
    // caller before the count overflows, and an acquisition past it is
    // refused, never counted.
    static constexpr int kMaxHolds = 1024;

    // 0 when the calling thread holds the lock on return (once more), -1
    // when it cannot be taken (the semaphore cannot be operated, or the
    // thread holds it kMaxHolds times already). Waits for other holders.
    virtual int lock() = 0;
    // CALL_LOG_OK, or CALL_LOG_ERR_BUSY when another thread or process
    // holds the lock, it cannot be taken, or the thread holds it kMaxHolds
    // times already. Never waits.
    virtual int trylock() = 0;
    // As lock(), but waits for other holders only until deadline
    // (CLOCK_MONOTONIC): 0 when held on return; -1 with errno ETIMEDOUT when
    // the time passed first, or with another errno when it cannot be taken.
    // A signal does not end the wait.
    virtual int lock_until(const timespec &deadline) = 0;
    // Releases one level; does nothing in a thread that does not hold it.
    virtual void unlock() = 0;
    // Whether the calling thread holds the lock.
    virtual bool held() const = 0;
    // How often the holding thread has taken the lock again while holding it.
    virtual int depth() const = 0;
    // The process id of the lock's holder, 0 when it is free, -1 when that
    // cannot be told. A moment old when the caller reads it.
    virtual pid_t holder() const = 0;

    // A reader that copies the list without holding the lock asks whether
    // anybody took the lock meanwhile: if nobody did, nobody wrote the list
    // (every writer holds the lock) and the copy is whole.
    //
    //   const std::uint64_t since = lock.acquisitions();   // while holding the lock
    //   ... release, copy ...
    //   if (lock.untouched_since(since)) ... the copy is the list as released
    //
    // Outermost acquisitions made so far in this process.
    virtual std::uint64_t acquisitions() const = 0;
    // Whether nobody has taken the lock since acquisitions() answered
    // `since`. false when that cannot be told.
    virtual bool untouched_since(std::uint64_t since) const = 0;

protected:
    // For an implementation's hand-off to the repair, once it holds the lock.
    static const ListLockHeld &held_now() {
        static constexpr ListLockHeld kHeld;
        return kHeld;
    }

    ListLock() = default;
    ~ListLock() = default;
    ListLock(const ListLock &) = default;
    ListLock &operator=(const ListLock &) = default;
};

}  // namespace calllog
