// Rewriting, removing and clearing calls in place. Removal closes the gap by
// moving the newer calls down, so the calls always lie in consecutive slots;
// a freed slot gets only its id set to 0 and keeps its other bytes.
//
// Lock rule: none taken; on the shared segment the caller holds the lock.
#include <cstdint>

#include "list/record_copy.h"
#include "list/ring.h"
#include "list/ring_shift.h"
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

// The gap at pos closes: every newer call moves one slot down, and the slot
// that held the newest call is freed. pos lies in the range, before the newest.
void close_gap(call_log_shm &shm, uint32_t pos) {
    const uint32_t newest = shm.header.newest_index;
    shift_down(shm.entries, pos, ring_distance(pos, newest));
    shm.entries[newest].id = 0;
    shm.header.newest_index = prev_slot(newest);
}

}  // namespace

uint32_t find_slot(const call_log_shm &shm, uint32_t id) {
    if (id == 0) return kSlots;
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        if (shm.entries[slot].id == id) return slot;
    }
    return kSlots;
}

int rewrite(call_log_shm &shm, const call_log_entry &record, OrderKnowledge &order) {
    if (!header_in_bounds(shm.header)) return CALL_LOG_ERR_FAIL;
    const uint32_t slot = find_slot(shm, record.id);
    if (slot == kSlots) return CALL_LOG_ERR_NOT_FOUND;
    call_log_entry &stored = shm.entries[slot];
    copy_record(stored, record);
    text::convert_entry_names(record, stored);
    ++shm.header.change_count;
    // The call stays in its slot whatever its new date; the ring is out of
    // order when that date no longer lies between its neighbours'.
    order.ordered = order.ordered && fits_between_neighbours(shm, slot);
    return CALL_LOG_OK;
}

int remove(call_log_shm &shm, uint32_t id, OrderKnowledge & /*order: removal keeps it*/) {
    call_log_header &header = shm.header;
    if (!header_in_bounds(header)) return CALL_LOG_ERR_FAIL;
    const uint32_t slot = find_slot(shm, id);
    if (slot == kSlots) return CALL_LOG_ERR_NOT_FOUND;
    const uint32_t newest = header.newest_index;
    shm.entries[slot].id = 0;
    shift_down(shm.entries, slot, ring_distance(slot, newest));
    shm.entries[newest].id = 0;
    if (header.entry_count != 0) --header.entry_count;
    // With the last call gone both indexes stay on the slot it occupied.
    if (header.entry_count != 0) header.newest_index = prev_slot(newest);
    ++header.change_count;
    return CALL_LOG_OK;
}

int clear(call_log_shm &shm, OrderKnowledge &order) {
    call_log_header &header = shm.header;
    if (!header_in_bounds(header)) return CALL_LOG_ERR_FAIL;
    for (call_log_entry &slot : shm.entries) slot.id = 0;
    header.oldest_index = 0;
    header.newest_index = 0;
    ++header.change_count;
    header.entry_count = 0;
    order.ordered = true;
    return CALL_LOG_OK;
}

int clear_by_type(call_log_shm &shm, uint32_t calltype, OrderKnowledge & /*order: removal keeps it*/) {
    call_log_header &header = shm.header;
    if (!header_in_bounds(header)) return CALL_LOG_ERR_FAIL;
    // From the oldest to the newest call: matches at the oldest end move
    // oldest_index on, one at the newest end moves newest_index back, and one
    // in between pulls the newer calls down into its slot.
    bool removed = false;
    uint32_t slot = header.oldest_index;
    while (header.entry_count != 0) {
        const uint32_t newest = header.newest_index;
        call_log_entry &at = shm.entries[slot];
        if (at.id != 0 && at.calltype == calltype) {
            at.id = 0;
            --header.entry_count;
            removed = true;
            if (slot == newest) {
                if (header.entry_count != 0) header.newest_index = prev_slot(newest);
                break;
            }
            if (slot == header.oldest_index) {
                header.oldest_index = next_slot(slot);
                slot = next_slot(slot);
            } else {
                close_gap(shm, slot);
            }
            continue;
        }
        if (slot == newest) break;
        slot = next_slot(slot);
    }
    if (removed) ++header.change_count;
    return CALL_LOG_OK;
}

int fill_with_newer(call_log_shm &shm, uint32_t pos) {
    const call_log_header &header = shm.header;
    if (!header_in_bounds(header)) return CALL_LOG_ERR_FAIL;
    if (header.entry_count == 0) return 0;
    // Outside its contract the copy loop would move calls that do not belong
    // to the gap: refuse instead.
    if (pos >= kSlots || pos == header.newest_index || !in_range(header, pos)) return CALL_LOG_ERR_INVALID;
    close_gap(shm, pos);
    return 0;
}

}  // namespace calllog::ring
