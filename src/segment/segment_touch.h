// Bringing the shared segment's pages into this process's page tables
// before its first hold of the list lock. A process maps the segment lazily
// (and a child forked from one starts without the parent's page tables for
// it): the first access to each of its 61 pages faults. The first walk, copy
// or put-in-place of the whole list in a process would take those faults
// under the lock, while every other process waits.
// Needs no lock: it changes no byte.
#pragma once

#include "common/syscalls.h"
#include "segment/segment.h"

namespace calllog {

// Maps every page of shm in this process, writable where the mapping is, as
// far as the kernel allows; failures are ignored (the access then faults as
// before).
void touch_segment(const Syscalls &sys, const call_log_shm &shm);

}  // namespace calllog
