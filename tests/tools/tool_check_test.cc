// The calllog tool's check: a sound ring passes, one damaged on purpose is
// caught, and --reset rebuilds a damaged header.
#include <calllog.h>
#include <gtest/gtest.h>

#include <memory>

#include "ipc_view.h"
#include "tool_test.h"

namespace calllog::test {
namespace {

TEST_F(CalllogTool, CheckPassesASoundRing) {
    add_morning();
    const Result r = calllog({"check"});
    ASSERT_TRUE(ran(r));
    EXPECT_TRUE(contains(r.out, "ring ok: 3 call(s)")) << r.out;
}

TEST_F(CalllogTool, CheckCatchesARingDamagedOnPurpose) {
    // The rows' lambdas capture nothing, so each converts to the plain function pointer held in
    // damage; rule is a piece of text the answer on standard output has to hold.
    struct Case {
        const char *name;
        void (*damage)(call_log_shm &);
        const char *rule;
    };
    // The damages count on the ring add_morning leaves: three calls, newest_index 2. A count of 5
    // then disagrees with the slots, slot 1 lies between two occupied ones, slot 200 lies outside
    // them, and the last row copies slot 1 over slot 2.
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
    // A copy of the whole segment, header and slots, taken before the first damage. Putting it
    // back ahead of each case keeps one case's damage from adding to the next and setting off a
    // different rule.
    const std::unique_ptr<call_log_shm> sound(new call_log_shm(shm));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        shm = *sound;
        c.damage(shm);
        const Result r = calllog({"check"});
        EXPECT_TRUE(ran(r, 1));
        EXPECT_TRUE(contains(r.out, c.rule)) << r.out;
        EXPECT_TRUE(contains(r.err, "ring rule violation")) << r.err;
        // Only the ok field is looked at here; get<bool>() throws when it is no boolean, which
        // fails the test too.
        const Result j = calllog({"check", "--json"});
        EXPECT_FALSE(json::parse(j.out)["ok"].get<bool>());
    }
    shm = *sound;
}

// A reader that took a header the library refuses for an empty list would
// show "no calls" and export nothing while the slots still hold the calls:
// every command that reads the list says it is damaged and exits 1.
TEST_F(CalllogTool, EveryReaderOfADamagedListSaysSoInsteadOfShowingNoCalls) {
    add_morning();
    struct Damage {
        const char *name;
        void (*apply)(call_log_header &);
    };
    const Damage damages[] = {
        {"an index of 4000", [](call_log_header &h) { h.newest_index = 4000; }},
        {"401 calls", [](call_log_header &h) { h.entry_count = 401; }},
    };
    // Each command line is valid and show names a call that exists, so an exit status of 1 can
    // only come from the header. The count and the timeout keep watch from waiting on and on
    // should it miss the damage.
    const std::vector<std::vector<std::string>> readers = {
        {"list"},
        {"list", "--json"},
        {"list", "--mask", "7"},
        {"show", "1"},
        {"today"},
        {"export"},
        {"export", "--format", "csv"},
        {"export", "--format", "xml"},
        {"watch", "--count", "1", "--timeout", "1"},
    };
    // The header alone is enough to restore from, since both damages leave the slots as they are.
    const call_log_header sound = segment().header;
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.name);
        damage.apply(segment().header);
        for (const auto &args : readers) {
            SCOPED_TRACE(joined(args));
            const Result r = calllog(args);
            EXPECT_TRUE(ran(r, 1));
            // Nothing may reach standard output, in the JSON form either: an empty array would
            // read as a list without calls.
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(contains(r.err, "the list's header is damaged")) << r.err;
            EXPECT_TRUE(contains(r.err, "'calllog check")) << r.err;
        }
        segment().header = sound;
    }
    // With the sound header back, the three calls are there again, so none of the refused readers
    // touched the slots.
    EXPECT_EQ(list_json().size(), 3u);
}

TEST_F(CalllogTool, ADamagedHeaderIsNamedAndCheckResetRebuildsIt) {
    add_morning();
    segment().header.oldest_index = 500;
    // The numbers in the text are the header's own: only oldest_index was changed, while
    // newest_index 2 and entry_count 3 still describe the three calls.
    const std::string damaged =
        "the list's header is damaged beyond the library's repair (oldest_index 500, newest_index 2, entry_count "
        "3), so the library refuses every change; 'calllog check --reset' rebuilds the header from the calls in "
        "the slots (or empties the list if none is left)\n";
    const std::string add_err = "calllog: add: the call was refused: " + damaged;
    const std::string save_err = "calllog: save: the list was not saved: " + damaged;
    // clear counts the calls it removes, so it stops as a reader does.
    const std::string clear_err =
        "calllog: clear: the list's header is damaged beyond the library's repair (oldest_index 500, newest_index 2, "
        "entry_count 3), so the library hands out none of the calls its slots hold; 'calllog check' names the "
        "damage, and 'calllog check --reset' rebuilds the header from the calls in the slots (or empties the list "
        "if none is left)\n";
    // The steps build on each other. The check after the three refused changes still finds the
    // damage, the first reset repairs it, the second finds nothing to do, and the add that was
    // refused at the start now gets id 4.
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
    // Id 0 marks a free slot, so 77 now counts calls of which no slot holds one. The add after the
    // reset gets id 5: emptying the list does not start the ids again.
    segment().header.entry_count = 77;
    run_steps({
        {{"check", "--reset"}, 0, "emptied the list: no slot held a call to keep (0 dropped)\n", ""},
        {{"add", "--number", "1"}, 0, "5\n", ""},
    });
}

}  // namespace
}  // namespace calllog::test
