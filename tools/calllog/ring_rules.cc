// Checking the ring rules on a copy of the segment. Pure; no lock needed.
#include "ring_rules.h"

#include <fmt/format.h>

#include <map>

namespace calllog::cli {

// Checks a copied segment in stages and collects one line of text per broken rule. Magic, count
// and both indexes are tested first; any failure there returns at once, because the later stages
// use the indexes to address slots. A walk from oldest_index to newest_index then marks its slots
// in in_range, and the last two loops rely on those marks: one looks for ids outside the walk, the
// other for ids repeated inside it.
std::vector<std::string> broken_ring_rules(const call_log_shm &shm) {
    std::vector<std::string> broken;
    const call_log_header &h = shm.header;
    if (h.magic != kSegmentMagic)
        broken.push_back(fmt::format("magic is 0x{:08X}, not 0x{:08X}", h.magic, kSegmentMagic));
    if (h.entry_count > kSlots) broken.push_back(fmt::format("entry_count is {}, more than {}", h.entry_count, kSlots));
    if (h.oldest_index >= kSlots)
        broken.push_back(fmt::format("oldest_index is {}, not a slot (0 to 399)", h.oldest_index));
    if (h.newest_index >= kSlots)
        broken.push_back(fmt::format("newest_index is {}, not a slot (0 to 399)", h.newest_index));
    if (!broken.empty()) return broken;  // the rest needs a sane header

    // With an empty list no slot gets marked, so an id left in any slot is reported as lying
    // outside the calls.
    bool in_range[kSlots] = {};
    if (h.entry_count == 0) {
        if (h.oldest_index != h.newest_index) {
            broken.push_back(fmt::format("the list is empty, but oldest_index {} and newest_index {} differ",
                                         h.oldest_index, h.newest_index));
        }
    } else {
        // Adding kSlots before subtracting keeps the unsigned value from wrapping below zero:
        // oldest 398 and newest 1 give (1 + 400 - 398) % 400 + 1 = 4, the slots 398, 399, 0 and 1.
        // The result is at least 1, so the empty list needs its own branch.
        const uint32_t span = (h.newest_index + kSlots - h.oldest_index) % kSlots + 1;
        if (span != h.entry_count) {
            broken.push_back(fmt::format("entry_count is {}, but slots {} to {} hold {} calls", h.entry_count,
                                         h.oldest_index, h.newest_index, span));
        }
        const int64_t *previous = nullptr;
        uint32_t previous_slot = 0;
        // Bounded by span rather than entry_count, so a wrong count still leaves the whole range
        // checked.
        for (uint32_t slot = h.oldest_index, n = 0; n < span; ++n, slot = next_slot(slot)) {
            in_range[slot] = true;
            const call_log_entry &e = shm.entries[slot];
            if (e.id == 0) {
                broken.push_back(fmt::format("slot {} lies between oldest_index {} and newest_index {} but is free",
                                             slot, h.oldest_index, h.newest_index));
                continue;
            }
            if (previous != nullptr && e.date < *previous) {
                broken.push_back(
                    fmt::format("slot {} (id {}) is dated {}, before slot {} ({}): dates must not "
                                "decrease from the oldest call to the newest",
                                slot, e.id, e.date, previous_slot, *previous));
            }
            // Moves on even after a decrease: dates 10, 5, 7 give one line, for the 5. A free slot
            // is skipped before this point, so its neighbours are compared with each other.
            previous = &e.date;
            previous_slot = slot;
        }
    }
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        if (!in_range[slot] && shm.entries[slot].id != 0) {
            broken.push_back(fmt::format("slot {} holds id {} but lies outside the calls (slots {} to {}, {} calls)",
                                         slot, shm.entries[slot].id, h.oldest_index, h.newest_index, h.entry_count));
        }
    }
    std::map<uint32_t, uint32_t> first_slot;
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        const uint32_t id = shm.entries[slot].id;
        if (id == 0 || !in_range[slot]) continue;
        // emplace keeps the first slot of an id, so an id in slots 3, 7 and 9 gives two lines, "3
        // and 7" and "3 and 9".
        const auto [it, fresh] = first_slot.emplace(id, slot);
        if (!fresh) broken.push_back(fmt::format("id {} is held by slots {} and {}", id, it->second, slot));
    }
    return broken;
}

}  // namespace calllog::cli
