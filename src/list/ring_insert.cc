// The insert: finds the slot of a new call by date, makes room by moving the
// newer calls up one slot (evicting the oldest call of a full ring, and only
// that one), and stores the record with its id.
//
// What a process that dies inside leaves (change_mark.h): while calls move up
// or the new record is written, the mark or the ids (ring_moves.h) show the
// slot being written, and the next holder moves the calls back down
// (undo_insert); once the record is whole the mark says so, and the next
// holder writes the header for it (finish_insert). A full ring loses its
// oldest call when the move frees that call's slot: undone after it, the ring
// keeps 399 calls.
//
// Lock rule: none taken; the caller holds the lock (its ListLockHeld).
#include <cstdint>

#include "list/change_mark.h"
#include "list/ring.h"
#include "list/ring_finish.h"
#include "list/ring_moves.h"
#include "text/text.h"

namespace calllog::ring {
namespace {

// Whether the slots at offsets from..last (from oldest) all hold calls whose
// dates do not decrease. Needs no lock.
bool run_ordered(const call_log_entry *entries, uint32_t oldest, uint32_t from, uint32_t last) {
    for (uint32_t k = from; k <= last; ++k) {
        const call_log_entry &slot = entries[(oldest + k) % kSlots];
        if (slot.id == 0) return false;
        if (k > from && entries[(oldest + k - 1) % kSlots].date > slot.date) return false;
    }
    return true;
}

}  // namespace

int insert(call_log_shm &shm, const call_log_entry &record, bool keep_id, OrderKnowledge &order, Placement &placed,
           const ListLockHeld & /*held*/) {
    placed = Placement{};
    call_log_header &header = shm.header;
    if (!header_in_bounds(header)) return CALL_LOG_ERR_FAIL;
    const call_log_entry *const entries = shm.entries;
    const int64_t date = record.date;
    const uint32_t newest = header.newest_index;
    const uint32_t count = header.entry_count;
    const bool full = count == kSlots;

    // A full ring takes a call no older than its oldest one.
    if (full && date < entries[header.oldest_index].date) return CALL_LOG_OK;

    // slot: where the new call goes; top: the slot the ring grows into (the
    // free slot after the newest, or the oldest call's slot of a full ring).
    uint32_t slot = header.oldest_index;
    uint32_t top = slot;
    bool ordered = true;
    if (count != 0) {
        // A full ring gives up its oldest call; the call is then placed among
        // the other 399 exactly as in a ring that is not full.
        const uint32_t oldest = full ? next_slot(header.oldest_index) : header.oldest_index;
        const uint32_t last = ring_distance(oldest, newest);
        // The new call goes before the first slot that is free or holds a
        // later call, and after the newest when there is none. A process that
        // knows the range to be in order needs to look only at the newest call
        // to see an append; otherwise it walks, as the search is defined.
        uint32_t stop = last + 1;
        if (!(order.ordered && entries[newest].date <= date)) {
            for (uint32_t k = 0; k <= last; ++k) {
                const call_log_entry &at = entries[(oldest + k) % kSlots];
                if (at.id == 0 || at.date > date) {
                    stop = k;
                    break;
                }
                if (k > 0 && entries[(oldest + k - 1) % kSlots].date > at.date) ordered = false;
            }
            // The calls from the stop on move up; whether they are in order
            // decides whether the ring is afterwards.
            if (!order.ordered && ordered && stop <= last) ordered = run_ordered(entries, oldest, stop, last);
            if (order.ordered) ordered = true;
        }
        slot = (oldest + stop) % kSlots;
        top = next_slot(newest);
    }

    uint8_t flags = full ? kFullRing : 0;
    if (keep_id && record.id != 0) {
        placed.id = record.id;
    } else {
        placed.id = hands_out_nextid(header.nextid) ? header.nextid : lowest_free_id(shm.entries, kSlots);
        placed.id_handed_out = true;
        flags |= kNewId;
    }

    // Room without overwriting a stored call: the calls from the slot to the
    // newest move up one slot, into top.
    move_up(shm, ChangeMark{.op = ChangeOp::insert, .stage = kInsertMoving, .flags = flags, .insert = {slot, top}},
            slot, top);
    // The record goes into the slot once and is made whole there (its names
    // converted) while the mark still names the slot as being written: only
    // the id, stored last, turns it into a call.
    call_log_entry &written = shm.entries[slot];
    copy_body<CopyOrder::upwards>(written, record);
    text::convert_entry_names(record, written);
    store_id(written, placed.id);
    const ChangeMark whole{.op = ChangeOp::insert, .stage = kInsertPlaced, .flags = flags, .insert = {slot, top}};
    set_mark(header, whole);
    finish_insert(shm, whole);
    placed.stored = true;
    placed.slot = slot;
    order.ordered = ordered;
    return CALL_LOG_OK;
}

void finish_insert(call_log_shm &shm, const ChangeMark &placed) {
    call_log_header &header = shm.header;
    const uint32_t top = placed.insert.top;
    // A kept id may lie above nextid: nextid moves past it, so that no new
    // call gets it again.
    const uint32_t id = shm.entries[placed.insert.slot].id;
    store_shared(header.nextid, nextid_after(header.nextid, id, shm.entries, kSlots));
    if ((placed.flags & kFullRing) != 0) store_shared(header.oldest_index, next_slot(top));
    store_shared(header.newest_index, top);
    store_shared(header.entry_count,
                 (placed.flags & kFullRing) != 0 ? kSlots : ring_distance(header.oldest_index, top) + 1);
    end_change_counted(header);
}

void undo_insert(call_log_shm &shm, ChangeMark undoing) {
    call_log_header &header = shm.header;
    const uint32_t top = undoing.insert.top;
    move_down(shm, undoing, undoing.insert.slot, top, MoveNotice::every_record);
    if ((undoing.flags & kFullRing) == 0) {
        clear_mark(header);
        return;
    }
    // The oldest call's slot was reused: the ring keeps the other 399.
    store_shared(header.oldest_index, next_slot(top));
    store_shared(header.entry_count, kSlots - 1);
    end_change_counted(header);
}

}  // namespace calllog::ring
