// The calls beyond the base interface as a client uses them: a load of any
// path with its report, the check of a list file, a placement of calls, a
// copy saved to a path or a descriptor, the header, the check and the
// rebuild of the ring, and the text rule. Each case runs in a sandbox of its
// own: a fresh segment and an empty /var.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <calllog.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "call_records.h"
#include "file_text.h"
#include "ipc_view.h"

namespace {

using calllog::test::make_call;
using calllog::test::read_file;
using calllog::test::segment;
using calllog::test::write_file;

// Scratch file for loads and copies. The tests write it before they read it, and it is kept apart
// from /var/flash/fx_cg, the file that call_log_load reads.
constexpr const char *kFile = "/var/tmp/list.xml";

// The attributes are pasted straight behind the element name, so a non-empty string must start
// with a space, as " nextid=\"9\"" does. Nothing is escaped; callers pass text that is already
// XML.
std::string document(const std::string &attributes, const std::string &calls) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?><calllog" + attributes + ">" + calls + "</calllog>";
}

// The number is a 0 followed by the id, so call_element(4, 10) holds date 10 and number 04. A date
// of 0 makes the call that a load drops for having no date.
std::string call_element(uint32_t id, int64_t date) {
    return "<call id=\"" + std::to_string(id) + "\"><calltype>1</calltype><date>" + std::to_string(date) +
           "</date><number>0" + std::to_string(id) + "</number></call>";
}

// Passes id 0, so the library picks the ids, and raises the date by one per call, so each new call
// is the newest: three calls get the dates 1000, 1001 and 1002. A failed assertion here leaves
// only this helper; the test that called it goes on.
void add_calls(int count, int64_t first_date = 1000) {
    for (int k = 0; k < count; ++k) {
        call_log_entry e = make_call(0, first_date + k);
        ASSERT_EQ(call_log_create_new_entry(&e), CALL_LOG_OK);
    }
}

// Walks the ring from the newest slot down to the oldest through the public calls. Each step is a
// call of its own, so the result is one consistent list only while nothing else changes the ring.
std::vector<uint32_t> ids_newest_first() {
    std::vector<uint32_t> ids;
    // Counting the steps in k bounds the walk to one round, so it ends even if the indices in the
    // header never meet.
    for (uint32_t slot = call_log_get_newest_index(), k = 0; k < CALL_LOG_MAX_ENTRIES; ++k) {
        call_log_entry e;
        if (call_log_get_entry_by_pos(slot, &e) != CALL_LOG_OK || e.id == 0) break;
        ids.push_back(e.id);
        // Tested after the id is stored, so the oldest call is part of the result and a list of
        // one call, where both indices are equal, gives one id.
        if (slot == call_log_get_oldest_index()) break;
        // Below slot 0 the walk goes on at the last slot. The test for 0 must come first, because
        // the index is unsigned and would wrap to a huge value.
        slot = slot == 0 ? CALL_LOG_MAX_ENTRIES - 1 : slot - 1;
    }
    return ids;
}

// A load report that keeps every dropped call it is told of.
struct Loaded {
    call_log_load_report report{};
    std::vector<call_log_dropped_call> dropped;
    // The text for the call at the same index in dropped, held as a string of its own.
    std::vector<std::string> why;
    // The report carries the address of this object to the callback, so a Loaded must stay where
    // it was built: in a copy, report.context would still point at the first object. The lambda
    // captures nothing, which lets it convert to a plain function pointer, and finds its object
    // through context alone.
    Loaded() {
        report.context = this;
        report.on_dropped = [](void *context, const call_log_dropped_call *call) {
            auto *self = static_cast<Loaded *>(context);
            self->dropped.push_back(*call);
            self->why.emplace_back(call->why);
        };
    }
};

