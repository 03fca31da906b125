// End-to-end tests of the calllog tool, run as a user would run it: every
// case starts in a fresh sandbox (no list, empty /var), spawns the binary
// and looks at its output, its exit status and the list it leaves.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ipc_view.h"
#include "neighbour.h"
#include "tool_runner.h"

namespace calllog::test {
namespace {

using nlohmann::json;

// The default path of the list file, which the save, load and active commands use when the command
// line names none. The expected messages further down spell out the same path as a literal, so a
// change here has to be carried into them as well.
constexpr const char *kFlashFile = "/var/flash/fx_cg";

::testing::AssertionResult ran(const Result &r, int status = 0) {
    if (r.status == status) return ::testing::AssertionSuccess();
    // Both streams go into the failure text, because the exit status alone seldom shows why the
    // tool refused. Returning a result instead of asserting lets the caller choose: EXPECT_TRUE
    // carries on with the case, ASSERT_TRUE stops it before output that is not there gets parsed.
    return ::testing::AssertionFailure() << "exit " << r.status << " (wanted " << status << ")\nstdout: " << r.out
                                         << "\nstderr: " << r.err;
}

// An empty part is found at offset 0 of any text, so an out of "" in a Step makes no demand on
// standard output.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The stream is a temporary, so the file is flushed and closed at the end of this statement and a
// tool started on the next line reads the whole text. Binary mode keeps bytes such as \r\n and raw
// control characters as they are given. An existing file is replaced, which lets the tables below
// reuse one path.
void write_file(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// A file that cannot be opened gives the empty text, the same as an empty file. A test that would
// pass on empty text therefore has to check for content first.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One command of a table of cases and what it must answer: its exit status,
// a line (or part of one) of standard output, and the whole of standard
// error ("" when it must print nothing there; null when it does not matter).
struct Step {
    // The arguments after the program's name. The empty list stands for the tool started with
    // nothing at all.
    std::vector<std::string> args;
    int status;
    // The two texts are borrowed pointers. Several tests build them with c_str() on a string put
    // together inside the braces; that string lives until the end of the full expression, which
    // includes the run_steps call. Moving such steps into a named vector first would leave the
    // pointers dangling.
    const char *out;
    const char *err;
    // Handed on unchanged to calllog(). The tests use two shapes of entry, such as
    // TZ=Europe/Berlin and -COLUMNS. The default lets a step leave it out.
    std::vector<std::string> env = {};
};

// Makes the label of a trace, for instance "calllog save -" from {"save", "-"}. Nothing is quoted,
// so the result is for reading and not for a shell.
std::string joined(const std::vector<std::string> &args) {
    std::string name = "calllog";
    for (const auto &a : args) name += " " + a;
    return name;
}

// Runs the steps in order on one and the same list, so a step sees what the earlier ones left and
// reordering a table can change its answers. The checks are EXPECTs: after a failed step the rest
// still run, and a later failure may merely follow from the first one.
void run_steps(const std::vector<Step> &steps) {
    for (const Step &step : steps) {
        SCOPED_TRACE(joined(step.args));
        const Result r = calllog(step.args, step.env);
        EXPECT_TRUE(ran(r, step.status));
        if (step.out != nullptr) {
            EXPECT_TRUE(contains(r.out, step.out)) << r.out;
        }
        if (step.err != nullptr) {
            // Standard error is compared whole, unlike standard output, so an unexpected extra
            // note fails the step just as a wrong message does.
            EXPECT_EQ(r.err, step.err);
        }
    }
}

// The fixture keeps no state of its own. Its helpers start the tool anew for each command, so what
// one command leaves to the next is in the shared list and in files. They check the exit status
// with EXPECT, so a failing helper still returns or throws into the calling test.
class CalllogTool : public ::testing::Test {
protected:
    // Adds a call and returns its id.
    uint32_t add(const std::vector<std::string> &fields) {
        std::vector<std::string> args{"add"};
        args.insert(args.end(), fields.begin(), fields.end());
        const Result r = calllog(args);
        EXPECT_TRUE(ran(r));
        // add prints the new id and a line end; stoul reads the digits and stops there, so "50\n"
        // gives 50. Output without a leading number makes it throw, which fails the test. With
        // --repeat this would be the first id printed.
        return static_cast<uint32_t>(std::stoul(r.out));
    }

    // Gives the calls as an array with the newest first. Extra filters follow --json. Only
    // standard output is parsed, so a note on standard error does no harm, while output that is
    // not JSON throws and ends the test.
    json list_json(const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args{"list", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = calllog(args);
        EXPECT_TRUE(ran(r));
        return json::parse(r.out);
    }

    // The JSON export as raw text. Tests take it before and after a command and compare the two
    // strings: as it carries the list-wide values beside the calls, equal texts show that neither
    // has changed. It lists the calls oldest first, the reverse of list_json.
    std::string exported() {
        const Result r = calllog({"export"});
        EXPECT_TRUE(ran(r));
        return r.out;
    }

    // Three calls of one morning, on a German device (the default).
    void add_morning() {
        // The dates are deliberately out of order: 08:15 gets id 1, 09:30 gets id 2 and 07:00 gets
        // id 3. Newest first is thus 2, 1, 3 and oldest first is 3, 1, 2, so a listing sorted by
        // id instead of date shows up. Many expected values below depend on these ids, dates and
        // calltypes.
        add({"--number", "030 12345678", "--name", "Anna", "--calltype", "1", "--date", "2024-05-17T08:15:00Z"});
        add({"--number", "089 1234567", "--calltype", "2", "--date", "2024-05-17T09:30:00Z", "--port", "40", "--path",
             "/var/media/rec/1.wav"});
        // The duration is 1 * 3600 + 2 * 60 + 3 = 3723 seconds, the number the JSON output is
        // checked for.
        add({"--number", "0221 1234567", "--calltype", "4", "--date", "2024-05-17T07:00:00Z", "--duration", "1:02:03"});
    }
};

// ---- usage

TEST_F(CalllogTool, HelpOfEverySubcommandSucceedsWithoutTouchingTheList) {
    // The two tam subcommands stand beside tam itself, since help is asked for on both levels.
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

// Status 2 means that the command line was refused as it stands. Status 1 is kept for a
// well-formed command that failed, such as removing an id that is not stored. Scripts can tell the
// two apart, so a new error has to be put in the right class.
TEST_F(CalllogTool, BadUsageExitsTwo) {
    const std::vector<std::vector<std::string>> cases = {{},
                                                         {"frobnicate"},
                                                         {"list", "--bogus"},
                                                         {"show"},
                                                         {"list", "--mask", "16"},
                                                         {"list", "--limit", "x"},
                                                         {"active", "maybe"},
                                                         {"export", "--format", "yaml"},
                                                         {"check", "--file", "x", "--reset"},
                                                         {"save", "-", "--json"},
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
    // Without IPC_CREAT shmget merely looks the key up, so the check does not itself make the
    // segment. A result of -1 shows that the refusal came before a list was made.
    EXPECT_EQ(shmget(CALL_LOG_SHM_KEY, 0, 0), -1);
}

TEST_F(CalllogTool, WithoutThePrivilegeToAttachItSaysWhatItNeeds) {
    // The call makes sure that the segment exists before the tool runs inside the namespace, so
    // that the run there meets a segment it has to attach to.
    add({"--number", "1"});
    // A user namespace of its own takes away the right to override the
    // segment's permissions, which carry no bits at all.
    const Result probe = run_program("unshare", {"--user", "true"});
    // The probe runs a harmless command in a new user namespace first. If that already fails, the
    // system does not offer such namespaces here, and the test is skipped instead of blaming the
    // tool for it.
    if (probe.status != 0) GTEST_SKIP() << "no user namespaces here: " << probe.err;
    const Result r = run_program("unshare", {"--user", CALLLOG_TOOL, "list"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_TRUE(contains(r.err, "rights of the device's call-list users")) << r.err;
}

TEST_F(CalllogTool, AnObjectAnotherUserMadeFirstIsNamedWithItsOwner) {
    if (!neighbour_possible()) GTEST_SKIP() << kNoNeighbour;
    struct Squat {
        const char *name;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        bool (*make)();
        const char *named;
    };
    // mkdir's mode is reduced by the umask: with 022 the directory would come out as 0755. The
    // chmod sets 0777 exactly, which the expected message quotes. The mode of a segment is not
    // subject to the umask, so shmget needs no second step.
    const Squat squats[] = {
        {"token directory", [] { return mkdir("/var/tmp/csem", 0777) == 0 && chmod("/var/tmp/csem", 0777) == 0; },
         "/var/tmp/csem (a directory, owned by uid 65534, mode 0777); remove it with rm -r /var/tmp/csem"},
        {"segment", [] { return shmget(CALL_LOG_SHM_KEY, CALL_LOG_SHM_SIZE, IPC_CREAT | 0666) >= 0; },
         "the segment with key 0x43414C4C (owned by uid 65534, made by uid 65534, mode 0666); remove it with "
         "ipcrm -M 0x43414c4c"},
    };
    // Each round ends by removing both kinds of object, whichever it made; the call for the absent
    // one fails and its result is dropped on purpose. A directory left over from the first round
    // would still stand in the way in the second.
    for (const Squat &squat : squats) {
        SCOPED_TRACE(squat.name);
        // An ASSERT, because without the foreign object the status command has nothing to complain
        // about and the checks after it would mislead.
        ASSERT_TRUE(as_neighbour(squat.make));
        const Result r = calllog({"status"});
        EXPECT_TRUE(ran(r, 1));
        EXPECT_TRUE(contains(r.err, squat.named)) << r.err;
        (void)rmdir("/var/tmp/csem");
        (void)shmctl(shmget(CALL_LOG_SHM_KEY, 0, 0), IPC_RMID, nullptr);
    }
}

// ---- list, show, add

TEST_F(CalllogTool, ListShowsCallsNewestFirstAsTableAndJson) {
    add_morning();
    const Result table = calllog({"list"});
    ASSERT_TRUE(ran(table));
    // Gives the byte offset of a text in the whole table. Rows are printed from top to bottom, so
    // a smaller offset means an earlier row.
    const auto at = [&](const char *text) { return table.out.find(text); };
    EXPECT_LT(at("089 1234567"), at("030 12345678"));
    EXPECT_LT(at("030 12345678"), at("0221 1234567"));
    EXPECT_TRUE(contains(table.out, "1:02:03")) << table.out;
    // No city was passed to add. The list set it itself when it stored the call with the number
    // 0221 1234567.
    EXPECT_TRUE(contains(table.out, "Köln")) << table.out;

    const json calls = list_json();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0]["number"], "089 1234567");
    EXPECT_EQ(calls[0]["path"], "/var/media/rec/1.wav");
    EXPECT_EQ(calls[0]["port"], 40);
    EXPECT_EQ(calls[1]["name"], "Anna");
    EXPECT_EQ(calls[1]["city"], "Berlin");
    // 2024-05-17T08:15:00Z in seconds: midnight UTC of that day is 1715904000, and 8 hours 15
    // minutes add 29700.
    EXPECT_EQ(calls[1]["date"], 1715933700);
    EXPECT_EQ(calls[2]["duration"], 3723);

    EXPECT_EQ(list_json({"--limit", "1"}).size(), 1u);
    // --json before the command, as the tool's own options may come, and
    // beside them.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--json", "list"}, {"-q", "--json", "list"}, {"--json", "--wait", "5", "list", "--limit", "2"}}) {
        const Result before = calllog(args);
        ASSERT_TRUE(ran(before)) << before.err;
        // The number of arguments tells the cases apart. The forms with two and three arguments
        // have no --limit and must give the three calls; the long one ends in --limit 2 and must
        // give two.
        EXPECT_EQ(json::parse(before.out).size(), args.size() == 2 || args.size() == 3 ? 3u : 2u) << before.out;
    }
    // The stored calltypes are 1, 2 and 4. Mask 2 selects calltypes 2 and 3, so the call with id 2
    // is the one left.
    const json missed = list_json({"--mask", "2"});
    ASSERT_EQ(missed.size(), 1u);
    EXPECT_EQ(missed[0]["calltype"], 2);
}

TEST_F(CalllogTool, ShowPrintsEveryFieldOfOneCall) {
    // Sets a value for the fields that add accepts without an id, each different from the others,
    // so that two fields swapped on the way in or out would be noticed. The city is left to the
    // list, which finds it from the number.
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
    // The text form puts the stored number after the name of the connection type. The JSON form
    // checked below gives the name alone.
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
    // The four forms marked false name one and the same instant: 10:15 at +02:00 is 08:15 UTC,
    // which is 1715933700 seconds. The two marked true depend on the day the test runs, so they
    // can only be checked against the clock.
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
            // 08:15 of today may lie before or after the present moment, so the distance is taken
            // without its sign. Both times belong to the same day and are therefore less than a
            // day apart.
            EXPECT_LT(std::llabs(date - time(nullptr)), 86400);
        } else {
            EXPECT_EQ(date, 1715933700);
        }
    }
}

TEST_F(CalllogTool, BadInputIsRefusedAndChangesNothing) {
    add_morning();
    // The list is not empty, so the comparison at the end would also notice a call that was
    // altered or removed, not just one that was added.
    const std::string before = exported();
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // The length cases go one byte past the limit, 33 for 32 or 96 for 95. The name of 60 bytes
    // \xFC would fit as given, but each byte becomes two in UTF-8, and the resulting 120 are more
    // than 95; the limit counts the converted text. 2024-02-30 and 20241317 have the shape of a
    // date but name a day or month that does not exist.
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
        {{"add", "--city", "Wien"}, "--city: a new call's city is set by the list"},
        {{"add", "--date", "20241317"}, "is not a date"},
        {{"add", "--date", "202405172460"}, "is not a date"},
        {{"edit", "1", "--number", std::string(40, '1')}, "at most 32"},
        {{"edit", "1", "--date", "soon"}, "is not a date"},
        {{"show", "x"}, "not a whole number"},
        {{"rm", "0"}, "out of range"},
        {{"clear", "--calltype", "x"}, "not a whole number"},
        {{"edit", "1"}, "name at least one field"},
    };
    for (const Case &c : cases) {
        // The label uses the first two arguments, so a case added to this table needs at least
        // two.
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
    // The last case names a call that exists before the one that does not. As the export must stay
    // the same, rm has to look up its ids before it removes the first call.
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
    // The status is 0: reading a text as ISO-8859-1 is no failure. It is told on standard error,
    // so the id on standard output stays fit for a script.
    EXPECT_TRUE(contains(r.err, "--name is not valid UTF-8")) << r.err;
    EXPECT_TRUE(contains(r.err, "--path is not valid UTF-8")) << r.err;
    const json call = list_json().at(0);
    EXPECT_EQ(call["name"], "Jürgen Müller");
    EXPECT_EQ(call["path"], "/rec/ä");
}

// Goes through the two reasons a well-formed call may be turned away, an inactive list and a full
// one that holds newer calls. Both give status 1 and a sentence with the reason, since the
// arguments themselves were in order.
TEST_F(CalllogTool, AddSaysWhyACallWasNotStored) {
    ASSERT_TRUE(ran(calllog({"active", "off"})));
    Result r = calllog({"add", "--number", "1"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_EQ(r.err, "calllog: add: the call was not stored: the list is inactive (calllog active on)\n");
    EXPECT_TRUE(list_json().empty());

    ASSERT_TRUE(ran(calllog({"active", "on"})));
    // A full list, from an import of 400 calls dated 1000 to 1399.
    json doc{{"calls", json::array()}};
    // 400 calls fill the list to its last slot, with ids 1 to 400 and dates 1000 to 1399.
    // Importing them at once is much quicker than starting the tool 400 times.
    for (int i = 0; i < 400; ++i) doc["calls"].push_back({{"id", i + 1}, {"date", 1000 + i}, {"number", "1"}});
    write_file("/var/tmp/full.json", doc.dump());
    ASSERT_TRUE(ran(calllog({"import", "/var/tmp/full.json"})));
    // 999 lies before the oldest stored date, 1000. To make room the full list would have to give
    // up a newer call, so it refuses this one.
    r = calllog({"add", "--number", "2", "--date", "999"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_TRUE(contains(r.err, "older than its oldest call")) << r.err;
    // 2000 is newer than the rest, so it pushes out the call dated 1000. The count stays at 400
    // and 1001 becomes the oldest date.
    r = calllog({"add", "--number", "3", "--date", "2000"});
    EXPECT_TRUE(ran(r));
    const json calls = list_json();
    ASSERT_EQ(calls.size(), 400u);
    EXPECT_EQ(calls.front()["date"], 2000);
    EXPECT_EQ(calls.back()["date"], 1001);  // the oldest left
}

TEST_F(CalllogTool, ACityIsStoredAsGivenOnlyWithAnId) {
    run_steps({{{"add", "--id", "50", "--number", "0221 1234567", "--city", "Wien"}, 0, "50\n", ""},
               {{"add", "--number", "0221 1234567", "--city", "Wien"}, 2, "", nullptr}});
    const json calls = list_json();
    ASSERT_EQ(calls.size(), 1u);
    // The number begins with 0221, for which the list itself would store Köln, as the listing test
    // above shows. Wien therefore proves that the given city was kept.
    EXPECT_EQ(calls[0]["city"], "Wien");
}

TEST_F(CalllogTool, AddReadsCompactLocalDatesAndSeconds) {
    // The number of digits decides. 8, 12 and 14 digits are read as a local date, while 7 or 10
    // digits are seconds. A leading @ or minus sign forces seconds for any length, so 20240517 is
    // a day but @20240517 is a count. 10:30 in Berlin is 08:30 UTC, 1715904000 + 30600 =
    // 1715934600.
    struct Case {
        const char *date;
        int64_t seconds;
    };
    // In Europe/Berlin on 17 May 2024 (summer time, UTC+2).
    const Case cases[] = {{"20240517", 1715896800},   {"202405171030", 1715934600}, {"20240517103015", 1715934615},
                          {"@20240517", 20240517},    {"-20240517", -20240517},     {"2024051", 2024051},
                          {"1715933700", 1715933700}, {"2024051710", 2024051710},   {"@202405171030", 202405171030}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.date);
        // The zone is set for this run, because the compact forms mean local time and the expected
        // seconds hold for Berlin alone.
        const Result r = calllog({"add", "--number", "1", "--date", c.date, "--json"}, {"TZ=Europe/Berlin"});
        ASSERT_TRUE(ran(r));
        EXPECT_EQ(json::parse(r.out)["date"], c.seconds);
    }
}

TEST_F(CalllogTool, AddRepeatCountsBackFromItsLastCall) {
    const time_t before = time(nullptr);
    // No date is given, so the last call is dated now and the others 600 and 1200 seconds before
    // it. They are printed oldest first, which puts the latest date in dates[2]. The clock is read
    // before and after the run, as its exact second is not known.
    const Result r = calllog({"add", "--number", "1", "--repeat", "3", "--every", "600", "--json"});
    ASSERT_TRUE(ran(r));
    std::istringstream lines(r.out);
    std::string line;
    std::vector<int64_t> dates;
    while (std::getline(lines, line)) dates.push_back(json::parse(line)["date"]);
    ASSERT_EQ(dates.size(), 3u);
    EXPECT_GE(dates[2], before);
    EXPECT_LE(dates[2], time(nullptr));
    EXPECT_EQ(dates[1], dates[2] - 600);
    EXPECT_EQ(dates[0], dates[2] - 1200);
    // A list filled past its 400 calls still takes a call of now.
    ASSERT_TRUE(ran(calllog({"add", "--number", "2", "--repeat", "401", "-q"})));
    // Three calls and then 401 used the ids 1 to 404, so this one gets 405 although the list holds
    // at most 400. The second date is the second smallest 64-bit number; counting back from it for
    // two more calls would leave the range, and the command line is refused instead of wrapping
    // around.
    run_steps({{{"add", "--number", "3"}, 0, "405\n", ""},
               {{"add", "--number", "4", "--date", "@-9223372036854775807", "--repeat", "3"}, 2, "", nullptr}});
    EXPECT_EQ(list_json({"--limit", "1"}).at(0)["number"], "3");
}

TEST_F(CalllogTool, OutputThatCannotBeWrittenFailsTheCommand) {
    add_morning();
    const std::vector<std::vector<std::string>> cases = {
        {"list"},      {"list", "--json"}, {"show", "1"}, {"export"},        {"export", "--format", "csv"},
        {"save", "-"}, {"today"},          {"--help"},    {"list", "--help"}};
    for (const auto &args : cases) {
        SCOPED_TRACE(joined(args));
        std::string line = CALLLOG_TOOL;
        for (const auto &a : args) line += " '" + a + "'";
        // Writing to /dev/full fails with "no space left on device". A shell is needed for the
        // redirection, and the arguments are put in single quotes for it, which is enough as long
        // as none of them contains one.
        const Result r = run_program("sh", {"-c", line + " >/dev/full"});
        EXPECT_TRUE(ran(r, 1));
        // Messages start with the name of the command. For --help alone there is no command, so
        // the prefix is left out there. rfind with position 0 looks at the beginning of the text
        // only.
        const std::string command = args[0].rfind("--", 0) == 0 ? "" : args[0] + ": ";
        EXPECT_EQ(r.err, "calllog: " + command + "cannot write standard output: No space left on device\n");
    }
}

TEST_F(CalllogTool, ListFiltersByDateNumberAndCalltype) {
    add_morning();  // ids 1 (08:15, calltype 1), 2 (09:30, calltype 2), 3 (07:00, calltype 4)
    struct Case {
        std::vector<std::string> args;
        std::vector<int> ids;
    };
    // Both limits are inclusive: the call of 08:15 is found by --since and by --until 08:15.
    // --number matches any part of the stored text, spaces included, so "89 1" finds 089 1234567,
    // and "1234567" also finds 030 12345678. Filters combine: calltype 2 with mask 1 leaves
    // nothing. --limit keeps the newest matches.
    const Case cases[] = {
        {{"--since", "2024-05-17T08:15:00Z"}, {2, 1}},
        {{"--until", "2024-05-17T08:15:00Z"}, {1, 3}},
        {{"--since", "2024-05-17T08:00:00Z", "--until", "2024-05-17T09:00:00Z"}, {1}},
        {{"--number", "1234567"}, {2, 1, 3}},
        {{"--number", "0221"}, {3}},
        {{"--number", "89 1"}, {2}},
        {{"--calltype", "4"}, {3}},
        {{"--calltype", "2", "--mask", "2"}, {2}},
        {{"--calltype", "2", "--mask", "1"}, {}},
        {{"--number", "0", "--limit", "2"}, {2, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.args));
        std::vector<int> ids;
        for (const json &call : list_json(c.args)) ids.push_back(call["id"]);
        EXPECT_EQ(ids, c.ids);
    }
    run_steps({
        {{"list", "--number", "0221", "--no-header"}, 0, "3  2024-", ""},
        {{"list", "--number", "nowhere"}, 0, "no calls match\n", ""},
        {{"list", "--since", "soon"}, 2, "", nullptr},
        {{"list", "--calltype", "-1"}, 2, "", nullptr},
    });
    EXPECT_FALSE(contains(calllog({"list", "--no-header"}).out, "NUMBER"));
    // With --no-header an empty result prints nothing at all, not even the sentence "no calls
    // match", so a script that counts lines gets 0.
    EXPECT_EQ(calllog({"list", "--number", "nowhere", "--no-header"}).out, "");
}

// The line with every name put back as the same number of ASCII columns,
// so that byte offsets are display columns.
std::string in_columns(std::string line, const std::vector<std::pair<std::string, int>> &names) {
    // The two wide characters take 6 bytes but 4 columns, so the line becomes 2 bytes shorter and
    // what follows moves to its true column. One occurrence per name is replaced. A name that is
    // not in the line leaves it alone, so the same pairs serve for any row.
    for (const auto &[name, columns] : names) {
        const std::size_t at = line.find(name);
        if (at != std::string::npos) line.replace(at, name.size(), std::string(static_cast<std::size_t>(columns), 'x'));
    }
    return line;
}

TEST_F(CalllogTool, TheTableLinesUpWideAndCombiningCharacters) {
    // Two wide characters, a combining accent, a Hangul syllable built of
    // three jamo, and plain text of the same widths.
    const std::vector<std::pair<std::string, int>> names = {
        {"\u65e5\u672c", 4}, {"Zoe\u0301", 3}, {"\u1100\u1161\u11a8x", 3}, {"abcd", 4}};
    int64_t date = 1715933700;
    // Rising dates give the rows a fixed order, and the common duration of 7 seconds puts the same
    // text, 0:00:07, at the end to measure against.
    for (const auto &[name, columns] : names) {
        add({"--number", "1", "--name", name, "--date", std::to_string(date++), "--duration", "7"});
    }
    for (const char *columns : {"", "COLUMNS=20"}) {
        SCOPED_TRACE(columns);
        // The empty string stands for a run without COLUMNS. The output goes into a pipe in both
        // runs, and the columns must line up either way.
        const Result r = calllog({"list"}, {columns[0] != '\0' ? columns : "-COLUMNS"});
        ASSERT_TRUE(ran(r));
        std::istringstream lines(r.out);
        std::string line;
        std::vector<std::size_t> at;
        while (std::getline(lines, line)) at.push_back(in_columns(line, names).find("0:00:07"));
        // A header and four calls. The header holds no 0:00:07, so at[0] is npos and the
        // comparison starts with the first call in at[1].
        ASSERT_EQ(at.size(), 5u) << r.out;
        for (std::size_t i = 2; i < at.size(); ++i) EXPECT_EQ(at[i], at[1]) << r.out;
        // DURATION is 8 columns wide and 0:00:07 is 7, so right-aligned the value starts one
        // column after the heading does. The header is the first line of the output, so names
        // replaced in later lines do not move it.
        EXPECT_EQ(in_columns(r.out, names).find("DURATION") + 1, at[1]) << r.out;  // right-aligned under it
    }
}

// The widest line of a terminal's output, in display columns (no wide
// characters in it but "…").
std::size_t widest_line(const std::string &text) {
    std::istringstream lines(text);
    std::string line;
    std::size_t widest = 0;
    // The loop's own step sets the count back to 0 for the next line. A line of 84 bytes with two
    // ellipses is 84 - 2 * 2 = 80 columns wide.
    for (std::size_t ellipsis = 0; std::getline(lines, line); ellipsis = 0) {
        for (std::size_t at = line.find("\u2026"); at != std::string::npos; at = line.find("\u2026", at + 1)) {
            ellipsis += 2;  // three bytes, one column
        }
        widest = std::max(widest, line.size() - ellipsis);
    }
    return widest;
}

TEST_F(CalllogTool, OnATerminalTheTableAndTheHelpFitItsWidth) {
    const std::string name = "Dr. Maximiliane Leutheusser-Schnarrenberger von Hohenzollern";
    // The long name here and the long city of the next call make the table wider than any of the
    // terminals below, so it has to shorten something.
    add({"--number", "030 12345678", "--name", name, "--port", "40", "--port-name", "Anrufbeantworter", "--msn",
         "4930111"});
    add({"--id", "9", "--number", "0221 1234567", "--city", "Garmisch-Partenkirchen im Werdenfelser Land"});
    struct Case {
        unsigned short columns;  // as the terminal reports them; 0 on a serial line
        const char *env;
        std::size_t width;
    };
    // The width the terminal reports wins, even over a larger COLUMNS: 100 against 300. A terminal
    // that reports 0 leaves it to COLUMNS, and without that the width is 80.
    const Case cases[] = {{80, "-COLUMNS", 80}, {100, "COLUMNS=300", 100}, {0, "COLUMNS=90", 90}, {0, "-COLUMNS", 80}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " " + c.env);
        const Result r = run_in_terminal(CALLLOG_TOOL, {"list"}, c.columns, {c.env});
        ASSERT_TRUE(ran(r)) << r.out;
        // The table has to use the width to the last column, so this is an equality. A limit would
        // also accept a table that cuts its texts shorter than it needs to. The help is wrapped
        // between words, so for it the width is just an upper bound.
        EXPECT_EQ(widest_line(r.out), c.width) << r.out;
        EXPECT_TRUE(contains(r.out, "  Dr.")) << r.out;
        EXPECT_TRUE(contains(r.out, "\u2026  ")) << r.out;
        EXPECT_TRUE(contains(r.out, "030 12345678  ")) << r.out;  // other columns stay whole
        EXPECT_TRUE(contains(r.out, "  4930111\n")) << r.out;
        const Result help = run_in_terminal(CALLLOG_TOOL, {"add", "--help"}, c.columns, {c.env});
        EXPECT_LE(widest_line(help.out), c.width) << help.out;
        EXPECT_TRUE(contains(help.out, "--repeat N")) << help.out;
    }
    // Into a pipe every text is whole, whatever COLUMNS says; the help fits COLUMNS, else 80.
    const Result piped = calllog({"list"}, {"COLUMNS=40"});
    EXPECT_TRUE(contains(piped.out, name)) << piped.out;
    EXPECT_TRUE(contains(piped.out, "Garmisch-Partenkirchen im Werdenfelser Land")) << piped.out;
    EXPECT_EQ(calllog({"list", "--json"}).out.find("\u2026"), std::string::npos);
    EXPECT_LE(widest_line(calllog({"add", "--help"}, {"-COLUMNS"}).out), 80u);
    EXPECT_LE(widest_line(calllog({"add", "--help"}, {"COLUMNS=50"}).out), 50u);
}

TEST_F(CalllogTool, TheHelpAndTheManualPageGiveTheMaskTable) {
    const std::string page = read_file(CALLLOG_SOURCE_DIR "/tools/calllog/calllog.1");
    // The rows as the masks' selection rule has them: calltype, bit 8 clear, bit 8 set.
    const std::vector<std::string> rows = {"1 bit 1 never", "2 and 3 bit 2 never", "4 bit 4 never",
                                           "5 never bit 1", "6 never bit 4",       "0, 7 and up never never"};
    // Reduces runs of spaces to one and drops those at the start of a line, so the rows can be
    // compared whatever the alignment. "  4    bit 4   never" becomes "4 bit 4 never".
    const auto squeezed = [](const std::string &text) {
        std::string out;
        for (const char c : text) {
            if (c != ' ' || (!out.empty() && out.back() != ' ' && out.back() != '\n')) out += c;
        }
        return out;
    };
    for (const char *command : {"list", "today"}) {
        SCOPED_TRACE(command);
        const std::string help = squeezed(calllog({"help", command}).out);
        // The line ends on both sides make the row a whole line, so a longer row that merely
        // contains it does not count.
        for (const std::string &row : rows) EXPECT_TRUE(contains(help, "\n" + row + "\n")) << row << "\n" << help;
        EXPECT_TRUE(contains(help, "The list file keeps calltypes 0 to 4")) << help;
    }
    // Searching from the heading on keeps a row found elsewhere in the page from counting. If the
    // heading is gone, substr throws and the test fails.
    const std::string masks = squeezed(page.substr(page.find(".SH MASKS")));
    for (const std::string &row : rows) EXPECT_TRUE(contains(masks, "\n" + row + "\n")) << row;
    EXPECT_TRUE(contains(page, "keeps call types 0 to 4")) << page;
}

// ---- edit, rm, clear

TEST_F(CalllogTool, EditRewritesChosenFieldsAndKeepsTheDateOrder) {
    add_morning();  // ids 1 (08:15), 2 (09:30), 3 (07:00)
    // Two fields are named, and the call must keep its place: id 1 is still the middle one of the
    // three, at calls[1].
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
    // The call of 07:00 was the oldest and stood last. With 12:00 it is later than 09:30 and comes
    // first. The check afterwards makes sure that the move left the ring's own rules intact, not
    // just the listing.
    EXPECT_EQ(calls[0]["id"], 3);
    EXPECT_EQ(calls[0]["city"], "Köln");  // kept, not looked up again
    EXPECT_TRUE(ran(calllog({"check"})));
}

TEST_F(CalllogTool, RmRemovesAllNamedCallsOrNone) {
    add_morning();
    // Takes the oldest and the middle call in one command. That a single unknown id keeps rm from
    // removing the others is covered by the test of unknown ids above.
    ASSERT_TRUE(ran(calllog({"rm", "1", "3"})));
    const json calls = list_json();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["id"], 2);
}

TEST_F(CalllogTool, ClearEmptiesTheListOrOneCallType) {
    add_morning();
    // One of the three calls has calltype 2. The counts must add up: 1 is removed, 2 are listed,
    // and the full clear then reports 2 and not 3.
    Result r = calllog({"clear", "--calltype", "2"});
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
    // Four calls are of today; the one from 2000 must not count. The second has port 5 and the
    // third a path, and the first and fourth remain as other calls, which makes 1 + 1 + 2 = 4.
    // type3_calls counts the second call once more, by its type. The default mask 7 is 1 + 2 + 4.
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
    // With mask 1 the calls of calltype 1 remain. Of those the first still counts as other, while
    // the call on port 5 has calltype 3 and drops out.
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
    // The three adds count as changes and the save does not, although it sets the save times.
    // After a first save firstsave and lastsave are the same moment.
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
    // The keys are removed from both sides, so that the comparison covers what is left, among it
    // nextid and the calls in their order.
    a.erase("lastsave"), a.erase("firstsave"), b.erase("lastsave"), b.erase("firstsave");
    EXPECT_EQ(a, b);
}

// Two failures with different result codes: with no file at all it is CALL_LOG_ERR_FILE, with a
// file that is there but cannot be parsed CALL_LOG_ERR_FAIL. In both the file must be judged
// before the list in memory is replaced.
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

TEST_F(CalllogTool, LoadSaysWhatItLoadedAndDroppedAndRefusesAFileWithoutAList) {
    add_morning();
    const std::string before = exported();
    // Well-formed XML, but with another root element. Taken as a list without calls it would empty
    // the shared list, so the load has to refuse it.
    write_file(kFlashFile, "<?xml version=\"1.0\"?><foo/>");
    run_steps(
        {{{"load"},
          1,
          "",
          "calllog: load: /var/flash/fx_cg holds no call list (no \"calllog\" element); the list is unchanged\n"}});
    EXPECT_EQ(exported(), before);
    // The date of the first call is the text x, which counts as no date, so one of the two calls
    // can be loaded.
    write_file(kFlashFile,
               "<?xml version=\"1.0\"?><calllog nextid=\"9\" active=\"1\">"
               "<call id=\"7\"><calltype>1</calltype><date>x</date></call>"
               "<call id=\"8\"><calltype>1</calltype><date>300</date></call></calllog>\n");
    run_steps({
        {{"load"},
         1,
         "loaded 1 call(s) from /var/flash/fx_cg; 1 of its 2 call(s) dropped\n",
         "calllog: load: 1 of 2 call(s) of /var/flash/fx_cg were dropped:\n"
         "calllog: load: dropped call 7 (the file's call 1): no date\n"},
        {{"check", "--file", kFlashFile},
         1,
         "list file /var/flash/fx_cg: 2 call(s), a load keeps 1\ndropped: call 7 (the file's call 1): no date\n",
         "calllog: check: a load of /var/flash/fx_cg would drop 1 of its 2 call(s)\n"},
    });
    const Result j = calllog({"load", "--json"});
    EXPECT_TRUE(ran(j, 1));
    // The position counts from 1 in the order of the file and the date is reported as 0. Status 1
    // goes with a load that did take place, so a script learns of the loss while the JSON still
    // describes it.
    EXPECT_EQ(json::parse(j.out)["dropped"], json::parse(R"([{"position": 1, "id": 7, "date": 0, "why": "no date"}])"));
    // One call and not four: the load replaces the three calls that were there before instead of
    // adding to them.
    EXPECT_EQ(list_json().size(), 1u);
}

TEST_F(CalllogTool, ACopyOfTheListFileGoesToAnyPathAndComesBack) {
    add_morning();
    add({"--number", "5", "--calltype", "5"});  // a type the list file does not keep
    const std::string before = exported();
    const std::string copy = "/var/tmp/copy.xml";
    // A step looks for one piece of output, so the same save runs twice to check both halves of
    // its answer. The second run also shows that an existing copy may be replaced.
    run_steps({
        {{"save", copy}, 0, "saved 3 call(s) to /var/tmp/copy.xml (", ""},
        {{"save", copy}, 0, "; 1 call(s) of call types the file does not keep stay in the shared list only\n", ""},
        {{"check", "--file", copy}, 0, "list file /var/tmp/copy.xml: 3 call(s), a load keeps 3\n", ""},
        {{"export", "--format", "xml", "-o", "/var/tmp/export.xml"},
         0,
         "exported 3 call(s) to /var/tmp/export.xml\n",
         "calllog: note: 1 call(s) of call types the list file does not keep are not in it\n"},
    });
    // The same text as the library's own save; a copy is no save of the list,
    // so neither the flash file nor the save times change.
    const Result out = calllog({"save", "-", "-q"});
    EXPECT_TRUE(ran(out));
    EXPECT_EQ(out.out, read_file(copy));
    EXPECT_EQ(read_file("/var/tmp/export.xml"), read_file(copy));
    // -1 means that no flash file exists, so saving a copy did not write it. The real save further
    // down then makes it.
    EXPECT_EQ(access(kFlashFile, F_OK), -1);
    EXPECT_EQ(json::parse(calllog({"status", "--json"}).out)["lastsave"], 0);
    ASSERT_TRUE(ran(calllog({"save"})));
    const std::string flash = read_file(kFlashFile);
    EXPECT_TRUE(contains(flash, "<call id=\"3\">")) << flash;

    // Back from any path, from standard input, and by import: the same list
    // but for the call the file does not keep.
    json wanted = json::parse(before);
    // The export lists the calls oldest first. The call of calltype 5 was dated now, so it is the
    // fourth and has index 3.
    wanted["calls"].erase(3);
    wanted["firstsave"] = 1715929200;  // no firstsave in the file: the oldest call's date, as a load makes it
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"load", copy}, {"import", copy}}) {
        SCOPED_TRACE(joined(args));
        ASSERT_TRUE(ran(calllog({"clear"})));
        // Standard error must be empty: nothing was dropped in this load, as the call of calltype
        // 5 never got into the file.
        run_steps({{args, 0, "loaded 3 call(s) from /var/tmp/copy.xml\n", ""}});
        EXPECT_EQ(json::parse(exported()), wanted);
    }
    for (const char *command : {"load", "import"}) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(ran(calllog({"clear"})));
        // The last argument of run_program is the text given to the tool on standard input, which
        // the file name - stands for.
        const Result r = run_program(CALLLOG_TOOL, {command, "-"}, {}, read_file(copy));
        EXPECT_TRUE(ran(r));
        EXPECT_EQ(r.out, "loaded 3 call(s) from standard input\n");
        EXPECT_EQ(json::parse(exported()), wanted);
    }
}

