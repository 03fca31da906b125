// Record writes and slot moves that a dead process leaves repairable; see
// ring_moves.h.
//
// Lock rule: none taken; on the shared segment the caller holds the lock.
#include "list/ring_moves.h"

#include <cstddef>
#include <cstring>

#include "list/record_copy.h"

namespace calllog::ring {
namespace {

unsigned char *bytes_of(call_log_entry &entry) { return reinterpret_cast<unsigned char *>(&entry); }
const unsigned char *bytes_of(const call_log_entry &entry) { return reinterpret_cast<const unsigned char *>(&entry); }

// Bytes from..to of a record, in 64-byte pieces with a step between them.
void copy_bytes(call_log_entry &dst, const call_log_entry &src, std::size_t from, std::size_t to) {
    constexpr std::size_t kPiece = 64;
    while (from < to) {
        const std::size_t piece = to - from < kPiece ? to - from : kPiece;
        std::memcpy(bytes_of(dst) + from, bytes_of(src) + from, piece);
        from += piece;
#ifdef CALLLOG_CHANGE_STEPS
        change_step();
#endif
    }
}

}  // namespace

void move_record(call_log_entry &dst, const call_log_entry &src) {
#ifdef CALLLOG_CHANGE_STEPS
    copy_bytes(dst, src, 0, sizeof dst);
#else
    copy_record(dst, src);
#endif
}

void write_new_record(call_log_entry &dst, const call_log_entry &src) {
    copy_bytes(dst, src, sizeof dst.id, sizeof dst);
    change_step();
    // Release: a reader without the lock that loads the id with acquire (the
    // _fast lookups) finds the bytes stored before it.
    __atomic_store_n(&dst.id, src.id, __ATOMIC_RELEASE);
}

void write_over_record(call_log_entry &dst, const call_log_entry &src) {
    constexpr std::size_t kDate = offsetof(call_log_entry, date);
    copy_bytes(dst, src, 0, kDate);
    copy_bytes(dst, src, kDate + sizeof dst.date, sizeof dst);
    change_step();
    __atomic_store_n(&dst.date, src.date, __ATOMIC_RELAXED);
}

void free_slot(call_log_entry &slot) {
    __atomic_store_n(&slot.id, uint32_t{0}, __ATOMIC_RELAXED);
#ifdef CALLLOG_CHANGE_STEPS
    change_step();
#endif
}

void move_up(call_log_shm &shm, ChangeMark mark, uint32_t first, uint32_t top) {
    for (uint32_t slot = top; slot != first; slot = prev_slot(slot)) {
        mark.a = slot;
        set_mark(shm.header, mark);
        move_record(shm.entries[slot], shm.entries[prev_slot(slot)]);
    }
    mark.a = first;
    set_mark(shm.header, mark);
}

void move_down(call_log_shm &shm, ChangeMark mark, uint32_t from, uint32_t top) {
    for (uint32_t slot = from; slot != top; slot = next_slot(slot)) {
        mark.a = slot;
        set_mark(shm.header, mark);
        move_record(shm.entries[slot], shm.entries[next_slot(slot)]);
    }
    mark.a = top;
    set_mark(shm.header, mark);
    free_slot(shm.entries[top]);
}

}  // namespace calllog::ring
