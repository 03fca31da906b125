// Records and ring layouts for the list tests: making a call, laying calls
// straight into the segment's slots, and reading the ring back in order.
#pragma once

#include <calllog.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "segment/segment.h"

namespace calllog::test {

// A call with all text fields terminated and zero-filled.
inline call_log_entry make_call(uint32_t id, int64_t date, uint32_t calltype = 1, uint8_t port = 1,
                                const char *path = "") {
    call_log_entry entry;
    std::memset(&entry, 0, sizeof entry);
    entry.id = id;
    entry.date = date;
    entry.calltype = calltype;
    entry.port = port;
    const std::string tag = std::to_string(id);
    std::strcpy(entry.number, ("0221" + tag).c_str());
    std::strcpy(entry.name, ("Caller " + tag).c_str());
    std::strcpy(entry.port_name, "Port");
    std::strcpy(entry.msn_name, "Office");
    std::strcpy(entry.msn, "4711");
    std::strncpy(entry.path, path, sizeof entry.path - 1);
    entry.duration = id * 3;
    return entry;
}

// Calls with ids first_id, first_id + 1, ... and the given dates.
inline std::vector<call_log_entry> calls_dated(const std::vector<int64_t> &dates, uint32_t first_id = 1) {
    std::vector<call_log_entry> calls;
    for (std::size_t k = 0; k < dates.size(); ++k) calls.push_back(make_call(first_id + uint32_t(k), dates[k]));
    return calls;
}

// count dates from first on, step apart.
inline std::vector<int64_t> date_series(std::size_t count, int64_t first, int64_t step) {
    std::vector<int64_t> dates;
    for (std::size_t k = 0; k < count; ++k) dates.push_back(first + int64_t(k) * step);
    return dates;
}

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
