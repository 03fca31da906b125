// The ring pieces on a segment in ordinary memory: the slot moves across the
// wrap from slot 399 to slot 0 against a one-record-at-a-time reference, and
// the insert's shortcut for an ordered ring against the full walk.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "call_records.h"
#include "list/ring.h"
#include "list/ring_check.h"
#include "list/ring_moves.h"
#include "own_lock.h"
#include "segment_support.h"

namespace {

using calllog::kSlots;
using calllog::test::fresh_segment;
namespace ring = calllog::ring;

// Every slot's bytes tell it apart; its id is slot + 1, or with like_ids
// the same for each pair of slots (so a move meets equal ids at once or after
// one record, and announces every record from there on).
void number_slots(call_log_entry *entries, bool like_ids) {
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        std::memset(&entries[slot], int(slot % 251), sizeof entries[slot]);
        entries[slot].id = like_ids ? slot / 2 + 1 : slot + 1;
    }
}

TEST(RingMovesTest, MovesMatchOneRecordAtATime) {
    auto moved = fresh_segment();
    auto reference = fresh_segment();
    const ring::ChangeMark up{.op = ring::ChangeOp::insert, .stage = ring::kInsertMoving, .flags = 0, .insert = {0, 0}};
    const ring::ChangeMark down{
        .op = ring::ChangeOp::remove, .stage = ring::kRemovalMoving, .flags = 0, .removal = {0, 0}};
    for (const bool like_ids : {false, true}) {
        for (uint32_t first = 0; first < kSlots; ++first) {
            std::set<uint32_t> counts = {0, 1, 2, 3, 50, 398, 399};
            for (uint32_t end : {398u, 399u, 400u, 401u, 797u, 798u}) {  // runs ending at or around the wrap
                if (end >= first && end - first <= 399) counts.insert(end - first);
            }
            for (uint32_t count : counts) {
                SCOPED_TRACE("first " + std::to_string(first) + ", count " + std::to_string(count) +
                             (like_ids ? ", like ids" : ""));
                const uint32_t top = (first + count) % kSlots;
                number_slots(moved->entries, like_ids);
                number_slots(reference->entries, like_ids);
                ring::clear_mark(moved->header);
                ring::move_up(*moved, up, first, top);
                for (uint32_t j = count; j > 0; --j) {
                    reference->entries[(first + j) % kSlots] = reference->entries[(first + j - 1) % kSlots];
                }
                ASSERT_EQ(std::memcmp(moved->entries, reference->entries, sizeof moved->entries), 0) << "up";
                EXPECT_EQ(ring::decode_mark(ring::mark_word(moved->header)).insert.slot, first)
                    << "up: the slot to write next";

                for (const ring::MoveNotice notice : {ring::MoveNotice::seam, ring::MoveNotice::every_record}) {
                    number_slots(moved->entries, like_ids);
                    number_slots(reference->entries, like_ids);
                    ring::clear_mark(moved->header);
                    ring::move_down(*moved, down, first, top, notice);
                    for (uint32_t j = 0; j < count; ++j) {
                        reference->entries[(first + j) % kSlots] = reference->entries[(first + j + 1) % kSlots];
                    }
                    reference->entries[top].id = 0;
                    ASSERT_EQ(std::memcmp(moved->entries, reference->entries, sizeof moved->entries), 0) << "down";
                    EXPECT_EQ(ring::decode_mark(ring::mark_word(moved->header)).removal.slot, top)
                        << "down: the slot freed";
                }
            }
        }
    }
}

// Whether the range really holds calls in date order, as a knowledge claims.
bool really_ordered(const call_log_shm &shm) {
    for (const calllog::RingFault &fault : calllog::check_ring(shm)) {
        if (fault.rule == calllog::RingRule::date_order || fault.rule == calllog::RingRule::occupied_inside) {
            return false;
        }
    }
    return true;
}

