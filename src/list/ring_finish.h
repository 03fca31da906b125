// The second halves of the ring changes: each goes on from what the change
// mark says, so the operation itself and the repair after its process died
// (ring_repair.cc) run the same code from the same point. Each can itself be
// stopped anywhere and started again from the mark it left.
//
// Lock rule: none taken; on the shared segment the caller holds the lock.
#pragma once

#include <cstdint>

#include "list/change_mark.h"
#include "segment/segment.h"

namespace calllog::ring {

// Insert, the new call whole in slot insert.slot: the header takes it in.
void finish_insert(call_log_shm &shm, const ChangeMark &placed);

// Insert taken back: the calls from slot insert.slot up move down again and the
// slot the ring grew into (insert.top) is freed. A full ring whose oldest call's
// slot was already reused ends without that call.
void undo_insert(call_log_shm &shm, ChangeMark undoing);

// The text fields terminated, change_count raised: the end of a rewrite.
void finish_rewrite(call_log_shm &shm, uint32_t slot);

// Remove or fill_with_newer, from the move into slot removal.slot on.
void finish_removal(call_log_shm &shm, ChangeMark moving);
void finish_removal_header(call_log_shm &shm, const ChangeMark &mark);

// Clear: header, ids, change_count.
void finish_clear(call_log_shm &shm);

// Clear by type, its victims freed: the kept calls close up. From the start,
// or (compacting) from the move of slot compact.from into compact.to.
void compact_kept(call_log_shm &shm);
void compact_kept_from(call_log_shm &shm, uint32_t to, uint32_t from);
void finish_by_type_header(call_log_shm &shm, const ChangeMark &mark);

// Replace stopped after copied slots: those calls are the list.
void finish_replace(call_log_shm &shm, uint32_t copied);

}  // namespace calllog::ring
