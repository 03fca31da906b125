// Rewriting, removing and clearing calls in place. Removal closes the gap by
// moving the newer calls down, so the calls always lie in consecutive slots;
// a freed slot gets only its id set to 0 and keeps its other bytes.
//
// What a process that dies inside leaves (change_mark.h): a removal, a fill
// and a clear are finished by the next holder from their mark; a clear by
// type frees its victims' ids first, so the next holder learns the type from
// a freed slot and finishes; a rewrite stopped while copying leaves the call
// in its slot with some fields old and some new, its texts terminated.
//
// Lock rule: none taken; the caller holds the lock (its ListLockHeld).
#include <cstdint>

#include "list/caller_record.h"
#include "list/change_mark.h"
#include "list/record_copy.h"
#include "list/ring.h"
#include "list/ring_finish.h"
#include "list/ring_moves.h"
#include "text/text.h"

namespace calllog::ring {
namespace {

bool in_range(const call_log_header &header, uint32_t slot) {
    return header.entry_count != 0 &&
           ring_distance(header.oldest_index, slot) <= ring_distance(header.oldest_index, header.newest_index);
}

// Whether the call in slot still lies in date order between its neighbours.
bool fits_between_neighbours(const call_log_shm &shm, uint32_t slot) {
    const call_log_header &header = shm.header;
    if (!in_range(header, slot)) return true;
    const int64_t date = shm.entries[slot].date;
    if (slot != header.oldest_index && shm.entries[prev_slot(slot)].date > date) return false;
    if (slot != header.newest_index && shm.entries[next_slot(slot)].date < date) return false;
    return true;
}

bool matches(const call_log_entry &entry, uint32_t calltype) { return entry.id != 0 && entry.calltype == calltype; }

// The first slot from oldest_index to newest_index that holds a call, or
// kSlots when none does.
uint32_t first_call(const call_log_shm &shm) {
    const call_log_header &header = shm.header;
    for (uint32_t slot = header.oldest_index;; slot = next_slot(slot)) {
        if (shm.entries[slot].id != 0) return slot;
        if (slot == header.newest_index) return kSlots;
    }
}

}  // namespace

uint32_t find_slot(const call_log_shm &shm, uint32_t id) {
    if (id == 0) return kSlots;
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        if (shm.entries[slot].id == id) return slot;
    }
    return kSlots;
}

int rewrite(call_log_shm &shm, const call_log_entry &record, OrderKnowledge &order, const ListLockHeld & /*held*/) {
    if (!header_in_bounds(shm.header)) return CALL_LOG_ERR_FAIL;
    const uint32_t slot = find_slot(shm, record.id);
    if (slot == kSlots) return CALL_LOG_ERR_NOT_FOUND;
    call_log_entry stored;
    copy_record(stored, record);
    text::convert_entry_names(record, stored);
    set_mark(shm.header, ChangeMark{.op = ChangeOp::rewrite, .stage = 0, .flags = 0, .rewrite = {slot, 0}});
    write_over_record(shm.entries[slot], stored);
    finish_rewrite(shm, slot);
    // The call stays in its slot whatever its new date; the ring is out of
    // order when that date no longer lies between its neighbours'.
    order.ordered = order.ordered && fits_between_neighbours(shm, slot);
    return CALL_LOG_OK;
}

void finish_rewrite(call_log_shm &shm, uint32_t slot) {
    cut_text_fields(shm.entries[slot]);
    end_change_counted(shm.header);
}

int remove(call_log_shm &shm, uint32_t id, OrderKnowledge & /*order: removal keeps it*/,
           const ListLockHeld & /*held*/) {
    if (!header_in_bounds(shm.header)) return CALL_LOG_ERR_FAIL;
    const uint32_t slot = find_slot(shm, id);
    if (slot == kSlots) return CALL_LOG_ERR_NOT_FOUND;
    finish_removal(shm, ChangeMark{.op = ChangeOp::remove, .stage = kRemovalMoving, .flags = 0, .removal = {slot, 0}});
    return CALL_LOG_OK;
}

int fill_with_newer(call_log_shm &shm, uint32_t pos, const ListLockHeld & /*held*/) {
    const call_log_header &header = shm.header;
    if (!header_in_bounds(header)) return CALL_LOG_ERR_FAIL;
    if (header.entry_count == 0) return 0;
    // Outside its contract the copy loop would move calls that do not belong
    // to the gap: refuse instead.
    if (pos >= kSlots || pos == header.newest_index || !in_range(header, pos)) return CALL_LOG_ERR_INVALID;
    finish_removal(shm, ChangeMark{.op = ChangeOp::fill, .stage = kRemovalMoving, .flags = 0, .removal = {pos, 0}});
    return 0;
}

// The call of slot moving.removal.slot is overwritten by the next newer one, and so on
// up to the newest, whose slot is freed. A removal then lowers entry_count
// (with the last call gone both indexes stay on its slot); a fill leaves the
// count to its caller.
void finish_removal(call_log_shm &shm, ChangeMark moving) {
    const uint32_t newest = shm.header.newest_index;
    move_down(shm, moving, moving.removal.slot, newest, MoveNotice::seam);
    const bool emptied = moving.op == ChangeOp::remove && shm.header.entry_count <= 1;
    const ChangeMark header{.op = moving.op,
                            .stage = kRemovalHeader,
                            .flags = emptied ? kEmptied : uint8_t{0},
                            .removal = {0, emptied ? newest : prev_slot(newest)}};
    set_mark(shm.header, header);
    finish_removal_header(shm, header);
}

