// The calllog tool's reading commands: list as a table and as JSON, its
// filters and its columns on a terminal, show, today and status, and the
// mask table their help and the manual page give.
#include <calllog.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <utility>

#include "build_path.h"
#include "tool_test.h"

namespace calllog::test {
namespace {

// The morning's calls are added as 08:15, 09:30 and 07:00, so neither the order of ids nor its
// reverse gives the expected order; only sorting by date puts 089 first, 030 next and 0221 last.
TEST_F(CalllogTool, ListShowsCallsNewestFirstAsTableAndJson) {
    add_morning();
    const Result table = calllog({"list"});
    ASSERT_TRUE(ran(table));
    // Offsets into the whole output stand for row order: a number found at a smaller offset was
    // printed higher up.
    const auto at = [&](const char *text) { return table.out.find(text); };
    EXPECT_LT(at("089 1234567"), at("030 12345678"));
    EXPECT_LT(at("030 12345678"), at("0221 1234567"));
    EXPECT_TRUE(contains(table.out, "1:02:03")) << table.out;
    EXPECT_TRUE(contains(table.out, "Köln")) << table.out;

    // The same three calls again, now as values: JSON keeps the date as seconds since 1970
    // (1715933700 is 2024-05-17 08:15 UTC) and the duration as plain seconds, 3723 where the table
    // has 1:02:03 (3600 + 120 + 3).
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
    // --json before the command, as the tool's own options may come, and
    // beside them.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--json", "list"}, {"-q", "--json", "list"}, {"--json", "--wait", "5", "list", "--limit", "2"}}) {
        const Result before = calllog(args);
        ASSERT_TRUE(ran(before)) << before.err;
        // The number of arguments tells the cases apart: the first two, with 2 and 3 arguments,
        // have no limit and give all 3 calls; the last has 6 and ends in --limit 2, so it gives 2.
        EXPECT_EQ(json::parse(before.out).size(), args.size() == 2 || args.size() == 3 ? 3u : 2u) << before.out;
    }
    // Of the calltypes 1, 2 and 4 in the list, mask 2 lets only calltype 2 through.
    const json missed = list_json({"--mask", "2"});
    ASSERT_EQ(missed.size(), 1u);
    EXPECT_EQ(missed[0]["calltype"], 2);
}

TEST_F(CalllogTool, ShowPrintsEveryFieldOfOneCall) {
    // Every value differs from the others, so a field printed in another's place shows up. No
    // --city is passed on purpose, as the text output below has to name one all the same.
    const uint32_t id = add({"--number",    "069 1234567", "--name",        "Bernd",
                             "--name-type", "work",        "--port",        "41",
                             "--port-name", "AB 2",        "--msn",         "123",
                             "--msn-type",  "SIP",         "--msn-name",    "Büro",
                             "--calltype",  "3",           "--date",        "2024-05-17T10:00:00Z",
                             "--duration",  "75",          "--chargeunits", "4",
                             "--path",      "/rec/2"});
    const Result text = calllog({"show", std::to_string(id)});
    ASSERT_TRUE(ran(text));
    // The city was not among the options; it has to come from the area code 069 of the number.
    EXPECT_TRUE(contains(text.out, "Frankfurt am Main")) << text.out;
    // The text form gives the MSN type as its name with the stored number behind it, while the
    // JSON form below gives the name alone.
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

TEST_F(CalllogTool, ListFiltersByDateNumberAndCalltype) {
    add_morning();  // ids 1 (08:15, calltype 1), 2 (09:30, calltype 2), 3 (07:00, calltype 4)
    // One filter and the ids it must leave, in the order of the list: newest first, so all three
    // calls are 2, 1, 3.
    struct Case {
        std::vector<std::string> args;
        std::vector<int> ids;
    };
    // Both date limits include their own second: call 1 at exactly 08:15 passes --since 08:15 as
    // well as --until 08:15. A number matches anywhere within the stored text, space included, so
    // "89 1" finds 089 1234567 and "1234567" also finds 030 12345678. Filters add up: calltype 2
    // under mask 1 leaves nothing. The limit counts after filtering, from the newest, so "0" with
    // limit 2 gives 2 and 1.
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
        // The ids are kept in the order printed, so the comparison below checks the sorting along
        // with the selection.
        for (const json &call : list_json(c.args)) ids.push_back(call["id"]);
        EXPECT_EQ(ids, c.ids);
    }
    // A search that finds nothing is no error and says so, whereas a date that cannot be read or a
    // negative calltype is refused as wrong usage.
    run_steps({
        {{"list", "--number", "0221", "--no-header"}, 0, "3  2024-", ""},
        {{"list", "--number", "nowhere"}, 0, "no calls match\n", ""},
        {{"list", "--since", "soon"}, 2, "", nullptr},
        {{"list", "--calltype", "-1"}, 2, "", nullptr},
    });
    EXPECT_FALSE(contains(calllog({"list", "--no-header"}).out, "NUMBER"));
    // With --no-header even the "no calls match" line goes, so a script reading the rows gets
    // empty output for an empty result.
    EXPECT_EQ(calllog({"list", "--number", "nowhere", "--no-header"}).out, "");
}

// The line with every name put back as the same number of ASCII columns,
// so that byte offsets are display columns.
std::string in_columns(std::string line, const std::vector<std::pair<std::string, int>> &names) {
    for (const auto &[name, columns] : names) {
        // Only the first place of each name is replaced, which is enough as the test gives each
        // name to one call. The two wide characters take 6 bytes but 4 columns and become "xxxx";
        // "Zoe" with its accent takes 5 bytes but 3 columns and becomes "xxx".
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
    // Each call gets a date one second after the last, so no two share a place in the sorting. The
    // duration of 7 seconds prints as 0:00:07, the mark searched for in every row.
    int64_t date = 1715933700;
    for (const auto &[name, columns] : names) {
        add({"--number", "1", "--name", name, "--date", std::to_string(date++), "--duration", "7"});
    }
    for (const char *columns : {"", "COLUMNS=20"}) {
        SCOPED_TRACE(columns);
        // An empty string stands for no COLUMNS at all, which takes the "-COLUMNS" form to remove
        // one inherited from the shell. Output goes to a pipe, so COLUMNS=20 must not change the
        // layout either.
        const Result r = calllog({"list"}, {columns[0] != '\0' ? columns : "-COLUMNS"});
        ASSERT_TRUE(ran(r));
        std::istringstream lines(r.out);
        std::string line;
        std::vector<std::size_t> at;
        while (std::getline(lines, line)) at.push_back(in_columns(line, names).find("0:00:07"));
        // One header line and four calls. The header holds no 0:00:07, so at[0] is npos and the
        // comparison starts from at[1], the first call.
        ASSERT_EQ(at.size(), 5u) << r.out;
        for (std::size_t i = 2; i < at.size(); ++i) EXPECT_EQ(at[i], at[1]) << r.out;
        // DURATION has 8 letters and 0:00:07 has 7, so a right-aligned value starts one column
        // after the heading. The header is the first line, which makes its offset in the whole
        // output its column too.
        EXPECT_EQ(in_columns(r.out, names).find("DURATION") + 1, at[1]) << r.out;  // right-aligned under it
    }
}

// The widest line of a terminal's output, in display columns (no wide
// characters in it but "…").
std::size_t widest_line(const std::string &text) {
    std::istringstream lines(text);
    std::string line;
    std::size_t widest = 0;
    for (std::size_t ellipsis = 0; std::getline(lines, line); ellipsis = 0) {
        for (std::size_t at = line.find("\u2026"); at != std::string::npos; at = line.find("\u2026", at + 1)) {
            ellipsis += 2;  // three bytes, one column
        }
        // A line of 82 bytes with one "…" in it counts as 80 columns.
        widest = std::max(widest, line.size() - ellipsis);
    }
    return widest;
}

TEST_F(CalllogTool, OnATerminalTheTableAndTheHelpFitItsWidth) {
    const std::string name = "Dr. Maximiliane Leutheusser-Schnarrenberger von Hohenzollern";
    // The name is wider than any of the tested terminals can spare, and the second call has a long
    // city, so the table has to cut texts to fit.
    add({"--number", "030 12345678", "--name", name, "--port", "40", "--port-name", "Anrufbeantworter", "--msn",
         "4930111"});
    add({"--id", "9", "--number", "0221 1234567", "--city", "Garmisch-Partenkirchen im Werdenfelser Land"});
    struct Case {
        unsigned short columns;  // as the terminal reports them; 0 on a serial line
        const char *env;
        std::size_t width;
    };
    // The order of sources for the width: what the terminal reports comes first, so 100 beats
    // COLUMNS=300; if it reports 0, COLUMNS counts; without either it is 80.
    const Case cases[] = {{80, "-COLUMNS", 80}, {100, "COLUMNS=300", 100}, {0, "COLUMNS=90", 90}, {0, "-COLUMNS", 80}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " " + c.env);
        const Result r = run_in_terminal(calllog::test::built(CALLLOG_TOOL), {"list"}, c.columns, {c.env});
        ASSERT_TRUE(ran(r)) << r.out;
        // Exactly equal, not just within it: with texts this long the table should use every
        // column it has before it cuts.
        EXPECT_EQ(widest_line(r.out), c.width) << r.out;
        EXPECT_TRUE(contains(r.out, "  Dr.")) << r.out;
        // A cut text ends in "…" and still has the two spaces before the next column.
        EXPECT_TRUE(contains(r.out, "\u2026  ")) << r.out;
        EXPECT_TRUE(contains(r.out, "030 12345678  ")) << r.out;  // other columns stay whole
        // The MSN ends its row, so nothing may follow it, not even padding.
        EXPECT_TRUE(contains(r.out, "  4930111\n")) << r.out;
        const Result help = run_in_terminal(calllog::test::built(CALLLOG_TOOL), {"add", "--help"}, c.columns, {c.env});
        // The help need only stay within the width, as its lines may be shorter.
        EXPECT_LE(widest_line(help.out), c.width) << help.out;
        EXPECT_TRUE(contains(help.out, "--repeat N")) << help.out;
    }
    // Into a pipe every text is whole, whatever COLUMNS says; the help fits COLUMNS, else 80.
    const Result piped = calllog({"list"}, {"COLUMNS=40"});
    EXPECT_TRUE(contains(piped.out, name)) << piped.out;
    EXPECT_TRUE(contains(piped.out, "Garmisch-Partenkirchen im Werdenfelser Land")) << piped.out;
    // JSON is for programs, so no text in it may be shortened.
    EXPECT_EQ(calllog({"list", "--json"}).out.find("\u2026"), std::string::npos);
    EXPECT_LE(widest_line(calllog({"add", "--help"}, {"-COLUMNS"}).out), 80u);
    EXPECT_LE(widest_line(calllog({"add", "--help"}, {"COLUMNS=50"}).out), 50u);
}

TEST_F(CalllogTool, TheHelpAndTheManualPageGiveTheMaskTable) {
    const std::string page =
        read_file(std::string(calllog::test::built(CALLLOG_SOURCE_DIR)) + "/tools/calllog/calllog.1");
    // The rows as the masks' selection rule has them: calltype, bit 8 clear, bit 8 set.
    const std::vector<std::string> rows = {"1 bit 1 never", "2 and 3 bit 2 never", "4 bit 4 never",
                                           "5 never bit 1", "6 never bit 4",       "0, 7 and up never never"};
    // Makes rows comparable whatever their column spacing: runs of spaces become one and those at
    // the start of a line go, while line ends stay. "  1    bit 1   never" becomes "1 bit 1
    // never".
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
        // The line ends on both sides make the row match a whole line, not a part of a longer one.
        for (const std::string &row : rows) EXPECT_TRUE(contains(help, "\n" + row + "\n")) << row << "\n" << help;
        EXPECT_TRUE(contains(help, "The list file keeps calltypes 0 to 4")) << help;
    }
    // Starts at the section's heading, so rows before it do not count. Without the heading, find
    // gives npos and substr throws, which fails the test.
    const std::string masks = squeezed(page.substr(page.find(".SH MASKS")));
    for (const std::string &row : rows) EXPECT_TRUE(contains(masks, "\n" + row + "\n")) << row;
    EXPECT_TRUE(contains(page, "keeps call types 0 to 4")) << page;
}

