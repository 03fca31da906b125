// Inserting calls: the placement table row by row on rings laid straight into
// the segment, ids and their write-back, the city lookup, records read within
// their fields, and records that lie in the segment itself. Every mutating
// case checks the ring rules by reading the segment directly.
//
// The program defines the platform's cpeenv_country_iso and
// pb_resolve_area_code itself; the library reaches them through the dynamic
// linker, so these take the stand-ins' place.
#include <gtest/gtest.h>

#include <calllog.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "call_records.h"
#include "ipc_view.h"
#include "ring_layout.h"
#include "ring_rules.h"
#include "segment_test.h"

namespace {

const char *g_country = "AT";
const char *g_place = nullptr;
int g_country_calls = 0;
int g_phonebook_calls = 0;
std::string g_looked_up_number;
// Whether another thread could take the list lock while the platform was
// asked (set only when g_probe_lock is on).
bool g_probe_lock = false;
int g_lock_during_country = -1;
int g_lock_during_lookup = -1;

int trylock_from_another_thread() {
    int result = -1;
    std::thread other([&] {
        result = call_log_trylock();
        if (result == CALL_LOG_OK) call_log_unlock();
    });
    other.join();
    return result;
}

}  // namespace

extern "C" const char *cpeenv_country_iso(void) {
    ++g_country_calls;
    if (g_probe_lock) g_lock_during_country = trylock_from_another_thread();
    return g_country;
}

extern "C" const char *pb_resolve_area_code(const char *number, int flags) {
    ++g_phonebook_calls;
    if (g_probe_lock) g_lock_during_lookup = trylock_from_another_thread();
    g_looked_up_number = number;
    EXPECT_EQ(flags, 0);
    return g_place;
}

