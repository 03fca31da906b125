// What every command of the calllog tool shares: the usage and each help,
// the refusals outside a device or without the rights to attach, output
// that cannot be written, the one-line answers and their JSON, text escaped
// on the terminal, and the manual pages and completion that name every
// command and option.
#include <calllog.h>
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <sstream>

#include "build_path.h"
#include "neighbour.h"
#include "tool_test.h"

namespace calllog::test {
namespace {

// Two levels are covered: the commands themselves and the two under tam, which are parsed one step
// deeper.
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
    // Some rows are wrong only in combination: check takes --file or --reset but not both, save
    // with - already uses standard output, which leaves no room for --json, and tam delete fails
    // both without a selector and with two of them.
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
    // The exit status alone would not show that the refusal came before the segment was made; this
    // lookup does.
    EXPECT_EQ(shmget(CALL_LOG_SHM_KEY, 0, 0), -1);
}

TEST_F(CalllogTool, WithoutThePrivilegeToAttachItSaysWhatItNeeds) {
    // The call is added with full rights first, so that a segment exists and the later failure is
    // about attaching to it, not about making it.
    add({"--number", "1"});
    // A user namespace of its own takes away the right to override the
    // segment's permissions, which carry no bits at all.
    const Result probe = run_program("unshare", {"--user", "true"});
    // Where the kernel forbids user namespaces, unshare itself fails, and without this skip its
    // failure would be taken for the tool's refusal.
    if (probe.status != 0) GTEST_SKIP() << "no user namespaces here: " << probe.err;
    const Result r = run_program("unshare", {"--user", calllog::test::built(CALLLOG_TOOL), "list"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_TRUE(contains(r.err, "rights of the device's call-list users")) << r.err;
}

TEST_F(CalllogTool, AnObjectAnotherUserMadeFirstIsNamedWithItsOwner) {
    if (!neighbour_possible()) GTEST_SKIP() << kNoNeighbour;
    struct Squat {
        const char *name;
        bool (*make)();
        const char *named;
    };
    // mkdir's mode is cut by the umask, so chmod sets 0777 once more, and the expected message
    // quotes that mode. shmget does not apply the umask, so 0666 arrives as given. The message
    // writes the key in capitals, the ipcrm command in small letters.
    const Squat squats[] = {
        {"token directory", [] { return mkdir("/var/tmp/csem", 0777) == 0 && chmod("/var/tmp/csem", 0777) == 0; },
         "/var/tmp/csem (a directory, owned by uid 65534, mode 0777); remove it with rm -r /var/tmp/csem"},
        {"segment", [] { return shmget(CALL_LOG_SHM_KEY, CALL_LOG_SHM_SIZE, IPC_CREAT | 0666) >= 0; },
         "the segment with key 0x43414C4C (owned by uid 65534, made by uid 65534, mode 0666); remove it with "
         "ipcrm -M 0x43414c4c"},
    };
    // No call is added beforehand, so status meets the neighbour's object before the tool has made
    // one of its own. Each round ends by removing both kinds of object; one of the two was not
    // made by the neighbour, hence the ignored results.
    for (const Squat &squat : squats) {
        SCOPED_TRACE(squat.name);
        ASSERT_TRUE(as_neighbour(squat.make));
        const Result r = calllog({"status"});
        EXPECT_TRUE(ran(r, 1));
        EXPECT_TRUE(contains(r.err, squat.named)) << r.err;
        (void)rmdir("/var/tmp/csem");
        (void)shmctl(shmget(CALL_LOG_SHM_KEY, 0, 0), IPC_RMID, nullptr);
    }
}

// The save lock's set made first by another user while the list runs (the
// set was removed, and a process of that user made it): the list works, the
// saves are refused, and every command that meets the set names it rather
// than blaming the list file.
TEST_F(CalllogTool, ASaveLockSetAnotherUserMadeIsNamedBySaveActiveAndStatus) {
    if (!neighbour_possible()) GTEST_SKIP() << kNoNeighbour;
    // This first call brings the list up, and with it the file ftok needs and the semaphore set
    // removed below.
    add({"--number", "1"});
    // ftok works from the file's inode and device and the letter, so the key stays the same after
    // the set is removed, as long as the file is left alone. Without the file it would return -1.
    const key_t key = ftok("/var/tmp/csem/calllog", 'b');
    ASSERT_EQ(semctl(semget(key, 0, 0), 0, IPC_RMID), 0);
    // IPC_EXCL makes this fail if a set with the key is still there, so success proves that the
    // set is new and belongs to the neighbour.
    ASSERT_TRUE(as_neighbour([key] { return semget(key, 2, IPC_CREAT | IPC_EXCL | 0600) >= 0; }));
    char named[256];
    (void)std::snprintf(named, sizeof named,
                        "the save lock's semaphore set with key 0x%08X (owned by uid 65534, made by uid 65534, mode "
                        "0600); remove it with ipcrm -S 0x%08x",
                        static_cast<unsigned>(key), static_cast<unsigned>(key));
    const Result status = calllog({"status"});
    // A foreign lock set does not make status fail: it is reported as part of the answer, with
    // exit status 0.
    EXPECT_TRUE(ran(status));
    EXPECT_TRUE(contains(status.out, std::string("unknown: another user owns or may change ") + named)) << status.out;
    const Result status_json = calllog({"status", "--json"});
    ASSERT_TRUE(ran(status_json));
    // Compared whole, not searched: the JSON field holds the bare description, without the words
    // about another user that lead it in the plain output.
    EXPECT_EQ(json::parse(status_json.out)["save_lock"]["foreign_object"], std::string(named)) << status_json.out;
    // The first element spells out its type because the list's element type is deduced from it; a
    // bare inner brace list gives the compiler nothing to deduce from.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"save"}, {"active", "off"}}) {
        SCOPED_TRACE(joined(args));
        const Result r = calllog(args);
        EXPECT_TRUE(ran(r, 1));
        EXPECT_TRUE(contains(r.err, named)) << r.err;
        EXPECT_TRUE(contains(r.err, "(CALL_LOG_ERR_FAIL, 1)")) << r.err;
        EXPECT_FALSE(contains(r.err, "cannot write")) << r.err;
    }
}

TEST_F(CalllogTool, OutputThatCannotBeWrittenFailsTheCommand) {
    add_morning();
    const std::vector<std::vector<std::string>> cases = {
        {"list"},      {"list", "--json"}, {"show", "1"}, {"export"},        {"export", "--format", "csv"},
        {"save", "-"}, {"today"},          {"--help"},    {"list", "--help"}};
    for (const auto &args : cases) {
        SCOPED_TRACE(joined(args));
        // /dev/full opens like any file but fails each write with ENOSPC, which is where the "No
        // space left on device" below comes from. The shell is there to do the redirection.
        std::string line = calllog::test::built(CALLLOG_TOOL);
        // The single quotes keep each argument one word for the shell; that holds as long as no
        // argument contains a single quote itself.
        for (const auto &a : args) line += " '" + a + "'";
        const Result r = run_program("sh", {"-c", line + " >/dev/full"});
        EXPECT_TRUE(ran(r, 1));
        // rfind with position 0 asks whether the word starts with "--". So list, and list --help
        // as well, give "calllog: list: cannot write ...", while a bare --help gives "calllog:
        // cannot write ..." with no command in it.
        const std::string command = args[0].rfind("--", 0) == 0 ? "" : args[0] + ": ";
        EXPECT_EQ(r.err, "calllog: " + command + "cannot write standard output: No space left on device\n");
    }
}

TEST_F(CalllogTool, UsageAnswersInOneLineAndHelpsOn) {
    // Each row is the arguments, the exit status, and the text expected on standard output and on
    // standard error. In the --paer row the 1 and 2 after the unknown option must not be reported
    // as stray arguments, and in the --date row the escape character has to come back as \e, even
    // inside an error message.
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
    // Four calls with four different call types. Mask 7 selects just the one with the default
    // type, and the list file keeps two of the four, so a save reports 2 saved and 2 left in the
    // shared list only.
    add({"--number", "1", "--calltype", "5"});
    add({"--number", "2", "--calltype", "9"});
    add({"--number", "3", "--calltype", "0"});
    const uint32_t plain = add({"--number", "4"});  // calltype 1 by default: every list of calls sees it
    const json selected = list_json({"--mask", "7"});
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0]["id"], plain);
    // The same command runs twice, because each row looks for one piece: the first for the start
    // of the answer up to the bracket, the second for its end. What stands in the brackets is not
    // pinned down.
    run_steps({
        {{"save"}, 0, "saved 2 call(s) to /var/flash/fx_cg (", ""},
        {{"save"}, 0, "; 2 call(s) of call types the file does not keep stay in the shared list only\n", ""},
    });
    struct Case {
        std::vector<std::string> args;
        const char *key;
        json value;
    };
    // The rows run in order on one list. Both saves come before rm and clear take calls out, and
    // no save follows those two, so the load at the end still finds two calls in the file. The key
    // "removed" differs by command: rm answers with an array of ids, clear with a number.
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
        // at() throws if the key is missing, so a renamed field fails here. The comparison also
        // covers the JSON type: a number in quotes would not equal 2.
        EXPECT_EQ(json::parse(r.out).at(c.key), c.value) << r.out;
    }
    // Repeated results: one object a line.
    const Result r = calllog({"add", "--number", "5", "--repeat", "3", "--json"});
    ASSERT_TRUE(ran(r));
    std::istringstream lines(r.out);
    std::string line;
    int objects = 0;
    // Each line is parsed on its own, so an object spread over several lines fails at its first
    // one.
    while (std::getline(lines, line)) {
        EXPECT_EQ(json::parse(line)["number"], "5");
        ++objects;
    }
    // Without the count, an empty output would pass, as the loop above would then check nothing.
    EXPECT_EQ(objects, 3);
}

