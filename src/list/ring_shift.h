// Moving runs of slots one place up or down the ring, in as few memmove
// calls as the wrap from slot 399 to slot 0 allows. The insert makes room
// with shift_up, removal closes a gap with shift_down.
//
// Lock rule: none taken; on the shared segment the caller holds the lock.
#pragma once

#include <calllog.h>

#include <cstdint>

namespace calllog::ring {

// Moves the count slots first, first + 1, ... (ring order) one slot up, the
// newest first, so the slot after the run receives the run's last record and
// slot first keeps its old bytes. count at most 399. Needs no lock.
void shift_up(call_log_entry *entries, uint32_t first, uint32_t count);

// Moves the count slots after slot first (first + 1 ... first + count) one
// slot down, the oldest first, so slot first receives the record after it and
// the run's last slot keeps its old bytes. count at most 399. Needs no lock.
void shift_down(call_log_entry *entries, uint32_t first, uint32_t count);

}  // namespace calllog::ring