TEST_F(CalllogTool, TodayCountsTheDaysCallsByPort) {
    // Call 2 counts twice, for its port 5 and for its type 3. Call 3 counts under its path. Calls
    // 1 and 4 are left as the two others: port 42 alone, without a path, does not move call 4 out
    // of them. Call 5 is from another day and counts nowhere.
    add({"--number", "1", "--calltype", "1", "--date", "now"});
    add({"--number", "2", "--calltype", "3", "--date", "now", "--port", "5"});
    add({"--number", "3", "--calltype", "1", "--date", "now", "--port", "42", "--path", "/rec/1"});
    add({"--number", "4", "--calltype", "2", "--date", "now", "--port", "42"});
    add({"--number", "5", "--calltype", "1", "--date", "2000-01-01"});
    const Result r = calllog({"today", "--json"});
    ASSERT_TRUE(ran(r));
    const json counts = json::parse(r.out);
    // The mask used when none is given: 1 + 2 + 4, which covers calltypes 1 to 4.
    EXPECT_EQ(counts["mask"], 7);
    EXPECT_EQ(counts["other_calls"], 2);
    EXPECT_EQ(counts["path_calls"], 1);
    EXPECT_EQ(counts["port5_calls"], 1);
    EXPECT_EQ(counts["type3_calls"], 1);
    // Mask 1 drops calls 2 and 4, so call 1 is the only other call and port 5 has none.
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
    // Ids 1 to 3 are taken, so the next is 4, and each of the three adds counts as one change.
    EXPECT_EQ(s["nextid"], 4);
    EXPECT_EQ(s["entry_count"], 3);
    EXPECT_EQ(s["change_count"], 3);
    EXPECT_EQ(s["active"], true);
    EXPECT_GT(s["lastsave"].get<int64_t>(), 0);
    // After this one save the first and the last are expected to bear the same time.
    EXPECT_EQ(s["firstsave"], s["lastsave"]);
    EXPECT_GT(s["flash_file"]["bytes"].get<int64_t>(), 0);
    const Result text = calllog({"status"});
    EXPECT_TRUE(contains(text.out, "entry_count:  3 of 400")) << text.out;
}

}  // namespace
}  // namespace calllog::test
