// call_log_save, call_log_load and call_log_set_active through the built
// library, and the three document operations on documents of the caller:
// the file a save writes, the result codes of a load, what a load restores,
// and that nothing is printed. Each case runs in its own sandbox with a fresh
// segment and an empty /var/flash.
#include <fcntl.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <calllog.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "list_support.h"
#include "no_list_child.h"
#include "segment/existing_segment.h"
#include "segment/segment.h"

namespace {

using namespace calllog::test;

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";

// Loads text as the list file.
int load_from(const std::string &text) {
    write_file(kListFile, text);
    return call_log_load();
}

class SaveLoad : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_STREQ(std::getenv("CALLLOG_SANDBOXED"), "1") << "must run in the sandbox"; }
};

TEST_F(SaveLoad, FirstSaveOnAFreshSegment) {
    const int64_t before = std::time(nullptr);
    ASSERT_EQ(call_log_save(), CALL_LOG_OK);
    const int64_t after = std::time(nullptr);
    EXPECT_EQ(file_mode(kListFile), 0600u);
    EXPECT_FALSE(file_exists(kTemporaryFile));
    const std::string text = read_file(kListFile);
    EXPECT_EQ(text.rfind(kDecl + "<calllog", 0), 0u) << text;
    EXPECT_EQ(text.find('\0'), std::string::npos);
    expect_complete_file(0, "fresh");
    XmlTree doc = load_text(text);
    mxml_node_t *root = mxmlFindElement(doc.get(), doc.get(), "calllog", nullptr, nullptr, MXML_DESCEND);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(mxmlElementGetAttr(root, "nextid"), "1");
    EXPECT_STREQ(mxmlElementGetAttr(root, "active"), "1");
    const int64_t lastsave = std::atoll(mxmlElementGetAttr(root, "lastsave"));
    EXPECT_GE(lastsave, before);
    EXPECT_LE(lastsave, after);
    EXPECT_STREQ(mxmlElementGetAttr(root, "firstsave"), mxmlElementGetAttr(root, "lastsave"));
    EXPECT_EQ(call_log_get_lastsave(), lastsave);
    EXPECT_EQ(call_log_get_firstsave(), lastsave);
}

TEST_F(SaveLoad, SaveWithTheClockBehindLastsaveKeepsIt) {
    const int64_t future = static_cast<int64_t>(std::time(nullptr)) + 100000;
    ASSERT_EQ(load_from(kDecl + "<calllog lastsave=\"" + std::to_string(future) + "\" firstsave=\"5\"></calllog>"),
              CALL_LOG_OK);
    ASSERT_EQ(call_log_get_lastsave(), future);
    ASSERT_EQ(call_log_save(), CALL_LOG_OK);
    EXPECT_EQ(call_log_get_lastsave(), future);
    EXPECT_NE(read_file(kListFile).find("lastsave=\"" + std::to_string(future) + "\""), std::string::npos);
    EXPECT_EQ(call_log_get_firstsave(), 5);
}

TEST_F(SaveLoad, RoundTripRestoresEveryCallAndTheHeader) {
    fill_list(CALL_LOG_MAX_ENTRIES);
    call_log_entry extra = sample_call(1000, 1700000000 + 5);  // equal dates keep their order
    extra.calltype = 2;
    ASSERT_EQ(call_log_create_new_entry(&extra), CALL_LOG_OK);
    ASSERT_EQ(call_log_save(), CALL_LOG_OK);
    expect_complete_file(400, "full");
    const std::vector<call_log_entry> saved = stored_calls();
    const ListState before = list_state();

    ASSERT_EQ(call_log_clear(), CALL_LOG_OK);
    ASSERT_EQ(call_log_load(), CALL_LOG_OK);
    const std::vector<call_log_entry> loaded = stored_calls();
    ASSERT_EQ(loaded.size(), saved.size());
    for (std::size_t i = 0; i < saved.size(); ++i) {
        expect_same_call(loaded[i], saved[i], "call " + std::to_string(i));
    }
    const ListState after = list_state();
    EXPECT_EQ(after.nextid, before.nextid);
    EXPECT_EQ(after.lastsave, before.lastsave);
    EXPECT_EQ(after.firstsave, before.firstsave);
    EXPECT_EQ(after.active, 1);
}

