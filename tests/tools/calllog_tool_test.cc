// End-to-end tests of the calllog tool, run as a user would run it: every
// case starts in a fresh sandbox (no list, empty /var), spawns the binary
// and looks at its output, its exit status and the list it leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "segment_view.h"
#include "tool_runner.h"

namespace calllog::test {
namespace {

using nlohmann::json;

constexpr const char *kFlashFile = "/var/flash/fx_cg";

::testing::AssertionResult ran(const Result &r, int status = 0) {
    if (r.status == status) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit " << r.status << " (wanted " << status << ")\nstdout: " << r.out
                                         << "\nstderr: " << r.err;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

void write_file(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CalllogTool : public ::testing::Test {
protected:
    // Adds a call and returns its id.
    uint32_t add(const std::vector<std::string> &fields) {
        std::vector<std::string> args{"add"};
        args.insert(args.end(), fields.begin(), fields.end());
        const Result r = calllog(args);
        EXPECT_TRUE(ran(r));
        return static_cast<uint32_t>(std::stoul(r.out));
    }

    json list_json(const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args{"list", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = calllog(args);
        EXPECT_TRUE(ran(r));
        return json::parse(r.out);
    }

    std::string exported() {
        const Result r = calllog({"export"});
        EXPECT_TRUE(ran(r));
        return r.out;
    }

    // Three calls of one morning, on a German device (the default).
    void add_morning() {
        add({"--number", "030 12345678", "--name", "Anna", "--calltype", "1", "--date", "2024-05-17T08:15:00Z"});
        add({"--number", "089 1234567", "--calltype", "2", "--date", "2024-05-17T09:30:00Z", "--port", "40", "--path",
             "/var/media/rec/1.wav"});
        add({"--number", "0221 1234567", "--calltype", "4", "--date", "2024-05-17T07:00:00Z", "--duration", "1:02:03"});
    }
};

// ---- usage

TEST_F(CalllogTool, HelpOfEverySubcommandSucceedsWithoutTouchingTheList) {
    const std::vector<std::vector<std::string>> cases = {{"--help"},
                                                         {"list", "--help"},
                                                         {"show", "--help"},
                                                         {"add", "--help"},
                                                         {"edit", "--help"},
                                                         {"rm", "--help"},
                                                         {"clear", "--help"},
                                                         {"save", "--help"},
                                                         {"load", "--help"},
                                                         {"active", "--help"},
                                                         {"today", "--help"},
                                                         {"status", "--help"},
                                                         {"watch", "--help"},
                                                         {"check", "--help"},
                                                         {"export", "--help"},
                                                         {"import", "--help"},
                                                         {"tam", "--help"},
                                                         {"tam", "delete", "--help"},
                                                         {"tam", "flag", "--help"}};
    for (const auto &args : cases) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
        const Result r = calllog(args);
        EXPECT_TRUE(ran(r));
        EXPECT_TRUE(contains(r.out, "Usage")) << r.out;
    }
    // Help never loads the library: no segment was made.
    EXPECT_EQ(shmget(CALL_LOG_SHM_KEY, 0, 0), -1);
}

TEST_F(CalllogTool, BadUsageExitsTwo) {
    const std::vector<std::vector<std::string>> cases = {{},
                                                         {"frobnicate"},
                                                         {"list", "--bogus"},
                                                         {"show"},
                                                         {"list", "--mask", "16"},
                                                         {"list", "--limit", "x"},
                                                         {"active", "maybe"},
                                                         {"export", "--format", "xml"},
                                                         {"tam", "delete"},
                                                         {"tam", "delete", "--uid", "1", "--pair", "1", "2"}};
    for (const auto &args : cases) {
        std::string name;
        for (const auto &a : args) name += a + " ";
        SCOPED_TRACE(name);
        EXPECT_TRUE(ran(calllog(args), 2));
    }
}

TEST_F(CalllogTool, OutsideADeviceItRefusesToMakeAList) {
    const Result r = calllog({"list"}, {"-CALLLOG_SANDBOXED", "-CALLLOG_DEVICE"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_TRUE(contains(r.err, "scripts/device")) << r.err;
    EXPECT_EQ(shmget(CALL_LOG_SHM_KEY, 0, 0), -1);
}

TEST_F(CalllogTool, WithoutThePrivilegeToAttachItSaysWhatItNeeds) {
    add({"--number", "1"});
    // A user namespace of its own takes away the right to override the
    // segment's permissions, which carry no bits at all.
    const Result probe = run_program("unshare", {"--user", "true"});
    if (probe.status != 0) GTEST_SKIP() << "no user namespaces here: " << probe.err;
    const Result r = run_program("unshare", {"--user", CALLLOG_TOOL, "list"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_TRUE(contains(r.err, "rights of the device's call-list users")) << r.err;
}

// ---- list, show, add

TEST_F(CalllogTool, ListShowsCallsNewestFirstAsTableAndJson) {
    add_morning();
    const Result table = calllog({"list"});
    ASSERT_TRUE(ran(table));
    const auto at = [&](const char *text) { return table.out.find(text); };
    EXPECT_LT(at("089 1234567"), at("030 12345678"));
    EXPECT_LT(at("030 12345678"), at("0221 1234567"));
    EXPECT_TRUE(contains(table.out, "1:02:03")) << table.out;
    EXPECT_TRUE(contains(table.out, "Köln")) << table.out;

    const json calls = list_json();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0]["number"], "089 1234567");
    EXPECT_EQ(calls[0]["path"], "/var/media/rec/1.wav");
    EXPECT_EQ(calls[0]["port"], 40);
    EXPECT_EQ(calls[1]["name"], "Anna");
    EXPECT_EQ(calls[1]["city"], "Berlin");
    EXPECT_EQ(calls[1]["date"], 1715933700);
    EXPECT_EQ(calls[2]["duration"], 3723);

    EXPECT_EQ(list_json({"--limit", "1"}).size(), 1u);
    const json missed = list_json({"--mask", "2"});
    ASSERT_EQ(missed.size(), 1u);
    EXPECT_EQ(missed[0]["calltype"], 2);
}

TEST_F(CalllogTool, ShowPrintsEveryFieldOfOneCall) {
    const uint32_t id = add({"--number",    "069 1234567", "--name",        "Bernd",
                             "--name-type", "work",        "--port",        "41",
                             "--port-name", "AB 2",        "--msn",         "123",
                             "--msn-type",  "SIP",         "--msn-name",    "Büro",
                             "--calltype",  "3",           "--date",        "2024-05-17T10:00:00Z",
                             "--duration",  "75",          "--chargeunits", "4",
                             "--path",      "/rec/2"});
    const Result text = calllog({"show", std::to_string(id)});
    ASSERT_TRUE(ran(text));
    EXPECT_TRUE(contains(text.out, "Frankfurt am Main")) << text.out;
    EXPECT_TRUE(contains(text.out, "SIP (2)")) << text.out;

    const Result r = calllog({"show", std::to_string(id), "--json"});
    ASSERT_TRUE(ran(r));
    const json call = json::parse(r.out);
    EXPECT_EQ(call["id"], id);
    EXPECT_EQ(call["name_type"], "work");
    EXPECT_EQ(call["port_name"], "AB 2");
    EXPECT_EQ(call["msn"], "123");
    EXPECT_EQ(call["msn_type"], "SIP");
    EXPECT_EQ(call["msn_name"], "Büro");
    EXPECT_EQ(call["duration"], 75);
    EXPECT_EQ(call["chargeunits"], 4);
    EXPECT_EQ(call["path"], "/rec/2");
}

TEST_F(CalllogTool, AddTakesEveryDateForm) {
    struct Case {
        const char *date;
        bool today;
    };
    const Case cases[] = {{"now", true},
                          {"1715933700", false},
                          {"@1715933700", false},
                          {"2024-05-17T08:15:00Z", false},
                          {"2024-05-17T10:15:00+02:00", false},
                          {"08:15", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.date);
        const uint32_t id = add({"--number", "1", "--date", c.date});
        const Result r = calllog({"show", std::to_string(id), "--json"});
        ASSERT_TRUE(ran(r));
        const int64_t date = json::parse(r.out)["date"];
        if (c.today) {
            EXPECT_LT(std::llabs(date - time(nullptr)), 86400);
        } else {
            EXPECT_EQ(date, 1715933700);
        }
    }
}

TEST_F(CalllogTool, BadInputIsRefusedAndChangesNothing) {
    add_morning();
    const std::string before = exported();
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case cases[] = {
        {{"add", "--date", "2024-02-30"}, "is not a date"},
        {{"add", "--date", "yesterday"}, "is not a date"},
        {{"add", "--date", "0"}, "0 is not a date"},
        {{"add", "--number", std::string(33, '1')}, "at most 32"},
        {{"add", "--name", std::string(96, 'a')}, "at most 95"},
        {{"add", "--path", std::string(256, 'p')}, "at most 255"},
        {{"add", "--msn", std::string(21, '1')}, "at most 20"},
        {{"add", "--name", std::string(60, '\xFC')}, "once converted from ISO-8859-1"},
        {{"add", "--port", "256"}, "out of range"},
        {{"add", "--chargeunits", "-1"}, "out of range"},
        {{"add", "--msn-type", "FAX"}, "not a connection type"},
        {{"add", "--duration", "1:60"}, "more than 59"},
        {{"add", "--id", "0"}, "out of range"},
        {{"add", "--id", "1"}, "already stored"},
        {{"edit", "1", "--number", std::string(40, '1')}, "at most 32"},
        {{"edit", "1", "--date", "soon"}, "is not a date"},
        {{"show", "x"}, "not a whole number"},
        {{"rm", "0"}, "out of range"},
        {{"clear", "--type", "x"}, "not a whole number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Result r = calllog(c.args);
        EXPECT_TRUE(ran(r, 2));
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    EXPECT_EQ(exported(), before);
}

TEST_F(CalllogTool, UnknownIdsFailWithTheResultCodeAndChangeNothing) {
    add_morning();
    const std::string before = exported();
    const std::vector<std::vector<std::string>> cases = {
        {"show", "9"}, {"edit", "9", "--name", "x"}, {"rm", "9"}, {"rm", "1", "9"}};
    for (const auto &args : cases) {
        SCOPED_TRACE(args[0] + " " + args.back());
        const Result r = calllog(args);
        EXPECT_TRUE(ran(r, 1));
        EXPECT_TRUE(contains(r.err, "no call has id 9")) << r.err;
        EXPECT_TRUE(contains(r.err, "(CALL_LOG_ERR_NOT_FOUND, 2)")) << r.err;
    }
    EXPECT_EQ(exported(), before);
}

TEST_F(CalllogTool, TextThatIsNotUtf8IsTakenAsIso8859AndSaidSo) {
    const Result r =
        calllog({"add", "--number", "030 1234567", "--name", "J\xFCrgen M\xFCller", "--path", "/rec/\xE4"});
    ASSERT_TRUE(ran(r));
    EXPECT_TRUE(contains(r.err, "--name is not valid UTF-8")) << r.err;
    EXPECT_TRUE(contains(r.err, "--path is not valid UTF-8")) << r.err;
    const json call = list_json().at(0);
    EXPECT_EQ(call["name"], "Jürgen Müller");
    EXPECT_EQ(call["path"], "/rec/ä");
}

TEST_F(CalllogTool, AddSaysWhyACallWasNotStored) {
    ASSERT_TRUE(ran(calllog({"active", "off"})));
    Result r = calllog({"add", "--number", "1"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_TRUE(contains(r.err, "the list is inactive")) << r.err;
    EXPECT_TRUE(contains(r.err, "(CALL_LOG_OK, 0)")) << r.err;
    EXPECT_TRUE(list_json().empty());

    ASSERT_TRUE(ran(calllog({"active", "on"})));
    // A full list, from an import of 400 calls dated 1000 to 1399.
    json doc{{"calls", json::array()}};
    for (int i = 0; i < 400; ++i) doc["calls"].push_back({{"id", i + 1}, {"date", 1000 + i}, {"number", "1"}});
    write_file("/var/tmp/full.json", doc.dump());
    ASSERT_TRUE(ran(calllog({"import", "/var/tmp/full.json"})));
    r = calllog({"add", "--number", "2", "--date", "999"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_TRUE(contains(r.err, "older than its oldest call")) << r.err;
    r = calllog({"add", "--number", "3", "--date", "2000"});
    EXPECT_TRUE(ran(r));
    const json calls = list_json();
    ASSERT_EQ(calls.size(), 400u);
    EXPECT_EQ(calls.front()["date"], 2000);
    EXPECT_EQ(calls.back()["date"], 1001);  // the oldest left
}

// ---- edit, rm, clear

TEST_F(CalllogTool, EditRewritesChosenFieldsAndKeepsTheDateOrder) {
    add_morning();  // ids 1 (08:15), 2 (09:30), 3 (07:00)
    ASSERT_TRUE(ran(calllog({"edit", "1", "--name", "Anna B.", "--duration", "5"})));
    json calls = list_json();
    EXPECT_EQ(calls[1]["name"], "Anna B.");
    EXPECT_EQ(calls[1]["duration"], 5);
    EXPECT_EQ(calls[1]["number"], "030 12345678");  // untouched

    // A date after every other call moves the call to the newest end.
    const Result r = calllog({"edit", "3", "--date", "2024-05-17T12:00:00Z"});
    ASSERT_TRUE(ran(r));
    EXPECT_TRUE(contains(r.out, "moved")) << r.out;
    calls = list_json();
    EXPECT_EQ(calls[0]["id"], 3);
    EXPECT_EQ(calls[0]["city"], "Köln");  // kept, not looked up again
    EXPECT_TRUE(ran(calllog({"check"})));
}

TEST_F(CalllogTool, RmRemovesAllNamedCallsOrNone) {
    add_morning();
    ASSERT_TRUE(ran(calllog({"rm", "1", "3"})));
    const json calls = list_json();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["id"], 2);
}

TEST_F(CalllogTool, ClearEmptiesTheListOrOneCallType) {
    add_morning();
    Result r = calllog({"clear", "--type", "2"});
    ASSERT_TRUE(ran(r));
    EXPECT_TRUE(contains(r.out, "removed 1 call(s) of calltype 2")) << r.out;
    EXPECT_EQ(list_json().size(), 2u);
    r = calllog({"clear"});
    ASSERT_TRUE(ran(r));
    EXPECT_TRUE(contains(r.out, "removed 2 call(s)")) << r.out;
    EXPECT_TRUE(list_json().empty());
}

// ---- today, status

TEST_F(CalllogTool, TodayCountsTheDaysCallsByPort) {
    add({"--number", "1", "--calltype", "1", "--date", "now"});
    add({"--number", "2", "--calltype", "3", "--date", "now", "--port", "5"});
    add({"--number", "3", "--calltype", "1", "--date", "now", "--port", "42", "--path", "/rec/1"});
    add({"--number", "4", "--calltype", "2", "--date", "now", "--port", "42"});
    add({"--number", "5", "--calltype", "1", "--date", "2000-01-01"});
    const Result r = calllog({"today", "--json"});
    ASSERT_TRUE(ran(r));
    const json counts = json::parse(r.out);
    EXPECT_EQ(counts["mask"], 7);
    EXPECT_EQ(counts["other_calls"], 2);
    EXPECT_EQ(counts["path_calls"], 1);
    EXPECT_EQ(counts["port5_calls"], 1);
    EXPECT_EQ(counts["type3_calls"], 1);
    const json only_type1 = json::parse(calllog({"today", "--json", "--mask", "1"}).out);
    EXPECT_EQ(only_type1["other_calls"], 1);
    EXPECT_EQ(only_type1["port5_calls"], 0);
}

TEST_F(CalllogTool, StatusShowsEveryHeaderField) {
    add_morning();
    ASSERT_TRUE(ran(calllog({"save"})));
    const Result r = calllog({"status", "--json"});
    ASSERT_TRUE(ran(r));
    const json s = json::parse(r.out);
    EXPECT_EQ(s["magic"], CALL_LOG_SHM_KEY);
    EXPECT_EQ(s["nextid"], 4);
    EXPECT_EQ(s["entry_count"], 3);
    EXPECT_EQ(s["change_count"], 3);
    EXPECT_EQ(s["active"], true);
    EXPECT_GT(s["lastsave"].get<int64_t>(), 0);
    EXPECT_EQ(s["firstsave"], s["lastsave"]);
    EXPECT_GT(s["flash_file"]["bytes"].get<int64_t>(), 0);
    const Result text = calllog({"status"});
    EXPECT_TRUE(contains(text.out, "entry_count:  3 of 400")) << text.out;
}

// ---- save, load, active

TEST_F(CalllogTool, SaveThenLoadBringsTheListBack) {
    add_morning();
    const std::string before = exported();
    ASSERT_TRUE(ran(calllog({"save"})));
    EXPECT_TRUE(contains(read_file(kFlashFile), "<calllog")) << read_file(kFlashFile);
    ASSERT_TRUE(ran(calllog({"clear"})));
    const Result r = calllog({"load"});
    ASSERT_TRUE(ran(r));
    EXPECT_TRUE(contains(r.out, "loaded 3 call(s)")) << r.out;
    // The save set lastsave and firstsave; everything else is as before.
    json a = json::parse(before), b = json::parse(exported());
    a.erase("lastsave"), a.erase("firstsave"), b.erase("lastsave"), b.erase("firstsave");
    EXPECT_EQ(a, b);
}

TEST_F(CalllogTool, LoadFailuresLeaveTheListAsItWas) {
    add_morning();
    const std::string before = exported();
    Result r = calllog({"load"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_TRUE(contains(r.err, "(CALL_LOG_ERR_FILE, 4)")) << r.err;
    write_file(kFlashFile, "this is no XML");
    r = calllog({"load"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_TRUE(contains(r.err, "not a readable XML document")) << r.err;
    EXPECT_TRUE(contains(r.err, "(CALL_LOG_ERR_FAIL, 1)")) << r.err;
    EXPECT_EQ(exported(), before);
}

TEST_F(CalllogTool, SaveAndActiveReportAFlashFileThatCannotBeWritten) {
    add_morning();
    ASSERT_EQ(mkdir(kFlashFile, 0755), 0);  // a directory where the file belongs
    Result r = calllog({"save"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_TRUE(contains(r.err, "cannot be opened for writing (CALL_LOG_ERR_FILE, 4)")) << r.err;
    r = calllog({"active", "off"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_TRUE(contains(r.err, "the save that records it")) << r.err;
    EXPECT_TRUE(ran(calllog({"export", "-o", "/var/tmp/no/such/dir/list.json"}), 1));
}

TEST_F(CalllogTool, ActiveSwitchesAndSaves) {
    EXPECT_EQ(calllog({"active"}).out, "on\n");
    ASSERT_TRUE(ran(calllog({"active", "off"})));
    EXPECT_EQ(calllog({"active"}).out, "off\n");
    EXPECT_TRUE(contains(read_file(kFlashFile), "active=\"0\"")) << read_file(kFlashFile);
    ASSERT_TRUE(ran(calllog({"active", "on"})));
    EXPECT_EQ(calllog({"active"}).out, "on\n");
}

// ---- export, import

TEST_F(CalllogTool, ExportThenImportReproducesTheListExactly) {
    add_morning();
    add({"--number", "0171 1234567", "--name", "Zoë", "--name-type", "mobile", "--calltype", "6", "--msn-type", "UMTS",
         "--msn-name", "Handy", "--port-name", "DECT 1", "--chargeunits", "65535", "--duration", "4294967295"});
    ASSERT_TRUE(ran(calllog({"rm", "2"})));  // a gap in the ids
    ASSERT_TRUE(ran(calllog({"save"})));     // times to carry over
    const std::string before = exported();
    ASSERT_TRUE(ran(calllog({"export", "-o", "/var/tmp/list.json"})));
    ASSERT_TRUE(ran(calllog({"clear"})));
    ASSERT_TRUE(ran(calllog({"add", "--number", "other"})));
    const Result r = calllog({"import", "/var/tmp/list.json"});
    ASSERT_TRUE(ran(r));
    EXPECT_TRUE(contains(r.out, "3 call(s) stored, 0 dropped")) << r.out;
    EXPECT_EQ(exported(), before);
    // nextid came along: the next call gets the id it would have got.
    EXPECT_EQ(add({"--number", "9"}), 5u);
}

TEST_F(CalllogTool, ImportReportsDroppedCallsAndWhy) {
    struct Case {
        const char *name;
        json doc;
        const char *stored;
        const char *why;
    };
    json many{{"calls", json::array()}};
    for (int i = 0; i < 401; ++i) many["calls"].push_back({{"id", i + 1}, {"date", 5000 - i}});
    const Case cases[] = {
        {"date 0",
         {{"calls", {{{"id", 1}, {"date", 100}}, {{"id", 2}, {"date", 0}}}}},
         "1 call(s) stored, 1 dropped",
         "has no date"},
        {"inactive",
         {{"active", false}, {"calls", {{{"id", 1}, {"date", 100}}}}},
         "0 call(s) stored, 1 dropped",
         "inactive"},
        {"401 calls", many, "400 call(s) stored, 1 dropped", "older than those kept"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file("/var/tmp/in.json", c.doc.dump());
        const Result r = calllog({"import", "/var/tmp/in.json"});
        EXPECT_TRUE(ran(r, 1));
        EXPECT_TRUE(contains(r.out, c.stored)) << r.out;
        EXPECT_TRUE(contains(r.err, c.why)) << r.err;
        const Result j = calllog({"import", "--json", "/var/tmp/in.json"});
        EXPECT_TRUE(ran(j, 1));
        const json report = json::parse(j.out);
        ASSERT_EQ(report["dropped"].size(), 1u);
        EXPECT_TRUE(contains(report["dropped"][0]["why"], c.why)) << report.dump();
        EXPECT_EQ(report["stored"].get<std::size_t>() + 1, c.doc["calls"].size());
    }
}

TEST_F(CalllogTool, ImportRefusesFilesItCannotReproduceAndChangesNothing) {
    add_morning();
    const std::string before = exported();
    struct Case {
        const char *name;
        std::string text;
        const char *message;
    };
    const Case cases[] = {
        {"not json", "{calls: [", "is not JSON"},
        {"no calls", "{\"nextid\": 3}", "\"calls\" array"},
        {"long number", json{{"calls", {{{"id", 1}, {"date", 1}, {"number", std::string(33, '1')}}}}}.dump(),
         "at most 32"},
        {"duplicate id", json{{"calls", {{{"id", 1}, {"date", 1}}, {{"id", 1}, {"date", 2}}}}}.dump(), "also the id"},
        {"id 0", json{{"calls", {{{"id", 0}, {"date", 1}}}}}.dump(), "outside 1 to"},
        {"date beyond 32 bits", json{{"calls", {{{"id", 1}, {"date", 4102444800LL}}}}}.dump(), "outside"},
        {"unknown field", json{{"calls", {{{"id", 1}, {"date", 1}, {"colour", "red"}}}}}.dump(), "unknown field"},
        {"msn type", json{{"calls", {{{"id", 1}, {"date", 1}, {"msn_type", "FAX"}}}}}.dump(), "not a connection type"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file("/var/tmp/bad.json", c.text);
        const Result r = calllog({"import", "/var/tmp/bad.json"});
        EXPECT_TRUE(ran(r, 2));
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    EXPECT_TRUE(ran(calllog({"import", "/var/tmp/no-such-file.json"}), 1));
    EXPECT_EQ(exported(), before);
}

TEST_F(CalllogTool, ExportAsCsvHasAHeaderAndOneLinePerCall) {
    add_morning();
    add({"--number", "1", "--name", "Meier, \"Hans\""});
    const Result r = calllog({"export", "--format", "csv"});
    ASSERT_TRUE(ran(r));
    std::istringstream lines(r.out);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].rfind("id,date,date_local,calltype,port", 0), 0u) << all[0];
    EXPECT_TRUE(contains(all[4], "\"Meier, \"\"Hans\"\"\"")) << all[4];
}

TEST_F(CalllogTool, ExportWritesTextThatIsNotUtf8AsTheSaveDoes) {
    add({"--number", "1"});
    // Another program stored ISO-8859-1 in a field the list takes as given.
    call_log_entry &slot = segment().entries[0];
    std::strcpy(slot.name_type, "B\xFCro");
    const Result r = calllog({"export"});
    ASSERT_TRUE(ran(r));
    EXPECT_EQ(json::parse(r.out)["calls"][0]["name_type"], "Büro");
    EXPECT_TRUE(contains(r.err, "name_type is not valid UTF-8")) << r.err;
}

// ---- check

TEST_F(CalllogTool, CheckPassesASoundRing) {
    add_morning();
    const Result r = calllog({"check"});
    ASSERT_TRUE(ran(r));
    EXPECT_TRUE(contains(r.out, "ring ok: 3 call(s)")) << r.out;
}

TEST_F(CalllogTool, CheckCatchesARingDamagedOnPurpose) {
    struct Case {
        const char *name;
        void (*damage)(call_log_shm &);
        const char *rule;
    };
    const Case cases[] = {
        {"entry_count", [](call_log_shm &s) { s.header.entry_count = 5; }, "count_matches"},
        {"dates", [](call_log_shm &s) { s.entries[1].date = 1; }, "date_order"},
        {"stray call", [](call_log_shm &s) { s.entries[200].id = 77; }, "free_outside"},
        {"hole", [](call_log_shm &s) { s.entries[1].id = 0; }, "occupied_inside"},
        {"index", [](call_log_shm &s) { s.header.newest_index = 400; }, "index_bounds"},
        {"call stored twice",
         [](call_log_shm &s) { s.entries[s.header.newest_index] = s.entries[s.header.newest_index - 1]; },
         "stored_twice"},
    };
    add_morning();
    call_log_shm &shm = segment();
    const std::unique_ptr<call_log_shm> sound(new call_log_shm(shm));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        shm = *sound;
        c.damage(shm);
        const Result r = calllog({"check"});
        EXPECT_TRUE(ran(r, 1));
        EXPECT_TRUE(contains(r.out, c.rule)) << r.out;
        EXPECT_TRUE(contains(r.err, "ring rule violation")) << r.err;
        const Result j = calllog({"check", "--json"});
        EXPECT_FALSE(json::parse(j.out)["ok"].get<bool>());
    }
    shm = *sound;
}

TEST_F(CalllogTool, CheckWarnsOfCallsSharingAnIdAndPasses) {
    add_morning();
    call_log_shm &shm = segment();
    const std::unique_ptr<call_log_shm> sound(new call_log_shm(shm));
    shm.entries[shm.header.newest_index].id = shm.entries[shm.header.oldest_index].id;
    const Result r = calllog({"check"});
    EXPECT_TRUE(ran(r)) << r.err;
    EXPECT_TRUE(contains(r.out, "warning: slot")) << r.out;
    EXPECT_TRUE(contains(r.out, "shares id")) << r.out;
    EXPECT_TRUE(contains(r.out, "ring ok: 3 call(s)")) << r.out;
    const Result j = calllog({"check", "--json"});
    EXPECT_TRUE(json::parse(j.out)["ok"].get<bool>());
    EXPECT_EQ(json::parse(j.out)["warnings"].size(), 1u);
    shm = *sound;
}

// ---- watch

TEST_F(CalllogTool, WatchSeesAChangeMadeByAnotherProcess) {
    add_morning();
    Background watch(CALLLOG_TOOL, {"watch", "--count", "2", "--timeout", "60", "--interval", "0.05"});
    std::string line;
    ASSERT_TRUE(watch.read_line(line, 30000));
    ASSERT_TRUE(contains(line, "watching the call list")) << line;
    const uint32_t id = add({"--number", "0228 123456", "--name", "Carla"});
    ASSERT_TRUE(watch.read_line(line, 30000));
    EXPECT_TRUE(contains(line, "change 3 -> 4")) << line;
    ASSERT_TRUE(watch.read_line(line, 30000));
    EXPECT_TRUE(contains(line, "added    " + std::to_string(id))) << line;
    EXPECT_TRUE(contains(line, "Carla")) << line;
    ASSERT_TRUE(ran(calllog({"rm", "1"})));
    std::string rest;
    EXPECT_EQ(watch.wait(rest), 0);
    EXPECT_TRUE(contains(rest, "removed  1")) << rest;
}

TEST_F(CalllogTool, WatchAsJsonPrintsOneObjectPerChange) {
    add({"--number", "1"});
    Background watch(CALLLOG_TOOL, {"watch", "--json", "--count", "1", "--timeout", "60", "--interval", "0.05"});
    std::string line;
    ASSERT_TRUE(watch.read_line(line, 30000));
    EXPECT_EQ(json::parse(line)["watching"], true) << line;
    ASSERT_TRUE(ran(calllog({"edit", "1", "--name", "Dora"})));
    std::string rest;
    EXPECT_EQ(watch.wait(rest), 0);
    const json change = json::parse(rest.substr(0, rest.find('\n')));
    EXPECT_EQ(change["calls"], 1);
    ASSERT_EQ(change["changed"].size(), 1u) << change.dump();
    EXPECT_EQ(change["changed"][0]["fields"], json::array({"name"}));
    EXPECT_EQ(change["changed"][0]["call"]["name"], "Dora");
}

// ---- answering machine

#ifdef CALLLOG_TAMD
// The stand-in service with three recordings, its table written to a file
// after every change; ended when the test ends.
class CalllogToolWithTam : public CalllogTool {
protected:
    void SetUp() override {
        tamd_ = std::make_unique<Background>(
            CALLLOG_TAMD, std::vector<std::string>{"--ready-fd", "1", "--save", kTable, "-m", "1:40:1", "-m", "2:40:2",
                                                   "-m", "3:41:1"});
        std::string line;
        ASSERT_TRUE(tamd_->read_line(line, 30000));
        ASSERT_EQ(line, "ready");
    }
    static std::string uids() {
        std::istringstream table(read_file(kTable));
        std::string line, out;
        while (std::getline(table, line)) {
            if (!line.empty() && line[0] != '#') out += line.substr(0, line.find(' ')) + " ";
        }
        return out;
    }
    static constexpr const char *kTable = "/var/tmp/tam.table";
    std::unique_ptr<Background> tamd_;
};

TEST_F(CalllogToolWithTam, DeleteAndFlagByUidAndByPair) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *answer;
        const char *left;
    };
    const Case cases[] = {
        {{"tam", "flag", "--uid", "2", "4"}, 0, "answered 0", "1 2 3 "},
        {{"tam", "flag", "--pair", "41", "1", "1"}, 0, "answered 0", "1 2 3 "},
        {{"tam", "delete", "--uid", "2"}, 0, "answered 0", "1 3 "},
        {{"tam", "delete", "--uid", "2"}, 1, "answered 2", "1 3 "},
        {{"tam", "delete", "--pair", "41", "1"}, 0, "answered 0", "1 "},
        {{"tam", "flag", "--pair", "41", "1", "1"}, 1, "answered 2", "1 "},
    };
    for (const Case &c : cases) {
        std::string name;
        for (const auto &a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        const Result r = calllog(c.args);
        EXPECT_TRUE(ran(r, c.status));
        EXPECT_TRUE(contains(r.out + r.err, c.answer)) << r.out << r.err;
        EXPECT_EQ(uids(), c.left);
    }
}
#endif

TEST_F(CalllogTool, TamFailsPlainlyWithoutTheService) {
    const Result r = calllog({"tam", "delete", "--uid", "3"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_TRUE(contains(r.err, "cannot be reached at /var/tmp/tamlua")) << r.err;
}

}  // namespace
}  // namespace calllog::test
