// Slot moves for the insert and the removal; see ring_shift.h.
//
// Lock rule: none taken; on the shared segment the caller holds the lock.
#include "list/ring_shift.h"

#include <algorithm>
#include <cstring>

#include "list/record_copy.h"
#include "list/segment.h"

namespace calllog::ring {

void shift_up(call_log_entry *entries, uint32_t first, uint32_t count) {
    // Work down from the run's last slot: each chunk is a stretch that does
    // not wrap, so one memmove (which handles the overlap) moves it.
    uint32_t top = (first + count - 1) % kSlots;
    while (count > 0) {
        if (top == kSlots - 1) {
            copy_record(entries[0], entries[kSlots - 1]);
            top = kSlots - 2;
            --count;
            continue;
        }
        const uint32_t chunk = std::min(count, top + 1);
        const uint32_t low = top + 1 - chunk;
        std::memmove(&entries[low + 1], &entries[low], std::size_t{chunk} * sizeof(call_log_entry));
        count -= chunk;
        top = prev_slot(low);
    }
}

void shift_down(call_log_entry *entries, uint32_t first, uint32_t count) {
    uint32_t low = first;
    while (count > 0) {
        if (low == kSlots - 1) {
            copy_record(entries[kSlots - 1], entries[0]);
            low = 0;
            --count;
            continue;
        }
        const uint32_t chunk = std::min(count, kSlots - 1 - low);
        std::memmove(&entries[low], &entries[low + 1], std::size_t{chunk} * sizeof(call_log_entry));
        count -= chunk;
        low += chunk;
    }
}

}  // namespace calllog::ring