// Each file goes through three calls: call_log_load gives the expected rise of the change count,
// call_log_load_file must match that rise and the table, and call_log_check_file must report the
// same drops without touching the list.
TEST(ToolsApiLoad, ReportsEveryDroppedCallAndCountsAsTheLoadDoes) {
    std::string full;
    for (uint32_t k = 1; k <= 401; ++k) full += call_element(k, 5000 + k);  // oldest first: the first is pushed out
    std::string crowded;
    // The dates fall from 8999 to 8599, so after 400 calls the list is full and call 401 is older
    // than all it holds. In the file above they rise from 5001 to 5401, so call 401 is newer and
    // pushes out the first.
    for (uint32_t k = 1; k <= 401; ++k) crowded += call_element(k, 9000 - k);  // newest first: the last is left out
    struct Case {
        const char *name;
        std::string file;
        uint32_t given, kept;
        std::vector<uint32_t> dropped_positions;
        int reason;
    };
    // Positions count the calls of the file from 1, with dropped ones included: in the first case
    // the call dated 0 is number 2. One reason serves all drops of a case, and is 0 where nothing
    // is dropped.
    const Case cases[] = {
        {"a call without date",
         document(" nextid=\"9\"", call_element(1, 100) + call_element(2, 0) + call_element(3, 300)),
         3,
         2,
         {2},
         CALL_LOG_DROP_NO_DATE},
        {"an inactive list", document(" active=\"0\"", call_element(1, 100)), 1, 0, {1}, CALL_LOG_DROP_INACTIVE},
        {"401 calls, oldest first", document("", full), 401, 400, {1}, CALL_LOG_DROP_PUSHED_OUT},
        {"401 calls, newest first", document("", crowded), 401, 400, {401}, CALL_LOG_DROP_OLDER_THAN_FULL},
        {"nothing dropped", document("", call_element(4, 10)), 1, 1, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(kFile, c.file);
        // The count rises as call_log_load raises it for the same file.
        write_file("/var/flash/fx_cg", c.file);
        // The segment lives on from case to case, so the count is compared by its rise and never
        // by its value.
        const uint32_t before_load = call_log_get_change_count();
        ASSERT_EQ(call_log_load(), CALL_LOG_OK);
        const uint32_t raise = call_log_get_change_count() - before_load;

        Loaded loaded;
        const uint32_t before = call_log_get_change_count();
        ASSERT_EQ(call_log_load_file(kFile, &loaded.report), CALL_LOG_OK);
        EXPECT_EQ(call_log_get_change_count() - before, raise);
        EXPECT_EQ(loaded.report.calls_given, c.given);
        EXPECT_EQ(loaded.report.calls_kept, c.kept);
        EXPECT_EQ(ids_newest_first().size(), c.kept);
        EXPECT_EQ(loaded.report.calls_dropped, c.dropped_positions.size());
        // Must be an ASSERT: the loop below indexes dropped_positions by the size of
        // loaded.dropped, and would read past its end if the sizes differed.
        ASSERT_EQ(loaded.dropped.size(), c.dropped_positions.size());
        for (std::size_t k = 0; k < loaded.dropped.size(); ++k) {
            EXPECT_EQ(loaded.dropped[k].position, c.dropped_positions[k]);
            EXPECT_EQ(loaded.dropped[k].reason, c.reason);
            EXPECT_FALSE(loaded.why[k].empty());
        }
        EXPECT_EQ(loaded.report.is_document, 1);
        EXPECT_EQ(loaded.report.is_list, 1);

        // The check of the file says the same, and changes nothing.
        Loaded checked;
        const uint32_t unchanged = call_log_get_change_count();
        ASSERT_EQ(call_log_check_file(kFile, &checked.report), CALL_LOG_OK);
        EXPECT_EQ(call_log_get_change_count(), unchanged);
        EXPECT_EQ(checked.report.calls_kept, c.kept);
        ASSERT_EQ(checked.dropped.size(), loaded.dropped.size());
        for (std::size_t k = 0; k < checked.dropped.size(); ++k) {
            EXPECT_EQ(checked.dropped[k].position, loaded.dropped[k].position);
        }
    }
}

// Runs each bad input through the load and the check alike, then compares the ids and the change
// count with those taken before. The three calls added first give a wrongly emptied list something
// to show.
TEST(ToolsApiLoad, AFileItCannotTakeChangesNothingAndSaysWhy) {
    add_calls(3);
    ASSERT_EQ(mkdir("/var/tmp/dir", 0700), 0);
    struct Case {
        const char *name;
        const char *path;
        std::string text;  // written to path unless empty
        // An error of 0 means that errno is not looked at; only the cases where the file cannot be
        // read name a value.
        int result, error, is_document, is_list;
    };
    const Case cases[] = {
        {"no file", "/var/tmp/none.xml", "", CALL_LOG_ERR_FILE, ENOENT, 0, 0},
        {"a directory", "/var/tmp/dir", "", CALL_LOG_ERR_FILE, EISDIR, 0, 0},
        {"no XML", kFile, "hello", CALL_LOG_ERR_FAIL, 0, 0, 0},
        {"cut short", kFile, "<?xml version=\"1.0\"?><calllog nextid=\"3\"><call id=\"1\"", CALL_LOG_ERR_FAIL, 0, 0, 0},
        {"a document without a list", kFile, "<?xml version=\"1.0\"?><other/>", CALL_LOG_ERR_FAIL, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first two cases leave the text empty because the path must stay absent, or is a
        // directory that cannot be written as a file.
        if (!c.text.empty()) write_file(c.path, c.text);
        const std::vector<uint32_t> ids = ids_newest_first();
        const uint32_t count = call_log_get_change_count();
        for (const bool check : {false, true}) {
            Loaded loaded;
            // Cleared before each call, so a value left by the load cannot pass for one set by the
            // check.
            errno = 0;
            const int rc =
                check ? call_log_check_file(c.path, &loaded.report) : call_log_load_file(c.path, &loaded.report);
            EXPECT_EQ(rc, c.result) << (check ? "check" : "load");
            if (c.error != 0) {
                EXPECT_EQ(errno, c.error);
            }
            EXPECT_EQ(loaded.report.is_document, c.is_document);
            EXPECT_EQ(loaded.report.is_list, c.is_list);
            // A problem text is demanded only where the content is no XML document. The
            // well-formed file without a list is told apart by is_document 1 and is_list 0
            // instead.
            if (c.result == CALL_LOG_ERR_FAIL && c.is_document == 0) {
                EXPECT_STRNE(loaded.report.problem, "");
            }
        }
        EXPECT_EQ(ids_newest_first(), ids);
        EXPECT_EQ(call_log_get_change_count(), count);
    }
    // NULL is the flash file, and a report may be left out.
    ASSERT_EQ(call_log_save(), CALL_LOG_OK);
    // With the list emptied first, the three calls counted below can only have come from the flash
    // file.
    ASSERT_EQ(call_log_clear(), CALL_LOG_OK);
    EXPECT_EQ(call_log_load_file(nullptr, nullptr), CALL_LOG_OK);
    EXPECT_EQ(ids_newest_first().size(), 3u);
}

TEST(ToolsApiPlace, PlacesCallsAsALoadOfThemWould) {
    add_calls(2);
    ASSERT_EQ(call_log_save(), CALL_LOG_OK);
    const int64_t lastsave = call_log_get_lastsave();
    // Given newest first, with the call without date at position 2 and the call without id at
    // position 3. Three of the four remain, so the ids read back in the order 7, 8, 5.
    std::vector<call_log_entry> calls = {make_call(7, 300), make_call(8, 0), make_call(0, 200), make_call(5, 100)};

    // No values: the list keeps its own.
    Loaded kept;
    // Taken before the placement to show below that the list's own counter was still under 7, so
    // that the id 8 follows from the placed id 7 and not from that counter.
    const uint32_t nextid = call_log_get_next_id();
    uint32_t before = call_log_get_change_count();
    ASSERT_EQ(call_log_place_calls(calls.data(), 4, nullptr, &kept.report), CALL_LOG_OK);
    EXPECT_EQ(call_log_get_change_count() - before, 2u);  // the load's rule: the placement, and the load itself
    EXPECT_EQ(kept.report.calls_given, 4u);
    EXPECT_EQ(kept.report.calls_kept, 3u);
    ASSERT_EQ(kept.dropped.size(), 1u);
    EXPECT_EQ(kept.dropped[0].position, 2u);
    EXPECT_EQ(kept.dropped[0].reason, CALL_LOG_DROP_NO_DATE);
    EXPECT_EQ(call_log_get_lastsave(), lastsave);
    const std::vector<uint32_t> ids = ids_newest_first();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], 7u);
    // The call without id comes after the kept id 7: it gets the next id
    // past it, and nextid moves on past both.
    EXPECT_LT(nextid, 7u);
    EXPECT_EQ(ids[1], 8u);
    EXPECT_EQ(call_log_get_next_id(), 9u);
    EXPECT_EQ(ids[2], 5u);

    // Values given: set as a file's attributes set them.
    call_log_list_values values{};
    // Only the fields named by a bit in given count. The firstsave left at 0 here is therefore not
    // taken as a value, and the list works out its own.
    values.given = CALL_LOG_VALUE_NEXTID | CALL_LOG_VALUE_LASTSAVE;
    values.nextid = 50;
    values.lastsave = 5000000000LL;
    before = call_log_get_change_count();
    // With a count of 1 only the first element is placed, id 7 dated 300, which is why firstsave
    // becomes 300 below.
    ASSERT_EQ(call_log_place_calls(calls.data(), 1, &values, nullptr), CALL_LOG_OK);
    EXPECT_EQ(call_log_get_change_count() - before, 2u);
    EXPECT_EQ(call_log_get_next_id(), 50u);
    EXPECT_EQ(call_log_get_lastsave(), 5000000000LL);
    EXPECT_EQ(call_log_get_firstsave(), 300);  // none given: the oldest call's date
    EXPECT_EQ(call_log_get_active(), 1);

    // Refused before anything changes.
    before = call_log_get_change_count();
    // The largest signed 32-bit value is already refused as a nextid.
    values.nextid = 2147483647u;
    EXPECT_EQ(call_log_place_calls(calls.data(), 1, &values, nullptr), CALL_LOG_ERR_INVALID);
    values.nextid = 3;
    // Replaces the earlier bits, so nextid no longer counts and the negative firstsave alone must
    // cause the refusal.
    values.given = CALL_LOG_VALUE_FIRSTSAVE;
    values.firstsave = -1;
    EXPECT_EQ(call_log_place_calls(calls.data(), 1, &values, nullptr), CALL_LOG_ERR_INVALID);
    EXPECT_EQ(call_log_place_calls(nullptr, 1, nullptr, nullptr), CALL_LOG_ERR_INVALID);
    EXPECT_EQ(call_log_get_change_count(), before);
    // No calls: an empty list.
    EXPECT_EQ(call_log_place_calls(nullptr, 0, nullptr, nullptr), CALL_LOG_OK);
    EXPECT_TRUE(ids_newest_first().empty());
}

