// Rebuilding a damaged ring from its slots; see ring_rebuild.h.
//
// Every write below goes either into a free slot or over a slot whose call
// another slot also holds, and the mark names that slot first: a stop leaves
// every call of the ring at least once, one slot perhaps torn, and copies
// that the next run removes again. The plan (which call goes where) lives in
// this process only; a run after a stop makes it anew from the slots, and
// since it orders calls by their content, not by their slots, it comes to
// the same ring.
//
// Lock rule: none taken; the caller holds the lock (its ListLockHeld).
#include "list/ring_rebuild.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "list/caller_record.h"
#include "list/record_copy.h"
#include "list/ring.h"
#include "list/ring_moves.h"

namespace calllog::ring {
namespace {

constexpr uint32_t kNoSlot = kSlots;
constexpr int kFree = -1;

// The slot a stop may leave torn or doubled; the repair frees it.
void mark_slot(call_log_header &header, uint32_t slot) {
    set_mark(header,
             ChangeMark{.op = ChangeOp::replace, .stage = kReplaceRebuilding, .flags = 0, .replace = {slot, 0}});
}

bool worth_keeping(const call_log_entry &entry) { return entry.id != 0 && entry.id <= kLargestId && entry.date != 0; }

bool same_call(const call_log_entry &a, const call_log_entry &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Date, then id, then the bytes: an order of the calls themselves, so that
// every run plans the same ring whatever slots the calls lie in.
bool earlier(const call_log_entry &a, const call_log_entry &b) {
    if (a.date != b.date) return a.date < b.date;
    if (a.id != b.id) return a.id < b.id;
    return std::memcmp(&a, &b, sizeof a) < 0;
}

bool has_unended_text(const call_log_entry &entry) {
    call_log_entry cut;
    copy_record(cut, entry);
    cut_text_fields(cut);
    return !same_call(cut, entry);
}

// The slot where the kept calls already form a ring in date order (every one
// in a run of consecutive slots, no date before the one ahead of it), or
// kNoSlot when they do not. kept is at least 1.
uint32_t sound_run_start(const call_log_shm &shm, uint32_t kept) {
    uint32_t start = kNoSlot;
    if (kept == kSlots) {
        // Every slot holds a call: the run starts after the one drop in date
        // order, anywhere when there is none.
        for (uint32_t slot = 0; slot < kSlots; ++slot) {
            if (shm.entries[prev_slot(slot)].date > shm.entries[slot].date) {
                if (start != kNoSlot) return kNoSlot;
                start = slot;
            }
        }
        if (start != kNoSlot) return start;
        return shm.header.oldest_index < kSlots ? shm.header.oldest_index : 0;  // one date: any slot may lead
    }
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        if (shm.entries[slot].id != 0 && shm.entries[prev_slot(slot)].id == 0) {
            if (start != kNoSlot) return kNoSlot;  // two runs
            start = slot;
        }
    }
    uint32_t slot = start;
    for (uint32_t k = 1; k < kept; ++k, slot = next_slot(slot)) {
        if (shm.entries[next_slot(slot)].id == 0 || shm.entries[slot].date > shm.entries[next_slot(slot)].date) {
            return kNoSlot;
        }
    }
    return start;
}

// The calls in slots order[0..kept) go to slots 0..kept - 1 in that order,
// with at least one free slot to move through.
void place_through_free_slots(call_log_shm &shm, const uint16_t *order, uint32_t kept) {
    int rank_in[kSlots];
    uint32_t slot_of[kSlots];
    std::fill(rank_in, rank_in + kSlots, kFree);
    for (uint32_t rank = 0; rank < kept; ++rank) {
        rank_in[order[rank]] = static_cast<int>(rank);
        slot_of[rank] = order[rank];
    }
    for (uint32_t target = 0; target < kept; ++target) {
        const uint32_t from = slot_of[target];
        if (from == target) continue;
        if (rank_in[target] != kFree) {
            // The call in the target slot goes to a free slot first; slots
            // before the target hold their calls, so one lies after it.
            uint32_t spare = target + 1;
            while (rank_in[spare] != kFree) ++spare;
            mark_slot(shm.header, spare);
            move_record(shm.entries[spare], shm.entries[target]);
            const int moved = rank_in[target];
            rank_in[spare] = moved;
            slot_of[moved] = spare;
        }
        mark_slot(shm.header, target);
        move_record(shm.entries[target], shm.entries[from]);
        mark_slot(shm.header, from);
        free_slot(shm.entries[from]);
        rank_in[target] = static_cast<int>(target);
        rank_in[from] = kFree;
        slot_of[target] = target;
    }
}

// All 400 slots hold different calls: each goes to its place by an exchange
// with the call there, which is held in this process meanwhile.
void place_by_exchanges(call_log_shm &shm, const uint16_t *order) {
    uint32_t slot_of[kSlots];
    uint32_t rank_in[kSlots];
    for (uint32_t rank = 0; rank < kSlots; ++rank) {
        slot_of[rank] = order[rank];
        rank_in[order[rank]] = rank;
    }
    for (uint32_t target = 0; target < kSlots; ++target) {
        const uint32_t from = slot_of[target];
        if (from == target) continue;
        call_log_entry held;
        copy_record(held, shm.entries[target]);
        mark_slot(shm.header, target);
        move_record(shm.entries[target], shm.entries[from]);
        mark_slot(shm.header, from);
        move_record(shm.entries[from], held);
        const uint32_t other = rank_in[target];
        slot_of[other] = from;
        rank_in[from] = other;
        slot_of[target] = target;
        rank_in[target] = target;
    }
}

RebuildCount rebuild_from_slots(call_log_shm &shm) {
    call_log_header &header = shm.header;
    RebuildCount count;
    count.rebuilt = true;
    uint16_t order[kSlots];
    uint32_t kept = 0;
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        call_log_entry &entry = shm.entries[slot];
        if (entry.id == 0) continue;
        if (!worth_keeping(entry)) {
            mark_slot(header, slot);
            free_slot(entry);
            ++count.dropped;
            continue;
        }
        if (has_unended_text(entry)) {
            mark_slot(header, kNoSlot);
            cut_text_fields(entry);
        }
        order[kept++] = static_cast<uint16_t>(slot);
    }
    std::sort(order, order + kept, [&](uint16_t a, uint16_t b) { return earlier(shm.entries[a], shm.entries[b]); });
    // Copies of one call lie next to each other in that order: the first stays.
    uint32_t distinct = 0;
    for (uint32_t k = 0; k < kept; ++k) {
        if (distinct > 0 && same_call(shm.entries[order[k]], shm.entries[order[distinct - 1]])) {
            mark_slot(header, order[k]);
            free_slot(shm.entries[order[k]]);
            ++count.doubles;
            continue;
        }
        order[distinct++] = order[k];
    }
    kept = distinct;
    count.kept = kept;

