// The ring rules, checked on a segment read as it is: the header's bounds and
// counts, the run of calls from oldest_index to newest_index, free slots
// outside it, date order, and terminated text fields. For the tests and the
// library's exported check (a segment in any memory).
//
// Lock rule: none taken; a caller checking the shared segment holds the lock
// or accepts a view that may be mid-change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "segment/segment.h"

namespace calllog {

enum class RingRule {
    magic,            // the header carries the magic of an initialised segment
    index_bounds,     // oldest_index and newest_index are slots 0 to 399
    count_bounds,     // entry_count is 0 to 400
    empty_ring,       // with no calls both indexes name the same, free, slot
    count_matches,    // entry_count is the number of slots from oldest to newest
    occupied_inside,  // every slot from oldest to newest holds a call (id not 0)
    free_outside,     // every slot outside that run is free (id 0)
    date_order,       // dates do not decrease from the oldest to the newest call
    text_terminated,  // every text field of a call has its NUL inside the field
    stored_twice,     // no call fills two neighbouring slots (same id, same bytes)
    change_marked,    // no change is left marked in the header (a holder of the lock repairs it)
};

struct RingFault {
    RingRule rule;
    uint32_t slot;     // the slot concerned, or kSlots for the header
    std::string what;  // one line, for people
};

// Every broken rule, in slot order; empty when the ring is sound. Reads
// nothing outside the segment whatever the header holds. Needs no lock.
std::vector<RingFault> check_ring(const call_log_shm &shm);

// What is allowed but worth a look: two different calls of the run that share
// an id (a hand-made list file can hold them; lookups by id find the lower
// slot). Needs no lock.
struct RingWarning {
    uint32_t slot;     // the later slot of the two
    uint32_t earlier;  // the slot before it (in ring order) with the same id
    uint32_t id;
    std::string what;  // one line, for people
};
std::vector<RingWarning> ring_warnings(const call_log_shm &shm);

// The faults one per line.
std::string describe(const std::vector<RingFault> &faults);

// The rule's short name, e.g. "date_order".
const char *rule_name(RingRule rule);

}  // namespace calllog