TEST_F(CalllogTool, CallsSharingAnIdAreShownRemovedOneByOneAndExported) {
    // The list file is written by hand to get two calls with id 7. Their dates, 100 and 200, fix
    // which is the older, and nextid 9 lies above all the ids in use.
    write_file(kFlashFile,
               "<?xml version=\"1.0\"?><calllog nextid=\"9\" active=\"1\">"
               "<call id=\"7\"><calltype>1</calltype><date>100</date><number>a</number></call>"
               "<call id=\"7\"><calltype>1</calltype><date>200</date><number>b</number></call>"
               "<call id=\"8\"><calltype>1</calltype><date>300</date><number>c</number></call></calllog>\n");
    ASSERT_TRUE(ran(calllog({"load"})));
    // show prints both calls, a before b, so two rows look for one each. The import must have
    // replaced the list and not added to it: otherwise four calls would have id 7, and the second
    // rm would still report one remaining.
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

TEST_F(CalllogTool, ControlCharactersAreEscapedOnTheTerminalAndKeptInJsonAndCsv) {
    // The name carries the sequence that clears a terminal, the path a DEL and a byte of value 1:
    // the first has a short escape, \e, the others are shown as \x7f and \x01.
    const std::string name = "a\x1b[2Jb", path = "/rec/\x7f\x01";
    // The listing, show and the notes must escape the text, while CSV has to hold the name byte
    // for byte. With -q the notes are gone but the answer stays, as the second and the last row
    // show.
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
    // The second call's name holds a newline. Printed raw, it would split that row in two and make
    // the count 4.
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 3);  // a header and two calls
}