    uint32_t oldest = 0;
    if (kept != 0) {
        oldest = sound_run_start(shm, kept);
        if (oldest == kNoSlot) {
            oldest = 0;
            if (kept < kSlots) {
                place_through_free_slots(shm, order, kept);
            } else {
                place_by_exchanges(shm, order);
            }
        }
    }

    uint32_t largest = 0;
    for (uint32_t k = 0, slot = oldest; k < kept; ++k, slot = next_slot(slot)) {
        largest = std::max(largest, shm.entries[slot].id);
    }
    mark_slot(header, kNoSlot);
    store_shared(header.magic, kSegmentMagic);
    store_shared(header.oldest_index, oldest);
    store_shared(header.newest_index, kept == 0 ? oldest : (oldest + kept - 1) % kSlots);
    store_shared(header.entry_count, kept);
    // Above every id kept (past the largest: new calls take the lowest free id).
    if (!hands_out_nextid(header.nextid) || header.nextid <= largest) store_shared(header.nextid, largest + 1);
    end_change_counted(header);
    return count;
}

}  // namespace

RebuildCount rebuild_ring(call_log_shm &shm, const ListLockHeld & /*held*/) {
    call_log_header &header = shm.header;
    mark_slot(header, kNoSlot);
    // The next holder repairs only a ring whose header it can trust to stay
    // inside the segment; the rebuild reads the slots, not the header.
    if (!header_in_bounds(header)) {
        store_shared(header.entry_count, uint32_t{0});
        store_shared(header.oldest_index, uint32_t{0});
        store_shared(header.newest_index, uint32_t{0});
    }
    return rebuild_from_slots(shm);
}

void finish_rebuild(call_log_shm &shm, const ChangeMark &mark, const ListLockHeld & /*held*/) {
    if (mark.replace.torn < kSlots) free_slot(shm.entries[mark.replace.torn]);
    (void)rebuild_from_slots(shm);
}

}  // namespace calllog::ring
