// The change mark: header bytes 25 to 28 name the change of the ring that is
// under way and how far it has come, so that when its process dies halfway
// the next holder of the lock can finish or undo it (ring_repair.cc).
//
// The mark is one 32-bit word, stored whole by one instruction:
//
//   bits  0-2   operation (0: no change under way)
//   bits  3-4   stage within the operation
//   bits  5-6   flags of the operation
//   bits  7-15  the first field: a slot (or a count up to 400)
//   bits 16-24  the second field: another slot or count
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
#include <cstdlib>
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

// Stages. Insert: the calls move up, insert.slot the slot being written; the
// move is being taken back (the same fields); the new call is whole in
// insert.slot; the calls move up and the ids show how far (ring_moves.h;
// insert.slot the slot the new call goes into). insert.top is always the slot
// the ring grows into.
inline constexpr uint8_t kInsertMoving = 0;
inline constexpr uint8_t kInsertUndoing = 1;
inline constexpr uint8_t kInsertPlaced = 2;
inline constexpr uint8_t kInsertShifting = 3;
// Remove and fill: the newer calls move down (removal.slot the slot being
// written); the header is being written (removal.newest the final newest
// slot); the newer calls move down and the ids show how far (removal.slot the
// slot the move started from).
inline constexpr uint8_t kRemovalMoving = 0;
inline constexpr uint8_t kRemovalHeader = 1;
inline constexpr uint8_t kRemovalShifting = 2;
// Clear by type: the victims' ids are being freed (calltype, when it fits in
// 18 bits); the kept calls move down (compact); the header is being written
// (range).
inline constexpr uint8_t kByTypeFreeing = 0;
inline constexpr uint8_t kByTypeCompacting = 1;
inline constexpr uint8_t kByTypeHeader = 2;
// Replace: slots 0 to replace.whole - 1 hold whole calls of the new list.
// Rebuild of a damaged ring from its own slots (ring_rebuild.h): slot
// replace.torn (400: none) may be torn or hold a second copy of a call.
inline constexpr uint8_t kReplaceCopying = 0;
inline constexpr uint8_t kReplaceRebuilding = 1;

// Flags. Insert: the ring was full; the id came from nextid. Removals: the
// list ends empty. Clear by type, freeing: the mark holds the calltype.
inline constexpr uint8_t kFullRing = 1;
inline constexpr uint8_t kNewId = 2;
inline constexpr uint8_t kEmptied = 1;
inline constexpr uint8_t kTypeInMark = 2;

// The mark's two 9-bit fields, named as each kind of change uses them. Every
// view is two 32-bit words, the first and the second field, so whichever
// view a mark was written through may be read through any other.
struct InsertPlaces {
    uint32_t slot;  // the slot being written, or the new call's
    uint32_t top;   // the slot the ring grows into
};
struct RemovalPlaces {
    uint32_t slot;    // the slot being written, or where the move started
    uint32_t newest;  // the final newest slot (the header stage)
};
struct RewritePlace {
    uint32_t slot;
    uint32_t unused;
};
struct CalltypeHalves {
    uint32_t low;   // bits 0-8 of the calltype
    uint32_t high;  // bits 9-17
};
struct CompactPlaces {
    uint32_t to;    // the slot being written
    uint32_t from;  // the slot whose call moves there
};
struct RangeEnds {
    uint32_t oldest;  // the final oldest slot
    uint32_t newest;  // the final newest slot
};
struct ReplacePlaces {
    uint32_t torn;   // a rebuild's slot that a stop may leave torn
    uint32_t whole;  // a replace's count of whole calls in place
};

struct ChangeMark {
    ChangeOp op = ChangeOp::none;
    uint8_t stage = 0;
    uint8_t flags = 0;
    union {
        InsertPlaces insert{};
        RemovalPlaces removal;
        RewritePlace rewrite;
        CalltypeHalves calltype;
        CompactPlaces compact;
        RangeEnds range;
        ReplacePlaces replace;
    };
};

constexpr uint32_t mark_tag(uint32_t change_count) { return change_count & 0x7Fu; }