// A file's name and what a reader says about its text reach the terminal
// escaped on every path: check, load, import, save and export alike.
TEST_F(CalllogTool, TextFromAFileIsEscapedOnEveryPathToTheTerminal) {
    // The name holds the sequence that sets a terminal's window title, from the escape character
    // to the bell at its end. The second string is the same name as the tool has to print it.
    const std::string file = "/var/tmp/a\x1b]0;owned\x07.xml", named = "/var/tmp/a\\e]0;owned\\x07.xml";
    // Kept as a string of its own because a hex escape takes in all the hex digits that follow: in
    // a single literal, \x9b2J would swallow the 2.
    const std::string csi = "\xc2\x9b";  // U+009B in UTF-8
    // An element name with U+009B, a terminal's one-byte CSI, that the reader quotes.
    write_file(file, "<?xml version=\"1.0\"?>\n<calllog><x" + csi + "2J></calllog>\n");
    const std::string damage =
        "is not a readable XML document: Mismatched close tag </calllog> under parent <x\\u009b2J> on line 2";
    // The c_str() pointers come from temporary strings that live until the end of the whole
    // run_steps call. Moving the rows into a variable first would leave the pointers dangling.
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
    EXPECT_TRUE(contains(checked.out, "<x\\u009b2J>")) << checked.out;
    EXPECT_EQ(
        json::parse(checked.out)["damaged"],
        "is not a readable XML document: Mismatched close tag </calllog> under parent <x" + csi + "2J> on line 2");

    // A sound file under the same name, and a call whose name holds U+009B.
    add({"--number", "1", "--name", "x" + csi + "2Jy", "-q"});
    // The save replaces the damaged file, and each later step works on what the one before left.
    // The JSON export overwrites the list file, so the XML export near the end puts a list back
    // under that name for the check and the load in the loop below.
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
        // Both streams are joined, so a raw escape, bell or U+009B counts wherever it leaks.
        for (const std::string &raw : {std::string("\x1b"), std::string("\x07"), csi}) {
            EXPECT_FALSE(contains(r.out + r.err, raw)) << r.out << r.err;
        }
    }
    // Escaping belongs to the output alone: after the rounds of save, load, export and import the
    // stored name still holds the character itself.
    EXPECT_EQ(json::parse(calllog({"show", "1", "--json"}).out)["name"], "x" + csi + "2Jy");
}

