// The calllog tool's changing commands: add with every date form and its
// notes, edit, rm and clear, and refused input or unknown ids that change
// nothing.
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "tool_test.h"

namespace calllog::test {
namespace {

// Stores one call for each form and reads its date back with show, so the check is on what the
// list holds and not on what add printed. The forms that mean today can't be compared with a fixed
// number and get a window instead.
TEST_F(CalllogTool, AddTakesEveryDateForm) {
    struct Case {
        const char *date;
        bool today;
    };
    // The middle four entries name the same moment: 10:15 at +02:00 is 08:15 UTC, which is
    // 1715933700 seconds since the epoch. A new fixed form must name that moment too, because the
    // check below compares with this one number.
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
            // A day's width is enough for 08:15 as well: the stored time may lie before or after
            // now, but on the same day it is less than 86400 seconds away.
            EXPECT_LT(std::llabs(date - time(nullptr)), 86400);
        } else {
            EXPECT_EQ(date, 1715933700);
        }
    }
}

// Refused input must exit with status 2, name its reason and leave the list alone. The calls of
// add_morning have to be there first: the case that adds with id 1 is refused only because that id
// is taken.
TEST_F(CalllogTool, BadInputIsRefusedAndChangesNothing) {
    add_morning();
    const std::string before = exported();
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // The overlong texts are mostly one character past their limit: 33 for 32, 96 for 95, 256 for
    // 255, 21 for 20. The name of 60 bytes FC would fit as it stands, but each byte becomes two in
    // UTF-8, and 120 is more than 95. 20241317 has a month 13 and 202405172460 an hour 24, so
    // digits of these lengths are refused as dates and not taken as seconds.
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
        // Reads two arguments without looking at the size, so a case in this table needs at least
        // two.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Result r = calllog(c.args);
        EXPECT_TRUE(ran(r, 2));
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    // One comparison after the loop covers all the cases: a change made by one of them would still
    // show in the export.
    EXPECT_EQ(exported(), before);
}

// An id the list doesn't hold is well-formed input, so the status is 1 here, where malformed input
// gets 2. The morning's calls have the ids 1 to 3, which leaves 9 free.
TEST_F(CalllogTool, UnknownIdsFailWithTheResultCodeAndChangeNothing) {
    add_morning();
    const std::string before = exported();
    // The last case names an existing call before the unknown one. As the export must stay the
    // same, rm may not remove call 1 before it has found that 9 is missing.
    const std::vector<std::vector<std::string>> cases = {
        {"show", "9"}, {"edit", "9", "--name", "x"}, {"rm", "9"}, {"rm", "1", "9"}};
    for (const auto &args : cases) {
        SCOPED_TRACE(args[0] + " " + args.back());
        const Result r = calllog(args);
        EXPECT_TRUE(ran(r, 1));
        EXPECT_TRUE(contains(r.err, "no call has id 9")) << r.err;
        // The 2 in the message is the library's result code; the tool itself exits with 1. The two
        // numbers are separate, and a script sees only the second.
        EXPECT_TRUE(contains(r.err, "(CALL_LOG_ERR_NOT_FOUND, 2)")) << r.err;
    }
    EXPECT_EQ(exported(), before);
}

// The byte FC is ü and E4 is ä in ISO-8859-1, and neither is valid UTF-8 where it stands here.
// Take care when changing these literals: a hex escape in C++ swallows every hex digit after it,
// so a letter from a to f directly behind one would become part of it.
TEST_F(CalllogTool, TextThatIsNotUtf8IsTakenAsIso8859AndSaidSo) {
    const Result r =
        calllog({"add", "--number", "030 1234567", "--name", "J\xFCrgen M\xFCller", "--path", "/rec/\xE4"});
    // The conversion is only a note on standard error: the command succeeds and the call is
    // stored.
    ASSERT_TRUE(ran(r));
    EXPECT_TRUE(contains(r.err, "--name is not valid UTF-8")) << r.err;
    EXPECT_TRUE(contains(r.err, "--path is not valid UTF-8")) << r.err;
    const json call = list_json().at(0);
    EXPECT_EQ(call["name"], "Jürgen Müller");
    EXPECT_EQ(call["path"], "/rec/ä");
}

