// Reading: the four accessors, the walk with every selection mask, and the
// count of today's calls with its routing by port and path and the boundary
// second of the start of today.
#include <gtest/gtest.h>

#include <calllog.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "call_records.h"
#include "ipc_view.h"
#include "ring_layout.h"
#include "segment_test.h"

namespace {

using calllog::kSlots;
using calllog::test::arrange;
using calllog::test::calls_dated;
using calllog::test::make_call;

// Each test lays out a ring in the fixture's segment, makes the read calls on it, and compares the
// answers with the slots themselves or with a table. A walk hands its callback nothing but an
// entry, so record_visit reports through the static members here; SetUp clears them before each
// test, and a test that walks repeatedly clears what it checks before each walk. Tests that date
// calls from the start of today read that start again after counting and repeat the round if it
// has moved.
class ReadTest : public calllog::test::SegmentTest {
protected:
    void SetUp() override {
        SegmentTest::SetUp();
        g_visited.clear();
        g_null_calls = 0;
        g_seen_after_null = 0;
    }

public:
    static std::vector<uint32_t> g_visited;
    static int g_null_calls;
    static int g_seen_after_null;
};

std::vector<uint32_t> ReadTest::g_visited;
int ReadTest::g_null_calls = 0;
int ReadTest::g_seen_after_null = 0;

// The null entry is the walk's closing call. Any entry that arrives once g_null_calls is above
// zero also raises g_seen_after_null, so a stale count from an earlier walk would show up as a
// false late visit.
int record_visit(const call_log_entry *entry) {
    if (entry == nullptr) {
        ++ReadTest::g_null_calls;
    } else {
        if (ReadTest::g_null_calls != 0) ++ReadTest::g_seen_after_null;
        ReadTest::g_visited.push_back(entry->id);
    }
    return 0;
}

// Three calls from slot 398 fill slots 398, 399 and 0 with ids 1, 2 and 3. Removing id 3 zeroes
// only the id in slot 0, so the copying accessor still returns date 30 there while the fast one
// answers null.
TEST_F(ReadTest, CopyingAndFastAccessorsBySlot) {
    arrange(seg(), 398, calls_dated({10, 20, 30}));
    ASSERT_EQ(call_log_remove_entry(3), CALL_LOG_OK);  // slot 0 freed; its bytes stay

    call_log_entry copy;
    ASSERT_EQ(call_log_get_entry_by_pos(399, &copy), CALL_LOG_OK);
    EXPECT_EQ(std::memcmp(&copy, &seg().entries[399], sizeof copy), 0);
    EXPECT_TRUE(calllog::test::same_slot(call_log_get_entry_by_pos_fast(399), seg().entries[399]));

    ASSERT_EQ(call_log_get_entry_by_pos(0, &copy), CALL_LOG_OK) << "a free slot is copied too";
    EXPECT_EQ(copy.id, 0u);
    EXPECT_EQ(copy.date, 30);
    EXPECT_EQ(call_log_get_entry_by_pos_fast(0), nullptr);

    // Slot 400 is the first one out of range, as slots run from 0 to 399.
    EXPECT_EQ(call_log_get_entry_by_pos(400, &copy), CALL_LOG_ERR_INVALID);
    EXPECT_EQ(call_log_get_entry_by_pos(0, nullptr), CALL_LOG_ERR_INVALID);
    EXPECT_EQ(call_log_get_entry_by_pos_fast(400), nullptr);
    // The largest unsigned value would turn into -1 in a signed comparison and slip under an upper
    // bound.
    EXPECT_EQ(call_log_get_entry_by_pos_fast(0xffffffff), nullptr);
}

TEST_F(ReadTest, AccessorsById) {
    arrange(seg(), 398, calls_dated({10, 20, 30}));
    call_log_entry copy;
    ASSERT_EQ(call_log_get_entry_by_id(3, &copy), CALL_LOG_OK);
    EXPECT_EQ(std::memcmp(&copy, &seg().entries[0], sizeof copy), 0);
    EXPECT_TRUE(calllog::test::same_slot(call_log_get_entry_by_id_fast(3), seg().entries[0]));

    // The fill pattern makes a write to the buffer by the failing lookup visible in the comparison
    // below.
    std::memset(&copy, 0x77, sizeof copy);
    const call_log_entry untouched = copy;
    EXPECT_EQ(call_log_get_entry_by_id(9, &copy), CALL_LOG_ERR_NOT_FOUND);
    EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof copy), 0) << "buffer untouched";
    EXPECT_EQ(call_log_get_entry_by_id(0, &copy), CALL_LOG_ERR_INVALID);
    EXPECT_EQ(call_log_get_entry_by_id(3, nullptr), CALL_LOG_ERR_INVALID);
    EXPECT_EQ(call_log_get_entry_by_id_fast(9), nullptr);
    EXPECT_EQ(call_log_get_entry_by_id_fast(0), nullptr) << "id 0 is never looked up, though free slots hold it";
}