void finish_removal_header(call_log_shm &shm, const ChangeMark &mark) {
    call_log_header &header = shm.header;
    store_shared(header.newest_index, mark.removal.newest);
    if (mark.op == ChangeOp::fill) {
        clear_mark(header);
        return;
    }
    const bool emptied = (mark.flags & kEmptied) != 0;
    store_shared(header.entry_count, emptied ? 0 : ring_distance(header.oldest_index, mark.removal.newest) + 1);
    end_change_counted(header);
}

int clear(call_log_shm &shm, OrderKnowledge &order, const ListLockHeld & /*held*/) {
    if (!header_in_bounds(shm.header)) return CALL_LOG_ERR_FAIL;
    set_mark(shm.header, ChangeMark{.op = ChangeOp::clear, .stage = 0, .flags = 0, .insert = {0, 0}});
    finish_clear(shm);
    order.ordered = true;
    return CALL_LOG_OK;
}

// The header says empty before any id goes, so no step leaves a counted slot
// free.
void finish_clear(call_log_shm &shm) {
    call_log_header &header = shm.header;
    store_shared(header.entry_count, uint32_t{0});
    store_shared(header.oldest_index, uint32_t{0});
    store_shared(header.newest_index, uint32_t{0});
    change_step();
    for (call_log_entry &slot : shm.entries) free_slot(slot);
    end_change_counted(header);
}

// From the oldest to the newest call: every victim's id is freed first, then
// the kept calls close up towards the oldest. Leading victims move
// oldest_index on, trailing ones newest_index back, and the calls between
// keep their order. A free slot inside the range (which only a hand-made
// segment holds) goes with the victims: the range ends with calls only.
int clear_by_type(call_log_shm &shm, uint32_t calltype, OrderKnowledge & /*order: removal keeps it*/,
                  const ListLockHeld & /*held*/) {
    const call_log_header &header = shm.header;
    if (!header_in_bounds(header)) return CALL_LOG_ERR_FAIL;
    if (header.entry_count == 0) return CALL_LOG_OK;
    bool any = false;
    for (uint32_t slot = header.oldest_index;; slot = next_slot(slot)) {
        any = any || matches(shm.entries[slot], calltype);
        if (slot == header.newest_index) break;
    }
    if (!any) return CALL_LOG_OK;
    const bool fits = calltype < (1u << 18);
    set_mark(shm.header, ChangeMark{.op = ChangeOp::clear_by_type,
                                    .stage = kByTypeFreeing,
                                    .flags = fits ? kTypeInMark : uint8_t{0},
                                    .calltype = {fits ? calltype & 0x1FFu : 0, fits ? calltype >> 9 : 0}});
    for (uint32_t slot = header.oldest_index;; slot = next_slot(slot)) {
        if (matches(shm.entries[slot], calltype)) free_slot(shm.entries[slot]);
        if (slot == header.newest_index) break;
    }
    compact_kept(shm);
    return CALL_LOG_OK;
}

void compact_kept(call_log_shm &shm) {
    const uint32_t first = first_call(shm);
    if (first == kSlots) {
        // Every call went: both indexes stay on the newest call's slot.
        const uint32_t newest = shm.header.newest_index;
        const ChangeMark header{
            .op = ChangeOp::clear_by_type, .stage = kByTypeHeader, .flags = kEmptied, .range = {newest, newest}};
        set_mark(shm.header, header);
        finish_by_type_header(shm, header);
        return;
    }
    compact_kept_from(shm, first, first);
}

// Slots before `to` hold the kept calls closed up (from the first call on);
// `from` is the next slot to look at. The first call itself never moves, so
// first_call finds it again after a stop.
void compact_kept_from(call_log_shm &shm, uint32_t to, uint32_t from) {
    const uint32_t newest = shm.header.newest_index;
    for (uint32_t slot = from;; slot = next_slot(slot)) {
        if (shm.entries[slot].id != 0) {
            if (slot != to) {
                set_mark(
                    shm.header,
                    ChangeMark{
                        .op = ChangeOp::clear_by_type, .stage = kByTypeCompacting, .flags = 0, .compact = {to, slot}});
                move_record(shm.entries[to], shm.entries[slot]);
            }
            to = next_slot(to);
        }
        if (slot == newest) break;
    }
    const ChangeMark header{
        .op = ChangeOp::clear_by_type, .stage = kByTypeHeader, .flags = 0, .range = {first_call(shm), prev_slot(to)}};
    set_mark(shm.header, header);
    finish_by_type_header(shm, header);
}

// The slots after the final newest up to the old newest hold victims and the
// old places of moved calls: freed before the header moves, so that a stop
// here finds the old newest still in the header.
void finish_by_type_header(call_log_shm &shm, const ChangeMark &mark) {
    call_log_header &header = shm.header;
    for (uint32_t slot = mark.range.newest; slot != header.newest_index;) {
        slot = next_slot(slot);
        free_slot(shm.entries[slot]);
    }
    store_shared(header.oldest_index, mark.range.oldest);
    store_shared(header.newest_index, mark.range.newest);
    const bool emptied = (mark.flags & kEmptied) != 0;
    store_shared(header.entry_count, emptied ? 0 : ring_distance(mark.range.oldest, mark.range.newest) + 1);
    end_change_counted(header);
}

}  // namespace calllog::ring