// Two reasons for a call not being stored, each with its own message: the list is switched off, or
// it is full and the new call is older than everything in it.
TEST_F(CalllogTool, AddSaysWhyACallWasNotStored) {
    ASSERT_TRUE(ran(calllog({"active", "off"})));
    Result r = calllog({"add", "--number", "1"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_EQ(r.err, "calllog: add: the call was not stored: the list is inactive (calllog active on)\n");
    EXPECT_TRUE(list_json().empty());

    // Without switching the list on again the later add would fail for the first reason and never
    // reach the second.
    ASSERT_TRUE(ran(calllog({"active", "on"})));
    // A full list, from an import of 400 calls dated 1000 to 1399.
    json doc{{"calls", json::array()}};
    // Call i gets the id i + 1 and the date 1000 + i, so the oldest is id 1 at 1000 and the newest
    // id 400 at 1399.
    for (int i = 0; i < 400; ++i) doc["calls"].push_back({{"id", i + 1}, {"date", 1000 + i}, {"number", "1"}});
    write_file("/var/tmp/full.json", doc.dump());
    ASSERT_TRUE(ran(calllog({"import", "/var/tmp/full.json"})));
    // 999 is one second before the oldest call. In a full list such a call would have to push out
    // a newer one, so it is refused.
    r = calllog({"add", "--number", "2", "--date", "999"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_TRUE(contains(r.err, "older than its oldest call")) << r.err;
    // 2000 is later than 1399, so this call goes in and the one dated 1000 drops out. The size
    // stays 400, and the listing, newest first, runs from 2000 down to 1001.
    r = calllog({"add", "--number", "3", "--date", "2000"});
    EXPECT_TRUE(ran(r));
    const json calls = list_json();
    ASSERT_EQ(calls.size(), 400u);
    EXPECT_EQ(calls.front()["date"], 2000);
    EXPECT_EQ(calls.back()["date"], 1001);  // the oldest left
}

TEST_F(CalllogTool, ACityIsStoredAsGivenOnlyWithAnId) {
    // Both steps give the same number and city; only the first has --id. The second is refused as
    // a whole and doesn't store the call without its city, which is why one call is left below.
    run_steps({{{"add", "--id", "50", "--number", "0221 1234567", "--city", "Wien"}, 0, "50\n", ""},
               {{"add", "--number", "0221 1234567", "--city", "Wien"}, 2, "", nullptr}});
    const json calls = list_json();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["city"], "Wien");
}

// The number of digits decides how a bare number is read: 8, 12 or 14 digits are a local date,
// while 7 or 10 digits are seconds. A leading @ or minus sign makes it seconds whatever its
// length.
TEST_F(CalllogTool, AddReadsCompactLocalDatesAndSeconds) {
    struct Case {
        const char *date;
        // Worked out for 20240517: midnight in Berlin is 22:00 UTC the day before, 1715896800.
        // Adding 10 hours 30 minutes, 37800 seconds, gives 1715934600, and the form with seconds
        // adds 15 more.
        int64_t seconds;
    };
    // In Europe/Berlin on 17 May 2024 (summer time, UTC+2).
    const Case cases[] = {{"20240517", 1715896800},   {"202405171030", 1715934600}, {"20240517103015", 1715934615},
                          {"@20240517", 20240517},    {"-20240517", -20240517},     {"2024051", 2024051},
                          {"1715933700", 1715933700}, {"2024051710", 2024051710},   {"@202405171030", 202405171030}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.date);
        // The zone is set for this one command, so the expected seconds don't depend on where the
        // test runs.
        const Result r = calllog({"add", "--number", "1", "--date", c.date, "--json"}, {"TZ=Europe/Berlin"});
        ASSERT_TRUE(ran(r));
        EXPECT_EQ(json::parse(r.out)["date"], c.seconds);
    }
}

// The last of the repeated calls is dated now and the others lie before it, printed oldest first,
// one JSON object a line.
TEST_F(CalllogTool, AddRepeatCountsBackFromItsLastCall) {
    // Taken before the command starts. The last call's date must lie between this moment and the
    // time read after the command, which holds however slowly the tool runs.
    const time_t before = time(nullptr);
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
    // Ids go on counting when old calls drop out: 3 calls and then 401 make 404, so the next is
    // 405 although the list holds 400. In the second step the date is one above the smallest
    // 64-bit number, which leaves no room to count back for three calls, so it is refused.
    run_steps({{{"add", "--number", "3"}, 0, "405\n", ""},
               {{"add", "--number", "4", "--date", "@-9223372036854775807", "--repeat", "3"}, 2, "", nullptr}});
    EXPECT_EQ(list_json({"--limit", "1"}).at(0)["number"], "3");
}

TEST_F(CalllogTool, EditRewritesChosenFieldsAndKeepsTheDateOrder) {
    add_morning();  // ids 1 (08:15), 2 (09:30), 3 (07:00)
    ASSERT_TRUE(ran(calllog({"edit", "1", "--name", "Anna B.", "--duration", "5"})));
    json calls = list_json();
    // The list is given newest first: call 2 of 09:30, call 1 of 08:15, call 3 of 07:00. Call 1
    // therefore stands at index 1, and the new name and duration don't move it.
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
    // Moving a call shifts others in the ring, so check confirms that the order and the header
    // still agree.
    EXPECT_TRUE(ran(calllog({"check"})));
}

TEST_F(CalllogTool, RmRemovesAllNamedCallsOrNone) {
    add_morning();
    ASSERT_TRUE(ran(calllog({"rm", "1", "3"})));
    const json calls = list_json();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["id"], 2);
}

// One of the three morning calls has calltype 2. Clearing by type takes that one, and the clear
// without a type takes the two left.
TEST_F(CalllogTool, ClearEmptiesTheListOrOneCallType) {
    add_morning();
    Result r = calllog({"clear", "--calltype", "2"});
    ASSERT_TRUE(ran(r));
    EXPECT_TRUE(contains(r.out, "removed 1 call(s) of calltype 2")) << r.out;
    EXPECT_EQ(list_json().size(), 2u);
    r = calllog({"clear"});
    ASSERT_TRUE(ran(r));
    EXPECT_TRUE(contains(r.out, "removed 2 call(s)")) << r.out;
    EXPECT_TRUE(list_json().empty());
}

TEST_F(CalllogTool, LocalTimesThatDoNotExistOrLieAheadGetANote) {
    // Two zones twelve hours apart: in one of them it is not yet 23:00.
    std::string zone = "UTC0";
    const time_t now = time(nullptr);
    // In a POSIX zone string the sign is turned round: UTC+12 is twelve hours behind UTC. At 23:30
    // UTC it is 11:30 there, so 23:59 of the local day still lies ahead.
    if (gmtime(&now)->tm_hour >= 23) zone = "UTC+12";
    const std::string ahead = "calllog: note: --date: 23:59 today lies in the future (";
    // In Berlin the clocks go from 02:00 to 03:00 on 31 March 2024, so 02:30 is moved on by the
    // skipped hour to 03:30. The second step gives 03:30 itself, which exists and gets no note.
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
    const Result r = calllog({"add", "--date", "23:59"}, {"TZ=" + zone});
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix. What follows the open parenthesis is left unchecked.
    EXPECT_EQ(r.err.rfind(ahead, 0), 0u) << r.err;
}

}  // namespace
}  // namespace calllog::test
