// The insert: finds the slot of a new call by date, makes room by moving the
// newer calls up one slot (evicting the oldest call of a full ring, and only
// that one), and stores the record with its id.
//
// Lock rule: none taken; on the shared segment the caller holds the lock.
#include <cstdint>

#include "list/record_copy.h"
#include "list/ring.h"
#include "list/ring_shift.h"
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

int insert(call_log_shm &shm, const call_log_entry &record, bool keep_id, OrderKnowledge &order, Placement &placed) {
    placed = Placement{};
    call_log_header &header = shm.header;
    if (!header_in_bounds(header)) return CALL_LOG_ERR_FAIL;
    call_log_entry *const entries = shm.entries;
    const int64_t date = record.date;
    uint32_t oldest = header.oldest_index;
    const uint32_t newest = header.newest_index;
    uint32_t count = header.entry_count;

    // A full ring takes a call no older than its oldest one.
    if (count == kSlots && date < entries[oldest].date) return CALL_LOG_OK;

    uint32_t slot = oldest;
    bool ordered = true;
    if (count == 0) {
        header.newest_index = oldest;
    } else {
        // A full ring gives up its oldest call first; the call is then placed
        // among the other 399 exactly as in a ring that is not full.
        if (count == kSlots) {
            oldest = next_slot(oldest);
            --count;
        }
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
        // Room without overwriting a stored call: the calls from the stop to
        // the newest move up one slot, into the free slot after the newest
        // (the evicted oldest slot when the ring was full).
        if (stop <= last) shift_up(entries, slot, last - stop + 1);
        header.newest_index = next_slot(newest);
        header.oldest_index = oldest;
    }

    call_log_entry &stored = entries[slot];
    copy_record(stored, record);
    text::convert_entry_names(record, stored);
    placed.stored = true;
    placed.slot = slot;
    if (keep_id && record.id != 0) {
        placed.id = record.id;
    } else {
        // Never hand out 0, which would mark the slot free, nor an id the list
        // file cannot keep (its reader refuses 2147483647 and above, and the
        // call would come back from every load with yet another id): after
        // the largest, or a load that restored 0, the next id is 1.
        const uint32_t id = header.nextid == 0 || header.nextid > kLargestId ? 1 : header.nextid;
        header.nextid = id + 1;
        stored.id = id;
        placed.id = id;
        placed.id_handed_out = true;
    }
    header.entry_count = count + 1;
    ++header.change_count;
    order.ordered = ordered;
    return CALL_LOG_OK;
}

}  // namespace calllog::ring