TEST_F(SaveLoad, LoadResultCodesLeaveTheListAlone) {
    fill_list(3);
    struct Case {
        const char *label;
        const char *text;  // null: no file
        int expected;
    };
    const Case cases[] = {
        {"missing file", nullptr, CALL_LOG_ERR_FILE},
        {"empty file", "", CALL_LOG_ERR_FAIL},
        {"not XML", "hello, world", CALL_LOG_ERR_FAIL},
        {"cut off", "<?xml version=\"1.0\"?><calllog nextid=\"4\"><call id=\"1\"><port>4</port>", CALL_LOG_ERR_FAIL},
        {"integer element holding text", "<?xml version=\"1.0\"?><calllog><call><port>x</port></call></calllog>",
         CALL_LOG_ERR_FAIL},
        {"control character", "<?xml version=\"1.0\"?><calllog><call><name>\x01</name></call></calllog>",
         CALL_LOG_ERR_FAIL},
        {"ISO-8859-1 bytes", "<?xml version=\"1.0\"?><calllog><call><name>M\xFCller</name></call></calllog>",
         CALL_LOG_ERR_FAIL},
        {"mismatched tags", "<?xml version=\"1.0\"?><calllog></call>", CALL_LOG_ERR_FAIL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        unlink(kListFile);
        if (c.text != nullptr) write_file(kListFile, c.text);
        const ListState before = list_state();
        EXPECT_EQ(call_log_load(), c.expected) << c.label;
        EXPECT_TRUE(list_state() == before) << c.label;
    }
}

// A list file that is not a regular file is refused, with errno saying why,
// and a FIFO without a writer does not block the load.
TEST_F(SaveLoad, LoadRefusesWhatIsNotARegularFile) {
    fill_list(3);
    struct Case {
        const char *label;
        int (*make)();
        int error;
    };
    const Case cases[] = {
        {"directory", [] { return mkdir(kListFile, 0700); }, EISDIR},
        {"FIFO", [] { return mkfifo(kListFile, 0600); }, EINVAL},
    };
    alarm(20);  // a load that blocks ends the test instead of hanging it
    for (const Case &c : cases) {
        rmdir(kListFile);
        unlink(kListFile);
        ASSERT_EQ(c.make(), 0) << c.label;
        const ListState before = list_state();
        errno = 0;
        EXPECT_EQ(call_log_load(), CALL_LOG_ERR_FILE) << c.label;
        EXPECT_EQ(errno, c.error) << c.label;
        EXPECT_TRUE(list_state() == before) << c.label;
    }
    alarm(0);
    // A save cannot rename over a directory: the file error with the
    // rename's errno, and no temporary.
    rmdir(kListFile);
    unlink(kListFile);
    ASSERT_EQ(mkdir(kListFile, 0700), 0);
    errno = 0;
    EXPECT_EQ(call_log_save(), CALL_LOG_ERR_FILE);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(file_exists(kTemporaryFile));
}

// A header this library never writes: the reader takes nothing of the
// document, not even the header values, as the clear it starts with fails.
TEST_F(SaveLoad, ParseXmlOverADamagedHeaderChangesNothing) {
    fill_list(3);
    ASSERT_EQ(call_log_save(), CALL_LOG_OK);
    call_log_shm *shm = calllog::attach_existing_segment(calllog::SegmentAccess::read_write);
    ASSERT_NE(shm, nullptr);
    const uint32_t oldest = shm->header.oldest_index;
    shm->header.oldest_index = 500;
    const auto before = std::make_unique<call_log_shm>(*shm);
    XmlTree doc = load_text(kDecl +
                            "<calllog nextid=\"99\" active=\"0\" lastsave=\"5\" firstsave=\"6\">"
                            "<call id=\"1\"><date>7</date></call></calllog>");
    ASSERT_NE(doc, nullptr);
    call_log_lock();
    call_log_parse_xml(doc.get());
    call_log_unlock();
    EXPECT_EQ(std::memcmp(before.get(), shm, sizeof *shm), 0);
    EXPECT_EQ(call_log_load(), CALL_LOG_ERR_FAIL);
    EXPECT_EQ(std::memcmp(before.get(), shm, sizeof *shm), 0);
    shm->header.oldest_index = oldest;
    shmdt(shm);
}

TEST_F(SaveLoad, DocumentWithoutCalllogCountsOnlyTheLoad) {
    fill_list(3);
    const ListState before = list_state();
    EXPECT_EQ(load_from(kDecl + "<other nextid=\"99\"><call id=\"5\"><date>7</date></call></other>"), CALL_LOG_OK);
    ListState expected = before;
    expected.change_count += 1;
    EXPECT_TRUE(list_state() == expected);
}

TEST_F(SaveLoad, ParseXmlWithoutCalllogChangesNothingAtAll) {
    fill_list(3);
    const ListState before = list_state();
    XmlTree doc = load_text(kDecl + "<other/>");
    ASSERT_NE(doc, nullptr);
    call_log_parse_xml(doc.get());
    call_log_parse_xml(nullptr);
    call_log_save_meta(doc.get());
    call_log_save_meta(nullptr);
    call_log_build_list(doc.get());
    call_log_build_list(nullptr);
    EXPECT_TRUE(list_state() == before);
}

TEST_F(SaveLoad, SetActiveSwitchesTheFlagAndSaves) {
    fill_list(4);
    struct Case {
        int argument;
        const char *attr;
        int active;
    };
    for (const Case &c : {Case{0, "active=\"0\"", 0}, Case{3, "active=\"1\"", 1}, Case{2, "active=\"0\"", 0},
                          Case{1, "active=\"1\"", 1}, Case{-2, "active=\"0\"", 0}}) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(call_log_set_active(c.argument), CALL_LOG_OK) << c.argument;
        EXPECT_EQ(call_log_get_active(), c.active) << c.argument;
        EXPECT_NE(read_file(kListFile).find(c.attr), std::string::npos) << c.argument;
    }
    // An inactive file restores the header values but no calls.
    ASSERT_EQ(call_log_set_active(0), CALL_LOG_OK);
    const ListState saved = list_state();
    ASSERT_EQ(call_log_load(), CALL_LOG_OK);
    const ListState loaded = list_state();
    EXPECT_TRUE(stored_calls().empty());
    EXPECT_EQ(loaded.active, 0);
    EXPECT_EQ(loaded.nextid, saved.nextid);
    EXPECT_EQ(loaded.lastsave, saved.lastsave);
    EXPECT_EQ(loaded.firstsave, saved.firstsave);
}

