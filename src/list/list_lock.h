// Scoped hold of the process lock for one operation of the library.
//
//   ListLock lock;
//   if (!lock) return CALL_LOG_ERR_FAIL;   // the semaphore cannot be operated
//   ... work on the segment ...
//
// Knows whether it locked, so a failed acquisition is never released.
#pragma once

#include "list/process_lock.h"

namespace calllog {

class ListLock {
public:
    ListLock() : locked_(process_lock::lock() == 0) {}
    ~ListLock() {
        if (locked_) process_lock::unlock();
    }
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;

    explicit operator bool() const { return locked_; }

private:
    bool locked_;
};

}  // namespace calllog
