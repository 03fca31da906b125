// The ring operations on a segment they are given: insert, rewrite, remove,
// clear, read, walk and count, in place, with no heap and no system call.
// They run on the shared segment in the library and on a segment in ordinary
// memory in tests, fuzzers and benchmarks.
//
// Lock rule: none of these take the lock. Those that require it take the
// caller's proof that it holds it (ListLockHeld), on a segment in ordinary
// memory too: the caller holds that segment's own lock (a PrivateLock).
#pragma once

#include <calllog.h>

#include <cstdint>

#include "list/call_ids.h"
#include "lock/list_lock.h"
#include "segment/segment.h"

namespace calllog::ring {

// The header values a ring operation relies on to stay inside the segment.
// A header outside them (an index of 400 or more, more than 400 calls) was
// not written by this library: operations that change the ring refuse it,
// and the walks end at the first index they cannot use.
constexpr bool header_in_bounds(const call_log_header &header) {
    return header.oldest_index < kSlots && header.newest_index < kSlots && header.entry_count <= kSlots;
}

// Steps from slot from up to slot to in ring order (0 when equal). Needs no
// lock; both slots below 400.
constexpr uint32_t ring_distance(uint32_t from, uint32_t to) { return to >= from ? to - from : to + kSlots - from; }

// What a process knows about the ring between its own operations: that every
// slot from oldest_index to newest_index holds a call (id not 0) and their
// dates do not decrease. The insert uses it to place a call after the newest
// without walking the whole range; without it the insert walks, and learns
// the answer on the way. Every operation reports what it knows afterwards.
struct OrderKnowledge {
    bool ordered = false;
};

// Where an insert put the call.
struct Placement {
    bool stored = false;         // false: dropped (full ring, older than the oldest call)
    uint32_t slot = 0;           // slot of the new call when stored
    uint32_t id = 0;             // its id
    bool id_handed_out = false;  // the id came from nextid: the caller's record learns it
};

// Stores record (already copied from the caller and cut within its field
// sizes, see caller_record.h) by date after every call whose date is not
// later, making room without overwriting any stored call but the oldest of a
// full ring. keep_id keeps the record's id unless it is 0; otherwise the id
// comes from nextid (the lowest free id once nextid has passed the largest).
// Either way nextid ends above the stored id (call_ids.h). The city is stored as the record has it: for a new
// call the caller has looked it up before. Converts the names. CALL_LOG_OK (also when dropped) or
// CALL_LOG_ERR_FAIL for a header out of bounds. Requires the lock.
int insert(call_log_shm &shm, const call_log_entry &record, bool keep_id, OrderKnowledge &order, Placement &placed,
           const ListLockHeld &held);

// Rewrites, in its slot, the first slot (from slot 0 up) whose id is
// record.id, and converts the names. CALL_LOG_OK, CALL_LOG_ERR_NOT_FOUND,
// CALL_LOG_ERR_FAIL (header out of bounds). Requires the lock.
int rewrite(call_log_shm &shm, const call_log_entry &record, OrderKnowledge &order, const ListLockHeld &held);

// Removes the call of the first slot holding id; the newer calls move down.
// CALL_LOG_OK, CALL_LOG_ERR_NOT_FOUND, CALL_LOG_ERR_FAIL. Requires the lock.
int remove(call_log_shm &shm, uint32_t id, OrderKnowledge &order, const ListLockHeld &held);

// Frees all 400 slots; both indexes 0. CALL_LOG_OK, CALL_LOG_ERR_FAIL.
// Requires the lock.
int clear(call_log_shm &shm, OrderKnowledge &order, const ListLockHeld &held);

// Removes every call of calltype. CALL_LOG_OK, CALL_LOG_ERR_FAIL. Requires
// the lock.
int clear_by_type(call_log_shm &shm, uint32_t calltype, OrderKnowledge &order, const ListLockHeld &held);

// Closes the gap at slot pos by moving the newer calls down one slot and
// freeing the newest slot; entry_count is the caller's business. 0 (also on
// an empty list), CALL_LOG_ERR_INVALID when pos is 400 or more, outside the
// range or the newest slot, CALL_LOG_ERR_FAIL for a header out of bounds.
// Requires the lock.
int fill_with_newer(call_log_shm &shm, uint32_t pos, const ListLockHeld &held);

// Slot pos when it holds a call, else null (free, or 400 and more). No lock
// needed for the lookup itself.
inline call_log_entry *entry_at(call_log_shm &shm, uint32_t pos) {
    if (pos >= kSlots) return nullptr;
    call_log_entry &slot = shm.entries[pos];
    return slot.id == 0 ? nullptr : &slot;
}

// Slot number of the first slot (from slot 0 up) whose id is id, or kSlots.
// id 0 finds nothing. No lock needed for the lookup itself.
uint32_t find_slot(const call_log_shm &shm, uint32_t id);

// Whether mask selects calltype: with bit 8 clear, bit 1 selects calltype 1,
// bit 2 calltypes 2 and 3, bit 4 calltype 4; with bit 8 set, bit 1 selects
// calltype 5 and bit 4 calltype 6. Nothing else is ever selected. A table
// rather than a switch: a walk over mixed calltypes then takes no jump that
// the processor must guess.
constexpr bool matches_filter(uint32_t calltype, int mask) {
    constexpr unsigned char kBitsClear[7] = {0, 1, 2, 2, 4, 0, 0};
    constexpr unsigned char kBitsSet[7] = {0, 0, 0, 0, 0, 1, 4};
    if (calltype >= 7) return false;
    const int bits = (mask & 8) != 0 ? kBitsSet[calltype] : kBitsClear[calltype];
    return (mask & bits) != 0;
}

// Visits the calls from the newest to the oldest: reads both indexes once,
// ends after oldest_index or at the first slot that holds no call (free, or
// an index of 400 and more), and reads nothing outside the 400 slots. visit
// may change the list; the walk goes on from the slot numbers it computed.
// Requires the lock.
template <typename Visit>
void walk(call_log_shm &shm, const ListLockHeld & /*held*/, Visit &&visit) {
    const uint32_t newest = shm.header.newest_index;
    const uint32_t oldest = shm.header.oldest_index;
    for (uint32_t slot = newest;; slot = prev_slot(slot)) {
        call_log_entry *entry = entry_at(shm, slot);
        if (entry != nullptr) visit(*entry);
        if (slot == oldest || entry == nullptr) return;
    }
}

// The counters of a count of today's calls; any of them may be null.
struct TodayCounters {
    int32_t *other_calls;
    int32_t *path_calls;
    int32_t *port5_calls;
    int32_t *type3_calls;
};

// Adds to the counters (which the caller has set to 0) every call selected by
// mask and dated start_of_today or later, by port and path. Requires the lock.
void count_today(call_log_shm &shm, int64_t start_of_today, int mask, const TodayCounters &counters,
                 const ListLockHeld &held);

}  // namespace calllog::ring
