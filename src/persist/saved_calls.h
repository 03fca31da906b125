// Which calls a save writes, as one walk for both writers (the tree of
// call_log_build_list and the document text of call_log_save). Works on the
// segment it is given; for the shared segment the caller holds the lock.
#pragma once

#include <cstdint>

#include "segment/segment.h"

namespace calllog::persist {

// Visits the calls a save writes, oldest first: the slots from oldest_index
// to newest_index whose id is not 0 and whose calltype is at most 4, until
// visit answers false. The indexes are always slots; a damaged header must not
// send the walk outside the ring or round it for ever.
template <typename Visit>
void for_each_saved_call(const call_log_shm &copy, Visit &&visit) {
    const uint32_t oldest = copy.header.oldest_index;
    const uint32_t newest = copy.header.newest_index;
    if (oldest >= kSlots || newest >= kSlots) return;
    uint32_t slot = oldest;
    for (uint32_t visited = 0; visited < kSlots; ++visited) {
        const call_log_entry &entry = copy.entries[slot];
        if (entry.id != 0 && entry.calltype <= 4 && !visit(entry)) return;
        if (slot == newest) return;
        slot = next_slot(slot);
    }
}

}  // namespace calllog::persist
