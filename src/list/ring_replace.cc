// Putting a whole list in place; see ring_replace.h.
//
// Lock rule: none taken; the caller holds the lock (its ListLockHeld).
#include "list/ring_replace.h"

#include <calllog.h>

#include <algorithm>
#include <cstdint>

#include "list/change_mark.h"
#include "list/ring.h"
#include "list/ring_moves.h"

namespace calllog::ring {

int replace_all(call_log_shm &shm, const call_log_shm &built, const ListLockHeld & /*held*/) {
    const call_log_header &from = built.header;
    if (!header_in_bounds(shm.header) || !header_in_bounds(from)) return CALL_LOG_ERR_FAIL;
    call_log_header &header = shm.header;
    // The built list came from ring operations, so its calls lie in
    // consecutive slots from oldest_index on; entry_count says how many. The
    // mark counts the calls whole in place: a holder that dies midway leaves
    // the list of those (finish_replace).
    const uint32_t count = from.entry_count;
    ChangeMark mark{.op = ChangeOp::replace, .stage = kReplaceCopying, .flags = 0, .replace = {0, 0}};
    set_mark(header, mark);
    // In runs of consecutive slots, the mark stored after each run: a stop
    // inside one leaves the calls before it, and the run's own slots, copied
    // in no set order, are freed by the repair.
    constexpr uint32_t kRun = 16;
    uint32_t slot = from.oldest_index;
    for (uint32_t k = 0; k < count;) {
        const uint32_t run = std::min({kRun, count - k, kSlots - slot});
        copy_records(&shm.entries[k], &built.entries[slot], run);
        k += run;
        mark.replace.whole = k;
        set_mark(header, mark);
        slot = (slot + run) % kSlots;
    }
    for (uint32_t k = count; k < kSlots; ++k) free_slot(shm.entries[k]);

    // The list placed may hold ids at or above the nextid it comes with (a
    // file's nextid, or the list's own when the file gave none): nextid moves
    // past them, so that no new call gets one of them again.
    uint32_t nextid = from.nextid;
    if (hands_out_nextid(nextid)) nextid = std::max(nextid, above_every_id(shm.entries, count));
    store_shared(header.nextid, nextid);
    store_shared(header.active, from.active);
    store_shared(header.lastsave, from.lastsave);
    store_shared(header.firstsave, from.firstsave);
    store_shared(header.oldest_index, uint32_t{0});
    store_shared(header.newest_index, count == 0 ? 0 : count - 1);
    store_shared(header.entry_count, count);
    end_change_counted(header);
    return CALL_LOG_OK;
}

}  // namespace calllog::ring
