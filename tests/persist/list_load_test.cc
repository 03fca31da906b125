// The load as a core operation on segments in ordinary memory: what the
// build drops and why (checked against a model of the insert's rule for
// random files), the values it takes from the document and from the list it
// replaces, the put-in-place of ring::replace_all, and the files the reader
// refuses (a directory, a FIFO, a device) with the errno that says why.
// Sandboxed: the files lie in /var/flash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <calllog.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "list/ring_replace.h"
#include "lock/private_lock.h"
#include "own_lock.h"
#include "persist/list_load.h"
#include "persist/load.h"
#include "persist/type_callback.h"
#include "persist_support.h"
#include "ring_rules.h"
#include "segment_support.h"
#include "syscall_faults.h"

namespace {

using namespace calllog;
using namespace calllog::persist;
using namespace calllog::test;

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
constexpr const char *kFile = "/var/flash/list.xml";

std::string call_xml(uint32_t id, const std::string &date) {
    std::string xml = "<call";
    if (id != 0) xml += " id=\"" + std::to_string(id) + "\"";
    xml += ">";
    if (!date.empty()) xml += "<date>" + date + "</date>";
    return xml + "</call>";
}

// The build of a document text over a fresh list.
struct Build {
    BuiltList built;
    LoadReport report;
    bool is_list = false;
};

Build build_text(const std::string &text, const call_log_header &current = fresh_segment()->header) {
    Build b;
    XmlTree doc = load_text(text, call_log_xml_type_cb);
    EXPECT_NE(doc, nullptr) << text;
    b.is_list = build_list(doc.get(), current, b.built, &b.report);
    return b;
}

std::vector<uint32_t> ids_oldest_first(const call_log_shm &shm) {
    std::vector<uint32_t> ids;
    for (uint32_t k = 0; k < shm.header.entry_count; ++k) {
        ids.push_back(shm.entries[(shm.header.oldest_index + k) % CALL_LOG_MAX_ENTRIES].id);
    }
    return ids;
}

struct Drop {
    uint32_t position;
    DropReason reason;
    bool operator==(const Drop &o) const { return position == o.position && reason == o.reason; }
};

std::vector<Drop> drops(const LoadReport &report) {
    std::vector<Drop> out;
    for (const DroppedCall &d : report.dropped) out.push_back({d.position, d.reason});
    return out;
}

TEST(LoadReport, NamesEveryDroppedCallAndWhy) {
    struct Case {
        const char *label;
        std::string text;
        std::vector<uint32_t> stored;
        std::vector<Drop> dropped;
    };
    const std::vector<Case> cases = {
        {"no date, zero date, a date that is no number",
         kDecl + "<calllog>" + call_xml(1, "100") + call_xml(2, "0") + call_xml(3, "") + call_xml(4, "x") +
             call_xml(5, "50") + "</calllog>",
         {5, 1},
         {{2, DropReason::no_date}, {3, DropReason::no_date}, {4, DropReason::no_date}}},
        {"inactive list",
         kDecl + "<calllog active=\"2\">" + call_xml(1, "100") + call_xml(2, "0") + "</calllog>",
         {},
         {{1, DropReason::list_inactive}, {2, DropReason::no_date}}},
        {"no calllog", kDecl + "<other>" + call_xml(1, "100") + "</other>", {}, {}},
    };
    for (const Case &c : cases) {
        Build b = build_text(c.text);
        if (c.label == std::string("no calllog")) {
            EXPECT_FALSE(b.is_list) << c.label;
            continue;
        }
        ASSERT_TRUE(b.is_list) << c.label;
        EXPECT_EQ(ids_oldest_first(*b.built.list), c.stored) << c.label;
        EXPECT_EQ(drops(b.report), c.dropped) << c.label;
        EXPECT_TRUE(RingRulesHold(*b.built.list)) << c.label;
    }
}

// Files of more than 400 calls in random date order: the calls kept and the
// calls dropped (older than a full list, or pushed out by a later one, with
// their positions) are what the insert's rule gives: each call goes after
// every call not later than it; a full list refuses a call older than its
// oldest and otherwise gives up its oldest.
TEST(LoadReport, FullListsDropByTheInsertsRule) {
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    for (int round = 0; round < 20; ++round) {
        const std::string label = "seed " + std::to_string(seed) + " round " + std::to_string(round);
        const auto count = static_cast<uint32_t>(401 + rng() % 200);
        std::string text = kDecl + "<calllog>";
        struct Kept {
            int64_t date;
            uint32_t position;
        };
        std::vector<Kept> model;  // oldest first
        std::vector<Drop> expected_drops;
        for (uint32_t position = 1; position <= count; ++position) {
            const int64_t date = 1 + static_cast<int64_t>(rng() % (round % 2 == 0 ? 50 : 100000));
            text += call_xml(position, std::to_string(date));
            if (model.size() == CALL_LOG_MAX_ENTRIES) {
                if (date < model.front().date) {
                    expected_drops.push_back({position, DropReason::older_than_full});
                    continue;
                }
                expected_drops.push_back({model.front().position, DropReason::pushed_out});
                model.erase(model.begin());
            }
            const auto at =
                std::upper_bound(model.begin(), model.end(), date, [](int64_t d, const Kept &k) { return d < k.date; });
            model.insert(at, {date, position});
        }
        Build b = build_text(text + "</calllog>");
        ASSERT_TRUE(b.is_list) << label;
        std::vector<uint32_t> expected_ids;
        for (const Kept &k : model) expected_ids.push_back(k.position);
        EXPECT_EQ(ids_oldest_first(*b.built.list), expected_ids) << label;
        EXPECT_EQ(drops(b.report), expected_drops) << label;
        EXPECT_EQ(b.report.calls_read, count) << label;
        EXPECT_EQ(b.report.calls_read, b.built.list->header.entry_count + b.report.dropped.size()) << label;
        EXPECT_TRUE(RingRulesHold(*b.built.list)) << label;
        if (HasFailure()) return;
    }
}

// nextid and the active byte: the document's when it gives them, else the
// replaced list's as it is when the new list is put in place; ids the build
// handed out from a nextid that has moved on since are not put in place.
TEST(PutInPlace, TakesNextidAndActiveFromTheDocumentOrTheListItReplaces) {
    struct Case {
        const char *label;
        std::string root_attrs;
        bool calls_without_id;
        uint32_t nextid_meanwhile;  // the target's nextid when the list is put in place
        Placement result;
        uint32_t nextid_after;
        std::vector<uint32_t> ids_after;
    };
    const Case cases[] = {
        {"document's nextid", " nextid=\"50\"", false, 12, Placement::placed, 50, {3, 4}},
        {"no nextid: the list's own, as it is now", "", false, 12, Placement::placed, 12, {3, 4}},
        {"no nextid, new ids from an unchanged nextid", "", true, 7, Placement::placed, 9, {7, 8}},
        {"no nextid, new ids from a nextid that moved on", "", true, 12, Placement::build_again, 12, {}},
        {"document's nextid hands out the new ids", " nextid=\"30\"", true, 12, Placement::placed, 32, {30, 31}},
    };
    for (const Case &c : cases) {
        auto target = fresh_segment();
        target->header.nextid = 7;
        target->header.active = 0x81;
        const std::string calls =
            c.calls_without_id ? call_xml(0, "10") + call_xml(0, "20") : call_xml(3, "10") + call_xml(4, "20");
        Build b = build_text(kDecl + "<calllog" + c.root_attrs + ">" + calls + "</calllog>", target->header);
        target->header.nextid = c.nextid_meanwhile;
        target->header.active = 0x80;
        const auto before = *target;
        EXPECT_EQ(put_in_place(*target, b.built, own_lock_held()), c.result) << c.label;
        EXPECT_EQ(target->header.nextid, c.nextid_after) << c.label;
        if (c.result != Placement::placed) {
            EXPECT_EQ(std::memcmp(&before, target.get(), sizeof before), 0) << c.label << ": changed";
            continue;
        }
        EXPECT_EQ(ids_oldest_first(*target), c.ids_after) << c.label;
        EXPECT_EQ(target->header.active, 0x81) << c.label << ": the other bits are the list's";
    }
}

// The built calls, from any start slot, land in slots 0..n-1 oldest first;
// every other slot is freed; the header follows; the ring rules hold.
TEST(ReplaceAll, PutsTheBuiltCallsInSlotsFromZero) {
    for (uint32_t count : {0u, 1u, 5u, 400u}) {
        for (uint32_t start : {0u, 397u}) {
            const std::string label = std::to_string(count) + " calls from slot " + std::to_string(start);
            auto built = fresh_segment();
            built->header.nextid = 900;
            built->header.active = 0x80;
            built->header.lastsave = 5000000000;
            built->header.firstsave = 7;
            built->header.oldest_index = start;
            built->header.entry_count = count;
            built->header.newest_index = (start + (count == 0 ? 0 : count - 1)) % CALL_LOG_MAX_ENTRIES;
            for (uint32_t k = 0; k < count; ++k) {
                built->entries[(start + k) % CALL_LOG_MAX_ENTRIES] = make_call(100 + k, 1000 + k);
            }
            auto target = fresh_segment();
            for (uint32_t k = 0; k < CALL_LOG_MAX_ENTRIES; ++k) target->entries[k] = make_call(1 + k, 1 + k);
            target->header.entry_count = CALL_LOG_MAX_ENTRIES;
            target->header.oldest_index = 10;
            target->header.newest_index = 9;
            target->header.change_count = 41;
            ASSERT_EQ(ring::replace_all(*target, *built, own_lock_held()), CALL_LOG_OK) << label;
            for (uint32_t k = 0; k < CALL_LOG_MAX_ENTRIES; ++k) {
                EXPECT_EQ(target->entries[k].id, k < count ? 100 + k : 0) << label << " slot " << k;
            }
            const call_log_header &h = target->header;
            EXPECT_EQ(h.entry_count, count) << label;
            EXPECT_EQ(h.oldest_index, 0u) << label;
            EXPECT_EQ(h.newest_index, count == 0 ? 0 : count - 1) << label;
            EXPECT_EQ(h.change_count, 42u) << label;
            EXPECT_EQ(h.nextid, 900u) << label;
            EXPECT_EQ(h.active, 0x80) << label;
            EXPECT_EQ(h.lastsave, 5000000000) << label;
            EXPECT_EQ(h.firstsave, 7) << label;
            EXPECT_TRUE(RingRulesHold(*target)) << label;
        }
    }
}

TEST(ReplaceAll, RefusesAHeaderOutOfBoundsAndChangesNothing) {
    struct Case {
        const char *label;
        bool damage_target;
    };
    for (const Case &c : {Case{"target oldest_index 500", true}, Case{"built entry_count 401", false}}) {
        auto target = fresh_segment();
        auto built = fresh_segment();
        target->entries[0] = make_call(1, 1);
        target->header.entry_count = 1;
        built->entries[0] = make_call(2, 2);
        built->header.entry_count = 1;
        if (c.damage_target) {
            target->header.oldest_index = 500;
        } else {
            built->header.entry_count = 401;
        }
        const auto before = *target;
        EXPECT_EQ(ring::replace_all(*target, *built, own_lock_held()), CALL_LOG_ERR_FAIL) << c.label;
        EXPECT_EQ(std::memcmp(&before, target.get(), sizeof before), 0) << c.label;
    }
}

class ListFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_STREQ(std::getenv("CALLLOG_SANDBOXED"), "1") << "must run in the sandbox";
        unlink(kFile);
    }
    void TearDown() override {
        rmdir(kFile);
        unlink(kFile);
    }
};