// The selection table: calltypes selected with bit 8 clear, and with it set.
struct Selection {
    // A calltype is selected when its column shares a bit with the mask. Mask 4 selects calltype
    // 4, while mask 12 reads the other column and selects calltype 6 alone.
    uint32_t calltype;
    int bits_clear;  // the mask bits that select it when bit 8 is clear
    int bits_set;    // ... when bit 8 is set
};
constexpr Selection kSelection[] = {
    {0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 2, 0}, {4, 4, 0}, {5, 0, 1}, {6, 0, 4}, {7, 0, 0}, {8, 0, 0}, {1000, 0, 0},
};

TEST_F(ReadTest, EveryMaskSelectsByTheTable) {
    // One call of each calltype, ids = index + 1, oldest first.
    std::vector<call_log_entry> calls;
    for (std::size_t k = 0; k < std::size(kSelection); ++k) {
        calls.push_back(make_call(uint32_t(k + 1), int64_t(k + 1) * 10, kSelection[k].calltype));
    }
    // Ten calls from slot 395 take slots 395 to 399 and 0 to 4, so each mask is also tried across
    // the wrap.
    arrange(seg(), 395, calls);
    std::vector<int> masks;
    for (int mask = 0; mask < 16; ++mask) masks.push_back(mask);
    // Worked out: 17 acts as 1; 44 acts as 12 and visits id 7; -1 has bit 8 set and visits ids 7
    // and 6; 0x7ffffff0 has its low four bits clear and visits nothing.
    masks.insert(masks.end(), {16 | 1, 32 | 8 | 4, -1, 0x7ffffff0});  // other bits do not count
    for (int mask : masks) {
        SCOPED_TRACE("mask " + std::to_string(mask));
        g_visited.clear();
        g_null_calls = 0;
        call_log_iterate_entries(record_visit, mask);
        std::vector<uint32_t> expected;
        // The test comes before the decrement, so the unsigned index covers 9 down to 0 and the
        // loop ends without using a wrapped value.
        for (std::size_t k = std::size(kSelection); k-- > 0;) {  // newest first
            const int bits = (mask & 8) != 0 ? kSelection[k].bits_set : kSelection[k].bits_clear;
            if ((bits & mask) != 0) expected.push_back(uint32_t(k + 1));
        }
        EXPECT_EQ(g_visited, expected);
        // The closing call is due even when the mask selects nothing, as with mask 0.
        EXPECT_EQ(g_null_calls, 1);
    }
}

