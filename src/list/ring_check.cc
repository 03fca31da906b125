// Checking the ring rules; see ring_check.h.
//
// Lock rule: none taken.
#include "list/ring_check.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "list/change_mark.h"

namespace calllog {
namespace {

void add(std::vector<RingFault> &faults, RingRule rule, uint32_t slot, std::string what) {
    faults.push_back({rule, slot, std::move(what)});
}

std::string slot_text(uint32_t slot) { return "slot " + std::to_string(slot); }

// Size is deduced from the array, so the search stops at the field's last byte; a field filled to
// the end without a NUL gives false.
template <std::size_t Size>
bool terminated(const char (&field)[Size]) {
    return std::memchr(field, '\0', Size) != nullptr;
}

// Stops at the first such field, so a call with several broken texts yields one fault naming the
// earliest in this order. Null when all of them end properly.
const char *unterminated_field(const call_log_entry &entry) {
    if (!terminated(entry.number)) return "number";
    if (!terminated(entry.msn)) return "msn";
    if (!terminated(entry.name)) return "name";
    if (!terminated(entry.name_type)) return "name_type";
    if (!terminated(entry.port_name)) return "port_name";
    if (!terminated(entry.msn_name)) return "msn_name";
    if (!terminated(entry.path)) return "path";
    if (!terminated(entry.city)) return "city";
    return nullptr;
}

// Compares the whole record, including whatever lies behind each text's NUL: two calls that read
// the same but differ there count as different.
bool same_bytes(const call_log_entry &a, const call_log_entry &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The slots of the run from oldest_index, or none when the header is out of
// bounds or the list is empty.
std::vector<uint32_t> run_slots(const call_log_header &header) {
    std::vector<uint32_t> slots;
    // An entry_count above 400 is let through, because the run's length comes from the indexes
    // alone.
    if (header.oldest_index >= kSlots || header.newest_index >= kSlots || header.entry_count == 0) return slots;
    const uint32_t run = (header.newest_index + kSlots - header.oldest_index) % kSlots + 1;
    for (uint32_t k = 0, slot = header.oldest_index; k < run; ++k, slot = next_slot(slot)) slots.push_back(slot);
    return slots;
}

}  // namespace

// Collects the ids of the run with their places, sorts them so that equal ids become neighbours,
// then puts the findings back into ring order.
std::vector<RingWarning> ring_warnings(const call_log_shm &shm) {
    const std::vector<uint32_t> slots = run_slots(shm.header);
    std::vector<std::pair<uint32_t, std::size_t>> ids;  // id, place in the run
    for (std::size_t k = 0; k < slots.size(); ++k) {
        // Free slots stay out; otherwise they would all appear to share id 0.
        if (shm.entries[slots[k]].id != 0) ids.emplace_back(shm.entries[slots[k]].id, k);
    }
    // Pairs sort by id first and place second, so calls with one id stand in ring order.
    std::sort(ids.begin(), ids.end());
    std::vector<std::pair<std::size_t, RingWarning>> found;
    // Each call is compared only with the one sorted before it: one id at places 2, 5 and 9 gives
    // two warnings, 5 against 2 and 9 against 5.
    for (std::size_t k = 1; k < ids.size(); ++k) {
        if (ids[k].first != ids[k - 1].first) continue;
        const uint32_t earlier = slots[ids[k - 1].second];
        const uint32_t later = slots[ids[k].second];
        // A call repeated in the next slot is a fault of check_ring, not a warning.
        if (ids[k].second == ids[k - 1].second + 1 && same_bytes(shm.entries[earlier], shm.entries[later])) continue;
        // The place in the run goes along as the key for the second sort. Later in the ring need
        // not mean a higher slot number: for slots 399 and 0, the later one is 0, and that is the
        // one a lookup finds.
        found.push_back({ids[k].second,
                         {later, earlier, ids[k].first,
                          slot_text(later) + " shares id " + std::to_string(ids[k].first) + " with " +
                              slot_text(earlier) + " (lookups by id find the lower slot)"}});
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<RingWarning> warnings;
    warnings.reserve(found.size());
    for (auto &entry : found) warnings.push_back(std::move(entry.second));
    return warnings;
}

std::vector<RingFault> check_ring(const call_log_shm &shm) {
    std::vector<RingFault> faults;
    const call_log_header &header = shm.header;
    if (header.magic != kSegmentMagic) add(faults, RingRule::magic, kSlots, "magic is " + std::to_string(header.magic));
    if (const uint32_t mark = ring::mark_word(header); mark != 0) {
        add(faults, RingRule::change_marked, kSlots,
            "a change is marked as under way (operation " +
                std::to_string(static_cast<unsigned>(ring::decode_mark(mark).op)) + ")");
    }
    // The bounds tests and the subscripts below both use these copies, not the header again.
    const uint32_t oldest = header.oldest_index;
    const uint32_t newest = header.newest_index;
    const uint32_t count = header.entry_count;
    bool bounded = true;
    if (oldest >= kSlots || newest >= kSlots) {
        add(faults, RingRule::index_bounds, kSlots,
            "oldest_index " + std::to_string(oldest) + ", newest_index " + std::to_string(newest));
        bounded = false;
    }
    // Does not end the check: the run is measured from the indexes, and the comparison of count
    // and run is skipped for such a count.
    if (count > kSlots) {
        add(faults, RingRule::count_bounds, kSlots, "entry_count " + std::to_string(count));
    }
    // From here on the indexes are used as subscripts, so a bad one ends the check with the header
    // faults found so far.
    if (!bounded) return faults;

    // The run the indexes name: empty when there are no calls.
    bool inside[kSlots] = {};
    if (count == 0) {
        if (oldest != newest) {
            add(faults, RingRule::empty_ring, kSlots,
                "no calls, but oldest_index " + std::to_string(oldest) + " and newest_index " + std::to_string(newest));
        } else if (shm.entries[oldest].id != 0) {
            add(faults, RingRule::empty_ring, oldest,
                "no calls, but " + slot_text(oldest) + " holds id " + std::to_string(shm.entries[oldest].id));
        }
    } else {
        // Adding kSlots before subtracting keeps the unsigned difference from wrapping below 0:
        // oldest 398 and newest 1 give 3 + 1 = 4 slots (398, 399, 0, 1). Equal indexes give 1, and
        // newest just behind oldest gives 400.
        const uint32_t run = (newest + kSlots - oldest) % kSlots + 1;
        if (run != count && count <= kSlots) {
            add(faults, RingRule::count_matches, kSlots,
                "entry_count " + std::to_string(count) + ", but oldest_index " + std::to_string(oldest) +
                    " to newest_index " + std::to_string(newest) + " are " + std::to_string(run) + " slots");
        }
        // The last slot seen that holds a call; kSlots until there is one.
        uint32_t previous = kSlots;
        for (uint32_t k = 0, slot = oldest; k < run; ++k, slot = next_slot(slot)) {
            inside[slot] = true;
            const call_log_entry &entry = shm.entries[slot];
            if (entry.id == 0) {
                add(faults, RingRule::occupied_inside, slot, slot_text(slot) + " inside the run is free");
                // previous stays as it is, so dates are still compared across a free slot: 10,
                // free, 5 is reported as out of order.
                continue;
            }
            // Equal dates pass.
            if (previous != kSlots && shm.entries[previous].date > entry.date) {
                add(faults, RingRule::date_order, slot,
                    slot_text(slot) + " dated " + std::to_string(entry.date) + " follows " + slot_text(previous) +
                        " dated " + std::to_string(shm.entries[previous].date));
            }
            // previous may lie beyond a free slot, hence the test that it is the direct neighbour.
            // Comparing the ids first spares most calls the full byte comparison.
            if (previous != kSlots && previous == prev_slot(slot) && shm.entries[previous].id == entry.id &&
                same_bytes(shm.entries[previous], entry)) {
                add(faults, RingRule::stored_twice, slot,
                    slot_text(slot) + " repeats the call of " + slot_text(previous) + " (id " +
                        std::to_string(entry.id) + ")");
            }
            previous = slot;
            if (const char *field = unterminated_field(entry)) {
                add(faults, RingRule::text_terminated, slot, slot_text(slot) + ": " + field + " has no NUL");
            }
        }
    }
    // Covers slots by number, not ring order, using the marks the run left in inside; with no
    // calls nothing is marked.
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        if (!inside[slot] && shm.entries[slot].id != 0 && !(count == 0 && slot == oldest)) {
            add(faults, RingRule::free_outside, slot,
                slot_text(slot) + " outside the run holds id " + std::to_string(shm.entries[slot].id));
        }
    }
    return faults;
}

// Every line ends with a newline, the last one too; no faults give an empty string.
std::string describe(const std::vector<RingFault> &faults) {
    std::string text;
    for (const RingFault &fault : faults) {
        text += rule_name(fault.rule);
        text += ": ";
        text += fault.what;
        text += '\n';
    }
    return text;
}

const char *rule_name(RingRule rule) {
    switch (rule) {
        case RingRule::magic:
            return "magic";
        case RingRule::index_bounds:
            return "index_bounds";
        case RingRule::count_bounds:
            return "count_bounds";
        case RingRule::empty_ring:
            return "empty_ring";
        case RingRule::count_matches:
            return "count_matches";
        case RingRule::occupied_inside:
            return "occupied_inside";
        case RingRule::free_outside:
            return "free_outside";
        case RingRule::date_order:
            return "date_order";
        case RingRule::text_terminated:
            return "text_terminated";
        case RingRule::stored_twice:
            return "stored_twice";
        case RingRule::change_marked:
            return "change_marked";
    }
    // Reached only by a value that is none of the enumerators. With no default label in the
    // switch, compilers can warn when a new rule lacks its name.
    return "unknown";
}

}  // namespace calllog