// Only a regular file is read; what is refused says why in errno, and a FIFO
// without a writer never blocks the reader.
TEST_F(ListFile, RefusesWhatIsNotARegularFile) {
    struct Case {
        const char *label;
        int (*make)();
        int result;
        int error;
    };
    const Case cases[] = {
        {"missing", [] { return 0; }, CALL_LOG_ERR_FILE, ENOENT},
        {"directory", [] { return mkdir(kFile, 0700); }, CALL_LOG_ERR_FILE, EISDIR},
        {"FIFO", [] { return mkfifo(kFile, 0600); }, CALL_LOG_ERR_FILE, EINVAL},
        {"character device", [] { return symlink("/dev/null", kFile); }, CALL_LOG_ERR_FILE, EINVAL},
        {"empty regular file", [] { return close(open(kFile, O_WRONLY | O_CREAT, 0600)); }, CALL_LOG_ERR_FAIL, 0},
    };
    alarm(20);  // a reader that blocks ends the test instead of hanging it
    for (const Case &c : cases) {
        SetUp();
        ASSERT_EQ(c.make(), 0) << c.label;
        LoadReport report;
        errno = 0;
        EXPECT_EQ(check_list_file(kSystemCalls, kFile, report), c.result) << c.label;
        if (c.error != 0) {
            EXPECT_EQ(errno, c.error) << c.label;
        }
        EXPECT_FALSE(report.document) << c.label;
        TearDown();
    }
    alarm(0);
}