TEST_F(SaveLoad, InactiveFileWithoutFirstsaveLeavesItZero) {
    EXPECT_EQ(load_from(kDecl + "<calllog nextid=\"9\" active=\"0\"><call id=\"1\"><date>100</date></call></calllog>"),
              CALL_LOG_OK);
    EXPECT_TRUE(stored_calls().empty());
    EXPECT_EQ(call_log_get_firstsave(), 0);
    EXPECT_EQ(call_log_get_next_id(), 9u);
}

TEST_F(SaveLoad, FirstsaveComesFromTheOldestCallWhenTheFileHasNone) {
    const std::string calls =
        "<call id=\"2\"><date>500</date></call><call id=\"1\"><date>300</date></call>"
        "<call id=\"3\"><date>900</date></call>";
    struct Case {
        const char *label, *attrs;
        int64_t expected;
    };
    const Case cases[] = {
        {"absent", "", 300},
        {"zero", " firstsave=\"0\"", 300},
        {"negative", " firstsave=\"-4\"", 300},
        {"refused", " firstsave=\"9223372036854775807\"", 300},
        {"given", " firstsave=\"42\"", 42},
        {"beyond 32 bits kept", " firstsave=\"4102444800\"", 4102444800},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(load_from(kDecl + "<calllog" + c.attrs + ">" + calls + "</calllog>"), CALL_LOG_OK) << c.label;
        EXPECT_EQ(call_log_get_firstsave(), c.expected) << c.label;
        EXPECT_EQ(stored_calls().size(), 3u) << c.label;
    }
    EXPECT_EQ(load_from(kDecl + "<calllog/>"), CALL_LOG_OK);
    EXPECT_EQ(call_log_get_firstsave(), 0);
}