namespace {

using calllog::kSlots;
using calllog::test::arrange;
using calllog::test::calls_dated;
using calllog::test::date_series;
using calllog::test::ids_from_oldest;
using calllog::test::make_call;
using calllog::test::RingRulesHold;

class InsertTest : public calllog::test::SegmentTest {
protected:
    void SetUp() override {
        SegmentTest::SetUp();
        g_country = "AT";
        g_place = nullptr;
        g_country_calls = 0;
        g_phonebook_calls = 0;
        g_probe_lock = false;
    }
};

constexpr uint32_t kNextId = 1000;

struct PlacementCase {
    const char *name;
    uint32_t oldest;             // slot of the oldest stored call (or of the empty ring)
    std::vector<int64_t> dates;  // stored calls from the oldest on, ids 1, 2, ...
    int64_t date;                // the new call
    bool stored;
    uint32_t slot;  // where the new call lands
    uint32_t oldest_after;
    uint32_t newest_after;
    uint32_t count_after;
    uint32_t evicted;                 // id of the call that leaves, 0 for none
    std::vector<uint32_t> ids_after;  // ids from the oldest on (kNextId: the new call); empty: not compared
};

std::vector<PlacementCase> placement_cases() {
    const std::vector<int64_t> full = date_series(400, 10, 10);  // 10 ... 4000
    std::vector<PlacementCase> cases = {
        {"empty fresh ring", 0, {}, 5, true, 0, 0, 0, 1, 0, {kNextId}},
        {"empty ring left at slot 17", 17, {}, 5, true, 17, 17, 17, 1, 0, {kNextId}},
        {"append", 0, {10, 20, 30}, 40, true, 3, 0, 3, 4, 0, {1, 2, 3, kNextId}},
        {"append with the newest call's date", 0, {10, 20, 30}, 30, true, 3, 0, 3, 4, 0, {1, 2, 3, kNextId}},
        {"middle", 0, {10, 20, 30}, 15, true, 1, 0, 3, 4, 0, {1, kNextId, 2, 3}},
        {"older than all, not full", 5, {10, 20, 30}, 5, true, 5, 5, 8, 4, 0, {kNextId, 1, 2, 3}},
        {"equal dates keep insertion order", 0, {10, 10, 10}, 10, true, 3, 0, 3, 4, 0, {1, 2, 3, kNextId}},
        {"equal to a middle date goes after it", 0, {10, 20, 20, 30}, 20, true, 3, 0, 4, 5, 0, {1, 2, 3, kNextId, 4}},
        {"wrapped ring 398..0, later than all", 398, {10, 20, 30}, 40, true, 1, 398, 1, 4, 0, {1, 2, 3, kNextId}},
        {"wrapped ring 398..0, between slots 399 and 0",
         398,
         {10, 20, 30},
         25,
         true,
         0,
         398,
         1,
         4,
         0,
         {1, 2, kNextId, 3}},
        {"wrapped ring 398..1, before all", 398, {10, 20, 30, 40}, 1, true, 398, 398, 2, 5, 0, {kNextId, 1, 2, 3, 4}},
        {"ring ending at slot 399, append wraps to 0",
         397,
         {10, 20, 30},
         40,
         true,
         0,
         397,
         0,
         4,
         0,
         {1, 2, 3, kNextId}},
        {"negative dates sort before positive ones", 0, {-20, -10, 10}, -15, true, 1, 0, 3, 4, 0, {1, kNextId, 2, 3}},
        {"negative date older than all", 0, {-20, -10, 10}, -30, true, 0, 0, 3, 4, 0, {kNextId, 1, 2, 3}},
        {"full, older than the oldest: dropped", 0, full, 5, false, 0, 0, 399, 400, 0, {}},
        {"full, later than all: the oldest is overwritten", 0, full, 5000, true, 0, 1, 0, 400, 1, {}},
        {"full, the newest call's date", 0, full, 4000, true, 0, 1, 0, 400, 1, {}},
        {"full, the oldest call's date, earlier than the second", 0, full, 10, true, 1, 1, 0, 400, 1, {}},
        {"full, just after the oldest", 0, full, 15, true, 1, 1, 0, 400, 1, {}},
        {"full, in the middle", 0, full, 2005, true, 200, 1, 0, 400, 1, {}},
        {"full and wrapped, later than all", 250, full, 5000, true, 250, 251, 250, 400, 1, {}},
        {"full and wrapped, in the middle", 250, full, 2005, true, 50, 251, 250, 400, 1, {}},
        {"full ring of equal dates: an append", 9, std::vector<int64_t>(400, 7), 7, true, 9, 10, 9, 400, 1, {}},
        {"399 calls, older than all: 399 move up", 1, date_series(399, 10, 10), 5, true, 1, 1, 0, 400, 0, {}},
    };
    return cases;
}

TEST_F(InsertTest, PlacesEachCallByDate) {
    for (const PlacementCase &c : placement_cases()) {
        SCOPED_TRACE(c.name);
        arrange(seg(), c.oldest, calls_dated(c.dates));
        seg().header.nextid = kNextId;
        const uint32_t change_count = seg().header.change_count;
        std::vector<uint32_t> before = ids_from_oldest(seg());

        call_log_entry record = make_call(4242, c.date);
        ASSERT_EQ(call_log_create_new_entry(&record), CALL_LOG_OK);

        EXPECT_EQ(seg().header.oldest_index, c.oldest_after);
        EXPECT_EQ(seg().header.newest_index, c.newest_after);
        EXPECT_EQ(seg().header.entry_count, c.count_after);
        EXPECT_TRUE(RingRulesHold(seg()));
        if (!c.stored) {
            EXPECT_EQ(record.id, 4242u) << "a dropped call leaves the caller's record alone";
            EXPECT_EQ(seg().header.nextid, kNextId);
            EXPECT_EQ(seg().header.change_count, change_count);
            EXPECT_EQ(ids_from_oldest(seg()), before);
            continue;
        }
        EXPECT_EQ(record.id, kNextId);
        EXPECT_EQ(seg().header.nextid, kNextId + 1);
        EXPECT_EQ(seg().header.change_count, change_count + 1);
        EXPECT_EQ(seg().entries[c.slot].id, kNextId);
        EXPECT_EQ(seg().entries[c.slot].date, c.date);
        // Every call is still there, but the evicted one, and the new one came in.
        std::vector<uint32_t> expected = before;
        if (c.evicted != 0) expected.erase(std::find(expected.begin(), expected.end(), c.evicted));
        expected.push_back(kNextId);
        std::vector<uint32_t> after = ids_from_oldest(seg());
        if (!c.ids_after.empty()) {
            EXPECT_EQ(after, c.ids_after);
        }
        std::sort(expected.begin(), expected.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, expected);
    }
}

TEST_F(InsertTest, FirstCallOnAFreshSegment) {
    call_log_entry record = make_call(0, 1700000000);
    ASSERT_EQ(call_log_create_new_entry(&record), CALL_LOG_OK);
    EXPECT_EQ(record.id, 1u);
    EXPECT_EQ(seg().entries[0].id, 1u);
    EXPECT_EQ(seg().header.oldest_index, 0u);
    EXPECT_EQ(seg().header.newest_index, 0u);
    EXPECT_EQ(seg().header.entry_count, 1u);
    EXPECT_EQ(seg().header.nextid, 2u);
    EXPECT_EQ(seg().header.change_count, 1u);
    EXPECT_TRUE(RingRulesHold(seg()));
}

TEST_F(InsertTest, StoresTheRecordWholeApartFromIdAndCity) {
    call_log_entry record = make_call(0, 1234);
    record.chargeunits = 7;
    record.msn_type = 2;
    record.reserved1[1] = 0x5a;
    record.reserved3[0] = 0xa5;
    std::strcpy(record.city, "Nowhere");
    ASSERT_EQ(call_log_create_new_entry(&record), CALL_LOG_OK);
    call_log_entry expected = record;  // id written back
    expected.city[0] = '\0';           // a new call's city starts empty; the bytes behind stay
    EXPECT_EQ(std::memcmp(&seg().entries[0], &expected, sizeof expected), 0);
}

TEST_F(InsertTest, RefusesNullRecordAndDateZero) {
    arrange(seg(), 3, calls_dated({10, 20}));
    const call_log_shm before = seg();
    EXPECT_EQ(call_log_create_new_entry(nullptr), CALL_LOG_ERR_INVALID);
    EXPECT_EQ(call_log_create_new_entry_and_id(nullptr, 1), CALL_LOG_ERR_INVALID);
    call_log_entry record = make_call(5, 0);
    EXPECT_EQ(call_log_create_new_entry(&record), CALL_LOG_ERR_INVALID);
    EXPECT_EQ(call_log_create_new_entry_and_id(&record, 1), CALL_LOG_ERR_INVALID);
    EXPECT_EQ(record.id, 5u);
    EXPECT_EQ(std::memcmp(&seg(), &before, sizeof before), 0);
}

TEST_F(InsertTest, InactiveListDropsTheCall) {
    arrange(seg(), 0, calls_dated({10}));
    seg().header.active = 0xfe;  // bit 0 clear; the other bits are not the insert's business
    const call_log_shm before = seg();
    call_log_entry record = make_call(4242, 20);
    EXPECT_EQ(call_log_create_new_entry(&record), CALL_LOG_OK);
    EXPECT_EQ(record.id, 4242u);
    EXPECT_EQ(std::memcmp(&seg(), &before, sizeof before), 0);
    EXPECT_EQ(g_country_calls, 0);
}

// A kept id is stored as given, and nextid moves past it (in one step, not
// a walk): otherwise a later new call would get it too.
TEST_F(InsertTest, KeptIdIsStoredWithoutPlatformCalls) {
    struct Case {
        const char *name;
        uint32_t nextid;
        uint32_t id;
        uint32_t nextid_after;
    };
    const Case cases[] = {
        {"above nextid", 50, 77, 78},
        {"nextid itself", 50, 50, 51},
        {"below nextid", 50, 20, 50},
        {"the largest id", 50, 2147483646, 2147483647},
        {"an id no new call can get", 50, 3000000000u, 50},
        {"nextid restored as 0", 0, 77, 78},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_country = "DE";
        g_place = "Köln";
        g_country_calls = 0;
        g_phonebook_calls = 0;
        arrange(seg(), 0, calls_dated({10}));
        seg().header.nextid = c.nextid;
        call_log_entry record = make_call(c.id, 20);
        std::strcpy(record.city, "Given");
        ASSERT_EQ(call_log_create_new_entry_and_id(&record, 1), CALL_LOG_OK);
        EXPECT_EQ(seg().entries[1].id, c.id);
        EXPECT_STREQ(seg().entries[1].city, "Given");
        EXPECT_EQ(seg().header.nextid, c.nextid_after);
        EXPECT_EQ(record.id, c.id);
        EXPECT_EQ(g_country_calls, 0);
        EXPECT_EQ(g_phonebook_calls, 0);
        EXPECT_TRUE(RingRulesHold(seg()));
    }
}

TEST_F(InsertTest, KeptIdZeroGetsANewIdButNoCity) {
    g_country = "DE";
    g_place = "Köln";
    seg().header.nextid = 50;
    call_log_entry record = make_call(0, 20);
    std::strcpy(record.city, "Given");
    ASSERT_EQ(call_log_create_new_entry_and_id(&record, 1), CALL_LOG_OK);
    EXPECT_EQ(record.id, 50u);
    EXPECT_EQ(seg().entries[0].id, 50u);
    EXPECT_STREQ(seg().entries[0].city, "Given");
    EXPECT_EQ(seg().header.nextid, 51u);
    EXPECT_EQ(g_phonebook_calls, 0);
    EXPECT_TRUE(RingRulesHold(seg()));
}

// Ids run from 1 to 2147483646, the ids the list file keeps; past the
// largest (or with nextid 0, or beyond), a new call takes the lowest id no
// call holds, and nextid comes back above every id held.
TEST_F(InsertTest, NextIdHandsOutOnlyIdsTheFileKeeps) {
    struct Case {
        const char *name;
        uint32_t nextid;
        std::vector<uint32_t> held;  // ids of the calls stored before
        std::vector<uint32_t> ids;   // handed out by the inserts
        uint32_t nextid_after;
    };
    const Case cases[] = {
        {"restored as 0", 0, {}, {1, 2, 3}, 4},
        {"restored as 0 beside calls", 0, {1, 3}, {2, 4, 5}, 6},
        {"past the largest id the file keeps", 2147483645, {}, {2147483645, 2147483646, 1, 2}, 2147483647},
        {"past the largest, its holder gone", 2147483647, {1, 2, 3}, {4, 5, 6}, 7},
        {"past the largest, its holder still there", 2147483647, {2147483646, 1, 3}, {2, 4, 5}, 2147483647},
        {"set beyond it", 0xfffffffe, {}, {1, 2, 3}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<call_log_entry> held;
        for (uint32_t id : c.held) held.push_back(make_call(id, 50));
        arrange(seg(), 0, held);
        seg().header.nextid = c.nextid;
        for (uint32_t expected : c.ids) {
            call_log_entry record = make_call(0, 100);
            ASSERT_EQ(call_log_create_new_entry(&record), CALL_LOG_OK);
            EXPECT_EQ(record.id, expected);
        }
        EXPECT_EQ(seg().header.nextid, c.nextid_after);
        EXPECT_TRUE(RingRulesHold(seg()));
    }
}

// A phone book that is slow or never answers (a forked child's copy caught
// in the middle of a lookup) must not keep the list from other threads and
// processes: the platform is asked before the lock is taken.
TEST_F(InsertTest, PlatformIsAskedWithoutTheListLock) {
    arrange(seg(), 0, calls_dated({10, 20}));
    seg().header.nextid = kNextId;
    g_country = "DE";
    g_place = "Köln";
    g_probe_lock = true;
    call_log_entry record = make_call(0, 15);
    ASSERT_EQ(call_log_create_new_entry(&record), CALL_LOG_OK);
    EXPECT_EQ(g_lock_during_country, CALL_LOG_OK) << "the country was asked under the lock";
    EXPECT_EQ(g_lock_during_lookup, CALL_LOG_OK) << "the phone book was asked under the lock";
    call_log_entry stored;
    ASSERT_EQ(call_log_get_entry_by_id(record.id, &stored), CALL_LOG_OK);
    EXPECT_STREQ(stored.city, "Köln");
    EXPECT_EQ(ids_from_oldest(seg()), (std::vector<uint32_t>{1, kNextId, 2}));
    EXPECT_TRUE(RingRulesHold(seg()));
}

TEST_F(InsertTest, CityOnlyForGermany) {
    const std::string seventy(70, 'x');
    struct Case {
        const char *name;
        const char *country;
        const char *place;
        std::string city;
        int phonebook_calls;
    };
    const Case cases[] = {
        {"DE with a place", "DE", "Köln", "Köln", 1},
        {"DE, a place of 70 bytes is cut at 63", "DE", seventy.c_str(), std::string(63, 'x'), 1},
        {"DE, no place", "DE", nullptr, "", 1},
        {"AT", "AT", "Wien", "", 0},
        {"lower-case de", "de", "Köln", "", 0},
        {"DEU", "DEU", "Köln", "", 0},
        {"no country", nullptr, "Köln", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        arrange(seg(), 0, {});
        g_country = c.country;
        g_place = c.place;
        g_phonebook_calls = 0;
        call_log_entry record = make_call(0, 100);
        std::strcpy(record.number, "02211234567");
        std::memset(record.city, 'c', sizeof record.city - 1);  // the caller's city never survives
        ASSERT_EQ(call_log_create_new_entry(&record), CALL_LOG_OK);
        const char *city = seg().entries[0].city;
        EXPECT_EQ(std::string(city), c.city);
        EXPECT_EQ(g_phonebook_calls, c.phonebook_calls);
        if (c.phonebook_calls != 0) {
            EXPECT_EQ(g_looked_up_number, "02211234567");
        }
        if (c.place != nullptr && c.phonebook_calls != 0) {
            // A found place is NUL-filled to the end of the field.
            for (std::size_t k = c.city.size(); k < sizeof record.city; ++k) {
                EXPECT_EQ(city[k], '\0') << k;
            }
        } else {
            // Only the first byte is emptied; the rest stays as the caller gave it.
            EXPECT_EQ(city[0], '\0');
            EXPECT_EQ(city[1], 'c');
        }
    }
}

TEST_F(InsertTest, FieldsWithoutNulAreCutInsideTheirSize) {
    call_log_entry record;
    std::memset(&record, 'A', sizeof record);  // no text field has a NUL
    record.id = 0;
    record.date = 500;
    ASSERT_EQ(call_log_create_new_entry_and_id(&record, 1), CALL_LOG_OK);
    const call_log_entry &slot = seg().entries[0];
    struct Field {
        const char *name;
        std::size_t offset;
        std::size_t size;
    };
    const Field fields[] = {
        {"number", offsetof(call_log_entry, number), sizeof slot.number},
        {"msn", offsetof(call_log_entry, msn), sizeof slot.msn},
        {"name", offsetof(call_log_entry, name), sizeof slot.name},
        {"name_type", offsetof(call_log_entry, name_type), sizeof slot.name_type},
        {"port_name", offsetof(call_log_entry, port_name), sizeof slot.port_name},
        {"msn_name", offsetof(call_log_entry, msn_name), sizeof slot.msn_name},
        {"path", offsetof(call_log_entry, path), sizeof slot.path},
        {"city", offsetof(call_log_entry, city), sizeof slot.city},
    };
    const auto *bytes = reinterpret_cast<const unsigned char *>(&slot);
    for (const Field &f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(bytes[f.offset + f.size - 1], '\0');
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes + f.offset)), std::string(f.size - 1, 'A'));
    }
    EXPECT_TRUE(RingRulesHold(seg()));
}

