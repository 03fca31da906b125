// Scoped hold of the list lock for one operation of the library.
//
//   ListLockHold lock;
//   if (!lock) return CALL_LOG_ERR_FAIL;   // the semaphore cannot be operated
//   ... work on the segment ...
//
// Knows whether it locked, so a failed acquisition is never released.
#pragma once

#include "lock/list_lock.h"

namespace calllog {

class ListLockHold {
public:
    ListLockHold() : locked_(list_lock::lock() == 0) {}
    ~ListLockHold() {
        if (locked_) list_lock::unlock();
    }
    ListLockHold(const ListLockHold &) = delete;
    ListLockHold &operator=(const ListLockHold &) = delete;

    explicit operator bool() const { return locked_; }

private:
    bool locked_;
};

}  // namespace calllog