// A file that holds no document says why, for the tools: the reader's
// words, which name the tags and the line, or the check that refused it;
// the next read of a good file reports nothing.
TEST_F(ListFile, SaysWhyAFileHoldsNoDocument) {
    struct Case {
        const char *label;
        std::string text;
        const char *problem;
    };
    const Case cases[] = {
        {"mismatched tag", kDecl + "\n<calllog>\n<call>\n</calllog>\n",
         "Mismatched close tag </calllog> under parent <call> on line 4."},
        {"cut inside a tag name", kDecl + "<calllog", "the file does not end with markup"},
        {"empty", "", "the file does not end with markup"},
        {"text first", "hello <calllog/>", "the file does not start with an element"},
        {"good", kDecl + "<calllog/>", ""},
    };
    for (const Case &c : cases) {
        write_file(kFile, c.text);
        LoadReport report;
        report.problem = "left over";
        const int result = check_list_file(kSystemCalls, kFile, report);
        const std::string &problem = report.problem;
        EXPECT_EQ(result, *c.problem == 0 ? CALL_LOG_OK : CALL_LOG_ERR_FAIL) << c.label;
        EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << c.label << ": " << problem;
        if (*c.problem == 0) {
            EXPECT_EQ(problem, "") << c.label;
        }
    }
}