// size bytes without a NUL: prefix, then character over and over, the last
// one cut off by the field's end.
std::string filled(const std::string &prefix, const std::string &character, std::size_t size) {
    std::string text = prefix;
    while (text.size() < size) text += character;
    return text.substr(0, size);
}

std::string times(const std::string &text, int count) {
    std::string out;
    for (int k = 0; k < count; ++k) out += text;
    return out;
}

// A text that fills its field without a NUL is cut at size - 1 bytes. When
// that cut splits a character of a UTF-8 text, the field keeps the
// characters before it, and a name is not taken as ISO-8859-1 for the piece
// left at its end; a text that is not UTF-8 before the cut is still cut at
// size - 1 and, in a name, converted. The insert and the rewrite take the
// record alike.
TEST_F(InsertTest, TextsFillingTheirFieldsAreCutAtAWholeCharacter) {
    const std::string o = "\xC3\xB6";                    // two bytes
    const std::string euro = "\xE2\x82\xAC";             // three
    const std::string phone = "\xF0\x9F\x93\x9E";        // four
    const std::string o_as_latin1 = "\xC3\x83\xC2\xB6";  // C3 B6 taken as ISO-8859-1
    struct Case {
        const char *label;
        std::size_t offset;
        std::size_t size;
        std::string given;   // exactly size bytes
        std::string stored;  // the slot's text
    };
    constexpr std::size_t kName = offsetof(call_log_entry, name);
    constexpr std::size_t kCity = offsetof(call_log_entry, city);
    constexpr std::size_t kNumber = offsetof(call_log_entry, number);
    constexpr std::size_t kPortName = offsetof(call_log_entry, port_name);
    constexpr std::size_t kMsnName = offsetof(call_log_entry, msn_name);
    const Case cases[] = {
        {"name of 48 \"ö\", cut after the first byte of one", kName, 96, filled("", o, 96), times(o, 47)},
        {"name, three-byte characters, cut after the first byte", kName, 96, filled("a", euro, 96),
         "a" + times(euro, 31)},
        {"name, four-byte characters, cut after the second byte", kName, 96, filled("a", phone, 96),
         "a" + times(phone, 23)},
        {"name, four-byte characters, cut after the third byte", kName, 96, filled("", phone, 96), times(phone, 23)},
        {"port_name, cut after the first byte", kPortName, 65, filled("", euro, 65), times(euro, 21)},
        {"msn_name, cut after the third byte", kMsnName, 21, filled("a", phone, 21), "a" + times(phone, 4)},
        {"city of 32 \"ö\"", kCity, 64, filled("", o, 64), times(o, 31)},
        {"city, cut after the second byte", kCity, 64, filled("a", euro, 64), "a" + times(euro, 20)},
        {"city, cut between characters", kCity, 64, filled("", euro, 64), times(euro, 21)},
        {"number, cut after the first byte", kNumber, 33, filled("+49", phone, 33), "+49" + times(phone, 7)},
        {"name in ISO-8859-1 is converted", kName, 96, "a" + std::string(95, '\xF6'), "a" + times(o, 47)},
        {"name not UTF-8 before the cut is converted whole", kName, 96, filled(times(o, 20) + "\xFC", "a", 96),
         times(o_as_latin1, 20) + "\xC3\xBC" + std::string(13, 'a')},
        {"city not UTF-8 is cut at 63 and kept as given", kCity, 64, std::string(64, '\xF6'), std::string(63, '\xF6')},
        {"city whose lead byte at the cut is not continued is cut at 63", kCity, 64,
         std::string(62, 'a') + "\xC3" + "b", std::string(62, 'a') + "\xC3"},
    };
    uint32_t id = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(c.given.size(), c.size);
        call_log_entry record = make_call(++id, 500);
        std::memcpy(reinterpret_cast<char *>(&record) + c.offset, c.given.data(), c.size);
        const auto stored_text = [&](uint32_t wanted) {
            const call_log_entry *slot = call_log_get_entry_by_id_fast(wanted);
            EXPECT_NE(slot, nullptr);
            const char *field = slot == nullptr ? "" : reinterpret_cast<const char *>(slot) + c.offset;
            EXPECT_TRUE(slot == nullptr || field[c.size - 1] == '\0');
            return std::string(field, strnlen(field, c.size));
        };

        ASSERT_EQ(call_log_create_new_entry_and_id(&record, 1), CALL_LOG_OK);
        EXPECT_EQ(stored_text(id), c.stored) << "insert";

        call_log_entry plain = make_call(++id, 500);
        ASSERT_EQ(call_log_create_new_entry_and_id(&plain, 1), CALL_LOG_OK);
        record.id = id;
        ASSERT_EQ(call_log_write_entry(&record), CALL_LOG_OK);
        EXPECT_EQ(stored_text(id), c.stored) << "write";
    }
    EXPECT_TRUE(RingRulesHold(seg()));
}

