// Scoped hold of a list lock for one operation.
//
//   ListLockHold lock(store.lock);
//   if (!lock) return CALL_LOG_ERR_FAIL;   // the lock cannot be taken
//   ... work on the segment, handing lock.held() to what requires the lock ...
//
// With a deadline (null: no limit), the wait for other holders ends when it
// passes, and timed_out() says that this was why the hold failed.
//
// Knows whether it locked, so a failed acquisition is never released.
#pragma once

#include <calllog.h>

#include <cerrno>
#include <cstdlib>

#include "common/deadline.h"
#include "lock/list_lock.h"

namespace calllog {

class ListLockHold {
public:
    explicit ListLockHold(ListLock &lock) : lock_(lock), locked_(lock.lock() == 0) {}
    ListLockHold(ListLock &lock, const timespec *deadline)
        : lock_(lock), locked_((deadline == nullptr ? lock.lock() : lock.lock_until(*deadline)) == 0) {
        timed_out_ = !locked_ && deadline != nullptr && errno == ETIMEDOUT;
    }
    ~ListLockHold() {
        if (locked_) lock_.unlock();
    }
    ListLockHold(const ListLockHold &) = delete;
    ListLockHold &operator=(const ListLockHold &) = delete;

    explicit operator bool() const { return locked_; }
    bool timed_out() const { return timed_out_; }
    // The proof that the lock is held, for a hold that took it; asking a
    // hold that failed is a fault of the caller, which ends the process
    // rather than let it work on the list without the lock.
    const ListLockHeld &held() const {
        static constexpr ListLockHeld kHeld;
        if (!locked_) std::abort();
        return kHeld;
    }

private:
    ListLock &lock_;
    bool locked_;
    bool timed_out_ = false;
};

// The list lock taken with a bound of timeout_ms (negative: no limit, as
// ListLock::lock()), with the nesting of lock(). CALL_LOG_OK when held on
// return; CALL_LOG_ERR_BUSY when the time passed first; CALL_LOG_ERR_FAIL
// when it cannot be taken (where lock() answers -1).
inline int lock_within(ListLock &lock, int timeout_ms) {
    if (timeout_ms < 0) return lock.lock() == 0 ? CALL_LOG_OK : CALL_LOG_ERR_FAIL;
    if (lock.lock_until(deadline_after_ms(timeout_ms)) == 0) return CALL_LOG_OK;
    return errno == ETIMEDOUT ? CALL_LOG_ERR_BUSY : CALL_LOG_ERR_FAIL;
}

}  // namespace calllog
