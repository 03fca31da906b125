// Record writes and slot moves that a dead process leaves repairable; see
// ring_moves.h.
//
// Lock rule: none taken; on the shared segment the caller holds the lock.
#include "list/ring_moves.h"

#include <cstddef>

namespace calllog::ring {
namespace {

// The mark of a move at a stage, naming slot: an insert's insert.slot, a
// removal's removal.slot (one field, the first, in both views).
ChangeMark at_stage(ChangeMark mark, uint8_t stage, uint32_t slot) {
    mark.stage = stage;
    mark.insert.slot = slot;
    return mark;
}

// The seam stays readable while every id that has moved differs from the one
// moved before it, and the first differs from the freed slot's 0: a stop then
// leaves exactly one slot whose id equals its neighbour's on the moved side.
[[gnu::always_inline]] inline void shift_up(call_log_shm &shm, ChangeMark mark, uint32_t first, uint32_t top) {
    call_log_entry *const entries = shm.entries;
    mark.insert.top = top;
    set_mark(shm.header, at_stage(mark, kInsertMoving, top));
    if (first == top) return;  // nothing moves: the mark names the slot to write
    free_slot(entries[top]);
    set_mark(shm.header, at_stage(mark, kInsertShifting, first));
    bool every_record = false;
    uint32_t moved_id = 0;
    for (uint32_t slot = top; slot != first;) {
        const uint32_t source = prev_slot(slot);
        if (every_record) set_mark(shm.header, at_stage(mark, kInsertMoving, slot));
        copy_body<CopyOrder::downwards>(entries[slot], entries[source]);
        const uint32_t id = entries[source].id;
        if (!every_record && id == moved_id) {
            // Still before the id store: the seam lies at this slot.
            every_record = true;
            set_mark(shm.header, at_stage(mark, kInsertMoving, slot));
        }
        store_id(entries[slot], id);
        moved_id = id;
        slot = source;
    }
    if (every_record) set_mark(shm.header, at_stage(mark, kInsertMoving, first));
}

[[gnu::always_inline]] inline void shift_down(call_log_shm &shm, ChangeMark mark, uint32_t from, uint32_t top,
                                              MoveNotice notice) {
    call_log_entry *const entries = shm.entries;
    const uint8_t named = mark.stage;
    set_mark(shm.header, at_stage(mark, named, from));
    free_slot(entries[from]);
    bool every_record = notice == MoveNotice::every_record;
    if (!every_record) set_mark(shm.header, at_stage(mark, kRemovalShifting, from));
    uint32_t moved_id = 0;
    for (uint32_t slot = from; slot != top;) {
        const uint32_t source = next_slot(slot);
        if (every_record) set_mark(shm.header, at_stage(mark, named, slot));
        copy_body<CopyOrder::upwards>(entries[slot], entries[source]);
        const uint32_t id = entries[source].id;
        if (!every_record && id == moved_id) {
            every_record = true;
            set_mark(shm.header, at_stage(mark, named, slot));
        }
        store_id(entries[slot], id);
        moved_id = id;
        slot = source;
    }
    set_mark(shm.header, at_stage(mark, named, top));
    free_slot(entries[top]);
}

#if defined(__x86_64__)
// The same moves with 64-byte vector copies. A record copy in pieces of 16
// bytes issues four times the stores of one in 64-byte pieces, and on a
// processor that has them the shorter copy runs at the speed of the C
// library's own memmove.
#define CALLLOG_WIDE_MOVES 1
[[gnu::target("avx512f")]] void shift_up_wide(call_log_shm &shm, ChangeMark mark, uint32_t first, uint32_t top) {
    shift_up(shm, mark, first, top);
}

[[gnu::target("avx512f")]] void shift_down_wide(call_log_shm &shm, ChangeMark mark, uint32_t from, uint32_t top,
                                                MoveNotice notice) {
    shift_down(shm, mark, from, top, notice);
}

// Asked once; may be first asked from the library's load-time constructor,
// before the C runtime's own processor check has run.
bool wide_moves() {
    static const bool wide = [] {
        __builtin_cpu_init();
        return static_cast<bool>(__builtin_cpu_supports("avx512f"));
    }();
    return wide;
}
#endif

}  // namespace

void write_over_record(call_log_entry &dst, const call_log_entry &src) {
    constexpr std::size_t kDate = offsetof(call_log_entry, date);
    copy_record_bytes(dst, src, 0, kDate);
    copy_record_bytes(dst, src, kDate + sizeof dst.date, sizeof dst);
    change_step();
    __atomic_store_n(&dst.date, src.date, __ATOMIC_RELAXED);
}

void free_slot(call_log_entry &slot) {
    __atomic_store_n(&slot.id, uint32_t{0}, __ATOMIC_RELAXED);
#ifdef CALLLOG_CHANGE_STEPS
    change_step();
#endif
}

void move_up(call_log_shm &shm, const ChangeMark &mark, uint32_t first, uint32_t top) {
#ifdef CALLLOG_WIDE_MOVES
    if (wide_moves()) {
        shift_up_wide(shm, mark, first, top);
        return;
    }
#endif
    shift_up(shm, mark, first, top);
}

uint32_t move_up_seam(const call_log_shm &shm, uint32_t first, uint32_t top) {
    const call_log_entry *const entries = shm.entries;
    if (entries[top].id == 0) return top;
    for (uint32_t slot = top; slot != first;) {
        const uint32_t below = prev_slot(slot);
        if (entries[below].id == entries[slot].id) return below;
        slot = below;
    }
    return kSlots;
}

void move_down(call_log_shm &shm, const ChangeMark &mark, uint32_t from, uint32_t top, MoveNotice notice) {
#ifdef CALLLOG_WIDE_MOVES
    if (wide_moves()) {
        shift_down_wide(shm, mark, from, top, notice);
        return;
    }
#endif
    shift_down(shm, mark, from, top, notice);
}

uint32_t move_down_seam(const call_log_shm &shm, uint32_t from, uint32_t top) {
    const call_log_entry *const entries = shm.entries;
    if (entries[from].id == 0) return from;
    for (uint32_t slot = from; slot != top;) {
        const uint32_t above = next_slot(slot);
        if (entries[above].id == entries[slot].id) return above;
        slot = above;
    }
    return top;
}

}  // namespace calllog::ring