TEST_F(ReadTest, WalkShapes) {
    struct Case {
        const char *name;
        uint32_t oldest;
        uint32_t count;
        int free_slot_offset;  // from the oldest; -1 for none
        std::vector<uint32_t> visited;
    };
    const Case cases[] = {
        {"empty list", 0, 0, -1, {}},
        {"one call", 399, 1, -1, {1}},
        {"wrapped, newest first", 398, 4, -1, {4, 3, 2, 1}},
        {"ends at a free slot inside the range", 398, 5, 2, {5, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<call_log_entry> calls;
        for (uint32_t k = 0; k < c.count; ++k) calls.push_back(make_call(k + 1, 10, 2));
        arrange(seg(), c.oldest, calls);
        // In the last case the calls lie in slots 398, 399, 0, 1 and 2, and (398 + 2) % 400 frees
        // slot 0. The walk visits ids 5 and 4, then stops there and never reaches ids 2 and 1.
        if (c.free_slot_offset >= 0) seg().entries[(c.oldest + uint32_t(c.free_slot_offset)) % kSlots].id = 0;
        g_visited.clear();
        g_null_calls = 0;
        g_seen_after_null = 0;
        call_log_iterate_entries(record_visit, 2);
        EXPECT_EQ(g_visited, c.visited);
        EXPECT_EQ(g_null_calls, 1) << "one closing call";
        EXPECT_EQ(g_seen_after_null, 0) << "the closing call comes last";
    }
    call_log_iterate_entries(nullptr, 7);  // no callback: nothing happens
}

TEST_F(ReadTest, FullRingWalkVisitsEachCallOnce) {
    std::vector<call_log_entry> calls;
    // Calltypes run through 1 to 4, and mask 7 selects each of them: 1 by bit 1, 2 and 3 by bit 2,
    // 4 by bit 4.
    for (uint32_t k = 0; k < kSlots; ++k) calls.push_back(make_call(k + 1, 10 * (k + 1), 1 + k % 4));
    // The newest call lands in slot 122, right below the oldest in 123. With no free slot to stop
    // at, the walk has to end by itself after 400 calls.
    arrange(seg(), 123, calls);
    call_log_iterate_entries(record_visit, 7);
    ASSERT_EQ(g_visited.size(), kSlots);
    for (uint32_t k = 0; k < kSlots; ++k) {
        EXPECT_EQ(g_visited[k], kSlots - k);
    }
}

// Stays -1 until the callback has run on a call, so a walk that visits nothing does not pass for a
// nested lookup that worked.
int g_nested_result = -1;
int call_back_into_the_library(const call_log_entry *entry) {
    if (entry != nullptr) {
        // The lock nests: the callback may use the library.
        call_log_entry copy;
        g_nested_result = call_log_get_entry_by_id(entry->id, &copy);
    }
    return 0;
}

TEST_F(ReadTest, CallbackMayCallTheLibrary) {
    arrange(seg(), 0, calls_dated({10}));
    call_log_iterate_entries(call_back_into_the_library, 1);
    EXPECT_EQ(g_nested_result, CALL_LOG_OK);
}

// Start of today as the library takes it: now minus the local time of day.
int64_t start_of_today() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // At 14:30:05 this takes off 50400 + 1800 + 5 = 52205 seconds. A change of the local clock
    // moves the result as midnight does, and the retry loops notice both.
    return int64_t(now) - (3600 * int64_t(local.tm_hour) + 60 * int64_t(local.tm_min) + local.tm_sec);
}

// Counters start at -1, so one that the library leaves unwritten differs from an expected 0.
struct Counts {
    int32_t other = -1, path = -1, port5 = -1, type3 = -1;
    bool operator==(const Counts &o) const {
        return other == o.other && path == o.path && port5 == o.port5 && type3 == o.type3;
    }
};

// Lets a failed comparison print the four counters by name.
std::ostream &operator<<(std::ostream &out, const Counts &c) {
    return out << "{other " << c.other << ", path " << c.path << ", port5 " << c.port5 << ", type3 " << c.type3 << "}";
}

// A selected call goes to exactly one of three counters: port 5 wins with or without a path, ports
// 40 to 49 with a path count as path, and the rest are other. Calltype 3 is then counted in type3
// as well.
TEST_F(ReadTest, TodayRoutesByPortAndPath) {
    struct Case {
        const char *name;
        uint8_t port;
        const char *path;
        uint32_t calltype;
        int mask;
        Counts expected;
    };
    const Case cases[] = {
        {"port 5 without path", 5, "", 1, 7, {0, 0, 1, 0}},
        {"port 5 with path", 5, "/rec", 1, 7, {0, 0, 1, 0}},
        {"port 45 with path", 45, "/rec", 1, 7, {0, 1, 0, 0}},
        {"port 45 without path", 45, "", 1, 7, {1, 0, 0, 0}},
        {"port 40 with path", 40, "/rec", 1, 7, {0, 1, 0, 0}},
        {"port 49 with path", 49, "/rec", 1, 7, {0, 1, 0, 0}},
        {"port 39 with path", 39, "/rec", 1, 7, {1, 0, 0, 0}},
        {"port 50 with path", 50, "/rec", 1, 7, {1, 0, 0, 0}},
        {"calltype 3 on a path also counts as type 3", 45, "/rec", 3, 2, {0, 1, 0, 1}},
        {"calltype 3 elsewhere", 1, "", 3, 7, {1, 0, 0, 1}},
        {"not selected by the mask", 1, "", 1, 2, {0, 0, 0, 0}},
        {"calltype 5 with bit 8", 1, "", 5, 8 | 1, {1, 0, 0, 0}},
        {"calltype 3 with bit 8: never", 1, "", 3, 8 | 2, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (;;) {
            const int64_t start = start_of_today();
            // Five seconds into today may still lie ahead just after midnight; that does no harm,
            // since future calls count as today's.
            call_log_entry call = make_call(1, start + 5, c.calltype, c.port, c.path);
            arrange(seg(), 200, {call});
            Counts counts;
            call_log_get_calls_today(c.mask, &counts.other, &counts.path, &counts.port5, &counts.type3);
            // If midnight passed during the round, the call may have become yesterday's, so the
            // round is repeated before anything is judged.
            if (start_of_today() != start) continue;
            EXPECT_EQ(counts, c.expected);
            break;
        }
    }
}

// Calls one second apart on either side of the boundary show that the start itself belongs to
// today: id 1 is left out and ids 2, 3 and 4 make the 3.
TEST_F(ReadTest, TodayStartsAtTheBoundarySecond) {
    for (;;) {
        const int64_t start = start_of_today();
        const int64_t now = int64_t(time(nullptr));
        // ids 1..4: a second before today, exactly its start, now, tomorrow.
        std::vector<call_log_entry> calls = {make_call(1, start - 1), make_call(2, start), make_call(3, now),
                                             make_call(4, now + 86400 * 3)};
        arrange(seg(), 398, calls);
        Counts counts;
        call_log_get_calls_today(1, &counts.other, &counts.path, &counts.port5, &counts.type3);
        if (start_of_today() != start) continue;
        EXPECT_EQ(counts, (Counts{3, 0, 0, 0})) << "start - 1 is yesterday; start, now and the future count";
        break;
    }
}

TEST_F(ReadTest, TodayWithNullCounters) {
    for (;;) {
        const int64_t start = start_of_today();
        // A calltype 3 call on a path: with path_calls null it counts nowhere, type3 included.
        arrange(seg(), 0, {make_call(1, start + 1, 3, 45, "/rec"), make_call(2, start + 2, 3, 1, "")});
        int32_t type3 = -1, other = -1;
        // Only the second call has a counter to go to, other, so it alone raises type3.
        call_log_get_calls_today(2, &other, nullptr, nullptr, &type3);
        int32_t only_type3 = -1;
        // With other null too, neither call has a counter, and type3 must be written as 0 rather
        // than left at -1.
        call_log_get_calls_today(2, nullptr, nullptr, nullptr, &only_type3);
        // Nothing to check afterwards: the call only has to return without writing through a null
        // pointer.
        call_log_get_calls_today(2, nullptr, nullptr, nullptr, nullptr);
        if (start_of_today() != start) continue;
        EXPECT_EQ(other, 1);
        EXPECT_EQ(type3, 1);
        EXPECT_EQ(only_type3, 0) << "a call whose counter is null is not counted as type 3";
        break;
    }
}

// All four counters must be set to 0 even when there is no call to count. No retry is needed, as
// nothing here depends on the date.
TEST_F(ReadTest, TodayOnAnEmptyList) {
    Counts counts;
    call_log_get_calls_today(15, &counts.other, &counts.path, &counts.port5, &counts.type3);
    EXPECT_EQ(counts, (Counts{0, 0, 0, 0}));
}

}  // namespace
