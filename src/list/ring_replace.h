// Putting a whole list in place: the load builds its new list in a segment
// of its own, outside the lock, and this replaces the ring and the header of
// the shared segment with it in one short step under the lock.
//
// Lock rule: none taken; the caller holds the lock (its ListLockHeld).
#pragma once

#include "lock/list_lock.h"
#include "segment/segment.h"

namespace calllog::ring {

// Replaces shm's calls and list-wide values with built's: the calls of built
// from its oldest to its newest go to slots 0..n-1 of shm in that order,
// slots n..399 are freed, then the header takes built's nextid (raised
// above every id placed, call_ids.h), active byte, lastsave and firstsave, indexes 0 and n - 1 (0 for no call),
// entry_count n, and shm's own change_count raised by one. The slots are written before the header, each counted in the
// change mark once whole, so a holder that dies midway leaves the next holder the calls copied so far as the list.
// CALL_LOG_OK, or CALL_LOG_ERR_FAIL (nothing changed) when either header is out of bounds. Requires the lock.
int replace_all(call_log_shm &shm, const call_log_shm &built, const ListLockHeld &held);

}  // namespace calllog::ring
