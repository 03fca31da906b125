// Bad input through the exported interface, each answered with a clear
// result and nothing lost: null pointers and out-of-range slots to every
// entry point, records without NUL terminators, odd dates and ids, list
// files that are empty, cut, deeply nested, huge, out of range or not XML,
// and a damaged header as `calllog check` reports it. The answering-machine
// replies of odd sizes and a service that vanishes are in
// tam_bad_reply_test.cc.
//
// Runs in the sandbox; reads the segment through an attachment of its own.
// Lock rule: as any client.
#include <gtest/gtest.h>

#include <calllog.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "build_path.h"
#include "call_records.h"
#include "file_text.h"
#include "ipc_view.h"
#include "list/ring_check.h"
#include "segment/existing_segment.h"
#include "segment/segment.h"

namespace {

using calllog::kSlots;
using calllog::test::make_call;
using calllog::test::read_file;
using calllog::test::segment;
using calllog::test::write_file;

// Both ends of the tests meet here: call_log_save() writes this file and call_log_load() reads it,
// so a test chooses what the next load sees by writing its own text to this path first.
constexpr const char *kListFile = "/var/flash/fx_cg";

// A copy of the whole segment, to show that a refused call changed nothing.
struct Snapshot {
    // Kept on the heap, as a segment holds kSlots whole records and one test makes a fresh copy
    // for each row of its table.
    std::unique_ptr<call_log_shm> bytes = std::make_unique<call_log_shm>();
    Snapshot() { std::memcpy(bytes.get(), &segment(), sizeof(call_log_shm)); }
    // Compares raw bytes, so the header, free slots and padding count as well as the calls. A
    // value that was changed and put back before the comparison goes unseen.
    bool unchanged() const { return std::memcmp(bytes.get(), &segment(), sizeof(call_log_shm)) == 0; }
};

// Three calls and a save: the list most cases start from.
void three_calls_saved() {
    // Clearing first makes the count exactly 3, which callers depend on: the list-file tests
    // expect entry_count 3 after a refused load, and the damaged-header test puts 3 back by hand.
    // A failed ASSERT leaves this helper, not the test that called it.
    ASSERT_EQ(call_log_clear(), CALL_LOG_OK);
    for (const int64_t date : {100, 200, 300}) {
        call_log_entry e = make_call(0, date);
        ASSERT_EQ(call_log_create_new_entry(&e), CALL_LOG_OK);
    }
    ASSERT_EQ(call_log_save(), CALL_LOG_OK);
}

// Reports the broken rules itself through ADD_FAILURE and also returns false, so the EXPECT_TRUE
// around a call adds a second failure that shows which line of the test found the ring broken.
bool ring_sound() {
    const auto faults = calllog::check_ring(segment());
    if (!faults.empty()) ADD_FAILURE() << calllog::describe(faults);
    return faults.empty();
}

// ---- Entry points --------------------------------------------------------------

int ignore_entry(const call_log_entry * /*entry*/) { return 0; }

TEST(BadArguments, EveryEntryPointRefusesAndChangesNothing) {
    three_calls_saved();
    const std::string file_before = read_file(kListFile);
    call_log_entry out{};
    // Each of these two records has a single flaw, so a refusal can be put down to it: this one
    // has a usable date but id 0, the next has date 0.
    call_log_entry zero_id = make_call(0, 5);
    call_log_entry zero_date = make_call(0, 0);
    struct Case {
        const char *name;
        // A lambda without captures converts to this plain pointer, so the shared records have to
        // arrive as parameters. The auto & parameters deduce to call_log_entry &, and each row
        // names just the record it uses.
        int (*call)(call_log_entry &out, call_log_entry &zero_id, call_log_entry &zero_date);
        int expected;
    };
    const Case cases[] = {
        {"create_new_entry(null)", [](auto &, auto &, auto &) { return call_log_create_new_entry(nullptr); },
         CALL_LOG_ERR_INVALID},
        {"create_new_entry_and_id(null, 1)",
         [](auto &, auto &, auto &) { return call_log_create_new_entry_and_id(nullptr, 1); }, CALL_LOG_ERR_INVALID},
        {"create_new_entry(date 0)", [](auto &, auto &, auto &z) { return call_log_create_new_entry(&z); },
         CALL_LOG_ERR_INVALID},
        {"create_new_entry_and_id(date 0, 1)",
         [](auto &, auto &, auto &z) { return call_log_create_new_entry_and_id(&z, 1); }, CALL_LOG_ERR_INVALID},
        {"write_entry(null)", [](auto &, auto &, auto &) { return call_log_write_entry(nullptr); },
         CALL_LOG_ERR_INVALID},
        {"write_entry(id 0)", [](auto &, auto &z, auto &) { return call_log_write_entry(&z); }, CALL_LOG_ERR_INVALID},
        {"write_entry(id 0xFFFFFFFF)",
         [](auto &, auto &z, auto &) {
             // Works on a copy so that the shared record keeps its id of 0. The expected answer
             // differs from that for id 0: 0xFFFFFFFF is an id a call may hold, as a later test
             // shows, so it is looked up and not found rather than invalid.
             call_log_entry e = z;
             e.id = 0xFFFFFFFF;
             return call_log_write_entry(&e);
         },
         CALL_LOG_ERR_NOT_FOUND},
        {"remove_entry(0)", [](auto &, auto &, auto &) { return call_log_remove_entry(0); }, CALL_LOG_ERR_INVALID},
        {"remove_entry(0xFFFFFFFF)", [](auto &, auto &, auto &) { return call_log_remove_entry(0xFFFFFFFF); },
         CALL_LOG_ERR_NOT_FOUND},
        {"get_entry_by_pos(400)", [](auto &o, auto &, auto &) { return call_log_get_entry_by_pos(kSlots, &o); },
         CALL_LOG_ERR_INVALID},
        {"get_entry_by_pos(0xFFFFFFFF)",
         [](auto &o, auto &, auto &) { return call_log_get_entry_by_pos(0xFFFFFFFF, &o); }, CALL_LOG_ERR_INVALID},
        {"get_entry_by_pos(0, null)", [](auto &, auto &, auto &) { return call_log_get_entry_by_pos(0, nullptr); },
         CALL_LOG_ERR_INVALID},
        {"get_entry_by_id(0)", [](auto &o, auto &, auto &) { return call_log_get_entry_by_id(0, &o); },
         CALL_LOG_ERR_INVALID},
        {"get_entry_by_id(1, null)", [](auto &, auto &, auto &) { return call_log_get_entry_by_id(1, nullptr); },
         CALL_LOG_ERR_INVALID},
        {"get_entry_by_id(0xFFFFFFFF)",
         [](auto &o, auto &, auto &) { return call_log_get_entry_by_id(0xFFFFFFFF, &o); }, CALL_LOG_ERR_NOT_FOUND},
        {"fill_with_newer(400)",
         [](auto &, auto &, auto &) {
             // Called with the lock held, and the result is kept in rc so that the lock is
             // released before returning; a lock left held here would still be held when the next
             // row runs.
             call_log_lock();
             const int rc = call_log_fill_with_newer(kSlots);
             call_log_unlock();
             return rc;
         },
         CALL_LOG_ERR_INVALID},
        {"fill_with_newer(newest)",
         [](auto &, auto &, auto &) {
             call_log_lock();
             // The index is read under the same lock as the fill, so it still names the newest
             // call when it is used. Nothing newer exists to move into that slot, hence the
             // refusal.
             const int rc = call_log_fill_with_newer(call_log_get_newest_index());
             call_log_unlock();
             return rc;
         },
         CALL_LOG_ERR_INVALID},
        {"fill_with_newer(outside the calls)",
         [](auto &, auto &, auto &) {
             call_log_lock();
             // Slot 200 is below kSlots, so a bounds check alone would let it through; the refusal
             // has to come from comparing the slot with the range the three calls occupy.
             const int rc = call_log_fill_with_newer(200);
             call_log_unlock();
             return rc;
         },
         CALL_LOG_ERR_INVALID},
        {"send_tam_msg(-1)",
         [](auto &, auto &, auto &) {
             tam_msg m{};
             return call_log_send_tam_msg(-1, &m);
         },
         -1},
        {"send_tam_msg(fd, null)", [](auto &, auto &, auto &) { return call_log_send_tam_msg(0, nullptr); }, -1},
        {"recv_msg_from_tam(-1)",
         [](auto &, auto &, auto &) {
             tam_msg m{};
             const int rc = call_log_recv_msg_from_tam(-1, &m);
             // Zero and negative results both count as failure and are folded into the -1 the
             // table expects. A positive result, meaning something was received, passes through
             // and fails the comparison.
             return rc <= 0 ? -1 : rc;
         },
         -1},
        {"recv_msg_from_tam(fd, null)",
         [](auto &, auto &, auto &) {
             // Descriptor 0 is a number that can be open, unlike -1 in the row above, so this row
             // is about the null message pointer and not the descriptor.
             const int rc = call_log_recv_msg_from_tam(0, nullptr);
             return rc <= 0 ? -1 : rc;
         },
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each row, so a changed byte is blamed on the call that changed it and not
        // on the rows after it.
        const Snapshot before;
        EXPECT_EQ(c.call(out, zero_id, zero_date), c.expected) << c.name;
        EXPECT_TRUE(before.unchanged()) << c.name;
    }

    // Those without a result.
    const Snapshot before;
    // These lookups answer with a pointer instead of a result code, so null is how they refuse.
    EXPECT_EQ(call_log_get_entry_by_pos_fast(kSlots), nullptr);
    EXPECT_EQ(call_log_get_entry_by_pos_fast(0xFFFFFFFF), nullptr);
    EXPECT_EQ(call_log_get_entry_by_id_fast(0), nullptr);
    EXPECT_EQ(call_log_get_entry_by_id_fast(0xFFFFFFFF), nullptr);
    // The calls from here on return nothing to compare. The test is that they come back at all and
    // that the snapshot and the list file still match afterwards.
    call_log_iterate_entries(nullptr, 15);
    call_log_get_calls_today(15, nullptr, nullptr, nullptr, nullptr);
    call_log_lock();
    call_log_save_meta(nullptr);
    call_log_build_list(nullptr);
    call_log_parse_xml(nullptr);
    call_log_unlock();
    // A marker text for the three conversions below: no source, no destination, and a size of 0,
    // which leaves no room even for a NUL. None of them may write to dst, so it must still read
    // "keep".
    char dst[8] = "keep";
    call_log_put_iso8859_string_into_utf8(nullptr, dst, sizeof dst);
    call_log_put_iso8859_string_into_utf8("x", nullptr, 8);
    call_log_put_iso8859_string_into_utf8("x", dst, 0);
    EXPECT_STREQ(dst, "keep");
    call_log_iterate_entries(ignore_entry, 0);
    EXPECT_TRUE(before.unchanged());
    EXPECT_EQ(read_file(kListFile), file_before) << "no refused call touched the file";
    EXPECT_TRUE(ring_sound());
}

// ---- Records ---------------------------------------------------------------------

TEST(BadRecords, FieldsWithoutNulAreCutInsideTheirSizes) {
    ASSERT_EQ(call_log_clear(), CALL_LOG_OK);
    call_log_entry record;
    // Fills the whole record, numbers included, so the fields with a meaning for the insert are
    // set again below. The texts stay without an end.
    std::memset(&record, 'A', sizeof record);  // no NUL anywhere
    record.id = 0;
    record.date = 1000;
    record.calltype = 1;
    record.msn_type = 1;
    // Copied before the call because the new id is written back into record; the copy is what the
    // caller's record is compared with afterwards.
    const call_log_entry caller = record;
    ASSERT_EQ(call_log_create_new_entry_and_id(&record, 1), CALL_LOG_OK);
    EXPECT_NE(record.id, 0u) << "a kept id of 0 gets a new one, written back";
    // With the id put back, the comparison covers the remaining bytes and shows that the texts
    // were cut in the slot, not in the caller's own record.
    record.id = caller.id;
    EXPECT_EQ(std::memcmp(&record, &caller, sizeof record), 0) << "only the id of the caller's record changes";
    EXPECT_TRUE(ring_sound()) << "every stored text has its NUL inside the field";
    const call_log_entry &held = segment().entries[segment().header.newest_index];
    // A full field holds its size less one for the NUL. The letter A is one byte in both
    // ISO-8859-1 and UTF-8, so converting the text cannot change this length.
    EXPECT_EQ(std::strlen(held.number), sizeof held.number - 1);
    EXPECT_EQ(std::strlen(held.path), sizeof held.path - 1);

    // And back from the file the same.
    ASSERT_EQ(call_log_save(), CALL_LOG_OK);
    ASSERT_EQ(call_log_load(), CALL_LOG_OK);
    EXPECT_TRUE(ring_sound());
    // newest_index is read again because a load may place the call in a different slot. held
    // serves for the field size alone, as sizeof does not evaluate its operand.
    EXPECT_EQ(std::strlen(segment().entries[segment().header.newest_index].path), sizeof held.path - 1);
}

TEST(BadRecords, OddDatesAndIdsAreStoredAndComeBackFromTheFile) {
    ASSERT_EQ(call_log_clear(), CALL_LOG_OK);
    struct Case {
        const char *name;
        int64_t date;
        uint32_t id;  // kept; 0 gets a new id
    };
    // The rows are not in date order, so the inserts have to sort them: -1 goes in before
    // INT64_MIN, and 500 after INT64_MAX. 2147483648 is one more than a signed 32-bit number can
    // hold and would turn negative if cut to that width.
    const Case cases[] = {
        {"negative date", -1, 0},           {"INT64_MIN", INT64_MIN, 0},
        {"2038 + 1 s", 2147483648, 0},      {"year 36812", int64_t{1} << 40, 0},
        {"INT64_MAX", INT64_MAX, 0},        {"id 0xFFFFFFFF", 500, 0xFFFFFFFF},
        {"id 0x7FFFFFFE", 600, 0x7FFFFFFE},
    };
    for (const Case &c : cases) {
        call_log_entry e = make_call(0, c.date);
        e.id = c.id;
        EXPECT_EQ(call_log_create_new_entry_and_id(&e, 1), CALL_LOG_OK) << c.name;
    }
    EXPECT_EQ(segment().header.entry_count, std::size(cases));
    EXPECT_TRUE(ring_sound());
    call_log_entry found{};
    EXPECT_EQ(call_log_get_entry_by_id(0xFFFFFFFF, &found), CALL_LOG_OK);
    EXPECT_EQ(found.date, 500);

    ASSERT_EQ(call_log_save(), CALL_LOG_OK);
    ASSERT_EQ(call_log_load(), CALL_LOG_OK);
    EXPECT_TRUE(ring_sound());
    ASSERT_EQ(segment().header.entry_count, std::size(cases)) << "every call comes back";
    std::vector<int64_t> dates;
    // Reads the slots directly from 0 instead of following oldest_index, which works because a
    // load lays its list out from slot 0 in date order.
    for (uint32_t k = 0; k < segment().header.entry_count; ++k) dates.push_back(segment().entries[k].date);
    const std::vector<int64_t> ordered = {INT64_MIN, -1, 500, 600, 2147483648, int64_t{1} << 40, INT64_MAX};
    EXPECT_EQ(dates, ordered) << "whole 64-bit dates, in order";
    EXPECT_EQ(call_log_get_entry_by_id(0x7FFFFFFE, &found), CALL_LOG_OK) << "the largest id the file holds";
    // 0xFFFFFFFF is beyond what the file's id holds: it comes back with a new id.
    EXPECT_EQ(call_log_get_entry_by_id(0xFFFFFFFF, &found), CALL_LOG_ERR_NOT_FOUND);
}

// ---- List files --------------------------------------------------------------------

// A load that fails leaves list and header exactly as they were.
void expect_refused(const std::string &text, const std::string &name) {
    write_file(kListFile, text);
    // Taken immediately before the load, so earlier successful loads that moved change_count do
    // not disturb the comparison.
    const Snapshot before;
    EXPECT_EQ(call_log_load(), CALL_LOG_ERR_FAIL) << name;
    EXPECT_TRUE(before.unchanged()) << name;
}

TEST(BadListFiles, EmptyAndNotXmlAreRefused) {
    three_calls_saved();
    // The texts containing NUL bytes give their length, as a std::string built from a plain
    // literal ends at the first NUL. One list serves the whole table, since a refused load leaves
    // it in place for the next text.
    const std::string cases[] = {
        "",
        "not XML at all",
        "   \n\t ",
        std::string("\0\0\0\0", 4),
        std::string("\xff\xfe<\0?\0x\0m\0l\0", 12),  // UTF-16
        "<",
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><calllog",
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><calllog></calllog",
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><calllog><call></calllog>",
        "<calllog b/>",
        "<calllog nextid=\"1\"><call id=\"1\"><date>5</date></call>",
        "<?xml version=\"1.0\" ?><calllog nextid=\"1\" nextid=\"2\"></calllog>garbage<",
    };
    for (const std::string &text : cases) expect_refused(text, "\"" + text.substr(0, 60) + "\"");

    // A declaration alone is a document without a list: the load counts a
    // change and leaves the calls.
    write_file(kListFile, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n");
    // Read after the refused loads and just before the accepted one, so the difference of exactly
    // 1 belongs to that load.
    const uint32_t changes = segment().header.change_count;
    EXPECT_EQ(call_log_load(), CALL_LOG_OK);
    EXPECT_EQ(segment().header.entry_count, 3u);
    EXPECT_EQ(segment().header.change_count, changes + 1);
}

TEST(BadListFiles, CutAtEveryByteOfAValidDocumentIsRefused) {
    three_calls_saved();
    const std::string whole = read_file(kListFile);
    const std::size_t end = whole.rfind("</calllog>");
    ASSERT_NE(end, std::string::npos);
    // Cut right after the declaration, the file is a document without a
    // list: OK, and only change_count moves. Every other cut is refused.
    const std::size_t declaration_end = whole.find("?>") + 2;
    // The closing tag is 10 characters, so the longest cut is end + 9 and lacks just the final
    // ">". Going further would include the complete document, which is valid even if bytes after
    // the tag are missing.
    for (std::size_t length = 0; length < end + std::strlen("</calllog>"); ++length) {
        const std::string cut = whole.substr(0, length);
        if (length == declaration_end) {
            write_file(kListFile, cut);
            EXPECT_EQ(call_log_load(), CALL_LOG_OK);
            EXPECT_EQ(segment().header.entry_count, 3u);
            continue;
        }
        expect_refused(cut, "cut at " + std::to_string(length));
        if (testing::Test::HasFailure()) break;  // one cut is enough to show
    }
    // The uncut text must load again, which shows that the refusals came from the cuts and not
    // from the document itself.
    write_file(kListFile, whole);
    EXPECT_EQ(call_log_load(), CALL_LOG_OK);
    EXPECT_EQ(segment().header.entry_count, 3u);
}

TEST(BadListFiles, DeeplyNestedDocumentLoadsWithoutFault) {
    // A reader that recursed once for each level could run out of stack at 100000 levels; the
    // smaller depth tells a general nesting problem from one of size.
    for (const int depth : {1000, 100000}) {
        std::string text = "<?xml version=\"1.0\" ?><calllog nextid=\"9\">";
        for (int i = 0; i < depth; ++i) text += "<a>";
        // Call 4 sits inside the nesting and no expectation is tied to it. Call 5 stands directly
        // in the list after the nesting closes, and finding it shows that the reader went on to
        // the end.
        text += "<call id=\"4\"><date>10</date></call>";
        for (int i = 0; i < depth; ++i) text += "</a>";
        text += "<call id=\"5\"><date>20</date></call></calllog>";
        write_file(kListFile, text);
        EXPECT_EQ(call_log_load(), CALL_LOG_OK) << depth;
        EXPECT_TRUE(ring_sound()) << depth;
        call_log_entry found{};
        EXPECT_EQ(call_log_get_entry_by_id(5, &found), CALL_LOG_OK) << depth << ": the call after the nesting";
    }
}

TEST(BadListFiles, HugeValuesAreCutAndOutOfRangeNumbersRefused) {
    // 1 << 20 is 1048576 characters, far beyond the digits of any 64-bit number and the size of
    // the text fields checked below.
    const std::string digits(1 << 20, '9');
    const std::string letters(1 << 20, 'x');
    const std::string text = "<?xml version=\"1.0\" ?><calllog nextid=\"" + digits + "\" active=\"" + digits +
                             "\" lastsave=\"" + digits + "\" firstsave=\"-" + digits + "\">" + "<call id=\"" + digits +
                             "\"><date>" + digits + "</date><port>300</port>" +
                             "<chargeunits>70000</chargeunits><calltype>-1</calltype><name type=\"" + letters + "\">" +
                             letters + "</name><path>" + letters + "</path></call>" + "<call id=\"-7\"><date>-" +
                             digits + "</date><calltype>2</calltype></call></calllog>";
    ASSERT_EQ(call_log_clear(), CALL_LOG_OK);
    // Read after the clear, as the lower limit for the nextid the load leaves behind.
    const uint32_t nextid = segment().header.nextid;
    write_file(kListFile, text);
    ASSERT_EQ(call_log_load(), CALL_LOG_OK);
    EXPECT_TRUE(ring_sound());
    const call_log_header &h = segment().header;
    EXPECT_EQ(h.active & 1, 1) << "an active value out of range is refused: the list stays active";
    EXPECT_EQ(h.lastsave, 0) << "lastsave out of range is refused";
    EXPECT_EQ(h.firstsave, INT64_MIN) << "the oldest call's date, as no firstsave was accepted";
    ASSERT_EQ(h.entry_count, 2u);
    // The order comes from the dates, not the file: the call with id -7 is written second, but its
    // date saturates at INT64_MIN, which makes it the oldest.
    const call_log_entry &oldest = segment().entries[h.oldest_index];
    const call_log_entry &newest = segment().entries[h.newest_index];
    EXPECT_EQ(oldest.date, INT64_MIN) << "a date below the range saturates";
    EXPECT_EQ(newest.date, INT64_MAX) << "a date above the range saturates";
    // Port and charge units keep their low bits instead of saturating like the dates: 300 becomes
    // 44 in 8 bits, and 70000 becomes 70000 - 65536 = 4464 in 16 bits.
    EXPECT_EQ(newest.port, 300 & 0xFF);
    EXPECT_EQ(newest.chargeunits, 70000 & 0xFFFF);
    EXPECT_EQ(std::strlen(newest.name), sizeof newest.name - 1);
    EXPECT_EQ(std::strlen(newest.name_type), sizeof newest.name_type - 1);
    EXPECT_EQ(std::strlen(newest.path), sizeof newest.path - 1);
    EXPECT_NE(newest.id, 0u) << "an id out of range gets a new one";
    EXPECT_NE(oldest.id, 0u);
    // At least, not equal: both calls have ids out of range and get new ones, which may move
    // nextid up.
    EXPECT_GE(h.nextid, nextid) << "a nextid out of range is refused";
}

// ---- A damaged header, as the tool reports it --------------------------------------

TEST(DamagedHeader, CheckNamesTheDamageAndChangingOperationsRefuse) {
    three_calls_saved();
    call_log_header &h = segment().header;
    // The damage is written under the lock, so another holder of it cannot meet one bad value
    // without the other.
    ASSERT_EQ(call_log_lock(), 0);
    const uint32_t newest = h.newest_index;
    // 400 is the first index past the last slot, 399, and 401 is one call more than the ring has
    // slots, so each value breaks its own rule by the smallest step.
    h.newest_index = 400;
    h.entry_count = 401;
    call_log_unlock();
    const Snapshot before;

    // A valid record, so the refusal below can come from the header alone.
    call_log_entry e = make_call(0, 400);
    EXPECT_EQ(call_log_create_new_entry(&e), CALL_LOG_ERR_FAIL);
    EXPECT_EQ(call_log_remove_entry(1), CALL_LOG_ERR_FAIL);
    EXPECT_EQ(call_log_clear(), CALL_LOG_ERR_FAIL);
    EXPECT_EQ(call_log_clear_by_type(1), CALL_LOG_ERR_FAIL);
    EXPECT_EQ(call_log_load(), CALL_LOG_ERR_FAIL) << "a load would replace the list";
    const std::string file_before = read_file(kListFile);
    EXPECT_EQ(call_log_save(), CALL_LOG_ERR_FAIL) << "the file keeps the last whole list";
    EXPECT_EQ(call_log_set_active(1), CALL_LOG_ERR_FAIL);
    EXPECT_EQ(read_file(kListFile), file_before);
    ASSERT_EQ(call_log_lock(), 0);
    call_log_parse_xml(nullptr);
    call_log_unlock();
    int32_t counts[4] = {-1, -1, -1, -1};
    call_log_get_calls_today(15, &counts[0], &counts[1], &counts[2], &counts[3]);
    call_log_iterate_entries(ignore_entry, 15);
    EXPECT_TRUE(before.unchanged());

    // `calllog check` names both broken rules and fails.
    const std::string output = "/var/tmp/check.out";
#ifdef CALLLOG_TOOL
    const std::string tool = calllog::test::built(CALLLOG_TOOL);
#else
    const std::string tool = "calllog";  // a build without the tool: the one installed
#endif
    const std::string command = tool + " check >" + output + " 2>&1";
    // The tool runs as a process of its own and meets the damage through the shared segment. The
    // lock was released above, so the tool can take it.
    const int status = std::system(command.c_str());  // NOLINT(cert-env33-c): a fixed command line
    // std::system returns a wait status, which has to be unpacked. Asking for exactly 1 tells a
    // reported fault from the 127 a shell gives when the command is not found.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string report = read_file(output);
    EXPECT_NE(report.find("index_bounds"), std::string::npos) << report;
    EXPECT_NE(report.find("count_bounds"), std::string::npos) << report;

    ASSERT_EQ(call_log_lock(), 0);
    // The segment outlives this test, and call_log_clear() refuses a damaged header, so without
    // these two values put back the next test that starts with a clear would fail at once. The
    // check that follows shows nothing else was broken.
    h.newest_index = newest;
    h.entry_count = 3;
    call_log_unlock();
    EXPECT_TRUE(ring_sound());
}

}  // namespace
