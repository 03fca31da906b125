// Bringing the shared segment's pages into this process's page tables
// before the list lock is taken. A process maps the segment lazily: the
// first access to each of its 61 pages faults, and inside a copy or a
// put-in-place of the whole list those faults cost more than the copy
// itself (about 100 µs in a freshly forked process), all of it under the
// lock. Needs no lock: it changes no byte.
#pragma once

#include "list/segment.h"

namespace calllog::persist {

// Maps every page of shm readable and writable in this process, as far as
// the kernel allows; failures are ignored (the access then faults as before).
void touch_segment(call_log_shm &shm);

}  // namespace calllog::persist
