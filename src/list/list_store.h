// The context of every core operation on a call list: the segment, the lock
// that guards it, the system-call seam, and what the process knows of the
// ring's order. The library binds the shared segment, its SemaphoreLock and
// the real system calls (api/process.h); a test, fuzzer or benchmark binds a
// segment in ordinary memory and a PrivateLock, and runs the same operations.
//
//   calllog::PrivateLock lock;
//   calllog::KnownOrder order;
//   calllog::ListStore store{shm.get(), lock, calllog::kSystemCalls, order};
//   calllog::insert_entry(store, &entry, 0);
#pragma once

#include "common/syscalls.h"
#include "list/known_order.h"
#include "lock/list_lock.h"
#include "segment/segment.h"

namespace calllog {

struct ListStore {
    call_log_shm *shm;    // null: no segment; every operation answers FAIL, 0 or null
    ListLock &lock;       // guards *shm
    const Syscalls &sys;  // every system call the operations make
    KnownOrder &order;    // guarded by lock
};

}  // namespace calllog