TEST_F(CalllogTool, ListFilesThatCannotBeLoadedOrWrittenAreNamedAndChangeNothing) {
    add_morning();
    const std::string before = exported();
    write_file("/var/tmp/cut.xml", "<?xml version=\"1.0\"?>\n<calllog>\n<call id=\"1\"><date>5</date>\n</calllog>\n");
    write_file("/var/tmp/short.xml", "<?xml version=\"1.0\"?><calllog><call id=\"1\"><date>5</date></call></calll");
    // Opening a FIFO for reading waits until somebody opens it for writing. The tool has to find
    // out what it is first, otherwise the load would hang here instead of failing.
    ASSERT_EQ(mkfifo("/var/tmp/fifo", 0600), 0);
    ASSERT_EQ(mkdir("/var/tmp/dir", 0700), 0);
    const std::string mismatched =
        "is not a readable XML document: Mismatched close tag </calllog> under parent <call> on line 4";
    run_steps({
        {{"check", "--file", "/var/tmp/cut.xml"},
         1,
         ("damaged: /var/tmp/cut.xml " + mismatched + "\n").c_str(),
         "calllog: check: a load of /var/tmp/cut.xml would refuse it and leave the list as it is\n"},
        {{"load", "/var/tmp/cut.xml"},
         1,
         "",
         ("calllog: load: /var/tmp/cut.xml " + mismatched + "; the list is unchanged (CALL_LOG_ERR_FAIL, 1)\n")
             .c_str()},
        {{"check", "--file", "/var/tmp/short.xml"}, 1, "does not end with markup", nullptr},
        {{"load", "/var/tmp/fifo"},
         1,
         "",
         "calllog: load: cannot read /var/tmp/fifo: it is not a regular file; the list is unchanged "
         "(CALL_LOG_ERR_FILE, 4)\n"},
        {{"check", "--file", "/var/tmp/dir"}, 1, "", "calllog: check: cannot read /var/tmp/dir: it is a directory\n"},
        {{"save", "/var/tmp/no/such.xml"},
         1,
         "",
         "calllog: save: cannot write /var/tmp/no/such.xml: No such file or directory (CALL_LOG_ERR_FILE, 4)\n"},
        {{"save", "/var/tmp/dir"},
         1,
         "",
         "calllog: save: cannot write /var/tmp/dir: it is a directory (CALL_LOG_ERR_FILE, 4)\n"},
    });
    EXPECT_EQ(exported(), before);
    // The failed replacement took its temporary file away again.
    const Result left = run_program("ls", {"-A", "/var/tmp"});
    // The listing includes hidden names, so a temporary file left by one of the two failed saves
    // would appear as an extra line. csem is the token directory, which belongs to the list and
    // not to this test.
    EXPECT_EQ(left.out, "csem\ncut.xml\ndir\nfifo\nshort.xml\n");
}

