// Writing records into slots so that a process that dies between any two
// stores leaves what the change mark says: record moves one slot at a time,
// each announced in the mark before it starts, and the writes of a caller's
// record with the field that decides its meaning stored last.
//
// Lock rule: none taken; on the shared segment the caller holds the lock.
#pragma once

#include <calllog.h>

#include <cstdint>

#include "list/change_mark.h"
#include "segment/segment.h"

namespace calllog::ring {

// Copies one whole record from slot to slot (in a test build of the core, with
// a step between its pieces).
void move_record(call_log_entry &dst, const call_log_entry &src);

// Writes a new call into a slot: every byte but the id, then the id, so that
// a free slot turns into a call only once the call is whole.
void write_new_record(call_log_entry &dst, const call_log_entry &src);

// Writes a call over the same call (a rewrite): every byte but the date, then
// the date in one store, so that a stopped rewrite leaves either date.
void write_over_record(call_log_entry &dst, const call_log_entry &src);

// Frees a slot: its id becomes 0, in one store; the other bytes stay.
void free_slot(call_log_entry &slot);

// Moves the calls of slots first .. prev(top) up one slot, the newest first,
// marking each destination slot in mark.a before writing it, and leaves
// mark.a = first (the slot about to be written). Needs top != first to move.
void move_up(call_log_shm &shm, ChangeMark mark, uint32_t first, uint32_t top);

// Moves the calls of slots next(from) .. top down one slot, the oldest first,
// marking each destination in mark.a before writing it, then marks top and
// frees it. Restarting it from the slot in mark.a finishes it.
void move_down(call_log_shm &shm, ChangeMark mark, uint32_t from, uint32_t top);

}  // namespace calllog::ring
