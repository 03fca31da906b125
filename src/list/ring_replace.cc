// Putting a whole list in place; see ring_replace.h.
//
// Lock rule: none taken; on the shared segment the caller holds the lock.
#include "list/ring_replace.h"

#include <calllog.h>

#include <cstdint>

#include "list/record_copy.h"
#include "list/ring.h"

namespace calllog::ring {

int replace_all(call_log_shm &shm, const call_log_shm &built) {
    const call_log_header &from = built.header;
    if (!header_in_bounds(shm.header) || !header_in_bounds(from)) return CALL_LOG_ERR_FAIL;
    // The built list came from ring operations, so its calls lie in
    // consecutive slots from oldest_index on; entry_count says how many.
    const uint32_t count = from.entry_count;
    uint32_t slot = from.oldest_index;
    for (uint32_t k = 0; k < count; ++k) {
        copy_record(shm.entries[k], built.entries[slot]);
        slot = next_slot(slot);
    }
    for (uint32_t k = count; k < kSlots; ++k) shm.entries[k].id = 0;

    call_log_header &header = shm.header;
    header.nextid = from.nextid;
    header.active = from.active;
    header.lastsave = from.lastsave;
    header.firstsave = from.firstsave;
    header.oldest_index = 0;
    header.newest_index = count == 0 ? 0 : count - 1;
    header.entry_count = count;
    ++header.change_count;
    return CALL_LOG_OK;
}

}  // namespace calllog::ring
