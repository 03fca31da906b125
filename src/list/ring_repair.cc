// Finishing or undoing the change a dead process left marked; see
// ring_repair.h and change_mark.h. Every path ends with the mark cleared, and
// every path can itself be stopped and started again by the holder after.
//
// Lock rule: requires the lock.
#include "list/ring_repair.h"

#include "list/ring.h"
#include "list/ring_finish.h"
#include "list/ring_moves.h"
#include "list/ring_rebuild.h"

namespace calllog::ring {
namespace {

// The slots a mark names lie in the ring, whatever the bytes hold.
bool mark_in_bounds(const ChangeMark &mark) {
    if (mark.op == ChangeOp::replace) return mark.replace.whole <= kSlots;
    return mark.insert.slot < kSlots && mark.insert.top < kSlots;
}

// A clear by type stopped while freeing its victims. The mark holds the type
// when it fits; otherwise the first freed slot in the range still holds it
// (freeing writes only the id). No slot freed yet: nothing has changed.
Repair finish_freeing(call_log_shm &shm, const ChangeMark &mark) {
    const call_log_header &header = shm.header;
    uint32_t freed = kSlots;
    for (uint32_t slot = header.oldest_index;; slot = next_slot(slot)) {
        if (shm.entries[slot].id == 0) {
            freed = slot;
            break;
        }
        if (slot == header.newest_index) break;
    }
    if (freed == kSlots) {
        clear_mark(shm.header);
        return Repair::undone;
    }
    const uint32_t calltype =
        (mark.flags & kTypeInMark) != 0 ? mark.calltype.low | mark.calltype.high << 9 : shm.entries[freed].calltype;
    for (uint32_t slot = header.oldest_index;; slot = next_slot(slot)) {
        if (shm.entries[slot].id != 0 && shm.entries[slot].calltype == calltype) free_slot(shm.entries[slot]);
        if (slot == header.newest_index) break;
    }
    compact_kept(shm);
    return Repair::finished;
}

}  // namespace

Repair repair_marked(call_log_shm &shm, uint32_t mark_bits, const ListLockHeld &held) {
    call_log_header &header = shm.header;
    ChangeMark mark = decode_mark(mark_bits);
    if (!header_in_bounds(header) || tag_of_mark(mark_bits) != mark_tag(header.change_count) || !mark_in_bounds(mark)) {
        clear_mark(header);
        return Repair::stale;
    }
    switch (mark.op) {
        case ChangeOp::insert:
            if (mark.stage == kInsertShifting) {
                // The ids show how far the calls had moved, or that the new
                // call is whole in its slot.
                const uint32_t seam = move_up_seam(shm, mark.insert.slot, mark.insert.top);
                if (seam == kSlots) {
                    mark.stage = kInsertPlaced;
                    set_mark(header, mark);
                } else {
                    mark.stage = kInsertMoving;
                    mark.insert.slot = seam;
                }
            }
            if (mark.stage == kInsertPlaced) {
                finish_insert(shm, mark);
                return Repair::finished;
            }
            // The caller's record is gone with its process: the calls move
            // back down.
            mark.stage = kInsertUndoing;
            set_mark(header, mark);
            undo_insert(shm, mark);
            return Repair::undone;
        case ChangeOp::rewrite:
            finish_rewrite(shm, mark.rewrite.slot);
            return Repair::finished;
        case ChangeOp::remove:
        case ChangeOp::fill:
            if (mark.stage == kRemovalHeader) {
                finish_removal_header(shm, mark);
                return Repair::finished;
            }
            if (mark.stage == kRemovalShifting) {
                mark.stage = kRemovalMoving;
                mark.removal.slot = move_down_seam(shm, mark.removal.slot, header.newest_index);
            }
            finish_removal(shm, mark);
            return Repair::finished;
        case ChangeOp::clear:
            finish_clear(shm);
            return Repair::finished;
        case ChangeOp::clear_by_type:
            if (mark.stage == kByTypeFreeing) return finish_freeing(shm, mark);
            if (mark.stage == kByTypeCompacting) {
                compact_kept_from(shm, mark.compact.to, mark.compact.from);
            } else {
                finish_by_type_header(shm, mark);
            }
            return Repair::finished;
        case ChangeOp::replace:
            if (mark.stage == kReplaceRebuilding) {
                finish_rebuild(shm, mark, held);
                return Repair::finished;
            }
            finish_replace(shm, mark.replace.whole);
            return Repair::finished;
        case ChangeOp::none:
            break;
    }
    clear_mark(header);
    return Repair::stale;
}

// The calls copied so far are the list; ids from the new list may lie above
// nextid, which then moves past them so that no new call shares an id.
void finish_replace(call_log_shm &shm, uint32_t copied) {
    call_log_header &header = shm.header;
    for (uint32_t slot = copied; slot < kSlots; ++slot) free_slot(shm.entries[slot]);
    uint32_t nextid = header.nextid;
    for (uint32_t slot = 0; slot < copied; ++slot) {
        const uint32_t id = shm.entries[slot].id;
        if (id >= nextid && id <= kLargestId) nextid = id + 1;
    }
    store_shared(header.nextid, nextid);
    store_shared(header.oldest_index, uint32_t{0});
    store_shared(header.newest_index, copied == 0 ? 0 : copied - 1);
    store_shared(header.entry_count, copied);
    end_change_counted(header);
}

}  // namespace calllog::ring