// The shipped load (call_log_load's core operation) of kFile over shm, with
// the lock of a private segment.
int load_list_file(call_log_shm &shm, LoadReport *report, const Syscalls &sys = kSystemCalls) {
    PrivateLock lock;
    KnownOrder order{};
    return load_list(ListStore{&shm, lock, sys, order}, kFile, report);
}

// The text in UTF-16 after its byte order mark, big- or little-endian.
std::string utf16(const std::string &text, bool big) {
    std::string out = big ? "\xfe\xff" : "\xff\xfe";
    for (char c : text) {
        out += big ? std::string(1, '\0') + c : std::string(1, c) + '\0';
    }
    return out;
}

// The guard against a cut file looks at the last character as the reader
// decodes it, not at the last byte: a UTF-16 file ends in 3E 00 or 00 3E
// (and maybe a line feed of two bytes), and loads; one cut inside a tag is
// still refused.
TEST_F(ListFile, TheEndOfAUtf16FileIsItsLastCharacter) {
    const std::string list = "<?xml version=\"1.0\" encoding=\"utf-16\" ?><calllog nextid=\"9\">" + call_xml(2, "300") +
                             call_xml(1, "200") + "</calllog>";
    struct Case {
        const char *label;
        std::string text;
        int result;
    };
    const Case cases[] = {
        {"little-endian", utf16(list, false), CALL_LOG_OK},
        {"big-endian", utf16(list, true), CALL_LOG_OK},
        {"little-endian, line feed at the end", utf16(list + "\r\n", false), CALL_LOG_OK},
        {"big-endian, line feed at the end", utf16(list + "\n", true), CALL_LOG_OK},
        {"big-endian, more white space than a window", utf16(list + std::string(100, ' '), true), CALL_LOG_OK},
        {"after a UTF-8 mark", "\xef\xbb\xbf" + utf16(list, false), CALL_LOG_OK},
        {"little-endian, cut inside a tag name", utf16(list.substr(0, list.size() - 3), false), CALL_LOG_ERR_FAIL},
        {"big-endian, cut inside a tag name", utf16(list.substr(0, list.size() - 3), true), CALL_LOG_ERR_FAIL},
        {"big-endian, a '>' byte in a unit that is none", utf16(list.substr(0, list.size() - 1), true) + "\x01>",
         CALL_LOG_ERR_FAIL},
        {"only the mark", utf16("", false), CALL_LOG_ERR_FAIL},
    };
    for (const Case &c : cases) {
        write_file(kFile, c.text);
        auto shm = fresh_segment();
        LoadReport report;
        EXPECT_EQ(load_list_file(*shm, &report), c.result) << c.label;
        if (c.result != CALL_LOG_OK) continue;
        EXPECT_EQ(ids_oldest_first(*shm), (std::vector<uint32_t>{1, 2})) << c.label;
        EXPECT_EQ(shm->header.nextid, 9u) << c.label;
    }
}