TEST_F(SaveLoad, CallsTheInsertRefusesAreDroppedAndTheRestLoads) {
    ASSERT_EQ(load_from(kDecl + "<calllog nextid=\"50\">"
                                "<call id=\"1\"><date>100</date><name>a</name></call>"
                                "<call id=\"2\"><date>no date</date><name>b</name></call>"
                                "<call id=\"3\"><name>c</name></call>"
                                "<call id=\"4\"><date>0</date></call>"
                                "<call id=\"5\"><date>200</date><calltype>7</calltype></call>"
                                "<call id=\"6\"><date>4102444800</date><name>after 2100</name></call>"
                                "</calllog>"),
              CALL_LOG_OK);
    const auto calls = stored_calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].id, 1u);
    EXPECT_EQ(calls[1].id, 5u);
    EXPECT_EQ(calls[1].calltype, 7u);
    EXPECT_EQ(calls[2].id, 6u);
    EXPECT_EQ(calls[2].date, 4102444800);
    EXPECT_EQ(call_log_get_next_id(), 50u);
    // calltype 7 is loaded but left out of the next save.
    ASSERT_EQ(call_log_save(), CALL_LOG_OK);
    expect_complete_file(2, "after calltype 7");
}

std::string times(const std::string &text, int count) {
    std::string out;
    for (int k = 0; k < count; ++k) out += text;
    return out;
}

// A text of the file longer than its field is cut at the field's size - 1
// bytes, or at the start of the UTF-8 character that cut would split: the
// call keeps the characters before it, and neither the insert nor the next
// save takes the text as ISO-8859-1: saved and loaded again, it stays as it
// is. (The reader refuses a file that is not UTF-8, so every text it hands on
// is.)
TEST_F(SaveLoad, TextsTheFieldsCutKeepWholeCharacters) {
    const std::string o = "\xC3\xB6";
    const std::string euro = "\xE2\x82\xAC";
    const std::string phone = "\xF0\x9F\x93\x9E";
    struct Case {
        const char *label;
        std::string call;  // the elements of one call but its date
        std::string (*field)(const call_log_entry &);
        std::string stored;
    };
    const auto city = [](const call_log_entry &e) { return std::string(e.city); };
    const auto name = [](const call_log_entry &e) { return std::string(e.name); };
    const auto number = [](const call_log_entry &e) { return std::string(e.number); };
    const auto msn_name = [](const call_log_entry &e) { return std::string(e.msn_name); };
    const Case cases[] = {
        {"city of 40 \"ö\"", "<city>" + times(o, 40) + "</city>", city, times(o, 31)},
        {"city of three-byte characters, cut after the second byte", "<city>a" + times(euro, 30) + "</city>", city,
         "a" + times(euro, 20)},
        {"name of 60 \"ö\"", "<name>" + times(o, 60) + "</name>", name, times(o, 47)},
        {"name of 120 bytes with a two-byte character at the cut",
         "<name>" + std::string(94, 'x') + "\xC3\xBC" + std::string(24, 'y') + "</name>", name, std::string(94, 'x')},
        {"name of four-byte characters, cut after the third byte", "<name>" + times(phone, 30) + "</name>", name,
         times(phone, 23)},
        {"number of four-byte characters, cut after the first byte", "<number>+49" + times(phone, 10) + "</number>",
         number, "+49" + times(phone, 7)},
        {"MSN name of three-byte characters, cut after the second byte",
         "<MSN name=\"" + times(euro, 10) + "\">1</MSN>", msn_name, times(euro, 6)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(load_from(kDecl + "<calllog><call id=\"1\"><date>10</date>" + c.call + "</call></calllog>"),
                  CALL_LOG_OK);
        ASSERT_EQ(stored_calls().size(), 1u);
        EXPECT_EQ(c.field(stored_calls()[0]), c.stored);
        ASSERT_EQ(call_log_save(), CALL_LOG_OK);
        ASSERT_EQ(call_log_load(), CALL_LOG_OK);
        ASSERT_EQ(stored_calls().size(), 1u);
        EXPECT_EQ(c.field(stored_calls()[0]), c.stored) << "after a save and a load";
    }
}

// A file as the library wrote it before dates took 64 bits reads as it did.
TEST_F(SaveLoad, FileOfTheEarlierFormatReadsAsBefore) {
    ASSERT_EQ(
        load_from(kDecl + "<calllog nextid=\"12\" active=\"1\" lastsave=\"1700000100\" firstsave=\"1600000000\">"
                          "<call id=\"10\"><port>4</port><port_name></port_name><number>0301</number>"
                          "<chargeunits>0</chargeunits><duration>61</duration><MSN type=\"ISDN\">5551</MSN>"
                          "<calltype>1</calltype><date>-2147483648</date><name>x</name><path></path></call>"
                          "<call id=\"11\"><port>4</port><port_name>Fon</port_name><number>0302</number>"
                          "<chargeunits>1</chargeunits><duration>5</duration><MSN type=\"SIP\" name=\"m\">5552</MSN>"
                          "<calltype>2</calltype><date>1700000000</date><name type=\"t\">y</name><path>/p</path>"
                          "<city>Berlin</city></call></calllog>"),
        CALL_LOG_OK);
    const auto calls = stored_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].date, -2147483648LL);
    EXPECT_EQ(calls[0].msn_type, 1u);
    EXPECT_EQ(calls[1].date, 1700000000);
    EXPECT_STREQ(calls[1].city, "Berlin");
    EXPECT_EQ(call_log_get_firstsave(), 1600000000);
    EXPECT_EQ(call_log_get_lastsave(), 1700000100);
}

