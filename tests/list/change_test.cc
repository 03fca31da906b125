// Rewriting, removing and clearing calls: wrapped rings, duplicate ids,
// clearing by type at both ends and in the middle, and the contract of
// call_log_fill_with_newer. Every mutating case checks the ring rules by
// reading the segment directly.
#include <gtest/gtest.h>

#include <calllog.h>

#include <cstring>
#include <vector>

#include "call_records.h"
#include "ipc_view.h"
#include "ring_layout.h"
#include "ring_rules.h"
#include "segment_test.h"

namespace {

using calllog::kSlots;
using calllog::test::arrange;
using calllog::test::calls_dated;
using calllog::test::date_series;
using calllog::test::ids_from_oldest;
using calllog::test::make_call;
using calllog::test::RingRulesHold;

// Each test lays calls out in chosen slots of the shared segment, makes a public library call, and
// compares the segment with a ring worked out by hand. The ring has 400 slots, slot 399 is
// followed by slot 0, and an id of 0 marks a free slot. seg() shows the live segment, so counters
// and records needed for comparison are copied before the call under test. Table cases call
// arrange again for each row, so no row depends on the one before it.
class ChangeTest : public calllog::test::SegmentTest {};

// Calls with ids 1, 2, ... and the given calltypes, dated 10, 20, ...
std::vector<call_log_entry> calls_typed(const std::vector<uint32_t> &types) {
    std::vector<call_log_entry> calls;
    for (std::size_t k = 0; k < types.size(); ++k) {
        // Ids start at 1 because 0 would mark the slot free. For types {2, 1} this gives id 1
        // dated 10 with calltype 2, then id 2 dated 20 with calltype 1.
        calls.push_back(make_call(uint32_t(k + 1), int64_t(k + 1) * 10, types[k]));
    }
    return calls;
}

// Both ends are included: id_range(2, 400) holds 399 ids. A first above last gives an empty list.
std::vector<uint32_t> id_range(uint32_t first, uint32_t last) {
    std::vector<uint32_t> ids;
    for (uint32_t id = first; id <= last; ++id) ids.push_back(id);
    return ids;
}

// Removal moves every newer call one slot towards the oldest, so the slot that falls free is the
// one the newest call held, whichever call was removed.
TEST_F(ChangeTest, RemoveClosesTheGap) {
    struct Case {
        const char *name;
        uint32_t oldest;
        uint32_t count;  // calls with ids 1 ... count, dated 10, 20, ...
        uint32_t id;     // the one to remove
        std::vector<uint32_t> ids_after;
        // The oldest index stays put even when the oldest call goes, since its successor moves
        // into that slot. The newest index steps back by one, from 0 to 399 at the wrap, except
        // when the only call is removed.
        uint32_t oldest_after, newest_after;
        uint32_t freed;  // the slot that is free afterwards
    };
    std::vector<uint32_t> full_less_first = id_range(2, 400);
    std::vector<uint32_t> full_less_middle = id_range(1, 400);
    // Offset 199 is id 200, because the ids start at 1.
    full_less_middle.erase(full_less_middle.begin() + 199);
    // Third row traced: ids 1 to 4 lie in slots 398, 399, 0 and 1. Removing id 2 moves id 3 to
    // slot 399 and id 4 to slot 0, which becomes the newest index, and slot 1 is freed.
    const Case cases[] = {
        {"the only call", 17, 1, 1, {}, 17, 17, 17},
        {"oldest of slots 5 to 7", 5, 3, 1, {2, 3}, 5, 6, 7},
        {"slot 399 of slots 398 to 1", 398, 4, 2, {1, 3, 4}, 398, 0, 1},
        {"the newest of slots 398 to 0", 398, 3, 3, {1, 2}, 398, 399, 0},
        {"the oldest of a full ring", 0, 400, 1, full_less_first, 0, 398, 399},
        {"the middle of a full wrapped ring", 300, 400, 200, full_less_middle, 300, 298, 299},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        arrange(seg(), c.oldest, calls_dated(date_series(c.count, 10, 10)));
        // A value far from the ids in use makes it visible if a removal touches the id counter.
        seg().header.nextid = 900;
        const uint32_t change_count = seg().header.change_count;
        // Copied before the removal, because the newest index moves and this record's old slot is
        // the one checked as freed.
        const call_log_entry old_newest = seg().entries[seg().header.newest_index];
        ASSERT_EQ(call_log_remove_entry(c.id), CALL_LOG_OK);
        EXPECT_EQ(ids_from_oldest(seg()), c.ids_after);
        EXPECT_EQ(seg().header.entry_count, c.count - 1);
        EXPECT_EQ(seg().header.oldest_index, c.oldest_after);
        EXPECT_EQ(seg().header.newest_index, c.newest_after);
        EXPECT_EQ(seg().header.change_count, change_count + 1);
        EXPECT_EQ(seg().header.nextid, 900u);
        // Freeing writes only the id: the freed slot keeps the bytes it last held.
        EXPECT_EQ(seg().entries[c.freed].id, 0u);
        EXPECT_EQ(seg().entries[c.freed].date, old_newest.date);
        EXPECT_STREQ(seg().entries[c.freed].name, old_newest.name);
        EXPECT_TRUE(RingRulesHold(seg()));
    }
}

TEST_F(ChangeTest, RemoveRefusals) {
    arrange(seg(), 398, calls_dated({10, 20, 30}));
    // Leaves ids 1 and 3 in slots 398 and 399. The snapshot is taken after this, so it covers the
    // refusals alone.
    ASSERT_EQ(call_log_remove_entry(2), CALL_LOG_OK);
    const call_log_shm before = seg();
    EXPECT_EQ(call_log_remove_entry(2), CALL_LOG_ERR_NOT_FOUND) << "removed twice";
    EXPECT_EQ(call_log_remove_entry(77), CALL_LOG_ERR_NOT_FOUND);
    // Free slots carry id 0, so 0 has to be refused as an argument and not searched for, which
    // could match a free slot.
    EXPECT_EQ(call_log_remove_entry(0), CALL_LOG_ERR_INVALID);
    EXPECT_TRUE(unchanged_since(before));
}

// A lookup by id goes by slot number and not by age, so in a wrapped ring a duplicate can resolve
// to the newer call. Rewriting, both getters and removal have to agree on the same slot.
TEST_F(ChangeTest, DuplicateIdsActOnTheLowerSlot) {
    // Slots 398, 399, 0 hold ids 5, 7, 5: slot 0, the newest, is the lower slot number.
    std::vector<call_log_entry> calls = calls_dated({10, 20, 30});
    calls[0].id = 5;
    calls[1].id = 7;
    calls[2].id = 5;

    arrange(seg(), 398, calls);
    call_log_entry rewritten = make_call(5, 30);
    std::strcpy(rewritten.name, "Rewritten");
    ASSERT_EQ(call_log_write_entry(&rewritten), CALL_LOG_OK);
    EXPECT_STREQ(seg().entries[0].name, "Rewritten");
    EXPECT_STRNE(seg().entries[398].name, "Rewritten");
    call_log_entry copy;
    ASSERT_EQ(call_log_get_entry_by_id(5, &copy), CALL_LOG_OK);
    EXPECT_STREQ(copy.name, "Rewritten");
    EXPECT_TRUE(calllog::test::same_slot(call_log_get_entry_by_id_fast(5), seg().entries[0]));

    // Lays the ring out afresh so that the removals start from the original three calls.
    arrange(seg(), 398, calls);
    ASSERT_EQ(call_log_remove_entry(5), CALL_LOG_OK);
    EXPECT_EQ(ids_from_oldest(seg()), (std::vector<uint32_t>{5, 7}));
    // Date 10 shows that the oldest call survived and that the one dated 30 in slot 0 was removed.
    EXPECT_EQ(seg().entries[398].date, 10);
    EXPECT_EQ(seg().header.newest_index, 399u);
    // With slot 0 free, the same id now resolves to slot 398. Id 7 then moves from slot 399 into
    // it.
    ASSERT_EQ(call_log_remove_entry(5), CALL_LOG_OK);
    EXPECT_EQ(ids_from_oldest(seg()), (std::vector<uint32_t>{7}));
    EXPECT_TRUE(RingRulesHold(seg()));
}

TEST_F(ChangeTest, RewriteKeepsTheSlotAndTakesEveryField) {
    arrange(seg(), 398, calls_dated({10, 20, 30}));
    seg().header.nextid = 900;
    const uint32_t change_count = seg().header.change_count;
    call_log_entry record = make_call(2, 25, 4, 45, "/var/tam/rec");
    std::strcpy(record.city, "Kept");
    // One ISO-8859-1 byte for the u-umlaut, which is stored as two bytes of UTF-8.
    std::strcpy(record.name, "M\xfcller");
    ASSERT_EQ(call_log_write_entry(&record), CALL_LOG_OK);
    call_log_entry expected = record;
    std::strcpy(expected.name, "Müller");
    // The whole record is compared, including the bytes behind each terminating NUL, so a field
    // that was not taken over would show.
    EXPECT_EQ(std::memcmp(&seg().entries[399], &expected, sizeof expected), 0);
    EXPECT_EQ(seg().header.change_count, change_count + 1);
    EXPECT_EQ(seg().header.nextid, 900u);
    EXPECT_STRNE(record.name, "Müller") << "the caller's record is not changed";
    EXPECT_TRUE(RingRulesHold(seg()));

    // A new date does not move the call, even out of order.
    record.date = 99;
    // The dates now run 10, 99, 30 from the oldest on, yet the call stays in slot 399 and the id
    // order is the same.
    ASSERT_EQ(call_log_write_entry(&record), CALL_LOG_OK);
    EXPECT_EQ(seg().entries[399].date, 99);
    EXPECT_EQ(ids_from_oldest(seg()), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(ChangeTest, RewriteRefusals) {
    arrange(seg(), 0, calls_dated({10, 20}));
    const call_log_shm before = seg();
    call_log_entry record = make_call(9, 10);
    EXPECT_EQ(call_log_write_entry(&record), CALL_LOG_ERR_NOT_FOUND);
    // Slots 2 and up are free and carry id 0, so this must be refused before any search.
    record.id = 0;
    EXPECT_EQ(call_log_write_entry(&record), CALL_LOG_ERR_INVALID);
    EXPECT_EQ(call_log_write_entry(nullptr), CALL_LOG_ERR_INVALID);
    EXPECT_TRUE(unchanged_since(before));
}

TEST_F(ChangeTest, RewriteCutsFieldsWithoutNul) {
    arrange(seg(), 0, calls_dated({10}));
    call_log_entry record = make_call(1, 10);
    // Fills the array to its last byte, leaving no terminator. The stored copy must give up its
    // last character for a NUL, which the std::string reads below also depend on.
    std::memset(record.path, 'p', sizeof record.path);
    std::memset(record.number, '1', sizeof record.number);
    ASSERT_EQ(call_log_write_entry(&record), CALL_LOG_OK);
    EXPECT_EQ(std::string(seg().entries[0].path), std::string(sizeof record.path - 1, 'p'));
    EXPECT_EQ(std::string(seg().entries[0].number), std::string(sizeof record.number - 1, '1'));
    EXPECT_TRUE(RingRulesHold(seg()));
}

// Source and destination are the same slot here, so the rewrite must not damage the record while
// copying it onto itself.
TEST_F(ChangeTest, RewriteWithARecordLyingInTheSegment) {
    arrange(seg(), 0, calls_dated({10, 20, 30}));
    // The lock is held from the lookup to the rewrite so that the pointer stays valid for the
    // edit. call_log_write_entry therefore has to work while its own thread already holds the
    // lock.
    ASSERT_EQ(call_log_lock(), 0);
    call_log_entry *in_place = call_log_get_entry_by_id_fast(2);
    ASSERT_NE(in_place, nullptr);
    std::strcpy(in_place->name, "Changed in place");
    in_place->duration = 12345;
    // A separate copy is needed: comparing through in_place afterwards would compare the slot with
    // itself.
    const call_log_entry expected = *in_place;
    EXPECT_EQ(call_log_write_entry(in_place), CALL_LOG_OK);
    call_log_unlock();
    EXPECT_EQ(std::memcmp(&seg().entries[1], &expected, sizeof expected), 0);
    EXPECT_TRUE(RingRulesHold(seg()));
}

// Clearing returns both indexes to slot 0 wherever the ring began, and counts as a change even
// when the list was already empty, unlike a clear by type that matches nothing.
TEST_F(ChangeTest, ClearFreesEverySlotAndKeepsNextId) {
    struct Case {
        const char *name;
        uint32_t oldest;
        uint32_t count;
    };
    const Case cases[] = {{"empty list", 0, 0}, {"empty list at slot 17", 17, 0}, {"full wrapped ring", 123, 400}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        arrange(seg(), c.oldest, calls_dated(date_series(c.count, 10, 10)));
        seg().header.nextid = 900;
        const uint32_t change_count = seg().header.change_count;
        ASSERT_EQ(call_log_clear(), CALL_LOG_OK);
        EXPECT_EQ(seg().header.entry_count, 0u);
        EXPECT_EQ(seg().header.oldest_index, 0u);
        EXPECT_EQ(seg().header.newest_index, 0u);
        EXPECT_EQ(seg().header.change_count, change_count + 1);
        for (uint32_t slot = 0; slot < kSlots; ++slot) {
            EXPECT_EQ(seg().entries[slot].id, 0u) << slot;
        }
        if (c.count != 0) {
            EXPECT_EQ(seg().entries[c.oldest].date, 10) << "only the ids are written";
        }
        EXPECT_TRUE(RingRulesHold(seg()));

        // Freed slots still hold dates of 10 and later. A call dated 5 must land in slot 0
        // regardless of them.
        call_log_entry record = make_call(0, 5);
        ASSERT_EQ(call_log_create_new_entry(&record), CALL_LOG_OK);
        EXPECT_EQ(record.id, 900u) << "ids go on where they stopped";
        EXPECT_EQ(seg().entries[0].id, 900u);
    }
}

// Matches at either end are dropped by moving the index inwards, while gaps between survivors are
// closed towards the oldest end. Survivors thus move only when a match lies between them and the
// oldest survivor.
TEST_F(ChangeTest, ClearByType) {
    struct Case {
        const char *name;
        uint32_t oldest;
        std::vector<uint32_t> types;  // calltypes of ids 1, 2, ... from the oldest on
        uint32_t calltype;
        std::vector<uint32_t> ids_after;
        // When every call matches, both indexes rest on the slot of the last call: slots 5 to 9
        // end as 9 and 9.
        uint32_t oldest_after, newest_after;
        bool changed;
    };
    std::vector<uint32_t> alternating;
    std::vector<uint32_t> odd_ids;
    for (uint32_t k = 0; k < 400; ++k) {
        // Even k gives calltype 2 and an odd id, so clearing calltype 1 keeps the 200 odd ids,
        // packed into slots 200 to 399.
        alternating.push_back(k % 2 == 0 ? 2 : 1);
        if (k % 2 == 0) odd_ids.push_back(k + 1);
    }
    // In the wrapped row, ids 1 to 5 lie in slots 398 to 2. Ids 1, 3 and 5 go, id 2 stays in slot
    // 399 and id 4 moves from slot 1 to slot 0.
    const Case cases[] = {
        {"matches at the oldest end and the newest end", 0, {1, 1, 2, 2, 1}, 1, {3, 4}, 2, 3, true},
        {"matches only in the middle", 0, {2, 1, 2, 1, 2}, 1, {1, 3, 5}, 0, 2, true},
        {"every call matches", 5, {1, 1, 1, 1, 1}, 1, {}, 9, 9, true},
        {"no call matches", 0, {2, 2, 3}, 1, {1, 2, 3}, 0, 2, false},
        {"empty list", 7, {}, 1, {}, 7, 7, false},
        {"wrapped, both ends and the middle", 398, {1, 2, 1, 2, 1}, 1, {2, 4}, 399, 0, true},
        {"the newest only, wrapped", 399, {2, 2, 1}, 1, {1, 2}, 399, 0, true},
        {"every other call of a full ring", 200, alternating, 1, odd_ids, 200, 399, true},
        {"plain equality: calltype 0", 0, {0, 1, 0}, 0, {2}, 1, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        arrange(seg(), c.oldest, calls_typed(c.types));
        const uint32_t change_count = seg().header.change_count;
        ASSERT_EQ(call_log_clear_by_type(c.calltype), CALL_LOG_OK);
        EXPECT_EQ(ids_from_oldest(seg()), c.ids_after);
        EXPECT_EQ(seg().header.entry_count, c.ids_after.size());
        EXPECT_EQ(seg().header.oldest_index, c.oldest_after);
        EXPECT_EQ(seg().header.newest_index, c.newest_after);
        EXPECT_EQ(seg().header.change_count, change_count + (c.changed ? 1 : 0)) << "exactly 1 however many went";
        EXPECT_TRUE(RingRulesHold(seg()));
    }
}

// A free slot inside the range (a hand-made segment) never matches; a clear
// that removes anything closes it up with the victims, so the range ends with
// calls only.
TEST_F(ChangeTest, ClearByTypeNeverMatchesAFreeSlotAndClosesItUp) {
    arrange(seg(), 10, calls_typed({2, 1, 2, 3}));
    // entry_count is left at 4, so the header still spans slots 10 to 13.
    seg().entries[11].id = 0;  // free, yet calltype 1: never matches
    ASSERT_EQ(call_log_clear_by_type(1), CALL_LOG_OK);
    EXPECT_EQ(seg().header.entry_count, 4u);
    EXPECT_EQ(ids_from_oldest(seg()), (std::vector<uint32_t>{1, 0, 3, 4}));
    ASSERT_EQ(call_log_clear_by_type(2), CALL_LOG_OK);
    // Two calls match, but the count falls from 4 to 1 because the free slot in the range is
    // dropped from it as well.
    EXPECT_EQ(seg().header.entry_count, 1u);
    EXPECT_EQ(seg().header.oldest_index, 13u);
    EXPECT_EQ(seg().header.newest_index, 13u);
    EXPECT_EQ(ids_from_oldest(seg()), (std::vector<uint32_t>{4}));
    EXPECT_TRUE(RingRulesHold(seg()));
}

// The call in the given slot is overwritten by its newer neighbours, and the last slot moved from
// is freed. For slot 399, ids 3 and 4 move to slots 399 and 0, and slot 1 gets id 0. The newest
// slot is refused because nothing newer could fill it.
TEST_F(ChangeTest, FillWithNewerOnlyUnderItsContract) {
    struct Case {
        const char *name;
        uint32_t pos;
        int result;
        std::vector<uint32_t> ids_after;  // ids in slots 398, 399, 0, 1
        uint32_t newest_after;
    };
    // Calls 1 to 4 in slots 398, 399, 0, 1.
    const Case cases[] = {
        {"gap at the oldest", 398, 0, {2, 3, 4, 0}, 0},
        {"gap in the middle", 399, 0, {1, 3, 4, 0}, 0},
        {"gap before the newest", 0, 0, {1, 2, 4, 0}, 0},
        {"the newest slot", 1, CALL_LOG_ERR_INVALID, {1, 2, 3, 4}, 1},
        {"outside the range", 5, CALL_LOG_ERR_INVALID, {1, 2, 3, 4}, 1},
        {"slot 400", 400, CALL_LOG_ERR_INVALID, {1, 2, 3, 4}, 1},
        {"slot 4000000000", 4000000000u, CALL_LOG_ERR_INVALID, {1, 2, 3, 4}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        arrange(seg(), 398, calls_dated({10, 20, 30, 40}));
        const call_log_shm before = seg();
        ASSERT_EQ(call_log_lock(), 0);
        EXPECT_EQ(call_log_fill_with_newer(c.pos), c.result);
        call_log_unlock();
        // Read by fixed slot number and not from the oldest index on, so that the freed slot
        // beyond the new newest index is checked too.
        const std::vector<uint32_t> ids = {seg().entries[398].id, seg().entries[399].id, seg().entries[0].id,
                                           seg().entries[1].id};
        EXPECT_EQ(ids, c.ids_after);
        EXPECT_EQ(seg().header.newest_index, c.newest_after);
        // entry_count and change_count are the caller's business.
        EXPECT_EQ(seg().header.entry_count, 4u);
        EXPECT_EQ(seg().header.change_count, before.header.change_count);
        if (c.result != 0) {
            EXPECT_TRUE(unchanged_since(before));
        }
    }
}

TEST_F(ChangeTest, FillWithNewerOnAnEmptyList) {
    arrange(seg(), 3, {});
    const call_log_shm before = seg();
    // An empty list gives success for any of these positions, even slot 400, which is refused once
    // the list holds calls. Emptiness therefore takes precedence over the position check.
    for (uint32_t pos : {0u, 3u, 400u}) {
        EXPECT_EQ(call_log_fill_with_newer(pos), 0) << pos;
        EXPECT_TRUE(unchanged_since(before)) << pos;
    }
}

}  // namespace
