// The ids the list hands out; see call_ids.h.
//
// Lock rule: none taken.
#include "list/call_ids.h"

#include <cstdint>

namespace calllog::ring {

uint32_t lowest_free_id(const call_log_entry *entries, uint32_t count) {
    // Of count records at most count ids are taken, so one of 1..count + 1 is
    // free: a bit for each of those (401 at most), on the stack.
    constexpr uint32_t kBits = 64;
    uint64_t taken[(CALL_LOG_MAX_ENTRIES + 1 + kBits - 1) / kBits + 1] = {};
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t id = entries[k].id;
        if (id != 0 && id <= count + 1) taken[(id - 1) / kBits] |= uint64_t{1} << ((id - 1) % kBits);
    }
    for (uint32_t word = 0;; ++word) {
        if (taken[word] != ~uint64_t{0}) return word * kBits + static_cast<uint32_t>(__builtin_ctzll(~taken[word])) + 1;
    }
}

uint32_t above_every_id(const call_log_entry *entries, uint32_t count) {
    uint32_t largest = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t id = entries[k].id;
        if (id <= kLargestId && id > largest) largest = id;
    }
    return largest + 1;
}

}  // namespace calllog::ring