// The fields are written and read through the insert view, which every
// other view shares.
inline uint32_t encode_mark(const ChangeMark &mark, uint32_t change_count) {
    return static_cast<uint32_t>(mark.op) | (uint32_t{mark.stage} & 3u) << 3 | (uint32_t{mark.flags} & 3u) << 5 |
           (mark.insert.slot & 0x1FFu) << 7 | (mark.insert.top & 0x1FFu) << 16 | mark_tag(change_count) << 25;
}

inline ChangeMark decode_mark(uint32_t word) {
    return {.op = static_cast<ChangeOp>(word & 7u),
            .stage = static_cast<uint8_t>(word >> 3 & 3u),
            .flags = static_cast<uint8_t>(word >> 5 & 3u),
            .insert = {word >> 7 & 0x1FFu, word >> 16 & 0x1FFu}};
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

// The stages a change may move to from where it stands, as the repair relies
// on them: a change starts at its first stage from no mark (or a stale one),
// moves only between stages of its own operation that lead on, and may end
// (the mark cleared) at any stage. Checked where the mark is stored, in the
// test build of the core and in builds with assertions; compiled out
// otherwise.
constexpr bool is_first_stage(ChangeOp op, uint8_t stage) {
    switch (op) {
        case ChangeOp::insert:
            return stage == kInsertMoving;
        case ChangeOp::remove:
        case ChangeOp::fill:
            return stage == kRemovalMoving;
        case ChangeOp::clear_by_type:
            return stage == kByTypeFreeing;
        case ChangeOp::replace:
            return stage == kReplaceCopying || stage == kReplaceRebuilding;
        case ChangeOp::rewrite:
        case ChangeOp::clear:
            return stage == 0;
        case ChangeOp::none:
            break;
    }
    return false;
}

// Bit `to` of the result: the stages one may follow `from` with (one mark
// may be stored again, with another slot, at the same stage).
constexpr unsigned next_stages(ChangeOp op, uint8_t from) {
    auto bit = [](uint8_t stage) { return 1u << stage; };
    switch (op) {
        case ChangeOp::insert:
            if (from == kInsertMoving) {
                return bit(kInsertMoving) | bit(kInsertShifting) | bit(kInsertPlaced) | bit(kInsertUndoing);
            }
            if (from == kInsertShifting) return bit(kInsertMoving) | bit(kInsertPlaced) | bit(kInsertUndoing);
            if (from == kInsertUndoing) return bit(kInsertUndoing);
            return 0;  // placed: only the end
        case ChangeOp::remove:
        case ChangeOp::fill:
            if (from == kRemovalMoving) return bit(kRemovalMoving) | bit(kRemovalShifting) | bit(kRemovalHeader);
            if (from == kRemovalShifting) return bit(kRemovalMoving) | bit(kRemovalHeader);
            return 0;
        case ChangeOp::clear_by_type:
            if (from == kByTypeFreeing || from == kByTypeCompacting) {
                return bit(kByTypeCompacting) | bit(kByTypeHeader);
            }
            return 0;
        case ChangeOp::replace:
            return bit(from);  // copying counts on, rebuilding names the next slot
        case ChangeOp::rewrite:
        case ChangeOp::clear:
        case ChangeOp::none:
            break;
    }
    return 0;
}

constexpr bool is_legal_step(uint32_t stored_word, uint32_t change_count, const ChangeMark &next) {
    if (next.op == ChangeOp::none) return true;
    const auto stored_op = static_cast<ChangeOp>(stored_word & 7u);
    const auto stored_stage = static_cast<uint8_t>(stored_word >> 3 & 3u);
    if (stored_op == ChangeOp::none || tag_of_mark(stored_word) != mark_tag(change_count)) {
        return is_first_stage(next.op, next.stage);
    }
    return stored_op == next.op && (next_stages(stored_op, stored_stage) >> next.stage & 1u) != 0;
}

#if defined(CALLLOG_CHANGE_STEPS) || !defined(NDEBUG)
inline constexpr bool kCheckStages = true;
#else
inline constexpr bool kCheckStages = false;
#endif

inline void set_mark(call_log_header &header, const ChangeMark &mark) {
    if constexpr (kCheckStages) {
        if (!is_legal_step(mark_word(header), header.change_count, mark)) std::abort();
    }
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