// save FILE replaces only a regular file: a symbolic link, a FIFO or a
// device at FILE is named and left as it is, and so is what a link leads to.
TEST_F(CalllogTool, SaveToAPathThatIsNoRegularFileRefusesAndLeavesItAlone) {
    add_morning();
    write_file("/var/tmp/target.xml", "mine");
    // The link leads to a regular file with known content, so a save that followed it would show
    // in that file.
    ASSERT_EQ(symlink("/var/tmp/target.xml", "/var/tmp/link.xml"), 0);
    ASSERT_EQ(mkfifo("/var/tmp/fifo", 0600), 0);
    run_steps({
        {{"save", "/var/tmp/link.xml"},
         1,
         "",
         "calllog: save: cannot write /var/tmp/link.xml: it is a symbolic link (CALL_LOG_ERR_FILE, 4)\n"},
        {{"save", "/var/tmp/fifo"},
         1,
         "",
         "calllog: save: cannot write /var/tmp/fifo: it is not a regular file (CALL_LOG_ERR_FILE, 4)\n"},
        {{"export", "--format", "xml", "-o", "/var/tmp/link.xml"}, 1, "", nullptr},
        {{"save", "/var/tmp/copy.xml"}, 0, "saved 3 call(s) to /var/tmp/copy.xml", ""},
    });
    struct stat status {};
    // lstat describes the link itself. stat would follow it and report the regular file behind it,
    // and a replaced link could not be told from one left alone.
    ASSERT_EQ(lstat("/var/tmp/link.xml", &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(lstat("/var/tmp/fifo", &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(read_file("/var/tmp/target.xml"), "mine");
    const Result left = run_program("ls", {"-A", "/var/tmp"});
    EXPECT_EQ(left.out, "copy.xml\ncsem\nfifo\nlink.xml\ntarget.xml\n");
}

TEST_F(CalllogTool, SaveAndActiveReportAFlashFileThatCannotBeWritten) {
    add_morning();
    // A directory cannot be replaced by the file, whatever rights the test runs with. Taking away
    // write permission would not stop a privileged user.
    ASSERT_EQ(mkdir(kFlashFile, 0755), 0);  // a directory where the file belongs
    Result r = calllog({"save"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_EQ(r.err, "calllog: save: cannot write /var/flash/fx_cg: it is a directory (CALL_LOG_ERR_FILE, 4)\n");
    // The switch takes effect in the shared list even though saving it fails. The message has to
    // say both, and the status is still 1, because the file does not record the new state.
    r = calllog({"active", "off"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_EQ(r.err,
              "calllog: active: the list is now inactive, but the save that records it failed: cannot write "
              "/var/flash/fx_cg: it is a directory (CALL_LOG_ERR_FILE, 4)\n");
    run_steps({{{"export", "-o", "/var/tmp/no/such/dir/list.json"},
                1,
                "",
                "calllog: export: cannot write /var/tmp/no/such/dir/list.json: No such file or directory\n"}});
}

TEST_F(CalllogTool, ActiveSwitchesAndSaves) {
    EXPECT_EQ(calllog({"active"}).out, "on\n");
    ASSERT_TRUE(ran(calllog({"active", "off"})));
    EXPECT_EQ(calllog({"active"}).out, "off\n");
    // No save was asked for: switching writes the file by itself, so the state is on record there
    // at once.
    EXPECT_TRUE(contains(read_file(kFlashFile), "active=\"0\"")) << read_file(kFlashFile);
    ASSERT_TRUE(ran(calllog({"active", "on"})));
    EXPECT_EQ(calllog({"active"}).out, "on\n");
}

// ---- export, import

TEST_F(CalllogTool, ExportThenImportReproducesTheListExactly) {
    add_morning();
    // Uses values at the edge: 65535 and 4294967295 are the largest 16-bit and 32-bit unsigned
    // numbers. Calltype 6 is one the XML list file does not keep, so this round trip works through
    // the JSON export and would not through a save and load.
    add({"--number", "0171 1234567", "--name", "Zoë", "--name-type", "mobile", "--calltype", "6", "--msn-type", "UMTS",
         "--msn-name", "Handy", "--port-name", "DECT 1", "--chargeunits", "65535", "--duration", "4294967295"});
    ASSERT_TRUE(ran(calllog({"rm", "2"})));  // a gap in the ids
    ASSERT_TRUE(ran(calllog({"save"})));     // times to carry over
    const std::string before = exported();
    ASSERT_TRUE(ran(calllog({"export", "-o", "/var/tmp/list.json"})));
    ASSERT_TRUE(ran(calllog({"clear"})));
    // The import must replace this call, not add to it. The call also takes an id of its own, so
    // the check of the next id at the end depends on nextid coming from the file.
    ASSERT_TRUE(ran(calllog({"add", "--number", "other"})));
    const Result r = calllog({"import", "/var/tmp/list.json"});
    ASSERT_TRUE(ran(r));
    // Calls 1, 3 and 4 are left after call 2 was removed.
    EXPECT_TRUE(contains(r.out, "3 call(s) stored, 0 dropped")) << r.out;
    EXPECT_EQ(exported(), before);
    // nextid came along: the next call gets the id it would have got.
    EXPECT_EQ(add({"--number", "9"}), 5u);
}

TEST_F(CalllogTool, ImportReportsDroppedCallsAndWhy) {
    struct Case {
        const char *name;
        // In nlohmann::json a braced list whose elements are all pairs starting with a string
        // becomes an object, and any other list an array. So {{"id", 1}, {"date", 100}} is one
        // call, and one more pair of braces around it makes the array that "calls" needs.
        json doc;
        const char *stored;
        const char *why;
    };
    json many{{"calls", json::array()}};
    // The dates fall from 5000 to 4600 as the ids rise, so the call with id 401 is the oldest and
    // is the one that finds no room among 400.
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
        // Status 1 although the other calls were stored, as with a load that drops some. The file
        // is then imported a second time for the JSON report, which must come out the same because
        // an import replaces the list.
        EXPECT_TRUE(ran(r, 1));
        EXPECT_TRUE(contains(r.out, c.stored)) << r.out;
        EXPECT_TRUE(contains(r.err, c.why)) << r.err;
        const Result j = calllog({"import", "--json", "/var/tmp/in.json"});
        EXPECT_TRUE(ran(j, 1));
        const json report = json::parse(j.out);
        ASSERT_EQ(report["dropped"].size(), 1u);
        EXPECT_TRUE(contains(report["dropped"][0]["why"], c.why)) << report.dump();
        // Each case loses exactly one call: 1 of 2, 1 of 1 and 1 of 401.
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
    // A single fault anywhere refuses the file as a whole. 18446744073709551615 is the largest
    // unsigned 64-bit number, beyond what a signed 64-bit date can hold. The number of 33 digits
    // is one longer than its field allows.
    const Case cases[] = {
        {"not json", "{calls: [", "/var/tmp/bad.json is no JSON export: parse error"},
        {"empty", " \n", "/var/tmp/bad.json is empty: neither a JSON nor a CSV export"},
        // A mistyped CSV header is named as CSV, not as JSON it never was.
        {"csv with a mistyped header", "id,daet\r\n1,100\r\n",
         "/var/tmp/bad.json: line 1: the CSV header names an unknown field \"daet\" (did you mean \"date\"?)"},
        {"unknown version", json{{"calllog_export", 2}, {"calls", json::array()}}.dump(),
         "this calllog reads version 1"},
        {"no calls", "{\"nextid\": 3}", "\"calls\" array"},
        {"long number", json{{"calls", {{{"id", 1}, {"date", 1}, {"number", std::string(33, '1')}}}}}.dump(),
         "at most 32"},
        {"id 0", json{{"calls", {{{"id", 0}, {"date", 1}}}}}.dump(), "outside 1 to"},
        {"date beyond 64 bits", json{{"calls", {{{"id", 1}, {"date", 18446744073709551615ULL}}}}}.dump(), "outside"},
        {"csv with a bad value", "id,date,calltype\r\n1,100,x\r\n", "record 1: \"calltype\" is not a whole number"},
        {"unknown field", json{{"calls", {{{"id", 1}, {"date", 1}, {"colour", "red"}}}}}.dump(), "unknown field"},
        {"msn type", json{{"calls", {{{"id", 1}, {"date", 1}, {"msn_type", "FAX"}}}}}.dump(), "not a connection type"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is written again for every case, since the expected messages quote it.
        write_file("/var/tmp/bad.json", c.text);
        const Result r = calllog({"import", "/var/tmp/bad.json"});
        EXPECT_TRUE(ran(r, 1));  // a data error, as every other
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
    // One header line and four calls. The calls are written oldest first, so the one added last,
    // dated now, is in all[4].
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].rfind("id,date,date_local,calltype,port", 0), 0u) << all[0];
    // The name holds a comma and quotation marks. The field is put in quotation marks so that the
    // comma does not split it, and those inside are doubled.
    EXPECT_TRUE(contains(all[4], "\"Meier, \"\"Hans\"\"\"")) << all[4];
}

TEST_F(CalllogTool, ExportWritesTextThatIsNotUtf8AsTheSaveDoes) {
    add({"--number", "1"});
    // Another program stored ISO-8859-1 in a field the list takes as given.
    call_log_entry &slot = segment().entries[0];
    // Written straight into the shared segment, past the tool, because add would have converted
    // the text to UTF-8. The slot is that of the single call just added.
    std::strcpy(slot.name_type, "B\xFCro");
    const Result r = calllog({"export"});
    ASSERT_TRUE(ran(r));
    EXPECT_EQ(json::parse(r.out)["calls"][0]["name_type"], "Büro");
    EXPECT_EQ(r.err,
              "calllog: note: 1 text field(s) to note: call 1 name_type (not valid UTF-8: written as its "
              "ISO-8859-1 reading)\n");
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
        // A function pointer, so the lambdas take what they need from the segment passed in. Each
        // of them breaks one rule on the live list.
        void (*damage)(call_log_shm &);
        const char *rule;
    };
    // Three calls lie in slots 0 to 2. A count of 5 does not match them. Date 1 in slot 1 is
    // earlier than the date in slot 0. Slot 200 lies outside the occupied range and id 0 leaves a
    // gap inside it. The slots run from 0 to 399, so index 400 is just past the end. The last case
    // copies the newest call but one over the newest.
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
        // Puts the whole segment back before the next damage, so the faults do not pile up and the
        // rule found belongs to this case. shm refers to the shared memory itself, so the tool
        // sees the assignment at once.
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

// ---- watch

TEST_F(CalllogTool, WatchSeesAChangeMadeByAnotherProcess) {
    add_morning();
    // --count 2 ends the watch after the second change, so it needs no signal to stop. --timeout
    // is the limit for the case that a change is never noticed.
    Background watch(CALLLOG_TOOL, {"watch", "--count", "2", "--timeout", "60", "--interval", "0.05"});
    std::string line;
    // The first line has to be read before the list is changed. A call added while the watch is
    // still starting could already belong to the state it compares against and would never be
    // reported.
    ASSERT_TRUE(watch.read_line(line, 30000));
    ASSERT_TRUE(contains(line, "watching the call list")) << line;
    const uint32_t id = add({"--number", "0228 123456", "--name", "Carla"});
    ASSERT_TRUE(watch.read_line(line, 30000));
    // The three calls of the morning brought the change counter to 3, and this add makes it 4.
    EXPECT_TRUE(contains(line, "change 3 -> 4")) << line;
    ASSERT_TRUE(watch.read_line(line, 30000));
    EXPECT_TRUE(contains(line, "added    " + std::to_string(id))) << line;
    EXPECT_TRUE(contains(line, "Carla")) << line;
    // The second change, which completes the count. The watch then ends with status 0, and wait
    // collects the lines not read so far.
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
    // Takes the first line alone, as the output is a sequence of objects and not one JSON document
    // that could be parsed whole.
    const json change = json::parse(rest.substr(0, rest.find('\n')));
    EXPECT_EQ(change["calls"], 1);
    // The time as the call objects give dates: ISO 8601 with the offset.
    const std::string time = change["time"];
    // A date and time such as 2024-05-17T10:15:00+02:00 has 19 characters and the offset 6 more.
    // Position 10 is the T, 19 the sign and 22 the colon of the offset.
    EXPECT_EQ(time.size(), 25u) << time;
    EXPECT_EQ(time[10], 'T') << time;
    EXPECT_TRUE((time[19] == '+' || time[19] == '-') && time[22] == ':') << time;
    ASSERT_EQ(change["changed"].size(), 1u) << change.dump();
    // The list must name the edited field and no other, so a field reported as changed without
    // cause is noticed too.
    EXPECT_EQ(change["changed"][0]["fields"], json::array({"name"}));
    EXPECT_EQ(change["changed"][0]["call"]["name"], "Dora");
}

// ---- answers in one line, one style

TEST_F(CalllogTool, UsageAnswersInOneLineAndHelpsOn) {
    // Standard error is given here in full with its line end, which is what shows that each answer
    // is a single line. The first case differs: started without arguments, the tool prints its
    // usage on standard output and still returns 2.
    run_steps({
        {{}, 2, "Usage: calllog [OPTIONS] SUBCOMMAND", ""},
        {{"--version"}, 0, "calllog " CALLLOG_PROJECT_VERSION "\n", ""},
        {{"lsit"}, 2, "", "calllog: 'lsit' is not a command (did you mean 'list'?); calllog help lists them\n"},
        {{"tam", "delet"},
         2,
         "",
         "calllog: tam: 'delet' is not a command (did you mean 'delete'?); calllog help tam lists them\n"},
        {{"show"}, 2, "", "calllog: show: ID is required (calllog help show)\n"},
        {{"list", "--bogus"}, 2, "", "calllog: list: '--bogus' is not an option; calllog help list lists them\n"},
        // A mistyped option gets the closest name, and its value is no stray argument.
        {{"add", "--nmae", "x"},
         2,
         "",
         "calllog: add: '--nmae' is not an option (did you mean '--name'?); calllog help add lists them\n"},
        {{"tam", "delete", "--uid=1", "--paer", "1", "2"},
         2,
         "",
         "calllog: tam delete: '--paer' is not an option (did you mean '--pair'?); calllog help tam delete lists "
         "them\n"},
        {{"show", "1", "2", "3"}, 2, "", "calllog: show: unexpected arguments: 2 3 (calllog help show)\n"},
        // The parser's own sentences, in the tool's words.
        {{"list", "--limit", "1", "--limit", "2"},
         2,
         "",
         "calllog: list: --limit is given 2 times; it takes one value (calllog help list)\n"},
        {{"add", "--number"}, 2, "", "calllog: add: --number needs a value (calllog help add)\n"},
        {{"tam", "delete", "--pair", "1"},
         2,
         "",
         "calllog: tam delete: --pair takes 2 values, given 1 (calllog help tam delete)\n"},
        {{"list", "--json=maybe"},
         2,
         "",
         "calllog: list: --json: 'maybe' is not a value it takes (calllog help list)\n"},
        {{"check", "--file", "x", "--reset"},
         2,
         "",
         "calllog: check: --reset and --file cannot be given together (calllog help check)\n"},
        {{"help", "show"}, 0, "Usage: calllog show [OPTIONS] ID", ""},
        {{"help", "tam", "delete"}, 0, "Usage: calllog tam delete [OPTIONS]", ""},
        {{"help", "shwo"}, 2, "", "calllog: help: 'shwo' is not a command (did you mean 'show'?)\n"},
        {{"help", "add"}, 0, "(default 1;", ""},
        {{"edit", "1"}, 2, "", "calllog: edit: name at least one field to change (calllog help edit lists them)\n"},
        {{"add", "--date", "\x1b[2J"},
         2,
         "",
         "calllog: add: --date: '\\e[2J' is not a date (use now, YYYY-MM-DD[THH:MM[:SS]][Z|+HH:MM], "
         "YYYYMMDD[HHMM[SS]], HH:MM or seconds since the epoch)\n"},
        {{"watch", "--timeout", "x"}, 2, "", "calllog: watch: --timeout: 'x' is not 0.01 to 2147483647 seconds\n"},
    });
    // None of them attached, or made, a call list.
    EXPECT_EQ(shmget(CALL_LOG_SHM_KEY, 0, 0), -1);
    // Decimals for --timeout as for --interval.
    run_steps({{{"watch", "--timeout", "0.2", "--interval", "0.05"}, 0, "watching the call list", ""}});
}

TEST_F(CalllogTool, ResultsSayWhatHappenedAndComeAsJson) {
    add({"--number", "1", "--calltype", "5"});
    add({"--number", "2", "--calltype", "9"});
    add({"--number", "3", "--calltype", "0"});
    const uint32_t plain = add({"--number", "4"});  // calltype 1 by default: every list of calls sees it
    // Mask 7 has the bits 1, 2 and 4 but not 8. Calltype 5 is selected only with bit 8 set, and 0
    // and 9 by no mask at all, so the plain call with calltype 1 is the one found.
    const json selected = list_json({"--mask", "7"});
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0]["id"], plain);
    run_steps({
        {{"save"}, 0, "saved 2 call(s) to /var/flash/fx_cg (", ""},
        {{"save"}, 0, "; 2 call(s) of call types the file does not keep stay in the shared list only\n", ""},
    });
    struct Case {
        std::vector<std::string> args;
        const char *key;
        json value;
    };
    // The order matters. The file keeps calltypes 0 to 4, so the calls with 0 and 1 are saved and
    // those with 5 and 9 stay in memory. After call 2 and the one of calltype 5 have been removed,
    // the load brings back the two from the file.
    const Case cases[] = {
        {{"save", "--json"}, "saved", 2},
        {{"save", "--json"}, "memory_only", 2},
        {{"edit", "4", "--name", "Ida", "--json"}, "rewrote", 4},
        {{"active", "--json"}, "active", true},
        {{"active", "on", "--json"}, "active", true},
        {{"rm", "2", "--json"}, "removed", json::array({2})},
        {{"clear", "--calltype", "5", "--json"}, "removed", 1},
        {{"load", "--json"}, "loaded", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Result r = calllog(c.args);
        ASSERT_TRUE(ran(r));
        EXPECT_EQ(json::parse(r.out).at(c.key), c.value) << r.out;
    }
    // Repeated results: one object a line.
    const Result r = calllog({"add", "--number", "5", "--repeat", "3", "--json"});
    ASSERT_TRUE(ran(r));
    std::istringstream lines(r.out);
    std::string line;
    int objects = 0;
    // Each line must parse by itself, and the count shows that there are as many objects as calls.
    while (std::getline(lines, line)) {
        EXPECT_EQ(json::parse(line)["number"], "5");
        ++objects;
    }
    EXPECT_EQ(objects, 3);
}

TEST_F(CalllogTool, DatesAfter2038AndTheListsValuesRoundTrip) {
    // 99999999999 is far beyond the largest signed 32-bit number, 2147483647. A step on the way
    // that kept the date in 32 bits would change it.
    add({"--number", "1", "--date", "@99999999999"});
    ASSERT_TRUE(ran(calllog({"export", "-o", "/var/tmp/late.json"})));
    ASSERT_TRUE(ran(calllog({"clear"})));
    run_steps({{{"import", "/var/tmp/late.json"}, 0, "1 call(s) stored, 0 dropped", ""}});
    EXPECT_EQ(list_json().at(0)["date"], 99999999999LL);

    // A JSON import restores the list-wide values as a load does; a firstsave
    // of 0 becomes the oldest call's date.
    const json doc{{"nextid", 50},
                   {"active", true},
                   {"lastsave", 5000000000LL},
                   {"firstsave", 0},
                   {"calls", {{{"id", 3}, {"date", 2000}}, {{"id", 4}, {"date", 1000}}}}};
    write_file("/var/tmp/values.json", doc.dump());
    ASSERT_TRUE(ran(calllog({"import", "/var/tmp/values.json"})));
    json status = json::parse(calllog({"status", "--json"}).out);
    EXPECT_EQ(status["nextid"], 50);
    EXPECT_EQ(status["lastsave"], 5000000000LL);
    // The file lists the newer call first, so 1000 shows that the oldest date was looked for and
    // not simply the first one taken.
    EXPECT_EQ(status["firstsave"], 1000);

    // CSV carries calls only: its import replaces them and keeps the rest.
    const std::string csv = calllog({"export", "--format", "csv"}).out;
    // Clearing removes the calls but leaves nextid and the save times. The CSV import then has to
    // keep them, which the checks for 50 and 5000000000 below confirm.
    ASSERT_TRUE(ran(calllog({"clear"})));
    const Result r = run_program(CALLLOG_TOOL, {"import", "-"}, {}, csv);
    EXPECT_TRUE(ran(r));
    EXPECT_EQ(r.out,
              "imported standard input (CSV carries calls only: the list's nextid, active flag and save times were "
              "kept): 2 call(s) stored, 0 dropped\n");
    EXPECT_EQ(list_json().size(), 2u);
    status = json::parse(calllog({"status", "--json"}).out);
    EXPECT_EQ(status["nextid"], 50);
    EXPECT_EQ(status["lastsave"], 5000000000LL);
    run_steps({{{"import", "/var/tmp"}, 1, "", "calllog: import: cannot read /var/tmp: it is a directory\n"}});
}

TEST_F(CalllogTool, CallsSharingAnIdAreShownRemovedOneByOneAndExported) {
    // The file is written by hand because add refuses an id that is already stored. A load accepts
    // it, so the tool has to cope with such a list.
    write_file(kFlashFile,
               "<?xml version=\"1.0\"?><calllog nextid=\"9\" active=\"1\">"
               "<call id=\"7\"><calltype>1</calltype><date>100</date><number>a</number></call>"
               "<call id=\"7\"><calltype>1</calltype><date>200</date><number>b</number></call>"
               "<call id=\"8\"><calltype>1</calltype><date>300</date><number>c</number></call></calllog>\n");
    ASSERT_TRUE(ran(calllog({"load"})));
    // The steps build on each other: the import brings both calls with id 7 back, the first rm
    // takes one of them and says that another remains, the second takes that one, and then show
    // finds none. The repeated show looks for the other call in the same output.
    run_steps({
        {{"check"}, 0, "warning: calls in slots 0, 1 share id 7: show, edit and rm reach one of them\n", ""},
        {{"show", "7"},
         0,
         "number:      a",
         "calllog: note: 2 calls share id 7; every one is shown, oldest first (calllog check)\n"},
        {{"show", "7"}, 0, "number:      b", nullptr},
        {{"export", "-o", "/var/tmp/twice.json"}, 0, "exported 3 call(s) to /var/tmp/twice.json\n", ""},
        {{"import", "/var/tmp/twice.json"},
         0,
         "3 call(s) stored, 0 dropped",
         "calllog: note: calls[1] has the id 7 of an earlier call; the list keeps both\n"},
        {{"rm", "7"}, 0, "removed call 7; another call with id 7 remains (calllog show 7)\n", ""},
        {{"rm", "7"}, 0, "removed call 7\n", ""},
        {{"show", "7"}, 1, "", "calllog: show: no call has id 7 (CALL_LOG_ERR_NOT_FOUND, 2)\n"},
    });
}

TEST_F(CalllogTool, ADamagedHeaderIsNamedAndCheckResetRebuildsIt) {
    add_morning();
    // The list has 400 slots, so 500 points outside it. The calls in the slots are untouched, and
    // a reset can rebuild the header from them.
    segment().header.oldest_index = 500;
    const std::string damaged =
        "the list's header is damaged beyond the library's repair (oldest_index 500, newest_index 2, entry_count "
        "3), so the library refuses every change; 'calllog check --reset' rebuilds the header from the calls in "
        "the slots (or empties the list if none is left)\n";
    // Kept in named strings, so the pointers handed to the steps stay valid while the table runs.
    const std::string add_err = "calllog: add: the call was refused: " + damaged;
    const std::string save_err = "calllog: save: the list was not saved: " + damaged;
    const std::string clear_err = "calllog: clear: the list was not cleared: " + damaged;
    // Changes are refused until the reset, and a second reset finds nothing to do. The add after
    // it gets id 4, so the rebuilding did not start the ids over.
    run_steps({
        {{"add", "--number", "1"}, 1, "", add_err.c_str()},
        {{"save"}, 1, "", save_err.c_str()},
        {{"clear"}, 1, "", clear_err.c_str()},
        {{"check"}, 1, "broken: index_bounds", nullptr},
        {{"check", "--reset"},
         0,
         "rebuilt the ring from its slots: 3 call(s) kept in date order, 0 slot(s) dropped\n",
         ""},
        {{"check", "--reset"}, 0, "the ring is sound; nothing was reset\n", ""},
        {{"add", "--number", "1"}, 0, "4\n", ""},
    });
    const json calls = list_json();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3]["id"], 3);  // the oldest, as before

    // Nothing left to trust: the list is emptied, and says so.
    for (call_log_entry &e : segment().entries) e.id = 0;
    // The count now claims calls while no slot holds one. The reset can only empty the list then,
    // and the next id is still 5, following the 4 given out above.
    segment().header.entry_count = 77;
    run_steps({
        {{"check", "--reset"}, 0, "emptied the list: no slot held a call to keep (0 dropped)\n", ""},
        {{"add", "--number", "1"}, 0, "5\n", ""},
    });
}

TEST_F(CalllogTool, AFlashFileThatIsNoFileOrCannotBeWrittenIsNamed) {
    add_morning();
    ASSERT_EQ(mkdir(kFlashFile, 0755), 0);
    run_steps({
        {{"status"}, 0, "flash file:   /var/flash/fx_cg is a directory, not a list file\n", ""},
        {{"load"}, 1, "", nullptr},
    });
    const Result r = calllog({"load"});
    EXPECT_TRUE(contains(r.err, "calllog: load: cannot read /var/flash/fx_cg: it is a directory")) << r.err;
    // The directory has to go first, so that the failure below comes from the read-only file
    // system mounted over /var/flash and not from what lies at the file's path.
    ASSERT_EQ(rmdir(kFlashFile), 0);
    // A read-only flash store: the save names the system's reason.
    ASSERT_EQ(mount("flash", "/var/flash", "tmpfs", MS_RDONLY, nullptr), 0) << std::strerror(errno);
    const Result save = calllog({"save"});
    EXPECT_TRUE(ran(save, 1));
    EXPECT_TRUE(contains(save.err, "cannot write /var/flash/fx_cg: Read-only file system (CALL_LOG_ERR_FILE, 4)"))
        << save.err;
    // Takes the read-only mount away again, so that what runs after this test can write to the
    // flash directory.
    umount("/var/flash");
}

TEST_F(CalllogTool, ControlCharactersAreEscapedOnTheTerminalAndKeptInJsonAndCsv) {
    const std::string name = "a\x1b[2Jb", path = "/rec/\x7f\x01";
    // Each way out treats the same bytes by its purpose: list and show escape them, CSV writes
    // them raw, and JSON escapes them in its own manner. The line break in the second call's name
    // gets no note, since the list file can hold it. With -q the notes are left out.
    run_steps({
        {{"add", "--name", name, "--path", path},
         0,
         "1\n",
         "calllog: note: --name holds control characters (\"a\\e[2Jb\"): the list keeps them, but the list file "
         "cannot, so a save and a load drop them\n"
         "calllog: note: --path holds control characters (\"/rec/\\x7f\\x01\"): the list keeps them, but the "
         "list file cannot, so a save and a load drop them\n"},
        {{"add", "--name", "x\ny", "-q"}, 0, "2\n", ""},
        {{"list"}, 0, " a\\e[2Jb ", ""},
        {{"list"}, 0, " x\\ny ", ""},
        {{"show", "1"}, 0, "path:        /rec/\\x7f\\x01\n", ""},
        {{"export", "--format", "csv"}, 0, name.c_str(), nullptr},
        // Valid UTF-8 with a control character: the note names the real reason, once.
        {{"list", "--json"},
         0,
         "[",
         "calllog: note: 2 text field(s) to note: call 1 name (control characters, written exactly; the list file "
         "drops them), call 1 path (control characters, written exactly; the list file drops them)\n"},
        {{"list", "--json", "-q"}, 0, "[", ""},
    });
    const Result r = calllog({"show", "1", "--json"});
    EXPECT_EQ(json::parse(r.out)["name"], name);
    const Result listed = calllog({"list"});
    EXPECT_EQ(listed.out.find('\x1b'), std::string::npos);
    // Three line ends mean that the line break inside the second name was escaped. Printed raw it
    // would have split that row in two and made four.
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 3);  // a header and two calls
}

// A file's name and what a reader says about its text reach the terminal
// escaped on every path: check, load, import, save and export alike.
TEST_F(CalllogTool, TextFromAFileIsEscapedOnEveryPathToTheTerminal) {
    // The name holds ESC and BEL, which together would form a command to set a terminal's title.
    // named is how the tool has to print it. The file itself is created and opened under the raw
    // name.
    const std::string file = "/var/tmp/a\x1b]0;owned\x07.xml", named = "/var/tmp/a\\e]0;owned\\x07.xml";
    const std::string csi = "\xc2\x9b";  // U+009B in UTF-8
    // An element name with U+009B, a terminal's one-byte CSI, that the reader quotes.
    write_file(file, "<?xml version=\"1.0\"?>\n<calllog><x" + csi + "2J></calllog>\n");
    const std::string damage =
        "is not a readable XML document: Mismatched close tag </calllog> under parent <x\\u009b2J> on line 2";
    run_steps({
        {{"check", "--file", file},
         1,
         ("damaged: " + named + " " + damage + "\n").c_str(),
         ("calllog: check: a load of " + named + " would refuse it and leave the list as it is\n").c_str()},
        {{"load", file},
         1,
         "",
         ("calllog: load: " + named + " " + damage + "; the list is unchanged (CALL_LOG_ERR_FAIL, 1)\n").c_str()},
        {{"import", file},
         1,
         "",
         ("calllog: import: " + named + " " + damage + "; the list is unchanged (CALL_LOG_ERR_FAIL, 1)\n").c_str()},
    });
    const Result checked = calllog({"check", "--file", file, "--json"});
    EXPECT_TRUE(ran(checked, 1));
    // In JSON output the same six characters are a regular escape. Parsing turns them back into
    // the real character, as the next check confirms, so the output is harmless on a terminal and
    // still exact as data.
    EXPECT_TRUE(contains(checked.out, "<x\\u009b2J>")) << checked.out;
    EXPECT_EQ(
        json::parse(checked.out)["damaged"],
        "is not a readable XML document: Mismatched close tag </calllog> under parent <x" + csi + "2J> on line 2");

    // A sound file under the same name, and a call whose name holds U+009B.
    add({"--number", "1", "--name", "x" + csi + "2Jy", "-q"});
    run_steps({
        {{"save", file}, 0, ("saved 1 call(s) to " + named + " (").c_str(), ""},
        {{"check", "--file", file}, 0, ("list file " + named + ": 1 call(s), a load keeps 1\n").c_str(), ""},
        {{"load", file}, 0, ("loaded 1 call(s) from " + named + "\n").c_str(), ""},
        {{"export", "-o", file}, 0, ("exported 1 call(s) to " + named + "\n").c_str(), ""},
        {{"import", file}, 0, ("imported " + named + ": 1 call(s) stored, 0 dropped\n").c_str(), ""},
        {{"export", "--format", "xml", "-o", file}, 0, ("exported 1 call(s) to " + named + "\n").c_str(), ""},
        {{"list", "--json"}, 0, "\"x\\u009b2Jy\"", ""},
    });
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"check", "--file", file},
                                               {"check", "--file", file, "--json"},
                                               {"list"},
                                               {"show", "1", "--json"},
                                               {"export"},
                                               {"save", file, "--json"},
                                               {"load", file}}) {
        SCOPED_TRACE(joined(args));
        const Result r = calllog(args);
        // Looks for the raw bytes in both streams together, as a name may appear in the answer as
        // well as in a note. U+009B is searched as its two UTF-8 bytes.
        for (const std::string &raw : {std::string("\x1b"), std::string("\x07"), csi}) {
            EXPECT_FALSE(contains(r.out + r.err, raw)) << r.out << r.err;
        }
    }
    EXPECT_EQ(json::parse(calllog({"show", "1", "--json"}).out)["name"], "x" + csi + "2Jy");
}

TEST_F(CalllogTool, LocalTimesThatDoNotExistOrLieAheadGetANote) {
    // Two zones twelve hours apart: in one of them it is not yet 23:00.
    std::string zone = "UTC0";
    const time_t now = time(nullptr);
    // In POSIX notation UTC+12 is twelve hours behind UTC, so 23:30 UTC is 11:30 there. 23:59 of
    // the local day is then still well ahead, even if some time passes before the tool runs.
    if (gmtime(&now)->tm_hour >= 23) zone = "UTC+12";
    const std::string ahead = "calllog: note: --date: 23:59 today lies in the future (";
    // On 31 March 2024 the clocks in Berlin went from 02:00 to 03:00, so 02:30 was skipped and
    // becomes 03:30. The second step gives 03:30 directly and must not get a note.
    run_steps({
        {{"add", "--date", "2024-03-31 02:30"},
         0,
         "1\n",
         "calllog: note: --date: 02:30:00 does not exist on that day in local time (the clocks skip it); taken as "
         "2024-03-31 03:30:00\n",
         {"TZ=Europe/Berlin"}},
        {{"add", "--date", "2024-03-31 03:30"}, 0, "2\n", "", {"TZ=Europe/Berlin"}},
        {{"add", "--date", "23:59"}, 0, "3\n", nullptr, {"TZ=" + zone}},
    });
    // The note ends with details that change from run to run, so the table leaves standard error
    // open and the start of it is checked here.
    const Result r = calllog({"add", "--date", "23:59"}, {"TZ=" + zone});
    EXPECT_EQ(r.err.rfind(ahead, 0), 0u) << r.err;
}

// Each option is given as the last word with no value after it. The script must say so and stop
// with status 2, as the tool does for bad usage.
TEST_F(CalllogTool, TheDeviceScriptSaysWhatAnOptionWants) {
    for (const char *option : {"--flash", "--build"}) {
        SCOPED_TRACE(option);
        const Result r = run_program(CALLLOG_DEVICE_SCRIPT, {option});
        EXPECT_TRUE(ran(r, 2));
        EXPECT_EQ(r.err, std::string("device: ") + option + " needs a directory (see --help)\n");
    }
}

// ---- manual pages and completion

// The long options a help text lists (--help included): lines that start
// with an option two spaces in; a wrapped description goes on further in.
std::vector<std::string> options_in_help(const std::string &help) {
    std::vector<std::string> options;
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start != 2 || line[start] != '-') continue;
        // Only the part before the first double space is searched, because that gap separates the
        // options from their description. From "  --file FILE  not with --reset" it takes --file
        // and leaves --reset. A line with a short and a long form gives the long one.
        for (std::size_t at = line.find("--", start); at != std::string::npos && at < line.find("  ", start);
             at = line.find("--", at + 2)) {
            const std::size_t end = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
            options.push_back(line.substr(at, end - at));
        }
    }
    return options;
}