TEST(ToolsApiSave, ACopyGoesToAFileOrADescriptorAndTheListsTimesStay) {
    add_calls(3);
    call_log_entry other = make_call(0, 5000, 5);  // a call type the file does not keep
    ASSERT_EQ(call_log_create_new_entry(&other), CALL_LOG_OK);
    // Old content at the path shows that a save replaces an existing regular file.
    write_file(kFile, "old");
    call_log_save_report report{};
    ASSERT_EQ(call_log_save_file(kFile, &report), CALL_LOG_OK);
    EXPECT_EQ(report.calls_saved, 3u);
    EXPECT_EQ(report.calls_left_out, 1u);
    EXPECT_EQ(call_log_get_lastsave(), 0);  // a copy is no save of the list
    EXPECT_EQ(call_log_get_firstsave(), 0);
    struct stat status {};
    ASSERT_EQ(stat(kFile, &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const int fd = open("/var/tmp/by-fd.xml", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A failed open becomes an error result, and the descriptor is closed before the assertion, so
    // a failure does not leave it open.
    const int written = fd < 0 ? CALL_LOG_ERR_FILE : call_log_save_fd(fd, nullptr);
    if (fd >= 0) close(fd);
    ASSERT_EQ(written, CALL_LOG_OK);
    // Both copies come from the same unchanged list, so they must agree byte for byte whichever
    // way they were written.
    EXPECT_EQ(read_file("/var/tmp/by-fd.xml"), read_file(kFile));

    Loaded loaded;
    ASSERT_EQ(call_log_load_file(kFile, &loaded.report), CALL_LOG_OK);
    EXPECT_EQ(loaded.report.calls_kept, 3u);
    // A negative descriptor is refused as an argument, while 1000, which is not open here, gets as
    // far as a file error with errno EBADF.
    EXPECT_EQ(call_log_save_fd(-1, nullptr), CALL_LOG_ERR_INVALID);
    errno = 0;
    EXPECT_EQ(call_log_save_fd(1000, nullptr), CALL_LOG_ERR_FILE);
    EXPECT_EQ(errno, EBADF);
}

// Every path here exists as something other than a regular file. The save must fail with the errno
// for that kind and leave the object itself, and whatever a link names, as it was.
TEST(ToolsApiSave, APathThatIsNoRegularFileIsRefusedAndLeftAlone) {
    add_calls(2);
    write_file("/var/tmp/target", "target");
    ASSERT_EQ(symlink("/var/tmp/target", "/var/tmp/link"), 0);
    ASSERT_EQ(symlink("/var/tmp/nowhere", "/var/tmp/dangling"), 0);
    ASSERT_EQ(mkfifo("/var/tmp/fifo", 0600), 0);
    ASSERT_EQ(mkdir("/var/tmp/dir", 0700), 0);
    struct Case {
        const char *path;
        int error;
        mode_t type;
    };
    const Case cases[] = {
        {"/var/tmp/link", ELOOP, S_IFLNK},
        {"/var/tmp/dangling", ELOOP, S_IFLNK},
        {"/var/tmp/fifo", EINVAL, S_IFIFO},
        {"/var/tmp/dir", EISDIR, S_IFDIR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        errno = 0;
        EXPECT_EQ(call_log_save_file(c.path, nullptr), CALL_LOG_ERR_FILE);
        EXPECT_EQ(errno, c.error);
        struct stat status {};
        // lstat looks at the link itself; stat would follow it and report the target's type, or
        // fail on the dangling one.
        ASSERT_EQ(lstat(c.path, &status), 0);
        EXPECT_EQ(status.st_mode & S_IFMT, c.type);
    }
    EXPECT_EQ(read_file("/var/tmp/target"), "target");
    // access follows the link, so a failure here shows that the save did not create the missing
    // target.
    EXPECT_EQ(access("/var/tmp/nowhere", F_OK), -1);
    EXPECT_EQ(call_log_save_file(nullptr, nullptr), CALL_LOG_ERR_INVALID);
    EXPECT_EQ(call_log_save_file("", nullptr), CALL_LOG_ERR_INVALID);
    // No temporary file is left beside them: the five and the lock's csem.
    EXPECT_EQ(std::system("test $(ls -A /var/tmp | wc -l) -eq 6"), 0);
}

TEST(ToolsApiState, TheHeaderComesWholeAndAsTheAccessorsSayIt) {
    add_calls(4);
    // Saving first gives lastsave and firstsave real times, so the comparisons below are not
    // merely between zeros.
    ASSERT_EQ(call_log_save(), CALL_LOG_OK);
    call_log_state state{};
    ASSERT_EQ(call_log_get_state(&state), CALL_LOG_OK);
    EXPECT_EQ(state.magic, uint32_t{CALL_LOG_SHM_KEY});
    EXPECT_EQ(state.nextid, call_log_get_next_id());
    EXPECT_EQ(state.change_count, call_log_get_change_count());
    EXPECT_EQ(state.entry_count, 4u);
    EXPECT_EQ(state.oldest_index, call_log_get_oldest_index());
    EXPECT_EQ(state.newest_index, call_log_get_newest_index());
    // Only the lowest bit is compared; the test makes no claim about the others.
    EXPECT_EQ(state.active & 1u, 1u);
    EXPECT_EQ(state.change_mark, 0u);
    EXPECT_EQ(state.lastsave, call_log_get_lastsave());
    EXPECT_EQ(state.firstsave, call_log_get_firstsave());
    EXPECT_EQ(call_log_get_state(nullptr), CALL_LOG_ERR_INVALID);
}

// Collects the problems of one check as Loaded collects drops, with rules and problems in step by
// index. It too hands out its own address and must not be copied or moved.
struct Checked {
    call_log_check_report report{};
    std::vector<std::string> rules;
    std::vector<call_log_problem> problems;
    Checked() {
        report.context = this;
        report.on_problem = [](void *context, const call_log_problem *problem) {
            auto *self = static_cast<Checked *>(context);
            self->rules.emplace_back(problem->rule);
            self->problems.push_back(*problem);
        };
    }
};

// Goes through three states: a sound list, which the rebuild leaves alone; one damaged by hand,
// which the check only reports; and one whose header is damaged as well, which the rebuild puts in
// order.
TEST(ToolsApiCheck, NamesEveryBrokenRuleAndWarningAndTheRebuildMendsThem) {
    add_calls(4);
    Checked sound;
    ASSERT_EQ(call_log_check(&sound.report), CALL_LOG_OK);
    EXPECT_EQ(sound.report.broken, 0u);
    EXPECT_EQ(sound.report.warnings, 0u);
    EXPECT_EQ(sound.report.state.entry_count, 4u);
    call_log_rebuild_report rebuilt{};
    uint32_t count = call_log_get_change_count();
    ASSERT_EQ(call_log_rebuild(&rebuilt), CALL_LOG_OK);
    EXPECT_EQ(rebuilt.rebuilt, 0);
    EXPECT_EQ(call_log_get_change_count(), count);  // a sound list is left alone

    // Another program writes the segment by hand: the oldest call gets the
    // newest date and the id of the call after it.
    call_log_shm &shm = segment();
    const uint32_t oldest = shm.header.oldest_index;
    shm.entries[oldest].date = 99999;
    // The index is not wrapped at the end of the ring. That holds because the four calls of a
    // fresh segment lie in neighbouring slots.
    shm.entries[oldest].id = shm.entries[oldest + 1].id;
    Checked damaged;
    ASSERT_EQ(call_log_check(&damaged.report), CALL_LOG_OK);
    EXPECT_EQ(damaged.report.broken, 1u);
    EXPECT_EQ(damaged.report.warnings, 1u);
    ASSERT_EQ(damaged.problems.size(), 2u);
    EXPECT_EQ(damaged.rules[0], "date_order");
    EXPECT_EQ(damaged.problems[0].is_warning, 0);
    // The dates now run 99999, 1001, 1002, 1003, so order breaks once, and the slot named is the
    // second of that pair. The shared id below is likewise reported at the later slot, with the
    // oldest as other_slot.
    EXPECT_EQ(damaged.problems[0].slot, oldest + 1);
    EXPECT_EQ(damaged.rules[1], "shared_id");
    EXPECT_EQ(damaged.problems[1].is_warning, 1);
    EXPECT_EQ(damaged.problems[1].id, shm.entries[oldest].id);
    EXPECT_EQ(damaged.problems[1].other_slot, oldest);

    // A header no library writes, too: the rebuild makes a sound list of
    // every call, in date order.
    shm.header.oldest_index = 450;
    count = call_log_get_change_count();
    ASSERT_EQ(call_log_rebuild(&rebuilt), CALL_LOG_OK);
    EXPECT_EQ(rebuilt.rebuilt, 1);
    // All four calls survive although two share an id: they differ in date and are not counted as
    // doubles.
    EXPECT_EQ(rebuilt.kept, 4u);
    EXPECT_EQ(rebuilt.dropped + rebuilt.doubles, 0u);
    EXPECT_EQ(call_log_get_change_count(), count + 1);
    Checked after;
    ASSERT_EQ(call_log_check(&after.report), CALL_LOG_OK);
    // Only broken rules must be gone; warnings are not tested here.
    EXPECT_EQ(after.report.broken, 0u) << (after.rules.empty() ? "" : after.rules[0]);
    call_log_entry newest;
    ASSERT_EQ(call_log_get_entry_by_pos(call_log_get_newest_index(), &newest), CALL_LOG_OK);
    // The call that lay in the oldest slot is now the newest, which shows that the rebuild sorted
    // by date and did not just repair the indices.
    EXPECT_EQ(newest.date, 99999);
    EXPECT_EQ(call_log_check(nullptr), CALL_LOG_OK);
}

TEST(ToolsApiText, TheRulesAreTheListsOwn) {
    struct Case {
        const char *text;
        // The expected answers, 1 or 0, under the rules NAME, STRICT and FILE in that order.
        int name, strict, file;
    };
    // In the five-byte form the lead F8 carries no bits and 88 adds 8; three more continuation
    // bytes shift that to 0x200000, the smallest value five bytes may hold, so it is not overlong.
    // In M\xFCller, FC could lead six bytes in the wide form, but the l after it is no
    // continuation byte. ED A0 80 decodes to 0xD800, which both forms refuse.
    const Case cases[] = {
        {"", 1, 1, 1},
        {"M\xC3\xBCller", 1, 1, 1},
        {"M\xFCller", 0, 0, 0},             // ISO-8859-1
        {"\xF8\x88\x80\x80\x80", 1, 0, 0},  // a five-byte form: a name keeps it
        {"tab\tand\x01", 1, 1, 0},          // a control the list file cannot hold
        {"\xEF\xBF\xBF", 1, 1, 0},          // U+FFFF
        {"\xED\xA0\x80", 0, 0, 0},          // a surrogate
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::size_t length = std::strlen(c.text);
        EXPECT_EQ(call_log_utf8_check(c.text, length, CALL_LOG_UTF8_NAME), c.name);
        EXPECT_EQ(call_log_utf8_check(c.text, length, CALL_LOG_UTF8_STRICT), c.strict);
        EXPECT_EQ(call_log_utf8_check(c.text, length, CALL_LOG_UTF8_FILE), c.file);
    }
    // Plain ASCII, so only the length can make it fail as a name.
    EXPECT_EQ(call_log_utf8_check(std::string(257, 'a').c_str(), 257, CALL_LOG_UTF8_NAME), 0);
    EXPECT_EQ(call_log_utf8_check(nullptr, 1, CALL_LOG_UTF8_STRICT), 0);
    // The text itself is valid, so the 0 comes from the rule number, which is not a known one.
    EXPECT_EQ(call_log_utf8_check("a", 1, 7), 0);
}

}  // namespace