// The whole load on a segment in ordinary memory: a failed one changes no
// byte; one of a document without "calllog" counts only the load.
TEST_F(ListFile, LoadOnASegmentInOrdinaryMemory) {
    auto shm = fresh_segment();
    shm->entries[0] = make_call(5, 100);
    shm->header.entry_count = 1;
    shm->header.change_count = 3;
    struct Case {
        const char *label;
        std::string text;
        int result;
        bool counted;
    };
    const Case cases[] = {
        {"not XML", "hello", CALL_LOG_ERR_FAIL, false},
        {"cut inside a tag name", kDecl + "<calllog", CALL_LOG_ERR_FAIL, false},
        {"no calllog", kDecl + "<other/>", CALL_LOG_OK, true},
    };
    for (const Case &c : cases) {
        write_file(kFile, c.text);
        auto before = *shm;
        EXPECT_EQ(load_list_file(*shm, nullptr), c.result) << c.label;
        if (c.counted) ++before.header.change_count;
        EXPECT_EQ(std::memcmp(&before, shm.get(), sizeof before), 0) << c.label;
    }
    write_file(kFile, kDecl + "<calllog nextid=\"9\">" + call_xml(2, "300") + call_xml(1, "200") + "</calllog>");
    LoadReport report;
    ASSERT_EQ(load_list_file(*shm, &report), CALL_LOG_OK);
    EXPECT_EQ(ids_oldest_first(*shm), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(shm->header.nextid, 9u);
    EXPECT_EQ(shm->header.firstsave, 200) << "from the oldest call";
    EXPECT_EQ(shm->header.change_count, 6u) << "the earlier load, the put-in-place and this load";
    EXPECT_EQ(report.calls_read, 2u);
    EXPECT_TRUE(report.dropped.empty());
    EXPECT_TRUE(RingRulesHold(*shm));

    shm->header.oldest_index = 500;
    const auto damaged = *shm;
    EXPECT_EQ(load_list_file(*shm, nullptr), CALL_LOG_ERR_FAIL);
    EXPECT_EQ(std::memcmp(&damaged, shm.get(), sizeof damaged), 0);
}

// The load through a seam that fails the N-th call of each kind it makes, N
// from 1 up to past its last call of that kind: a file that cannot be opened
// or read to its end answers CALL_LOG_ERR_FILE with the failed call's errno
// and changes no byte; a failed close after the read loses nothing.
TEST_F(ListFile, LoadWhoseSystemCallsFail) {
    // Longer than the reader's buffer: a read fails before, between and after the calls.
    const std::string padding = "<!--" + std::string(20000, 'x') + "-->";
    write_file(kFile, kDecl + "<calllog nextid=\"9\">" + padding + call_xml(2, "300") + padding + call_xml(1, "200") +
                          "</calllog>");
    struct Case {
        const char *kind;
        void (*fail)(FaultySyscalls &, int nth);
        int (*calls)(const FaultySyscalls &);
        int result;
    };
    const Case cases[] = {
        {"open", [](FaultySyscalls &f, int n) { f.fail<&Syscalls::open>(n, EIO); },
         [](const FaultySyscalls &f) { return f.calls<&Syscalls::open>(); }, CALL_LOG_ERR_FILE},
        {"fstat", [](FaultySyscalls &f, int n) { f.fail<&Syscalls::fstat>(n, EIO); },
         [](const FaultySyscalls &f) { return f.calls<&Syscalls::fstat>(); }, CALL_LOG_ERR_FILE},
        {"fcntl", [](FaultySyscalls &f, int n) { f.fail<&Syscalls::fcntl>(n, EIO); },
         [](const FaultySyscalls &f) { return f.calls<&Syscalls::fcntl>(); }, CALL_LOG_ERR_FILE},
        {"read", [](FaultySyscalls &f, int n) { f.fail<&Syscalls::read>(n, EIO); },
         [](const FaultySyscalls &f) { return f.calls<&Syscalls::read>(); }, CALL_LOG_ERR_FILE},
        {"pread", [](FaultySyscalls &f, int n) { f.fail<&Syscalls::pread>(n, EIO); },
         [](const FaultySyscalls &f) { return f.calls<&Syscalls::pread>(); }, CALL_LOG_ERR_FILE},
        {"close", [](FaultySyscalls &f, int n) { f.fail<&Syscalls::close>(n, EIO); },
         [](const FaultySyscalls &f) { return f.calls<&Syscalls::close>(); }, CALL_LOG_OK},
    };
    for (const Case &c : cases) {
        for (int nth = 1;; ++nth) {
            FaultySyscalls sys;
            c.fail(sys, nth);
            auto shm = fresh_segment();
            const auto before = *shm;
            errno = 0;
            const int result = load_list_file(*shm, nullptr, sys.table());
            if (c.calls(sys) < nth) {
                EXPECT_EQ(result, CALL_LOG_OK) << c.kind << " " << nth << ": no call failed";
                EXPECT_GT(nth, 1) << c.kind << ": the load makes no such call";
                break;
            }
            EXPECT_EQ(result, c.result) << c.kind << " " << nth;
            if (result == CALL_LOG_OK) {
                EXPECT_EQ(ids_oldest_first(*shm), (std::vector<uint32_t>{1, 2})) << c.kind << " " << nth;
                continue;
            }
            EXPECT_EQ(errno, EIO) << c.kind << " " << nth;
            EXPECT_EQ(std::memcmp(&before, shm.get(), sizeof before), 0) << c.kind << " " << nth;
        }
    }
}

}  // namespace