TEST_F(InsertTest, ConvertsIso8859NamesButNotTheCallersRecord) {
    call_log_entry record = make_call(0, 100);
    std::strcpy(record.name, "M\xfcller");
    std::strcpy(record.port_name, "Caf\xe9");
    std::strcpy(record.msn_name, "B\xfcro");
    ASSERT_EQ(call_log_create_new_entry(&record), CALL_LOG_OK);
    EXPECT_STREQ(seg().entries[0].name, "Müller");
    EXPECT_STREQ(seg().entries[0].port_name, "Café");
    EXPECT_STREQ(seg().entries[0].msn_name, "Büro");
    EXPECT_STREQ(record.name, "M\xfcller");
}

// A walk that stops inside the range (a rewritten date, a free slot) makes
// room there: no stored call is overwritten.
TEST_F(InsertTest, StopInsideTheRangeLosesNoCall) {
    struct Case {
        const char *name;
        uint32_t oldest;
        bool free_second;  // the second slot of the range is free (id 0)
        int64_t date;
        std::vector<uint32_t> ids_after;
    };
    const Case cases[] = {
        {"later date rewritten into the second call", 0, false, 45, {1, kNextId, 2, 3, 4}},
        {"same, wrapped", 399, false, 45, {1, kNextId, 2, 3, 4}},
        {"free slot inside the range", 0, true, 45, {1, kNextId, 0, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        arrange(seg(), c.oldest, calls_dated({10, 20, 30, 40}));
        seg().header.nextid = kNextId;
        const uint32_t second = calllog::next_slot(c.oldest);
        if (c.free_second) {
            seg().entries[second].id = 0;
            ++seg().header.change_count;
        } else {
            call_log_entry changed = make_call(2, 50);
            ASSERT_EQ(call_log_write_entry(&changed), CALL_LOG_OK);
        }
        call_log_entry record = make_call(0, c.date);
        ASSERT_EQ(call_log_create_new_entry(&record), CALL_LOG_OK);
        EXPECT_EQ(ids_from_oldest(seg()), c.ids_after);
        EXPECT_EQ(seg().header.entry_count, 5u);
        EXPECT_EQ(seg().header.oldest_index, c.oldest);
        EXPECT_EQ(seg().header.newest_index, (c.oldest + 4) % kSlots);
    }
}

// A _fast pointer changed in place and handed back: the insert stores exactly
// that record although making room moves the slot it lies in.
TEST_F(InsertTest, RecordLyingInTheSegment) {
    struct Case {
        const char *name;
        int keep_id;
        int64_t date;  // the changed record's new date
    };
    const Case cases[] = {
        {"new id, the record's slot moves while room is made", 0, 5},
        {"new id, appended", 0, 99},
        {"kept id, the record's slot moves", 1, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        arrange(seg(), 0, calls_dated({10, 20, 30}));
        seg().header.nextid = kNextId;
        call_log_entry *in_place = call_log_get_entry_by_pos_fast(1);
        ASSERT_NE(in_place, nullptr);
        ASSERT_EQ(call_log_lock(), 0);
        in_place->date = c.date;
        std::strcpy(in_place->name, "Changed");
        const call_log_entry handed_in = *in_place;
        ASSERT_EQ(call_log_create_new_entry_and_id(in_place, c.keep_id), CALL_LOG_OK);
        call_log_unlock();
        const uint32_t id = c.keep_id ? 2 : kNextId;
        call_log_entry *stored = nullptr;
        for (call_log_entry &slot : seg().entries) {
            if (slot.id == id && std::strcmp(slot.name, "Changed") == 0 && slot.date == c.date) stored = &slot;
        }
        ASSERT_NE(stored, nullptr);
        call_log_entry expected = handed_in;
        expected.id = id;
        if (!c.keep_id) expected.city[0] = '\0';
        EXPECT_EQ(std::memcmp(stored, &expected, sizeof expected), 0);
        EXPECT_EQ(seg().header.entry_count, 4u);
        // The stored calls keep their ids: no id was written back into the segment.
        std::vector<uint32_t> ids = ids_from_oldest(seg());
        std::sort(ids.begin(), ids.end());
        std::vector<uint32_t> expected_ids = {1, 2, 3, id};
        std::sort(expected_ids.begin(), expected_ids.end());
        EXPECT_EQ(ids, expected_ids);
    }
}

}  // namespace
