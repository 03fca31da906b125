// The change mark: header bytes 25 to 28 name the change of the ring that is
// under way and how far it has come, so that when its process dies halfway
// the next holder of the lock can finish or undo it (ring_repair.cc).
//
// The mark is one 32-bit word, stored whole by one instruction:
//
//   bits  0-2   operation (0: no change under way)
//   bits  3-4   stage within the operation
//   bits  5-6   flags of the operation
//   bits  7-15  a: a slot (or a count up to 400)
//   bits 16-24  b: another slot or count
//   bits 25-31  the low 7 bits of change_count when the mark was stored
//
// Every operation raises change_count as its last store before it clears the
// mark, so a mark whose bits no longer match change_count belongs to a list
// that has moved on (a change that had ended, or a writer that does not know
// marks) and is cleared without being replayed. Operations that do not raise
// change_count (fill_with_newer, a clear by type that matched nothing) leave
// nothing behind that replaying could harm.
//
// A process can die between any two of its stores. change_step() is the
// point between two stores whose order matters: the compiler may not move a
// store across it, and in a test build of the core (CALLLOG_CHANGE_STEPS) it
// calls a hook with which a test stops the operation right there.
//
// Lock rule: read and written by the holder of the lock only.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "segment/segment.h"

namespace calllog::ring {

enum class ChangeOp : uint8_t {
    none = 0,
    insert = 1,
    rewrite = 2,
    remove = 3,
    clear = 4,
    clear_by_type = 5,
    fill = 6,     // fill_with_newer
    replace = 7,  // a load putting a whole new list in place, or a rebuild of the ring
};

// Stages. Insert: the calls move up (a: the slot being written, b: the slot
// the ring grows into); the move is being taken back (same fields); the new
// call is whole in slot a; the calls move up and the ids show how far
// (ring_moves.h; a: the slot the new call goes into, b: the slot the ring
// grows into).
inline constexpr uint8_t kInsertMoving = 0;
inline constexpr uint8_t kInsertUndoing = 1;
inline constexpr uint8_t kInsertPlaced = 2;
inline constexpr uint8_t kInsertShifting = 3;
// Remove and fill: the newer calls move down (a: the slot being written);
// the header is being written (b: the final newest slot); the newer calls
// move down and the ids show how far (a: the slot the move started from).
inline constexpr uint8_t kRemovalMoving = 0;
inline constexpr uint8_t kRemovalHeader = 1;
inline constexpr uint8_t kRemovalShifting = 2;
// Clear by type: the victims' ids are being freed (a, b: the calltype's low
// and high 9 bits when it fits in 18); the kept calls move down
// (a: the slot being written, b: the slot it comes from); the header is being
// written (a: final oldest, b: final newest).
inline constexpr uint8_t kByTypeFreeing = 0;
inline constexpr uint8_t kByTypeCompacting = 1;
inline constexpr uint8_t kByTypeHeader = 2;
// Replace: b slots (0 to b - 1) hold whole calls of the new list. Rebuild
// of a damaged ring from its own slots (ring_rebuild.h): slot a (400: none)
// may be torn or hold a second copy of a call.
inline constexpr uint8_t kReplaceCopying = 0;
inline constexpr uint8_t kReplaceRebuilding = 1;

// Flags. Insert: the ring was full; the id came from nextid. Removals: the
// list ends empty. Clear by type, freeing: a and b hold the calltype.
inline constexpr uint8_t kFullRing = 1;
inline constexpr uint8_t kNewId = 2;
inline constexpr uint8_t kEmptied = 1;
inline constexpr uint8_t kTypeInMark = 2;

struct ChangeMark {
    ChangeOp op = ChangeOp::none;
    uint8_t stage = 0;
    uint8_t flags = 0;
    uint32_t a = 0;
    uint32_t b = 0;
};

constexpr uint32_t mark_tag(uint32_t change_count) { return change_count & 0x7Fu; }

constexpr uint32_t encode_mark(const ChangeMark &mark, uint32_t change_count) {
    return static_cast<uint32_t>(mark.op) | (uint32_t{mark.stage} & 3u) << 3 | (uint32_t{mark.flags} & 3u) << 5 |
           (mark.a & 0x1FFu) << 7 | (mark.b & 0x1FFu) << 16 | mark_tag(change_count) << 25;
}

constexpr ChangeMark decode_mark(uint32_t word) {
    return {static_cast<ChangeOp>(word & 7u), static_cast<uint8_t>(word >> 3 & 3u),
            static_cast<uint8_t>(word >> 5 & 3u), word >> 7 & 0x1FFu, word >> 16 & 0x1FFu};
}

constexpr uint32_t tag_of_mark(uint32_t word) { return word >> 25; }

#ifdef CALLLOG_CHANGE_STEPS
// Defined by the test that links a test build of the core.
void change_step_hook();
#endif

inline void change_step() {
#ifdef CALLLOG_CHANGE_STEPS
    change_step_hook();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

inline uint32_t mark_word(const call_log_header &header) {
    uint32_t word;
    std::memcpy(&word, header.change_mark, sizeof word);
    return word;
}

// One 4-byte store (the bytes lie at an odd offset: memcpy of a word is one
// unaligned store on every target the library is built for), ordered after
// everything before it and before everything after it.
inline void store_mark_word(call_log_header &header, uint32_t word) {
    change_step();
    std::memcpy(header.change_mark, &word, sizeof word);
    change_step();
}

inline void set_mark(call_log_header &header, const ChangeMark &mark) {
    store_mark_word(header, encode_mark(mark, header.change_count));
}

inline void clear_mark(call_log_header &header) { store_mark_word(header, 0); }

// The last store of an operation that raises change_count: the raise, then
// the mark cleared.
inline void end_change_counted(call_log_header &header) {
    change_step();
    store_shared(header.change_count, header.change_count + 1);
    clear_mark(header);
}

}  // namespace calllog::ring
