// Ring layouts for the list tests: calls laid straight into the segment's
// slots, and the ring read back in order.
#pragma once

#include <calllog.h>

#include <cstdint>
#include <vector>

#include "call_records.h"
#include "segment/segment.h"

namespace calllog::test {

// Lays calls into consecutive slots from slot oldest on (ring order), frees
// every other slot (id 0, other bytes kept), sets the header to match and
// raises change_count, as every writer of the calls must.
inline void arrange(call_log_shm &shm, uint32_t oldest, const std::vector<call_log_entry> &calls) {
    for (call_log_entry &slot : shm.entries) slot.id = 0;
    uint32_t slot = oldest;
    for (const call_log_entry &call : calls) {
        shm.entries[slot] = call;
        slot = next_slot(slot);
    }
    shm.header.oldest_index = oldest;
    shm.header.newest_index = calls.empty() ? oldest : (oldest + uint32_t(calls.size()) - 1) % kSlots;
    shm.header.entry_count = uint32_t(calls.size());
    ++shm.header.change_count;
}

// The ids of the entry_count slots from oldest_index on, in ring order.
inline std::vector<uint32_t> ids_from_oldest(const call_log_shm &shm) {
    std::vector<uint32_t> ids;
    uint32_t slot = shm.header.oldest_index % kSlots;
    for (uint32_t k = 0; k < shm.header.entry_count && k < kSlots; ++k, slot = next_slot(slot)) {
        ids.push_back(shm.entries[slot].id);
    }
    return ids;
}

}  // namespace calllog::test