TEST_F(CalllogTool, TheDeviceScriptSaysWhatAnOptionWants) {
    // Each option stands last with no directory after it. Standard error is compared whole, so a
    // shell error about the absent argument could not slip in next to the script's sentence.
    for (const char *option : {"--flash", "--build"}) {
        SCOPED_TRACE(option);
        const Result r = run_program(calllog::test::built(CALLLOG_DEVICE_SCRIPT), {option});
        EXPECT_TRUE(ran(r, 2));
        EXPECT_EQ(r.err, std::string("device: ") + option + " needs a directory (see --help)\n");
    }
}

// The long options a help text lists (--help included): lines that start
// with an option two spaces in; a wrapped description goes on further in.
std::vector<std::string> options_in_help(const std::string &help) {
    std::vector<std::string> options;
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t start = line.find_first_not_of(' ');
        // On a blank line start is npos, which differs from 2, so the test ends there and
        // line[start] is not read out of range.
        if (start != 2 || line[start] != '-') continue;
        // The first double space after the option marks where the description begins, and an
        // option named beyond it is not collected. With no double space the limit is npos and the
        // whole line is searched. In "  -h,--help   Print" the search starts at 2, finds "--" at 5
        // and stops at 11, which gives "--help".
        for (std::size_t at = line.find("--", start); at != std::string::npos && at < line.find("  ", start);
             at = line.find("--", at + 2)) {
            // The hyphen is in the set, so --port-name stays one option. If the option ends the
            // line, end is npos and substr stops at the end of the string.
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
    // An empty result also tells the caller that a command has no subcommands.
    if (from == std::string::npos) return names;
    // 13 is the length of "Subcommands:\n", so reading starts with the first name.
    std::istringstream lines(help.substr(from + 13));
    std::string line;
    while (std::getline(lines, line) && !line.empty()) {
        // An indent of exactly two marks a name; wrapped descriptions sit deeper and are passed
        // over. For "  list   Show" the next space is at 6, and the four characters from 2 give
        // "list".
        if (line.find_first_not_of(' ') == 2) names.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return names;
}

// The option as a manual page writes it: every - as \-.
std::string in_troff(const std::string &option) {
    std::string out;
    // For example, --json becomes \-\-json, the form the page has to contain.
    for (const char c : option) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// What the completion offers after the words typed so far.
std::vector<std::string> completion(const std::vector<std::string> &typed) {
    std::string words = "calllog";
    for (const auto &w : typed) words += " '" + w + "'";
    // Bash is handed the state it would set up for a completion. COMP_CWORD points at the last
    // word, as calllog itself is word 0, so the caller passes the word being typed last, "" if it
    // is not begun. When nothing is offered, printf still prints one empty line, and the result is
    // a single empty string.
    const Result r = run_program("bash", {"-c", "source " + std::string(calllog::test::built(CALLLOG_SOURCE_DIR)) +
                                                    "/tools/calllog/calllog.bash; COMP_WORDS=(" + words +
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
    const std::string page =
        read_file(std::string(calllog::test::built(CALLLOG_SOURCE_DIR)) + "/tools/calllog/calllog.1");
    ASSERT_FALSE(page.empty());
    std::vector<std::vector<std::string>> paths;
    const std::vector<std::string> top = commands_in_help(calllog({"help"}).out);
    // If the help's layout changed and no names were found, the loops below would have nothing to
    // check and pass; this stops the test first.
    ASSERT_GT(top.size(), 10u);
    // The order counts as well: the completion must offer the commands as the help lists them.
    EXPECT_EQ(completion({""}), top);
    for (const std::string &name : top) {
        const std::vector<std::string> subs = commands_in_help(calllog({"help", name}).out);
        // A group such as tam is entered through its subcommands only, so paths holds {"tam",
        // "delete"} but not {"tam"}.
        if (subs.empty()) paths.push_back({name});
        for (const std::string &sub : subs) paths.push_back({name, sub});
    }
    for (const auto &path : paths) {
        const std::string name = path.size() == 1 ? path[0] : path[0] + " " + path[1];
        SCOPED_TRACE(name);
        // The command's own section of the page, ".SS name ..." to the next heading.
        const std::size_t at = page.find("\n.SS " + name + " ");
        // A heading may go on with arguments or end after the name. Asking for the space or the
        // newline keeps a command from matching a longer name that begins the same way.
        const std::size_t alone = page.find("\n.SS " + name + "\n");
        ASSERT_TRUE(at != std::string::npos || alone != std::string::npos) << "no section for " << name;
        const std::size_t from = at != std::string::npos ? at : alone;
        // Searching from one past the start skips the newline of the section's own heading. "\n.S"
        // stops at .SS and .SH alike, and the last section runs to the end of the page.
        const std::string section = page.substr(from, page.find("\n.S", from + 1) - from);
        std::vector<std::string> args{"help"};
        args.insert(args.end(), path.begin(), path.end());
        std::vector<std::string> typed = path;
        // A lone "--" as the word being typed asks the completion for the long options of this
        // command.
        typed.push_back("--");
        const std::vector<std::string> offered = completion(typed);
        for (const std::string &option : options_in_help(calllog(args).out)) {
            if (option == "--help") continue;  // every command's, under OPTIONS
            // The fields of a call are common to add and edit, so for these two a field may be
            // described anywhere on the page. For other commands the same name, such as --calltype
            // of clear, must stand in the command's own section.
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
    const std::string tamd_page =
        read_file(std::string(calllog::test::built(CALLLOG_SOURCE_DIR)) + "/tools/tamd/tamd.8");
    const Result help = run_program(calllog::test::built(CALLLOG_TAMD), {"--help"});
    ASSERT_TRUE(ran(help));
    const std::vector<std::string> tamd_options = options_in_help(help.out);
    // As with the commands above, a minimum keeps an unreadable help text from passing with
    // nothing to compare.
    EXPECT_GT(tamd_options.size(), 8u);
    for (const std::string &option : tamd_options) EXPECT_TRUE(contains(tamd_page, in_troff(option))) << option;
    const Result version = run_program(calllog::test::built(CALLLOG_TAMD), {"--version"});
    EXPECT_TRUE(ran(version));
    EXPECT_EQ(version.out, "tamd " CALLLOG_PROJECT_VERSION "\n");
#endif
}

TEST_F(CalllogTool, CompletionQuotesFileNamesAsBashNeedsThem) {
    ASSERT_EQ(mkdir("/var/tmp/files", 0755), 0);
    ASSERT_EQ(mkdir("/var/tmp/files/sub dir", 0755), 0);
    write_file("/var/tmp/files/my list.xml", "");
    // Tab completion takes an interactive bash on a terminal. Start-up files and key bindings are
    // shut out and the prompt is fixed, so the settings of whoever runs the test cannot change
    // what appears.
    Terminal bash("bash", {"--norc", "--noprofile", "-i"}, 200, {"PS1=$ ", "TERM=dumb", "INPUTRC=/dev/null"});
    bash.type("cd /var/tmp/files && source " + std::string(calllog::test::built(CALLLOG_SOURCE_DIR)) +
              "/tools/calllog/calllog.bash && echo sourced\n");
    // The newline in front matters: the echoed command line also contains "sourced", but after a
    // space, so only the output of echo can match.
    ASSERT_TRUE(bash.wait_for("\nsourced\n", 20000)) << bash.output();
    struct Case {
        const char *typed;
        const char *completed;
    };
    // Each beginning fits one entry alone, so a single Tab completes it in full. A file is
    // followed by a space, which ends the word; a directory gets a slash and no space, so that
    // typing can go on inside it.
    const Case cases[] = {{"calllog load my", "calllog load my\\ list.xml "},
                          {"calllog export -o my", "calllog export -o my\\ list.xml "},
                          {"calllog check --file su", "calllog check --file sub\\ dir/"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        bash.type(std::string(c.typed) + "\t");
        // The backslash before the space is not in the text that was typed, so the echo of the
        // typing cannot satisfy the wait.
        EXPECT_TRUE(bash.wait_for(c.completed, 20000)) << bash.output();
        // This is Ctrl-U, which clears the input line; the next case, and the exit at the end,
        // need to start on an empty one.
        bash.type("\x15");  // the line is given up, not run
    }
    bash.type("exit\n");
    EXPECT_EQ(bash.wait(), 0);
}

}  // namespace
}  // namespace calllog::test
