// The calllog tool's commands between the list and files: save, load and
// active on the flash file, copies to and from any path, export and import
// as XML, JSON and CSV, and files that cannot be read or written.
#include <calllog.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sstream>

#include "build_path.h"
#include "ipc_view.h"
#include "tool_test.h"

namespace calllog::test {
namespace {

// Takes the JSON export before the save and again after clear and load, so the comparison covers
// the list as a whole. The clear in between matters: without it a load that did nothing would
// pass.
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

// Two failures with different codes: a flash file that is not there gives CALL_LOG_ERR_FILE, one
// that is there but does not parse gives CALL_LOG_ERR_FAIL. The list is compared once at the end,
// so it has to survive both.
TEST_F(CalllogTool, LoadFailuresLeaveTheListAsItWas) {
    add_morning();
    const std::string before = exported();
    // Nothing in this test has saved yet, so there is no flash file to read.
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

// Separates a file with no list in it, which changes nothing, from a list with a bad call in it,
// which is loaded without that call. Both exit with 1, so the status alone does not tell a caller
// whether the list was replaced.
TEST_F(CalllogTool, LoadSaysWhatItLoadedAndDroppedAndRefusesAFileWithoutAList) {
    add_morning();
    const std::string before = exported();
    // Well-formed XML on purpose: the parse succeeds and only the search for the calllog element
    // can refuse it.
    write_file(kFlashFile, "<?xml version=\"1.0\"?><foo/>");
    run_steps(
        {{{"load"},
          1,
          "",
          "calllog: load: /var/flash/fx_cg holds no call list (no \"calllog\" element); the list is unchanged\n"}});
    // Has to be compared here, because the next load does replace the list.
    EXPECT_EQ(exported(), before);
    // The date "x" is no number and counts as no date, while 300 is one. So of the calls 7 and 8
    // only 8 is kept: 1 loaded, 1 of 2 dropped.
    write_file(kFlashFile,
               "<?xml version=\"1.0\"?><calllog nextid=\"9\" active=\"1\">"
               "<call id=\"7\"><calltype>1</calltype><date>x</date></call>"
               "<call id=\"8\"><calltype>1</calltype><date>300</date></call></calllog>\n");
    // The check reads the same file after the load and has to foretell the same outcome: 2 calls,
    // 1 kept, call 7 dropped for the same reason. Position 1 counts from one and is the place in
    // the file, not the id.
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
    // The file is loaded a second time, now for the JSON report. The list still holds one call
    // afterwards, since a load replaces the list and does not append to it.
    const Result j = calllog({"load", "--json"});
    EXPECT_TRUE(ran(j, 1));
    EXPECT_EQ(json::parse(j.out)["dropped"], json::parse(R"([{"position": 1, "id": 7, "date": 0, "why": "no date"}])"));
    EXPECT_EQ(list_json().size(), 1u);
}

// Follows one list through each way out (save to a path, export as XML, save to standard output,
// plain save) and each way back (load and import, from a path and from standard input). The order
// counts: the checks that the flash file and lastsave are untouched must come before the plain
// save.
TEST_F(CalllogTool, ACopyOfTheListFileGoesToAnyPathAndComesBack) {
    add_morning();
    add({"--number", "5", "--calltype", "5"});  // a type the list file does not keep
    const std::string before = exported();
    const std::string copy = "/var/tmp/copy.xml";
    // The save runs twice because each step looks for one fragment of the output: first the count
    // and path, then the note on the call left out. The second run also replaces the copy made by
    // the first.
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
    // With "-" the list itself goes to standard output, so nothing else may be printed there; the
    // output has to equal the file byte for byte.
    EXPECT_TRUE(ran(out));
    EXPECT_EQ(out.out, read_file(copy));
    EXPECT_EQ(read_file("/var/tmp/export.xml"), read_file(copy));
    EXPECT_EQ(access(kFlashFile, F_OK), -1);
    EXPECT_EQ(json::parse(calllog({"status", "--json"}).out)["lastsave"], 0);
    ASSERT_TRUE(ran(calllog({"save"})));
    const std::string flash = read_file(kFlashFile);
    EXPECT_TRUE(contains(flash, "<call id=\"3\">")) << flash;

    // Back from any path, from standard input, and by import: the same list
    // but for the call the file does not keep.
    json wanted = json::parse(before);
    // Index 3 is the fourth call, the one added above with call type 5. The rest of wanted comes
    // from the snapshot taken before the plain save, so a load must also bring back the list-wide
    // values as they were then.
    wanted["calls"].erase(3);
    wanted["firstsave"] = 1715929200;  // no firstsave in the file: the oldest call's date, as a load makes it
    // Import is given the same XML file and has to answer with the load's own message, so it must
    // tell a list file from a JSON or CSV export. Clearing before each round keeps one round's
    // result from passing for the next.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"load", copy}, {"import", copy}}) {
        SCOPED_TRACE(joined(args));
        ASSERT_TRUE(ran(calllog({"clear"})));
        run_steps({{args, 0, "loaded 3 call(s) from /var/tmp/copy.xml\n", ""}});
        EXPECT_EQ(json::parse(exported()), wanted);
    }
    // Uses run_program directly because the calllog helper has no parameter for standard input.
    for (const char *command : {"load", "import"}) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(ran(calllog({"clear"})));
        const Result r = run_program(calllog::test::built(CALLLOG_TOOL), {command, "-"}, {}, read_file(copy));
        EXPECT_TRUE(ran(r));
        EXPECT_EQ(r.out, "loaded 3 call(s) from standard input\n");
        EXPECT_EQ(json::parse(exported()), wanted);
    }
}

// Pairs check and load on the same damaged file, so that the reason check prints and the reason
// load refuses for stay the same text. The other steps cover paths whose type or directory rules
// out reading or writing.
TEST_F(CalllogTool, ListFilesThatCannotBeLoadedOrWrittenAreNamedAndChangeNothing) {
    add_morning();
    const std::string before = exported();
    // The call element is never closed, so the parser meets </calllog> while still inside <call>.
    // That tag stands on the fourth line, after the declaration, the root and the call, which is
    // the line number the message must give.
    write_file("/var/tmp/cut.xml", "<?xml version=\"1.0\"?>\n<calllog>\n<call id=\"1\"><date>5</date>\n</calllog>\n");
    // Ends in the middle of the closing tag, as a file does when its writing was interrupted.
    write_file("/var/tmp/short.xml", "<?xml version=\"1.0\"?><calllog><call id=\"1\"><date>5</date></call></calll");
    // Opening a FIFO for reading normally waits for a writer, and there is none here. The tool has
    // to refuse it by its type, or this test would hang.
    ASSERT_EQ(mkfifo("/var/tmp/fifo", 0600), 0);
    ASSERT_EQ(mkdir("/var/tmp/dir", 0700), 0);
    const std::string mismatched =
        "is not a readable XML document: Mismatched close tag </calllog> under parent <call> on line 4";
    // The strings whose c_str() is passed are temporaries that live until the end of this
    // statement. Keep them built inside the call; pointers to them must not be kept in a list of
    // steps declared beforehand.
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
    // ls -A lists names with a leading dot too, so a hidden temporary file would show up here. The
    // directory /var/tmp/no must not have been created either.
    EXPECT_EQ(left.out, "csem\ncut.xml\ndir\nfifo\nshort.xml\n");
}

// save FILE replaces only a regular file: a symbolic link, a FIFO or a
// device at FILE is named and left as it is, and so is what a link leads to.
TEST_F(CalllogTool, SaveToAPathThatIsNoRegularFileRefusesAndLeavesItAlone) {
    add_morning();
    // The content is a marker: any write that followed the link would replace "mine".
    write_file("/var/tmp/target.xml", "mine");
    ASSERT_EQ(symlink("/var/tmp/target.xml", "/var/tmp/link.xml"), 0);
    ASSERT_EQ(mkfifo("/var/tmp/fifo", 0600), 0);
    // The last step writes to an ordinary new path in the same directory, which shows that the
    // refusals before it come from the kind of file and not from the directory.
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
    // lstat looks at the link itself where stat would follow it. A save that renamed a new file
    // over the link would leave a regular file here, and the target's content alone would not
    // reveal that.
    struct stat status {};
    ASSERT_EQ(lstat("/var/tmp/link.xml", &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(lstat("/var/tmp/fifo", &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(read_file("/var/tmp/target.xml"), "mine");
    // Only copy.xml is new; the refused commands left no temporary file beside their targets.
    const Result left = run_program("ls", {"-A", "/var/tmp"});
    EXPECT_EQ(left.out, "copy.xml\ncsem\nfifo\nlink.xml\ntarget.xml\n");
}

// export -o writes as save FILE does, in every format: neither writes
// through a link, into a FIFO or device, or into a file another user made
// first (who would then get every call); it leaves each as it is.
TEST_F(CalllogTool, ExportToAFileRefusesWhatOthersPlantedAndLeavesItAlone) {
    // Tries every refused target with each export format and with save, then checks afterwards
    // that the link, the FIFO, the file behind the link and the other user's file are unchanged.
    add_morning();
    // Asks for the mode of a shared temporary directory: sticky, and writable by everyone as far
    // as the umask allows.
    ASSERT_EQ(mkdir("/var/tmp/planted", 01777), 0);
    // Lies outside the directory, so it can only change if a write goes through the link.
    write_file("/var/flash/victim", "mine");
    ASSERT_EQ(symlink("/var/flash/victim", "/var/tmp/planted/link"), 0);
    ASSERT_EQ(mkfifo("/var/tmp/planted/fifo", 0666), 0);
    // A reader on the FIFO, so that a write into it would not block but arrive.
    const int fifo = open("/var/tmp/planted/fifo", O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fifo, 0) << std::strerror(errno);
    write_file("/var/tmp/planted/theirs", "");
    // Giving a file away needs privileges the sandbox may lack. The result is kept so that the
    // target is left out and the test reported as skipped, where a failure would blame the tool.
    const bool other_user = chown("/var/tmp/planted/theirs", 65534, 65534) == 0;
    // The reason is the text expected directly after the path in the message, so a refusal on
    // other grounds does not pass.
    struct Target {
        const char *path;
        const char *why;
    };
    std::vector<Target> targets = {
        {"/var/tmp/planted/link", "it is a symbolic link"},
        {"/var/tmp/planted/fifo", "it is not a regular file"},
        {"/dev/full", "it is not a regular file"},
        {"/dev/stdout", "it is a symbolic link"},  // the report would land on the data
    };
    if (other_user) targets.push_back({"/var/tmp/planted/theirs", "it belongs to another user (uid 65534)"});
    // "save" is no format: it stands for the save command, so that both commands go through one
    // loop. With all five targets that makes 20 runs, with four it makes 16.
    for (const char *format : {"json", "csv", "xml", "save"}) {
        // The std::string makes this a comparison of text; two const char pointers would be
        // compared by address.
        const std::string command = format == std::string("save") ? "save" : "export";
        for (const Target &t : targets) {
            SCOPED_TRACE(std::string(format) + " to " + t.path);
            const Result r =
                command == "save" ? calllog({"save", t.path}) : calllog({"export", "--format", format, "-o", t.path});
            EXPECT_TRUE(ran(r, 1));
            // An empty standard output shows that no call data was printed there in place of the
            // refused file.
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(contains(r.err, "calllog: " + command + ": cannot write " + t.path + ": " + t.why)) << r.err;
        }
    }
    // The open above is checked with EXPECT, which lets the test go on, so the descriptor may
    // still be -1 here.
    if (fifo >= 0) {
        char byte = 0;
        // With no writer and no data left a read gives 0, the end of the file. A byte from an
        // export would give 1, and a writer still holding the FIFO open would give -1.
        EXPECT_EQ(read(fifo, &byte, 1), 0) << "the FIFO got data";
        close(fifo);
    }
    EXPECT_EQ(read_file("/var/flash/victim"), "mine");
    EXPECT_EQ(read_file("/var/tmp/planted/theirs"), "");
    struct stat st {};
    ASSERT_EQ(lstat("/var/tmp/planted/link", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    const Result left = run_program("ls", {"-A", "/var/tmp/planted"});
    EXPECT_EQ(left.out, "fifo\nlink\ntheirs\n");
    // Comes last so that every other target has been tested by now; a failure recorded earlier
    // still counts.
    if (!other_user) GTEST_SKIP() << "no other user to hand a file to in this sandbox";
}

// An export to a file is made 0600, replaces the old one only once it is
// whole, and a write that fails (a full disk) leaves the last good export.
TEST_F(CalllogTool, ExportToAFileIsPrivateAndReplacesTheOldOneOnlyWhenWhole) {
    // Each round exports three calls to an almost empty disk, fills the disk, and exports four
    // calls to the same path. The second export must fail and leave the first file byte for byte.
    add_morning();
    ASSERT_EQ(mkdir("/var/tmp/small", 0700), 0);
    // A file system of its own with 64 KiB can be filled without touching the rest of the sandbox.
    ASSERT_EQ(mount("small", "/var/tmp/small", "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    for (const char *format : {"json", "csv", "xml"}) {
        SCOPED_TRACE(format);
        const std::string path = std::string("/var/tmp/small/list.") + format;
        const Result first = calllog({"export", "--format", format, "-o", path});
        ASSERT_TRUE(ran(first));
        EXPECT_EQ(first.out, "exported 3 call(s) to " + path + "\n");
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The mask drops the file type bits but keeps set-user-ID, set-group-ID and sticky, so
        // none of these may be set either.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        const std::string good = read_file(path);
        EXPECT_FALSE(good.empty());
        // Fill the disk (the filler's write ends where it is full), then export one call more.
        write_file("/var/tmp/small/filler", std::string(64 * 1024, 'x'));
        // The extra call makes the new export differ from the old one. Otherwise an equal file
        // could mean that it had been rewritten after all.
        const uint32_t longer = add({"--number", "1"});
        const Result full = calllog({"export", "--format", format, "-o", path});
        EXPECT_TRUE(ran(full, 1));
        EXPECT_TRUE(contains(full.err, "cannot write " + path + ": No space left on device")) << full.err;
        EXPECT_EQ(read_file(path), good);
        // Undoes the round: the next format needs room on the disk and a list of three calls
        // again, since it expects "exported 3 call(s)".
        ASSERT_EQ(unlink("/var/tmp/small/filler"), 0);
        ASSERT_TRUE(ran(calllog({"rm", std::to_string(longer)})));
    }
    // The exports of all three formats share the directory, and no partial file may be left of the
    // three that failed. It has to be listed before the unmount takes it away.
    const Result left = run_program("ls", {"-A", "/var/tmp/small"});
    EXPECT_EQ(left.out, "list.csv\nlist.json\nlist.xml\n");
    umount("/var/tmp/small");
}

// Every input has one bound, far above the largest export of 400 calls:
// an endless standard input or a huge file ends there, with its message,
// instead of growing the tool until the system ends it.
TEST_F(CalllogTool, EveryInputEndsAtTheBoundAndChangesNothing) {
    // Runs the three reading commands on an endless device and on a file that is too long, and
    // expects the same message with only the source's name changed.
    add_morning();
    const std::string before = exported();
    const std::string tool = calllog::test::built(CALLLOG_TOOL);
    const std::string huge = "/var/tmp/huge.json";
    write_file(huge, "{");
    // 16 << 20 is 16777216, so the file becomes 16777217 bytes long. truncate extends it with a
    // hole that reads as zero bytes, so nothing of that size has to be written.
    ASSERT_EQ(truncate(huge.c_str(), (off_t{16} << 20) + 1), 0);  // past the bound by one byte
    struct Case {
        std::string line;    // run by sh
        std::string source;  // as the message names it
    };
    const Case cases[] = {
        {"import - </dev/zero", "standard input"},
        {"load - </dev/zero", "standard input"},
        {"check --file - </dev/zero", "standard input"},
        {"import " + huge, huge},
        {"load " + huge, huge},
        {"check --file " + huge, huge},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // sh takes the argument after the script as $0, which passes the tool's path without
        // quoting it into the line. The line itself must be parsed by the shell for its
        // redirection. exec replaces the shell, so the status is the tool's own.
        const Result r = run_program("sh", {"-c", "exec \"$0\" " + c.line, tool});
        EXPECT_TRUE(ran(r, 1));
        EXPECT_TRUE(contains(r.err, "cannot read " + c.source + ": it is longer than 16 MiB, the most calllog reads"))
            << r.err;
    }
    EXPECT_EQ(exported(), before);
}

// A failed save leaves the list in shared memory usable, so "active off" takes effect there and
// the message has to report both: the switch was made, its record was not.
TEST_F(CalllogTool, SaveAndActiveReportAFlashFileThatCannotBeWritten) {
    add_morning();
    ASSERT_EQ(mkdir(kFlashFile, 0755), 0);  // a directory where the file belongs
    Result r = calllog({"save"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_EQ(r.err, "calllog: save: cannot write /var/flash/fx_cg: it is a directory (CALL_LOG_ERR_FILE, 4)\n");
    r = calllog({"active", "off"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_EQ(r.err,
              "calllog: active: the list is now inactive, but the save that records it failed: cannot write "
              "/var/flash/fx_cg: it is a directory (CALL_LOG_ERR_FILE, 4)\n");
    // An export is no library save, so its message carries the system's reason without a
    // CALL_LOG_ERR code.
    run_steps({{{"export", "-o", "/var/tmp/no/such/dir/list.json"},
                1,
                "",
                "calllog: export: cannot write /var/tmp/no/such/dir/list.json: No such file or directory\n"}});
}

// The switch writes the flash file by itself: no save command runs here, yet active="0" is found
// in it. The first step also fixes that a new list starts as on.
TEST_F(CalllogTool, ActiveSwitchesAndSaves) {
    EXPECT_EQ(calllog({"active"}).out, "on\n");
    ASSERT_TRUE(ran(calllog({"active", "off"})));
    EXPECT_EQ(calllog({"active"}).out, "off\n");
    EXPECT_TRUE(contains(read_file(kFlashFile), "active=\"0\"")) << read_file(kFlashFile);
    ASSERT_TRUE(ran(calllog({"active", "on"})));
    EXPECT_EQ(calllog({"active"}).out, "on\n");
}

// Compares the exports as text before and after, so ids, order, list-wide values and each exported
// field have to survive the round trip.
TEST_F(CalllogTool, ExportThenImportReproducesTheListExactly) {
    add_morning();
    // Picks values that break easily: a space in the number, a two-byte UTF-8 letter, and the
    // largest values of 16 bits (65535) and 32 bits (4294967295).
    add({"--number", "0171 1234567", "--name", "Zoë", "--name-type", "mobile", "--calltype", "6", "--msn-type", "UMTS",
         "--msn-name", "Handy", "--port-name", "DECT 1", "--chargeunits", "65535", "--duration", "4294967295"});
    // Leaves the ids 1, 3 and 4, so an import that numbered the calls anew would be noticed.
    ASSERT_TRUE(ran(calllog({"rm", "2"})));  // a gap in the ids
    ASSERT_TRUE(ran(calllog({"save"})));     // times to carry over
    const std::string before = exported();
    ASSERT_TRUE(ran(calllog({"export", "-o", "/var/tmp/list.json"})));
    ASSERT_TRUE(ran(calllog({"clear"})));
    // A call that is not in the export has to vanish, as import replaces the list. It also uses up
    // an id, which the imported nextid must override: the ids 1 to 4 were given before the export,
    // so the next one is 5.
    ASSERT_TRUE(ran(calllog({"add", "--number", "other"})));
    const Result r = calllog({"import", "/var/tmp/list.json"});
    ASSERT_TRUE(ran(r));
    EXPECT_TRUE(contains(r.out, "3 call(s) stored, 0 dropped")) << r.out;
    EXPECT_EQ(exported(), before);
    // nextid came along: the next call gets the id it would have got.
    EXPECT_EQ(add({"--number", "9"}), 5u);
}

// A dropped call makes the exit status 1 although the others are stored. Each document drops
// exactly one call, for a different reason, and is imported twice: once for the text report, once
// for the JSON one.
TEST_F(CalllogTool, ImportReportsDroppedCallsAndWhy) {
    struct Case {
        const char *name;
        json doc;
        const char *stored;
        const char *why;
    };
    json many{{"calls", json::array()}};
    // The ids run from 1 to 401 while the dates fall from 5000 to 4600. The list keeps 400 calls,
    // so the one dropped is call 401 with the oldest date, 4600.
    for (int i = 0; i < 401; ++i) many["calls"].push_back({{"id", i + 1}, {"date", 5000 - i}});
    // The order adds a check: the last document has no "active" field and follows one that says
    // false, and its calls must be stored all the same.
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
        // Stored plus the one dropped has to give the number of calls in the document, so no call
        // may go missing without being reported.
        EXPECT_EQ(report["stored"].get<std::size_t>() + 1, c.doc["calls"].size());
    }
}

// Unlike a dropped call, which costs only itself, these faults refuse the whole file. One
// comparison after the loop is enough, because a change by any of the imports would still show.
TEST_F(CalllogTool, ImportRefusesFilesItCannotReproduceAndChangesNothing) {
    add_morning();
    const std::string before = exported();
    struct Case {
        const char *name;
        std::string text;
        const char *message;
    };
    // Apart from the broken and empty texts, each entry has a single fault, so the message can be
    // tied to it. The number has 33 digits against a limit of 32. The date 18446744073709551615
    // fits an unsigned 64-bit value but not a signed one. CSV header faults are counted by line,
    // bad values by record after the header.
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
        // CSV texts go into a file named .json as well, so the format has to be recognised from
        // the content and not from the name.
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
    // The comma and the quotes both force CSV quoting.
    add({"--number", "1", "--name", "Meier, \"Hans\""});
    const Result r = calllog({"export", "--format", "csv"});
    ASSERT_TRUE(ran(r));
    // Splitting at "\n" is enough because no field here holds a line break. A "\r" before it would
    // stay on the line, which the prefix and substring checks below do not mind.
    std::istringstream lines(r.out);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    // One header, the three morning calls and the one added here.
    ASSERT_EQ(all.size(), 5u);
    // rfind with position 0 can only match at the start, so this tests the beginning of the header
    // and leaves room for further columns.
    EXPECT_EQ(all[0].rfind("id,date,date_local,calltype,port", 0), 0u) << all[0];
    // The field is wrapped in quotes and each quote inside it is doubled: Meier, "Hans" becomes
    // "Meier, ""Hans""".
    EXPECT_TRUE(contains(all[4], "\"Meier, \"\"Hans\"\"\"")) << all[4];
}

TEST_F(CalllogTool, ExportWritesTextThatIsNotUtf8AsTheSaveDoes) {
    add({"--number", "1"});
    // Another program stored ISO-8859-1 in a field the list takes as given.
    call_log_entry &slot = segment().entries[0];
    // Writes straight into the shared segment, past the checks of the tool and the library. 0xFC
    // is ü in ISO-8859-1 but no valid UTF-8 on its own. The escape ends before the r, which is no
    // hexadecimal digit.
    std::strcpy(slot.name_type, "B\xFCro");
    const Result r = calllog({"export"});
    ASSERT_TRUE(ran(r));
    EXPECT_EQ(json::parse(r.out)["calls"][0]["name_type"], "Büro");
    // The note goes to standard error, so standard output stays a document that parses.
    EXPECT_EQ(r.err,
              "calllog: note: 1 text field(s) to note: call 1 name_type (not valid UTF-8: written as its "
              "ISO-8859-1 reading)\n");
}

TEST_F(CalllogTool, DatesAfter2038AndTheListsValuesRoundTrip) {
    // 99999999999 lies beyond both 2147483647 and 4294967295, the largest signed and unsigned
    // 32-bit values, so a 32-bit step anywhere on the way would change it. lastsave below,
    // 5000000000, is chosen likewise.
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
    // nextid is far above the highest id, 4, so it cannot have been worked out from the calls. The
    // oldest call stands second, so the firstsave of 1000 takes a search for the smallest date.
    write_file("/var/tmp/values.json", doc.dump());
    ASSERT_TRUE(ran(calllog({"import", "/var/tmp/values.json"})));
    json status = json::parse(calllog({"status", "--json"}).out);
    EXPECT_EQ(status["nextid"], 50);
    EXPECT_EQ(status["lastsave"], 5000000000LL);
    EXPECT_EQ(status["firstsave"], 1000);

    // CSV carries calls only: its import replaces them and keeps the rest.
    const std::string csv = calllog({"export", "--format", "csv"}).out;
    // The clear empties the calls but has to leave nextid and lastsave alone: the CSV does not
    // carry them, and the status below still expects 50 and 5000000000.
    ASSERT_TRUE(ran(calllog({"clear"})));
    const Result r = run_program(calllog::test::built(CALLLOG_TOOL), {"import", "-"}, {}, csv);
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

// Two obstacles in turn: a directory in place of the flash file, then a flash store mounted
// read-only. Status still exits with 0 in the first case, as it only describes what it finds,
// while load fails.
TEST_F(CalllogTool, AFlashFileThatIsNoFileOrCannotBeWrittenIsNamed) {
    add_morning();
    ASSERT_EQ(mkdir(kFlashFile, 0755), 0);
    run_steps({
        {{"status"}, 0, "flash file:   /var/flash/fx_cg is a directory, not a list file\n", ""},
        {{"load"}, 1, "", nullptr},
    });
    const Result r = calllog({"load"});
    EXPECT_TRUE(contains(r.err, "calllog: load: cannot read /var/flash/fx_cg: it is a directory")) << r.err;
    // rmdir removes only an empty directory, so this also shows that the failed load left it in
    // place with nothing inside.
    ASSERT_EQ(rmdir(kFlashFile), 0);
    // A read-only flash store: the save names the system's reason.
    ASSERT_EQ(mount("flash", "/var/flash", "tmpfs", MS_RDONLY, nullptr), 0) << std::strerror(errno);
    const Result save = calllog({"save"});
    EXPECT_TRUE(ran(save, 1));
    EXPECT_TRUE(contains(save.err, "cannot write /var/flash/fx_cg: Read-only file system (CALL_LOG_ERR_FILE, 4)"))
        << save.err;
    umount("/var/flash");
}

}  // namespace
}  // namespace calllog::test