// Mini-XML's error messages for a bad file do not reach standard error.
TEST_F(SaveLoad, NothingIsPrinted) {
    const char *capture = "/var/tmp/stderr.txt";
    const int saved = dup(2);
    const int fd = open(capture, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // cppcheck-suppress resourceLeak ; the assertion returns only when there is no descriptor
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    close(fd);
    for (const char *bad : {"hello", "<?xml version=\"1.0\"?><calllog><a>\x01</a></calllog>",
                            "<?xml version=\"1.0\"?><calllog><port>x</port></calllog>", "<a></b>"}) {
        write_file(kListFile, bad);
        call_log_load();
    }
    call_log_save();
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(read_file(capture), "");
}

// A process without a segment: every operation answers CALL_LOG_ERR_FAIL and
// no file is made. The child runs this program again in an IPC namespace of
// its own, in which a segment of the key exists but is too small to attach.
TEST(NoSegment, EveryOperationFailsAndTouchesNoFile) {
    if (std::getenv("CALLLOG_NO_SEGMENT_CHILD") != nullptr) {
        EXPECT_EQ(call_log_save(), CALL_LOG_ERR_FAIL);
        EXPECT_EQ(call_log_load(), CALL_LOG_ERR_FAIL);
        EXPECT_EQ(call_log_set_active(0), CALL_LOG_ERR_FAIL);
        XmlTree doc = load_text(kDecl + "<calllog nextid=\"5\"><call id=\"1\"><date>1</date></call></calllog>");
        call_log_save_meta(doc.get());
        call_log_build_list(doc.get());
        call_log_parse_xml(doc.get());
        EXPECT_FALSE(file_exists(kListFile));
        EXPECT_FALSE(file_exists(kTemporaryFile));
        EXPECT_EQ(mxmlElementGetAttr(mxmlFindElement(doc.get(), doc.get(), "calllog", nullptr, nullptr, MXML_DESCEND),
                                     "active"),
                  nullptr);
        return;
    }
    ASSERT_STREQ(std::getenv("CALLLOG_SANDBOXED"), "1") << "must run in the sandbox";
    const pid_t child = calllog::test::start_case_without_list("NoSegment.EveryOperationFailsAndTouchesNoFile",
                                                               "CALLLOG_NO_SEGMENT_CHILD");
    ASSERT_GE(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
