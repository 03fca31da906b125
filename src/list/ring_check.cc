// Checking the ring rules; see ring_check.h.
//
// Lock rule: none taken.
#include "list/ring_check.h"

#include <cstring>

namespace calllog {
namespace {

void add(std::vector<RingFault> &faults, RingRule rule, uint32_t slot, std::string what) {
    faults.push_back({rule, slot, std::move(what)});
}

std::string slot_text(uint32_t slot) { return "slot " + std::to_string(slot); }

template <std::size_t Size>
bool terminated(const char (&field)[Size]) {
    return std::memchr(field, '\0', Size) != nullptr;
}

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

}  // namespace

std::vector<RingFault> check_ring(const call_log_shm &shm) {
    std::vector<RingFault> faults;
    const call_log_header &header = shm.header;
    if (header.magic != kSegmentMagic) add(faults, RingRule::magic, kSlots, "magic is " + std::to_string(header.magic));
    const uint32_t oldest = header.oldest_index;
    const uint32_t newest = header.newest_index;
    const uint32_t count = header.entry_count;
    bool bounded = true;
    if (oldest >= kSlots || newest >= kSlots) {
        add(faults, RingRule::index_bounds, kSlots,
            "oldest_index " + std::to_string(oldest) + ", newest_index " + std::to_string(newest));
        bounded = false;
    }
    if (count > kSlots) {
        add(faults, RingRule::count_bounds, kSlots, "entry_count " + std::to_string(count));
    }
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
        const uint32_t run = (newest + kSlots - oldest) % kSlots + 1;
        if (run != count && count <= kSlots) {
            add(faults, RingRule::count_matches, kSlots,
                "entry_count " + std::to_string(count) + ", but oldest_index " + std::to_string(oldest) +
                    " to newest_index " + std::to_string(newest) + " are " + std::to_string(run) + " slots");
        }
        uint32_t previous = kSlots;
        for (uint32_t k = 0, slot = oldest; k < run; ++k, slot = next_slot(slot)) {
            inside[slot] = true;
            const call_log_entry &entry = shm.entries[slot];
            if (entry.id == 0) {
                add(faults, RingRule::occupied_inside, slot, slot_text(slot) + " inside the run is free");
                continue;
            }
            if (previous != kSlots && shm.entries[previous].date > entry.date) {
                add(faults, RingRule::date_order, slot,
                    slot_text(slot) + " dated " + std::to_string(entry.date) + " follows " + slot_text(previous) +
                        " dated " + std::to_string(shm.entries[previous].date));
            }
            previous = slot;
            if (const char *field = unterminated_field(entry)) {
                add(faults, RingRule::text_terminated, slot, slot_text(slot) + ": " + field + " has no NUL");
            }
        }
    }
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        if (!inside[slot] && shm.entries[slot].id != 0 && !(count == 0 && slot == oldest)) {
            add(faults, RingRule::free_outside, slot,
                slot_text(slot) + " outside the run holds id " + std::to_string(shm.entries[slot].id));
        }
    }
    return faults;
}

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
    }
    return "unknown";
}

}  // namespace calllog
