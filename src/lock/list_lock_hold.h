// Scoped hold of a list lock for one operation.
//
//   ListLockHold lock(store.lock);
//   if (!lock) return CALL_LOG_ERR_FAIL;   // the lock cannot be taken
//   ... work on the segment ...
//
// Knows whether it locked, so a failed acquisition is never released.
#pragma once

#include "lock/list_lock.h"

namespace calllog {

class ListLockHold {
public:
    explicit ListLockHold(ListLock &lock) : lock_(lock), locked_(lock.lock() == 0) {}
    ~ListLockHold() {
        if (locked_) lock_.unlock();
    }
    ListLockHold(const ListLockHold &) = delete;
    ListLockHold &operator=(const ListLockHold &) = delete;

    explicit operator bool() const { return locked_; }

private:
    ListLock &lock_;
    bool locked_;
};

}  // namespace calllog
