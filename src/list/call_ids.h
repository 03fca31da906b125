// The ids the list hands out. A lookup, rewrite or removal by id finds the
// first slot with that id, so two calls with one id would confuse them: the
// list keeps nextid above every id it holds (after an insert that keeps its
// id, a load, an import and a placement alike), and a new call takes nextid.
// Once nextid has passed the largest id, a new call takes the lowest id no
// call holds instead.
//
// Lock rule: none taken; on the shared segment the caller holds the lock.
#pragma once

#include <calllog.h>

#include <cstdint>

namespace calllog::ring {

// The largest id the insert hands out: the list file keeps ids up to this one
// (written as signed 32-bit decimals, read back only below 2147483647).
inline constexpr uint32_t kLargestId = 2147483646;

// nextid once the largest id is taken: new calls take the lowest free id.
inline constexpr uint32_t kIdsExhausted = kLargestId + 1;

// Whether a new call can take nextid itself: nextid lies above every id held,
// so it is free. 0 (an older list, or a segment written by hand) and values
// past the largest id cannot: a new call then takes the lowest free id.
constexpr bool hands_out_nextid(uint32_t nextid) { return nextid != 0 && nextid <= kLargestId; }

// The lowest id (from 1) that none of the count records at entries holds.
// At most count + 1, so never 0 nor past the largest id.
uint32_t lowest_free_id(const call_log_entry *entries, uint32_t count);

// The nextid above every id the count records at entries hold, of those the
// list can hand out (ids past the largest can never meet a new one): 1 for
// none, kIdsExhausted when one of them is the largest.
uint32_t above_every_id(const call_log_entry *entries, uint32_t count);

// nextid after a call with id was stored among the count records at entries
// (the stored call among them), when nextid was the header's value before:
// past id, in O(1) while nextid is one a new call can take; otherwise above
// every id held. The same value however often it is applied, so the repair
// may store it again.
inline uint32_t nextid_after(uint32_t nextid, uint32_t id, const call_log_entry *entries, uint32_t count) {
    if (!hands_out_nextid(nextid)) return above_every_id(entries, count);
    return id >= nextid && id <= kLargestId ? id + 1 : nextid;
}

}  // namespace calllog::ring