// The same random operations on two segments: one carries the knowledge of
// the ring's order from operation to operation, as the library does within a
// process; the other never knows and always walks. They must stay identical.
TEST(RingKnowledgeTest, ShortcutMatchesTheFullWalk) {
    const uint32_t seed = 77031;
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    auto pick = [&](uint32_t below) { return uint32_t(random() % below); };
    auto knowing = fresh_segment();
    auto walking = fresh_segment();
    ring::OrderKnowledge known{true};  // a fresh, empty ring is in order
    for (int step = 0; step < 20000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const uint32_t dice = pick(100);
        ring::OrderKnowledge unknown{false};
        int a = 0;
        int b = 0;
        if (dice < 60) {
            const call_log_entry record =
                calllog::test::make_call(pick(3) == 0 ? pick(50) : 0, int64_t(pick(300)) - 50);
            const bool keep_id = pick(5) == 0;
            ring::Placement placed_a, placed_b;
            a = ring::insert(*knowing, record, keep_id, known, placed_a, own_lock_held());
            b = ring::insert(*walking, record, keep_id, unknown, placed_b, own_lock_held());
            EXPECT_EQ(placed_a.slot, placed_b.slot);
        } else if (dice < 70) {
            const uint32_t slot = pick(kSlots);
            call_log_entry record = knowing->entries[slot];
            if (record.id == 0) continue;
            record.date = pick(2) == 0 ? record.date + int64_t(pick(3)) - 1 : int64_t(pick(300)) - 50;
            a = ring::rewrite(*knowing, record, known, own_lock_held());
            b = ring::rewrite(*walking, record, unknown, own_lock_held());
        } else if (dice < 97) {
            const uint32_t id = knowing->entries[pick(kSlots)].id;
            if (id == 0) continue;
            a = ring::remove(*knowing, id, known, own_lock_held());
            b = ring::remove(*walking, id, unknown, own_lock_held());
        } else if (dice < 99) {
            const uint32_t calltype = pick(3);
            a = ring::clear_by_type(*knowing, calltype, known, own_lock_held());
            b = ring::clear_by_type(*walking, calltype, unknown, own_lock_held());
        } else {
            a = ring::clear(*knowing, known, own_lock_held());
            b = ring::clear(*walking, unknown, own_lock_held());
        }
        ASSERT_EQ(a, b);
        ASSERT_EQ(std::memcmp(knowing.get(), walking.get(), sizeof(call_log_shm)), 0);
        if (known.ordered) {
            ASSERT_TRUE(really_ordered(*knowing)) << "the knowledge claims an order the ring lacks";
        }
    }
}

}  // namespace

TEST(ChangeMarkTest, StagesMoveOnlyAsTheRepairExpects) {
    using ring::ChangeOp;
    struct Step {
        ChangeOp stored_op;
        uint8_t stored_stage;
        ChangeOp next_op;
        uint8_t next_stage;
        bool legal;
    };
    const Step steps[] = {
        {ChangeOp::none, 0, ChangeOp::insert, ring::kInsertMoving, true},
        {ChangeOp::none, 0, ChangeOp::insert, ring::kInsertPlaced, false},  // a call placed before any move
        {ChangeOp::insert, ring::kInsertMoving, ChangeOp::insert, ring::kInsertShifting, true},
        {ChangeOp::insert, ring::kInsertShifting, ChangeOp::insert, ring::kInsertPlaced, true},
        {ChangeOp::insert, ring::kInsertShifting, ChangeOp::insert, ring::kInsertUndoing, true},
        {ChangeOp::insert, ring::kInsertUndoing, ChangeOp::insert, ring::kInsertPlaced, false},  // undo turned back
        {ChangeOp::insert, ring::kInsertPlaced, ChangeOp::insert, ring::kInsertMoving, false},
        {ChangeOp::insert, ring::kInsertMoving, ChangeOp::remove, ring::kRemovalMoving, false},  // another change
        {ChangeOp::remove, ring::kRemovalShifting, ChangeOp::remove, ring::kRemovalMoving, true},
        {ChangeOp::remove, ring::kRemovalHeader, ChangeOp::remove, ring::kRemovalMoving, false},
        {ChangeOp::clear_by_type, ring::kByTypeFreeing, ChangeOp::clear_by_type, ring::kByTypeHeader, true},
        {ChangeOp::clear_by_type, ring::kByTypeHeader, ChangeOp::clear_by_type, ring::kByTypeCompacting, false},
        {ChangeOp::replace, ring::kReplaceCopying, ChangeOp::replace, ring::kReplaceRebuilding, false},
        {ChangeOp::insert, ring::kInsertPlaced, ChangeOp::none, 0, true},  // any change may end
    };
    constexpr uint32_t kCount = 0x1234;
    for (const Step &step : steps) {
        SCOPED_TRACE(std::to_string(static_cast<int>(step.stored_op)) + "/" + std::to_string(step.stored_stage) +
                     " -> " + std::to_string(static_cast<int>(step.next_op)) + "/" + std::to_string(step.next_stage));
        const ring::ChangeMark stored{.op = step.stored_op, .stage = step.stored_stage, .flags = 0, .insert = {1, 2}};
        const ring::ChangeMark next{.op = step.next_op, .stage = step.next_stage, .flags = 0, .insert = {1, 2}};
        const uint32_t word = step.stored_op == ChangeOp::none ? 0 : ring::encode_mark(stored, kCount);
        EXPECT_EQ(ring::is_legal_step(word, kCount, next), step.legal);
    }
    // A mark the list has moved on from counts as none: a change starts anew.
    const ring::ChangeMark old{.op = ChangeOp::remove, .stage = ring::kRemovalHeader, .flags = 0, .removal = {1, 2}};
    const ring::ChangeMark start{.op = ChangeOp::insert, .stage = ring::kInsertMoving, .flags = 0, .insert = {1, 2}};
    EXPECT_TRUE(ring::is_legal_step(ring::encode_mark(old, kCount - 1), kCount, start));
}
