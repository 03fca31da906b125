// Writing records into slots so that a process that dies between any two
// stores leaves what the change mark says: record moves one slot at a time in
// a fixed order, and the writes of a record with the field that decides its
// meaning stored last.
//
// A move of many records is announced once in the mark. Each record is
// copied with its id stored last, so a slot's id changes only once its copy
// is whole, and the ids then show where the move stopped: the slot being
// written still has its old id, which its neighbour already holds (the seam).
// The mover makes that unambiguous: the slot the move starts from has its id
// freed before, and when two records about to move have the same id (or the
// first one id 0), the seam could also lie between them, so from there on the
// move announces every record in the mark instead.
//
// Lock rule: none taken; on the shared segment the caller holds the lock.
#pragma once

#include <calllog.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "list/change_mark.h"
#include "list/record_copy.h"
#include "segment/segment.h"

namespace calllog::ring {

// How a move tells the next holder of the lock where it stopped.
enum class MoveNotice {
    seam,         // the mark once, then the ids; every record named only after two like ids
    every_record  // every record named in the mark before it is written
};

// Bytes from..to of a record, in 64-byte pieces; in a test build of the core
// with a step between the pieces.
inline void copy_record_bytes(call_log_entry &dst, const call_log_entry &src, std::size_t from, std::size_t to) {
    auto *const target = reinterpret_cast<unsigned char *>(&dst);
    const auto *const source = reinterpret_cast<const unsigned char *>(&src);
    constexpr std::size_t kPiece = 64;
    while (from < to) {
        const std::size_t piece = to - from < kPiece ? to - from : kPiece;
        std::memcpy(target + from, source + from, piece);
        from += piece;
#ifdef CALLLOG_CHANGE_STEPS
        change_step();
#endif
    }
}

// Copies one whole record from slot to slot, in no particular order within it.
inline void move_record(call_log_entry &dst, const call_log_entry &src) {
#ifdef CALLLOG_CHANGE_STEPS
    copy_record_bytes(dst, src, 0, sizeof dst);
#else
    copy_record(dst, src);
#endif
}

// Copies count whole records between slots that do not overlap, in no
// particular order: one memcpy, which the C library makes as wide as the
// processor allows; in a test build of the core record by record, with the
// steps of move_record.
inline void copy_records(call_log_entry *dst, const call_log_entry *src, std::size_t count) {
#ifdef CALLLOG_CHANGE_STEPS
    for (std::size_t k = 0; k < count; ++k) move_record(dst[k], src[k]);
#else
    std::memcpy(dst, src, count * sizeof *dst);
#endif
}

// The order in which a move copies the bytes within a record: the order of
// the slots it walks, so that the whole move reads and writes the segment in
// one direction, as the processor's prefetch expects.
enum class CopyOrder { upwards, downwards };

// Bytes 4 to 623 of a record that starts kStart bytes into a 64-byte line of
// memory, line by line: what the record has of its first line (after the
// id), whole lines, and what it has of its last, so that no store spans two
// lines (a store across two costs about two).
template <std::size_t kStart, CopyOrder kOrder>
[[gnu::always_inline]] inline void copy_body_by_lines(unsigned char *target, const unsigned char *source) {
    constexpr std::size_t kLine = 64;
    constexpr std::size_t kSize = sizeof(call_log_entry);
    constexpr std::size_t kBody = sizeof(uint32_t);  // after the id
    constexpr std::size_t kFirst = kLine - kStart;   // the end of the first line
    constexpr std::size_t kLast = kFirst + (kSize - kFirst) / kLine * kLine;
    static_assert(kStart % 16 == 0 && kFirst > kBody && kLast <= kSize);
    if constexpr (kOrder == CopyOrder::upwards) {
        std::memcpy(target + kBody, source + kBody, kFirst - kBody);
        for (std::size_t at = kFirst; at < kLast; at += kLine) std::memcpy(target + at, source + at, kLine);
        std::memcpy(target + kLast, source + kLast, kSize - kLast);
    } else {
        std::memcpy(target + kLast, source + kLast, kSize - kLast);
        for (std::size_t at = kLast; at > kFirst;) {
            at -= kLine;
            std::memcpy(target + at, source + at, kLine);
        }
        std::memcpy(target + kBody, source + kBody, kFirst - kBody);
    }
}

// Bytes 4 to 623 of a record: all but the id, which keeps its value. In
// fixed pieces that the compiler keeps inline, laid along the destination's
// lines (in the segment a record is 16-byte aligned and starts at one of four
// places in a line); in a test build of the core in 64-byte pieces with a step
// between them, in either order (the repair rewrites a body whole).
template <CopyOrder kOrder>
[[gnu::always_inline]] inline void copy_body(call_log_entry &dst, const call_log_entry &src) {
#ifdef CALLLOG_CHANGE_STEPS
    copy_record_bytes(dst, src, sizeof dst.id, sizeof dst);
#else
    auto *const target = reinterpret_cast<unsigned char *>(&dst);
    const auto *const source = reinterpret_cast<const unsigned char *>(&src);
    switch (reinterpret_cast<std::uintptr_t>(target) % 64) {
        case 16:
            copy_body_by_lines<16, kOrder>(target, source);
            break;
        case 32:
            copy_body_by_lines<32, kOrder>(target, source);
            break;
        case 48:
            copy_body_by_lines<48, kOrder>(target, source);
            break;
        default:  // 0, or a record in memory aligned to less than 16
            copy_body_by_lines<0, kOrder>(target, source);
            break;
    }
#endif
}

// The store that ends a record's copy: its id, after every other byte, with
// release, so that a reader without the lock on another CPU that finds the id
// (an acquire load) also finds the whole call; on x86 it is a plain store.
inline void store_id(call_log_entry &dst, uint32_t id) {
    change_step();
    __atomic_store_n(&dst.id, id, __ATOMIC_RELEASE);
    change_step();
}

// Writes a call over the same call (a rewrite): every byte but the date, then
// the date in one store, so that a stopped rewrite leaves either date.
void write_over_record(call_log_entry &dst, const call_log_entry &src);

// Frees a slot: its id becomes 0, in one store; the other bytes stay.
void free_slot(call_log_entry &slot);

// Moves the calls of slots first .. prev(top) up one slot into top, the newest
// first, after freeing top. mark is the insert's: a stop leaves either the
// seam stage (a: first, b: top) or the moving stage naming the slot being
// written; at the end the seam lies at first (the slot about to be written)
// or the mark names it. With first == top nothing moves and the mark names
// top.
void move_up(call_log_shm &shm, const ChangeMark &mark, uint32_t first, uint32_t top);

// Where a move up announced by its seam stage stopped: the slot being
// written (or about to be), whose call the next holder moves back down from;
// kSlots when every call has moved and slot first holds a whole call of its
// own, the new one. Needs only the lock.
uint32_t move_up_seam(const call_log_shm &shm, uint32_t first, uint32_t top);

// Moves the calls of slots next(from) .. top down one slot, the oldest first,
// after freeing from, then frees top. mark names the operation and the stage
// that names the slot being written; with MoveNotice::seam a stop may also
// leave the operation's seam stage (a: from). Either way, the next holder
// finishes it by calling this again from where it stopped.
void move_down(call_log_shm &shm, const ChangeMark &mark, uint32_t from, uint32_t top, MoveNotice notice);

// Where a move down announced by its seam stage stopped: the slot being
// written (or about to be), or top when every call has moved. Needs only the
// lock.
uint32_t move_down_seam(const call_log_shm &shm, uint32_t from, uint32_t top);

}  // namespace calllog::ring