// The names listed under "Subcommands:" of a help text.
std::vector<std::string> commands_in_help(const std::string &help) {
    std::vector<std::string> names;
    const std::size_t from = help.find("Subcommands:\n");
    // No such heading means a command without subcommands. The caller relies on the empty list to
    // tell the two kinds apart.
    if (from == std::string::npos) return names;
    // 13 is the length of "Subcommands:\n". The list ends at the first empty line. Lines indented
    // by more than two spaces continue a description and hold no name.
    std::istringstream lines(help.substr(from + 13));
    std::string line;
    while (std::getline(lines, line) && !line.empty()) {
        if (line.find_first_not_of(' ') == 2) names.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return names;
}

// The option as a manual page writes it: every - as \-.
std::string in_troff(const std::string &option) {
    // The page is searched as source text, where --uid is written \-\-uid.
    std::string out;
    for (const char c : option) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// What the completion offers after the words typed so far.
std::vector<std::string> completion(const std::vector<std::string> &typed) {
    // Plays the part bash has when Tab is pressed. COMP_WORDS holds the words of the line, with
    // calllog as word 0, COMP_CWORD is the index of the word being completed, and _calllog leaves
    // its offers in COMPREPLY. An empty last word asks for everything possible there. The words
    // are put in single quotes, so they must not contain one.
    std::string words = "calllog";
    for (const auto &w : typed) words += " '" + w + "'";
    const Result r =
        run_program("bash", {"-c", "source " CALLLOG_SOURCE_DIR "/tools/calllog/calllog.bash; COMP_WORDS=(" + words +
                                       "); COMP_CWORD=" + std::to_string(typed.size()) +
                                       "; _calllog; printf '%s\\n' \"${COMPREPLY[@]}\""});
    EXPECT_TRUE(ran(r));
    std::vector<std::string> offered;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) offered.push_back(line);
    return offered;
}

bool has(const std::vector<std::string> &all, const std::string &one) {
    return std::find(all.begin(), all.end(), one) != all.end();
}

TEST_F(CalllogTool, TheManualPagesAndTheCompletionNameEveryCommandAndOption) {
    const std::string page = read_file(CALLLOG_SOURCE_DIR "/tools/calllog/calllog.1");
    ASSERT_FALSE(page.empty());
    std::vector<std::vector<std::string>> paths;
    const std::vector<std::string> top = commands_in_help(calllog({"help"}).out);
    // A guard against passing for nothing: if the help changed its layout and no names were found,
    // the loops below would have nothing to check.
    ASSERT_GT(top.size(), 10u);
    EXPECT_EQ(completion({""}), top);
    for (const std::string &name : top) {
        const std::vector<std::string> subs = commands_in_help(calllog({"help", name}).out);
        // A command with subcommands is represented by those alone: tam gives "tam delete" and
        // "tam flag", and a plain command such as list gives itself.
        if (subs.empty()) paths.push_back({name});
        for (const std::string &sub : subs) paths.push_back({name, sub});
    }
    for (const auto &path : paths) {
        const std::string name = path.size() == 1 ? path[0] : path[0] + " " + path[1];
        SCOPED_TRACE(name);
        // The command's own section of the page, ".SS name ..." to the next heading.
        const std::size_t at = page.find("\n.SS " + name + " ");
        // The heading either goes on with arguments after a space or ends there. Asking for one of
        // the two keeps a longer command name with the same beginning from being taken for this
        // one.
        const std::size_t alone = page.find("\n.SS " + name + "\n");
        ASSERT_TRUE(at != std::string::npos || alone != std::string::npos) << "no section for " << name;
        const std::size_t from = at != std::string::npos ? at : alone;
        // The section runs to the next line that starts with .S, which covers both .SS and .SH.
        // The search begins one character further on, otherwise it would find this section's own
        // heading.
        const std::string section = page.substr(from, page.find("\n.S", from + 1) - from);
        std::vector<std::string> args{"help"};
        args.insert(args.end(), path.begin(), path.end());
        std::vector<std::string> typed = path;
        typed.push_back("--");
        const std::vector<std::string> offered = completion(typed);
        for (const std::string &option : options_in_help(calllog(args).out)) {
            if (option == "--help") continue;  // every command's, under OPTIONS
            // The fields of a call are the same for add and edit, so the page may describe them in
            // one place and any mention counts. Other options must stand in the section of their
            // own command. The completion has to offer them all.
            const bool field =
                has({"--number", "--name", "--name-type", "--port", "--port-name", "--msn", "--msn-type", "--msn-name",
                     "--calltype", "--date", "--duration", "--chargeunits", "--path", "--city"},
                    option) &&
                (name == "add" || name == "edit");
            EXPECT_TRUE(contains(field ? page : section, in_troff(option))) << option;
            EXPECT_TRUE(has(offered, option)) << option;
        }
    }
    for (const std::string &option : options_in_help(calllog({"--help"}).out)) {
        EXPECT_TRUE(contains(page, in_troff(option))) << option;
    }
#ifdef CALLLOG_TAMD
    const std::string tamd_page = read_file(CALLLOG_SOURCE_DIR "/tools/tamd/tamd.8");
    const Result help = run_program(CALLLOG_TAMD, {"--help"});
    ASSERT_TRUE(ran(help));
    const std::vector<std::string> tamd_options = options_in_help(help.out);
    // As above, a lower bound, so that the loop does not pass on an empty list.
    EXPECT_GT(tamd_options.size(), 8u);
    for (const std::string &option : tamd_options) EXPECT_TRUE(contains(tamd_page, in_troff(option))) << option;
    const Result version = run_program(CALLLOG_TAMD, {"--version"});
    EXPECT_TRUE(ran(version));
    EXPECT_EQ(version.out, "tamd " CALLLOG_PROJECT_VERSION "\n");
#endif
}

TEST_F(CalllogTool, CompletionQuotesFileNamesAsBashNeedsThem) {
    ASSERT_EQ(mkdir("/var/tmp/files", 0755), 0);
    ASSERT_EQ(mkdir("/var/tmp/files/sub dir", 0755), 0);
    write_file("/var/tmp/files/my list.xml", "");
    // An interactive shell, because the quoting of file names is done by bash while it edits the
    // line and cannot be seen from COMPREPLY. No startup files are read and INPUTRC is empty, so
    // settings of the machine do not change what Tab does.
    Terminal bash("bash", {"--norc", "--noprofile", "-i"}, 200, {"PS1=$ ", "TERM=dumb", "INPUTRC=/dev/null"});
    bash.type("cd /var/tmp/files && source " CALLLOG_SOURCE_DIR "/tools/calllog/calllog.bash && echo sourced\n");
    // The line end before the word tells the printed answer from the echo of the typed command,
    // where a space stands before it. The completion must be loaded before Tab is pressed.
    ASSERT_TRUE(bash.wait_for("\nsourced\n", 20000)) << bash.output();
    struct Case {
        const char *typed;
        const char *completed;
    };
    // A space in a name comes back with a backslash. A file is finished, so a space follows it; a
    // directory gets a slash and no space, so that typing can go on inside it.
    const Case cases[] = {{"calllog load my", "calllog load my\\ list.xml "},
                          {"calllog export -o my", "calllog export -o my\\ list.xml "},
                          {"calllog check --file su", "calllog check --file sub\\ dir/"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        bash.type(std::string(c.typed) + "\t");
        EXPECT_TRUE(bash.wait_for(c.completed, 20000)) << bash.output();
        // Ctrl-U clears the input line, so the next case starts with an empty one and none of the
        // completed commands is run.
        bash.type("\x15");  // the line is given up, not run
    }
    bash.type("exit\n");
    EXPECT_EQ(bash.wait(), 0);
}

// ---- answering machine

#ifdef CALLLOG_TAMD
// The stand-in service with three recordings, its table written to a file
// after every change; ended when the test ends.
class CalllogToolWithTam : public CalllogTool {
protected:
    void SetUp() override {
        // Each -m gives a recording as its uid followed by the pair that also names it: 3:41:1 is
        // uid 3, reached by --pair 41 1 as well. The ready line goes to descriptor 1, the standard
        // output that is read here.
        tamd_ = std::make_unique<Background>(
            CALLLOG_TAMD, std::vector<std::string>{"--ready-fd", "1", "--save", kTable, "-m", "1:40:1", "-m", "2:40:2",
                                                   "-m", "3:41:1"});
        std::string line;
        // The test must not start before the service says it is ready, or the first command might
        // find nobody to talk to.
        ASSERT_TRUE(tamd_->read_line(line, 30000));
        ASSERT_EQ(line, "ready");
    }
    // The first word of each line that is neither empty nor a comment, with a space after each, so
    // three recordings give "1 2 3 ". This looks at the service's own table and not at what the
    // tool claims to have done.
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
    // The cases follow each other on one table. Flagging leaves it at three recordings. Deleting
    // uid 2 leaves 1 and 3, and doing it again finds none. The pair 41 1 is uid 3, so deleting it
    // leaves 1, and flagging that pair afterwards fails.
    const Case cases[] = {
        {{"tam", "flag", "--uid", "2", "4"}, 0, "tam flag: done", "1 2 3 "},
        {{"tam", "flag", "--pair", "41", "1", "1"}, 0, "tam flag: done", "1 2 3 "},
        {{"tam", "delete", "--uid", "2"}, 0, "tam delete: done", "1 3 "},
        {{"tam", "delete", "--uid", "2"}, 1, "calllog: tam delete: no such recording (2)\n", "1 3 "},
        {{"tam", "delete", "--pair", "41", "1", "--json"}, 0, "\"done\": true", "1 "},
        {{"tam", "flag", "--pair", "41", "1", "1"}, 1, "calllog: tam flag: no such recording (2)\n", "1 "},
    };
    for (const Case &c : cases) {
        std::string name;
        for (const auto &a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        const Result r = calllog(c.args);
        EXPECT_TRUE(ran(r, c.status));
        // Success is reported on standard output and failure on standard error, so the answer is
        // looked for in both.
        EXPECT_TRUE(contains(r.out + r.err, c.answer)) << r.out << r.err;
        EXPECT_EQ(uids(), c.left);
    }
}
#endif

TEST_F(CalllogTool, TamFailsPlainlyWithoutTheService) {
    // The arguments are in order, so this is a failed command with status 1 and not bad usage. The
    // message has to name the place where the service was expected.
    const Result r = calllog({"tam", "delete", "--uid", "3"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_TRUE(contains(r.err, "cannot be reached at /var/tmp/tamlua")) << r.err;
}

}  // namespace
}  // namespace calllog::test
