// Rebuilding a ring that breaks the ring rules (a header no library writes,
// calls out of date order, a call stored twice) from the calls in its 400
// slots: the calls worth keeping end up in date order in consecutive slots,
// every other slot is freed and the header is set to match.
//
// The rebuild is a change like the others (change_mark.h): whatever step a
// process dies at, the next holder of the lock finishes it. It moves calls
// only into a free slot or over a slot whose call is also held elsewhere,
// and names that slot in the mark, so the repair frees the one slot a stop
// may have torn and runs the rebuild again from the slots as they are. Only
// a full ring of 400 different calls out of date order has no slot to spare:
// each exchange of two of its calls then holds one of them in the process's
// memory alone, and a process killed there loses that call.
//
// Lock rule: none taken; the caller holds the lock (its ListLockHeld).
#pragma once

#include <cstdint>

#include "list/change_mark.h"
#include "lock/list_lock.h"
#include "segment/segment.h"

namespace calllog::ring {

struct RebuildCount {
    bool rebuilt = false;  // false: the ring was sound and nothing changed (rebuild_list)
    uint32_t kept = 0;     // calls in the rebuilt ring
    uint32_t dropped = 0;  // slots freed that held no call to keep (an id above the largest, date 0)
    uint32_t doubles = 0;  // slots freed that held a second copy of a call
};

// Rebuilds shm's ring from its slots: every call with an id the list hands
// out and a date is kept once (a call stored twice, byte for byte, once),
// its texts ended inside their fields. When the kept calls already lie in
// date order in consecutive slots, only the header changes; otherwise they
// move to slots 0 to n - 1 in the order of their dates, then ids. The header
// takes the magic, the indexes and count of the new ring, a nextid above
// every kept id, and change_count raised by one; active, lastsave and
// firstsave stay. Requires the lock.
RebuildCount rebuild_ring(call_log_shm &shm, const ListLockHeld &held);

// The repair of a rebuild stopped by its process's death: frees the slot the
// mark names (slot 400: none), then rebuilds again. Requires the lock.
void finish_rebuild(call_log_shm &shm, const ChangeMark &mark, const ListLockHeld &held);

}  // namespace calllog::ring
