// What the ring operations ask for on a test's own segment in ordinary
// memory, which no other thread touches: the proof of a hold of that
// segment's own lock (a PrivateLock), taken by the first caller for the
// program's life.
//
//   ring::insert(*shm, record, false, order, placed, own_lock_held());
#pragma once

#include "lock/list_lock_hold.h"
#include "lock/private_lock.h"

inline const calllog::ListLockHeld &own_lock_held() {
    static calllog::PrivateLock lock;
    static const calllog::ListLockHold hold(lock);
    return hold.held();
}
