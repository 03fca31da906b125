// The C++ interface over the C functions: error codes that compare with
// calllog::errc, list_lock under the standard guards (another process sees
// the lock held and then free), the changes and reads, and for_each with any
// callable: early stop, exceptions that come out after the walk has freed the
// lock, walks nested in the function, and a walk in each of two threads.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <calllog.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent.h"
#include "build_path.h"
#include "call_records.h"
#include "ipc_view.h"
#include "no_list_child.h"
#include "ring_layout.h"

// From a shared object built with hidden visibility (category_plugin.cc).
std::error_code plugin_remove(std::uint32_t id);

namespace {

using calllog::errc;
using calllog::test::Agent;
using calllog::test::make_call;
using namespace std::chrono_literals;

// Selects the calltypes 1, 2 and 4 that most tests store. Bit 8 stays out because it changes what
// the other bits select.
const int kAllTypes = 1 | 2 | 4;

// Stores calls of the given types, one second apart from now on; their ids
// in the order stored (the last is the newest).
std::vector<uint32_t> store_calls(const std::vector<uint32_t> &calltypes) {
    // The clock is read once, so the dates rise strictly with k: three calls get now, now + 1 and
    // now + 2. Reading it for each call could give two of them the same second and leave their
    // order open.
    const int64_t now = int64_t(std::time(nullptr));
    std::vector<uint32_t> ids;
    for (std::size_t k = 0; k < calltypes.size(); ++k) {
        call_log_entry call = make_call(0, now + int64_t(k), calltypes[k]);
        // EXPECT, not ASSERT: a failing ASSERT returns without a value, which does not compile in
        // a function that returns a vector.
        EXPECT_FALSE(calllog::insert(call));
        ids.push_back(call.id);
    }
    return ids;
}

// Turns the storing order into the order of a walk: ids 1, 2, 3 become 3, 2, 1.
std::vector<uint32_t> newest_first(std::vector<uint32_t> ids) { return {ids.rbegin(), ids.rend()}; }

// The ids the C walk hands out for mask, without its closing null.
std::vector<uint32_t> g_walked;
// The C callback receives the call and nothing else, so the lambda cannot capture and has to
// collect into a global. That is emptied first, and the result is returned as a copy which a later
// c_walk cannot change. Tests use this as the reference for what the C++ reads should list.
std::vector<uint32_t> c_walk(int mask) {
    g_walked.clear();
    call_log_iterate_entries(
        [](const call_log_entry *call) {
            if (call != nullptr) g_walked.push_back(call->id);
            return 0;
        },
        mask);
    return g_walked;
}

// ---- Error codes -----------------------------------------------------------

TEST(CppErrorCode, EachCodeKeepsTheCValueAndComparesWithErrc) {
    static_assert(std::is_error_code_enum<errc>::value);
    const struct {
        errc code;
        int c_value;
    } cases[] = {
        {errc::fail, CALL_LOG_ERR_FAIL},       {errc::not_found, CALL_LOG_ERR_NOT_FOUND},
        {errc::invalid, CALL_LOG_ERR_INVALID}, {errc::file, CALL_LOG_ERR_FILE},
        {errc::xml, CALL_LOG_ERR_XML},         {errc::busy, CALL_LOG_ERR_BUSY},
    };
    // A set keeps equal texts once, so its size matches the number of cases only if no two codes
    // share a message.
    std::set<std::string> messages;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.c_value);
        const std::error_code made = calllog::make_error_code(c.code);
        const std::error_code implicit = c.code;  // through is_error_code_enum
        EXPECT_EQ(made.value(), c.c_value);
        EXPECT_EQ(made, implicit);
        EXPECT_EQ(made, c.code);
        EXPECT_TRUE(made);
        EXPECT_EQ(&made.category(), &calllog::error_category());
        EXPECT_STREQ(made.category().name(), "calllog");
        messages.insert(made.message());
        // Compares each code with the five others, so an equality that ignored the value would
        // fail here.
        for (const auto &other : cases) {
            if (other.code != c.code) {
                EXPECT_NE(made, other.code);
            }
        }
        // A code of the same value in another category is another error.
        EXPECT_NE(std::error_code(c.c_value, std::generic_category()), c.code);
    }
    EXPECT_EQ(messages.size(), std::size(cases)) << "one message per code";
    // A value that belongs to no errc still gets a message, and the number must appear in it.
    EXPECT_NE(calllog::error_category().message(77).find("77"), std::string::npos);
}

TEST(CppErrorCode, SuccessIsFalseAndEqualsNoErrc) {
    call_log_entry call = make_call(0, 100);
    const std::error_code done = calllog::insert(call);
    EXPECT_FALSE(done);
    EXPECT_EQ(done, std::error_code{});
    EXPECT_NE(done, errc::fail);
    // The one stored call has id 1, so 9 names no call and the answer is a real error beside the
    // success above.
    EXPECT_EQ(calllog::remove(9), errc::not_found);
}

// Two std::error_code values are equal only if their values match and their categories are the
// same object. A second copy of the category inside the shared object would make the comparison
// fail although both hold the same number.
TEST(CppErrorCode, CodesFromAHiddenVisibilitySharedObjectCompareEqual) {
    const std::error_code from_plugin = plugin_remove(9);
    EXPECT_EQ(from_plugin, errc::not_found);
    EXPECT_EQ(&from_plugin.category(), &calllog::error_category()) << "one category in the whole process";
}

// ---- list_lock ---------------------------------------------------------------

// Runs inside with the lock held by one kind of guard.
using Guarded = std::function<void(const std::function<void()> &inside)>;

// For each guard the other process must be refused while the guard lives and succeed once it is
// gone. Asking from a second process matters: in this one the lock nests, so a try_lock here would
// succeed either way.
TEST(CppListLock, EveryStandardGuardHoldsItAgainstAnotherProcessAndFreesIt) {
    calllog::list_lock lock;
    std::mutex local;
    const struct {
        const char *guard;
        Guarded run;
    } cases[] = {
        {"lock_guard",
         [&](const std::function<void()> &inside) {
             const std::lock_guard<calllog::list_lock> held(lock);
             inside();
         }},
        {"unique_lock",
         [&](const std::function<void()> &inside) {
             std::unique_lock<calllog::list_lock> held(lock);
             // A failing ASSERT leaves only this lambda, not the test, so the loop below still
             // goes on to its checks.
             ASSERT_TRUE(held.owns_lock());
             inside();
         }},
        {"unique_lock try_to_lock",
         [&](const std::function<void()> &inside) {
             std::unique_lock<calllog::list_lock> held(lock, std::try_to_lock);
             ASSERT_TRUE(held.owns_lock());
             inside();
         }},
        {"scoped_lock",
         [&](const std::function<void()> &inside) {
             const std::scoped_lock held(lock);
             inside();
         }},
        {"scoped_lock with a mutex",  // std::lock: lock one, try_lock the others
         [&](const std::function<void()> &inside) {
             // With two locks the standard library's deadlock avoidance runs, which may call
             // lock() on one and try_lock() on the other; list_lock has to supply both, with the
             // standard meaning.
             const std::scoped_lock held(local, lock);
             inside();
         }},
    };
    Agent other(calllog::test::built(CALLLOG_TEST_AGENT));
    const std::string busy = std::to_string(CALL_LOG_ERR_BUSY);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.guard);
        // The question is asked from inside run, while the guard is still in scope.
        c.run([&] { EXPECT_EQ(other.ask("trylock"), busy); });
        ASSERT_EQ(other.ask("trylock"), "0") << "the guard must free the lock";
        // The successful trylock above left the lock with the other process. Without this unlock
        // the next case's guard would find it taken.
        ASSERT_EQ(other.ask("unlock"), "-");
    }
}

// Here the other process is the holder. Both ways of trying must come back with false instead of
// waiting, since the agent unlocks only when this test asks it to.
TEST(CppListLock, TryLockIsFalseWhileAnotherProcessHoldsIt) {
    Agent other(calllog::test::built(CALLLOG_TEST_AGENT));
    ASSERT_EQ(other.ask("lock"), "0");
    calllog::list_lock lock;
    EXPECT_FALSE(lock.try_lock());
    // A local list_lock names the list's one lock, not a lock of its own.
    // cppcheck-suppress localMutex
    std::unique_lock<calllog::list_lock> held(lock, std::try_to_lock);
    // A unique_lock that did not get the lock owns nothing and its destructor releases nothing, so
    // it does not disturb the lock and unlock below.
    EXPECT_FALSE(held.owns_lock());
    ASSERT_EQ(other.ask("unlock"), "-");
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

// Takes the lock at two levels, through two objects, and lets the inner one go first. The other
// process must stay locked out until the outer guard ends as well.
TEST(CppListLock, NestsInTheHolderAndEachLevelNeedsItsUnlock) {
    calllog::list_lock outer;
    calllog::list_lock inner;  // every list_lock names the one lock
    Agent other(calllog::test::built(CALLLOG_TEST_AGENT));
    const std::string busy = std::to_string(CALL_LOG_ERR_BUSY);
    {
        const std::scoped_lock held(outer);
        {
            const std::scoped_lock again(inner);
            // A read made while the lock is held must neither block on it nor give the caller's
            // hold away.
            EXPECT_TRUE(calllog::calls(kAllTypes).empty());
        }
        EXPECT_EQ(other.ask("trylock"), busy) << "an inner release, calls() included, keeps the outer hold";
    }
    EXPECT_EQ(other.ask("trylock"), "0");
}

// ---- Changes -----------------------------------------------------------------

TEST(CppInsert, WritesTheNewIdBackAndStoresTheCall) {
    // Ids count up from 1 in a list that starts empty, so the two inserts get 1 and 2 whatever the
    // records carried: 0 in the first, 55 in the second.
    call_log_entry first = make_call(0, 100);
    call_log_entry second = make_call(55, 200);  // a given id is replaced
    ASSERT_FALSE(calllog::insert(first));
    ASSERT_FALSE(calllog::insert(second));
    EXPECT_EQ(first.id, 1u);
    EXPECT_EQ(second.id, 2u);
    const std::optional<call_log_entry> stored = calllog::find(2);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->date, 200);
    // Compared with the caller's own record, since the number was filled in by make_call.
    EXPECT_EQ(calllog::field_text(stored->number), calllog::field_text(second.number));
}

TEST(CppInsert, RefusesDateZero) {
    call_log_entry call = make_call(7, 0);
    EXPECT_EQ(calllog::insert(call), errc::invalid);
    // A refused call keeps the 7 it came with; an id is written back only for a call that is
    // stored.
    EXPECT_EQ(call.id, 7u);
    EXPECT_TRUE(calllog::calls(kAllTypes).empty());
}

// Dropping is not an error, so the returned code cannot tell a dropped call from a stored one.
// What shows it is the id: a stored call gets a new one, here 7777 stays.
TEST(CppInsert, ADroppedCallIsSuccessAndKeepsItsId) {
    const struct {
        const char *why;
        std::function<void()> arrange;
    } cases[] = {
        {"the list is inactive", [] { ASSERT_FALSE(calllog::set_active(false)); }},
        {"older than a full list's oldest",
         [] {
             // Fills the list with dates from 1000 upwards. The call tried below is dated 500,
             // older than the oldest of them, so there is no room for it.
             for (int64_t k = 0; k < CALL_LOG_MAX_ENTRIES; ++k) {
                 call_log_entry filler = make_call(0, 1000 + k);
                 ASSERT_FALSE(calllog::insert(filler));
             }
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_FALSE(calllog::clear());
        // The first case leaves the list inactive; without this the filler calls of the second
        // would be dropped too and the list would never fill.
        ASSERT_FALSE(calllog::set_active(true));
        c.arrange();
        // The size to compare with differs by case: 0 calls for the inactive list,
        // CALL_LOG_MAX_ENTRIES for the full one.
        const std::vector<call_log_entry> before = calllog::calls(kAllTypes);
        call_log_entry dropped = make_call(7777, 500);
        EXPECT_FALSE(calllog::insert(dropped));
        EXPECT_EQ(dropped.id, 7777u);
        EXPECT_EQ(calllog::calls(kAllTypes).size(), before.size());
        EXPECT_FALSE(calllog::find(7777).has_value());
    }
}

TEST(CppInsertKeepingId, StoresTheGivenIdAndRefusesIdZero) {
    call_log_entry call = make_call(500, 100);
    // A copy taken beforehand, because insert writes to its argument and this function must not.
    const call_log_entry given = call;
    ASSERT_FALSE(calllog::insert_keeping_id(call));
    EXPECT_EQ(std::memcmp(&call, &given, sizeof call), 0) << "the caller's record is not touched";
    ASSERT_TRUE(calllog::find(500).has_value());
    EXPECT_EQ(calllog::find(500)->date, 100);

    call.id = 0;
    EXPECT_EQ(calllog::insert_keeping_id(call), errc::invalid);
    EXPECT_EQ(calllog::calls(kAllTypes).size(), 1u) << "id 0 stores nothing";
    // The id is made valid again before the date is spoiled, so each refusal has one cause only.
    call.id = 501;
    call.date = 0;
    EXPECT_EQ(calllog::insert_keeping_id(call), errc::invalid);
}

// Two calls are stored and the older is renamed; the second one shows that rewrite goes by id and
// leaves its neighbour alone.
TEST(CppRewrite, ChangesTheCallOfItsIdOnly) {
    const std::vector<uint32_t> ids = store_calls({1, 1});
    // Dereferenced without a check because the id was stored a line earlier. Changing this copy
    // does nothing to the list until rewrite is called.
    call_log_entry changed = *calllog::find(ids[0]);
    std::strcpy(changed.name, "Renamed");
    ASSERT_FALSE(calllog::rewrite(changed));
    EXPECT_EQ(calllog::field_text(calllog::find(ids[0])->name), "Renamed");
    EXPECT_NE(calllog::field_text(calllog::find(ids[1])->name), "Renamed");

    // The list gave out ids 1 and 2, so 99 is a well-formed id without a call, while 0 is not a
    // valid id at all. The two get different codes.
    changed.id = 99;
    EXPECT_EQ(calllog::rewrite(changed), errc::not_found);
    changed.id = 0;
    EXPECT_EQ(calllog::rewrite(changed), errc::invalid);
}

// Removes the middle one of three calls, so that the walk has to close the gap and still list the
// other two newest first.
TEST(CppRemove, RemovesOnceThenNotFound) {
    const std::vector<uint32_t> ids = store_calls({1, 2, 4});
    ASSERT_FALSE(calllog::remove(ids[1]));
    EXPECT_FALSE(calllog::find(ids[1]).has_value());
    EXPECT_EQ(calllog::remove(ids[1]), errc::not_found);
    // Id 0 is refused as an argument, unlike an id whose call is gone.
    EXPECT_EQ(calllog::remove(0), errc::invalid);
    EXPECT_EQ(c_walk(kAllTypes), (std::vector<uint32_t>{ids[2], ids[0]}));
}

// Of the types 1, 2, 1, 4, 2 clearing type 2 takes the second and the fifth, which leaves
// positions 3, 2 and 0 when read from the newest.
TEST(CppClear, ByTypeRemovesOnlyThatTypeAndClearRemovesAll) {
    const std::vector<uint32_t> ids = store_calls({1, 2, 1, 4, 2});
    ASSERT_FALSE(calllog::clear_type(2));
    EXPECT_EQ(c_walk(kAllTypes), (std::vector<uint32_t>{ids[3], ids[2], ids[0]}));
    ASSERT_FALSE(calllog::clear_type(3));  // none of that type: success
    ASSERT_FALSE(calllog::clear());
    EXPECT_TRUE(c_walk(kAllTypes).empty());
}

TEST(CppPersistence, SaveThenLoadBringsTheCallsBack) {
    const std::vector<uint32_t> ids = store_calls({1, 2, 4});
    ASSERT_FALSE(calllog::save());
    // Empties the list between save and load; otherwise the walk at the end could be listing calls
    // that never left memory.
    ASSERT_FALSE(calllog::clear());
    ASSERT_FALSE(calllog::load());
    // Equal ids in equal order: a load keeps the saved ids and does not number the calls afresh.
    EXPECT_EQ(c_walk(kAllTypes), newest_first(ids));
}

// A missing file and a file that cannot be read as a list are told apart. Text that is no document
// at all answers fail here, not xml.
TEST(CppPersistence, LoadErrorsComeBackAsErrc) {
    const struct {
        const char *file;  // nullptr: no list file
        errc expected;
    } cases[] = {
        {nullptr, errc::file},
        {"this is not a document", errc::fail},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file == nullptr ? "no file" : c.file);
        // The result is ignored on purpose: the file may not exist, and either way each case
        // starts without one.
        std::remove("/var/flash/fx_cg");
        if (c.file != nullptr) std::ofstream("/var/flash/fx_cg") << c.file;
        EXPECT_EQ(calllog::load(), c.expected);
    }
}

// Reads the flag back through the C function, so the C++ call is checked against the library's own
// state.
TEST(CppPersistence, SetActiveSetsTheFlagAndSaves) {
    ASSERT_FALSE(calllog::set_active(false));
    EXPECT_EQ(call_log_get_active(), 0);
    EXPECT_TRUE(std::ifstream("/var/flash/fx_cg").good()) << "set_active saves";
    ASSERT_FALSE(calllog::set_active(true));
    EXPECT_EQ(call_log_get_active(), 1);
}

// ---- Reading -----------------------------------------------------------------

TEST(CppFind, CopiesTheCallOrAnswersNullopt) {
    const std::vector<uint32_t> ids = store_calls({1, 2});
    const std::optional<call_log_entry> found = calllog::find(ids[1]);
    ASSERT_TRUE(found.has_value());
    // Compares the whole record with the one the C lookup points to, so a field left out of the
    // copy would show.
    EXPECT_EQ(std::memcmp(&*found, call_log_get_entry_by_id_fast(ids[1]), sizeof *found), 0);
    EXPECT_FALSE(calllog::find(0).has_value());
    EXPECT_FALSE(calllog::find(ids[1] + 100).has_value());
}

// Each mask is checked against the C walk instead of a written list of ids, so the test states
// that both interfaces agree and leaves the selection rule to the C side.
TEST(CppCalls, SelectsAsTheCWalkDoesNewestFirst) {
    // Bit 8 switches the types: 1 and 4 then select calltypes 5 and 6.
    store_calls({1, 2, 3, 4, 5, 6, 7, 0, 1, 5});
    for (const int mask : {0, 1, 2, 4, kAllTypes, 8 | 1, 8 | 2, 8 | 4, 15}) {
        SCOPED_TRACE(mask);
        std::vector<uint32_t> listed;
        for (const call_log_entry &call : calllog::calls(mask)) listed.push_back(call.id);
        EXPECT_EQ(listed, c_walk(mask));
    }
    // The same comparison for for_each, with all four bits set.
    std::vector<uint32_t> visited;
    calllog::for_each(15, [&visited](const call_log_entry &call) { visited.push_back(call.id); });
    EXPECT_EQ(visited, c_walk(15));
}

// Stores eight calls with one date and checks which counter each lands in. The type3 counter is no
// separate group: its four calls are counted in other as well, hence 1 + 4 = 5 there, beside 2
// recordings and 1 call on port 5.
TEST(CppCallsToday, EachCounterGetsItsCalls) {
    const int64_t now = int64_t(std::time(nullptr));
    const struct {
        uint8_t port;
        uint32_t calltype;
        const char *path;
        int copies;
    } calls[] = {
        {1, 1, "", 1},
        {1, 3, "", 4},                            // other: 5, of them calltype 3: 4
        {45, 1, "/var/media/tam/rec.45.001", 2},  // recordings: 2
        {5, 1, "", 1},                            // port 5: 1
    };
    for (const auto &c : calls) {
        for (int k = 0; k < c.copies; ++k) {
            call_log_entry call = make_call(0, now, c.calltype, c.port, c.path);
            ASSERT_FALSE(calllog::insert(call));
        }
    }
    const calllog::today_counts today = calllog::calls_today(kAllTypes);
    EXPECT_EQ(today.other, 5);
    EXPECT_EQ(today.recordings, 2);
    EXPECT_EQ(today.port5, 1);
    EXPECT_EQ(today.type3, 4);
    // Mask 0 selects nothing, so the same stored calls must leave all the counters at 0.
    const calllog::today_counts none = calllog::calls_today(0);
    EXPECT_EQ(none.other + none.recordings + none.port5 + none.type3, 0);
}

TEST(CppFieldText, EndsAtTheNulOrAtTheFieldsEnd) {
    call_log_entry call{};
    EXPECT_EQ(calllog::field_text(call.number), "");
    std::strcpy(call.number, "0221");
    EXPECT_EQ(calllog::field_text(call.number), "0221");
    // memcpy carries the NUL in the middle and the letters behind it into the field, where strcpy
    // would have stopped after "ab". The text must end at that NUL although more letters follow.
    std::memcpy(call.name, "ab\0cd", 5);
    EXPECT_EQ(calllog::field_text(call.name), "ab");
    std::memset(call.msn, 'x', sizeof call.msn);  // no NUL at all
    // The record was zeroed, so this byte would otherwise be a NUL, and a read that ran past msn
    // would stop there with the right length by chance. With 'y' in it an overrun gives a longer
    // text.
    call.reserved1[0] = 'y';                      // the byte after the field
    EXPECT_EQ(calllog::field_text(call.msn), std::string(sizeof call.msn, 'x'));
}

// ---- for_each ------------------------------------------------------------------

TEST(CppForEach, CallsEachSelectedCallOnceAndNeverTheClosingNull) {
    const std::vector<uint32_t> ids = store_calls({1, 2, 4, 1});
    std::vector<uint32_t> visited;
    calllog::for_each(kAllTypes, [&visited](const call_log_entry &call) { visited.push_back(call.id); });
    EXPECT_EQ(visited, newest_first(ids));
    // On an empty list the C walk has only its closing null to hand out, so a count above 0 would
    // mean that it got through to the function.
    int on_empty = 0;
    ASSERT_FALSE(calllog::clear());
    calllog::for_each(kAllTypes, [&on_empty](const call_log_entry &) { ++on_empty; });
    EXPECT_EQ(on_empty, 0);
}

// Five calls are stored, so 5 means the walk went to its end and anything less that the function
// stopped it.
TEST(CppForEach, FalseStopsTheCallsOnlyWhenTheResultIsBool) {
    store_calls({1, 1, 1, 1, 1});
    const struct {
        const char *callable;
        std::function<int(int &calls)> run;  // the number of calls f got
        int expected;
    } cases[] = {
        {"bool, false at the 1st",
         [](int &n) {
             // The first call makes n 1, and 1 < 1 is false, so the walk stops there.
             calllog::for_each(1, [&n](const call_log_entry &) { return ++n < 1; });
             return n;
         },
         1},
        {"bool, false at the 3rd",
         [](int &n) {
             // 1 < 3 and 2 < 3 go on, 3 < 3 is false: the third call is the last.
             calllog::for_each(1, [&n](const call_log_entry &) { return ++n < 3; });
             return n;
         },
         3},
        {"bool, never false",
         [](int &n) {
             calllog::for_each(1, [&n](const call_log_entry &) { return ++n > 0; });
             return n;
         },
         5},
        {"int 0 is ignored",
         [](int &n) {
             // 0 would become false if for_each converted the result to bool. Only a function
             // whose result type is bool may stop the walk, so all five calls come.
             calllog::for_each(1, [&n](const call_log_entry &) {
                 ++n;
                 return 0;
             });
             return n;
         },
         5},
        {"a pointer is ignored",
         [](int &n) {
             // A null pointer also converts to false, and must be ignored for the same reason.
             calllog::for_each(1, [&n](const call_log_entry &) -> const char * {
                 ++n;
                 return nullptr;
             });
             return n;
         },
         5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.callable);
        int calls = 0;
        EXPECT_EQ(c.run(calls), c.expected);
    }
}

// A function object that counts in itself: for_each must call this object,
// not a copy of it.
struct Counter {
    // Stays 0 in the caller's object if for_each works on a copy, which is how the next test
    // notices one.
    int calls = 0;
    void operator()(const call_log_entry &) { ++calls; }
};

int g_plain_calls = 0;
// Answers true at the first call and false from the second on. The counter is global and is not
// reset between walks.
bool plain_function(const call_log_entry &) { return ++g_plain_calls < 2; }

TEST(CppForEach, TakesAnyCallable) {
    store_calls({1, 1, 1});
    Counter counter;
    calllog::for_each(1, counter);
    EXPECT_EQ(counter.calls, 3) << "the object itself is called";
    // A const callable has to be accepted as well. It adds to the same counter by reference, so
    // three more calls take it from 3 to 6.
    const auto const_lambda = [&counter](const call_log_entry &) { ++counter.calls; };
    calllog::for_each(1, const_lambda);
    EXPECT_EQ(counter.calls, 6);
    calllog::for_each(1, Counter{});  // a temporary
    calllog::for_each(1, plain_function);
    EXPECT_EQ(g_plain_calls, 2) << "a plain function returning bool stops too";
    // The count stands at 2 from the walk before, so the first call here makes it 3, answers false
    // and ends this walk at once: one call, not two.
    calllog::for_each(1, &plain_function);
    EXPECT_EQ(g_plain_calls, 3);
    // The std::function holds its own copy of counter, so its calls are not visible in counter.
    std::function<void(const call_log_entry &)> wrapped = counter;
    calllog::for_each(1, wrapped);
}

// Covers the three promises for a function that throws: no further calls, the exception reaches
// the caller as thrown, and the lock is free by then.
TEST(CppForEach, AnExceptionStopsTheCallsAndComesOutAfterTheLockIsFree) {
    store_calls({1, 1, 1, 1});
    int calls = 0;
    try {
        calllog::for_each(1, [&calls](const call_log_entry &call) {
            // The walk goes from the newest, ids 4, 3, 2, 1, so the second call is the one with id
            // 3, which the message checked below names.
            if (++calls == 2) throw std::runtime_error("from f at call " + std::to_string(call.id));
        });
        ADD_FAILURE() << "the exception must come out of for_each";
    } catch (const std::runtime_error &error) {
        EXPECT_EQ(std::string(error.what()), "from f at call 3");
    }
    EXPECT_EQ(calls, 2) << "no call after the exception";
    Agent other(calllog::test::built(CALLLOG_TEST_AGENT));
    // Asked from another process, because this one could take the lock again even if the walk had
    // left it held.
    EXPECT_EQ(other.ask("trylock"), "0") << "the walk's lock is free again";
    EXPECT_EQ(other.ask("unlock"), "-");

    // Any type comes out as thrown, and the next walk starts afresh.
    EXPECT_THROW(calllog::for_each(1, [](const call_log_entry &) { throw 42; }), int);
    // The four calls must all come: neither the stop nor the stored exception of an earlier walk
    // may carry over.
    int after = 0;
    calllog::for_each(1, [&after](const call_log_entry &) { ++after; });
    EXPECT_EQ(after, 4);
}

// The function given to the outer walk runs walks, reads and a throwing walk of its own. The outer
// walk must come out of each with its place, its function and its lock intact.
TEST(CppForEach, NestedWalksInFKeepTheOuterWalkGoing) {
    const std::vector<uint32_t> ids = store_calls({1, 2, 1});
    std::vector<uint32_t> outer;
    std::vector<std::size_t> inner_sizes;
    int caught = 0;
    calllog::for_each(kAllTypes, [&](const call_log_entry &call) {
        outer.push_back(call.id);
        std::size_t inner = 0;
        calllog::for_each(kAllTypes, [&inner](const call_log_entry &) { ++inner; });
        // Three calls seen by the inner walk and three listed by calls() make 6, once for each of
        // the three outer calls.
        inner_sizes.push_back(inner + calllog::calls(kAllTypes).size());
        EXPECT_TRUE(calllog::find(call.id).has_value());
        // Caught inside the function, so as far as the outer walk can tell nothing was thrown and
        // it continues.
        try {
            calllog::for_each(1, [](const call_log_entry &) { throw std::logic_error("inner"); });
        } catch (const std::logic_error &) {
            ++caught;
        }
    });
    EXPECT_EQ(outer, newest_first(ids));
    EXPECT_EQ(inner_sizes, (std::vector<std::size_t>{6, 6, 6}));
    EXPECT_EQ(caught, 3);

    // An inner exception f lets through ends the outer walk as well.
    int outer_calls = 0;
    EXPECT_THROW(calllog::for_each(kAllTypes,
                                   [&outer_calls](const call_log_entry &) {
                                       ++outer_calls;
                                       calllog::for_each(1,
                                                         [](const call_log_entry &) { throw std::logic_error("x"); });
                                   }),
                 std::logic_error);
    // The exception left the function at its first call, so the outer walk must not make a second.
    EXPECT_EQ(outer_calls, 1);
}

// A second thread starts its walk while the first is inside its function: it
// waits for the lock, and each walk must call only its own function.
TEST(CppForEach, WalksInTwoThreadsEachCallTheirOwnFunction) {
    // The first call of the outer walk starts the second thread and then lingers, so that the two
    // walks overlap.
    store_calls({1, 1, 1});
    std::atomic<bool> first_inside{false};
    std::vector<uint32_t> first_seen;
    std::vector<uint32_t> second_seen;
    // Declared outside the walk because it has to outlive the function that starts it.
    std::thread second;
    calllog::for_each(1, [&](const call_log_entry &call) {
        first_seen.push_back(call.id);
        // exchange returns the old value, so only the first call gets in. A second start would
        // assign to a thread that is still joinable, and that ends the program.
        if (!first_inside.exchange(true)) {
            second = std::thread([&] {
                calllog::for_each(1, [&second_seen](const call_log_entry &c) { second_seen.push_back(c.id); });
            });
            std::this_thread::sleep_for(100ms);  // lets it reach the lock; if not, the test shows nothing wrong
        }
    });
    // Joining inside the function would deadlock: the second walk waits for the lock that the
    // first holds until it returns. After the join both vectors can be read without a lock, as
    // each was written by one thread.
    second.join();
    EXPECT_EQ(first_seen, (std::vector<uint32_t>{3, 2, 1}));
    EXPECT_EQ(second_seen, (std::vector<uint32_t>{3, 2, 1}));
}

// With the lock's semaphore set removed and its token file impossible to make
// again, the lock cannot be taken: lock() throws, the reads answer nothing
// although the segment holds calls.
TEST(CppListLock, ALockThatCannotBeTakenThrowsAndTheReadsAnswerNothing) {
    // Stored while the lock still works, so the empty answers below come from the lock and not
    // from an empty list.
    store_calls({1, 2});
    const int set = calllog::test::semaphore_id();
    ASSERT_GE(set, 0);
    std::filesystem::remove_all("/var/tmp/csem");
    std::ofstream("/var/tmp/csem") << "";  // a file where the directory belongs
    // IPC_RMID removes the whole set at once; the semaphore number 0 is ignored for this command.
    ASSERT_EQ(semctl(set, 0, IPC_RMID), 0);

    calllog::list_lock lock;
    // try_lock has only true and false to answer with, so a broken lock looks like a taken one.
    // Only lock() can tell the reason.
    EXPECT_FALSE(lock.try_lock());
    try {
        const std::lock_guard<calllog::list_lock> held(lock);
        ADD_FAILURE() << "lock() must throw when the lock cannot be taken";
    } catch (const std::system_error &error) {
        // The thrown std::system_error carries a code that compares with errc like the returned
        // ones.
        EXPECT_EQ(error.code(), errc::fail);
    }
    EXPECT_TRUE(calllog::calls(kAllTypes).empty());
    EXPECT_FALSE(calllog::find(1).has_value());
    int calls = 0;
    calllog::for_each(kAllTypes, [&calls](const call_log_entry &) { ++calls; });
    EXPECT_EQ(calls, 0);
    call_log_entry call = make_call(0, 300);
    // A change returns a code and so reports the failure, where the reads above can only come back
    // empty.
    EXPECT_EQ(calllog::insert(call), errc::fail);
}

// ---- Without a list ------------------------------------------------------------

constexpr const char *kNoListChild = "CALLLOG_CPP_NO_LIST_CHILD";

// The child half of the next test: a process whose library found a segment
// of the key too small to attach, so it runs without a list.
TEST(CppNoList, EveryOperationFailsChild) {
    // In an ordinary run the variable is not set and the case is skipped, since this process does
    // have a list.
    if (std::getenv(kNoListChild) == nullptr) GTEST_SKIP() << "runs only as the child of CppNoList.EveryOperationFails";
    call_log_entry call = make_call(5, 100);
    const struct {
        const char *operation;
        std::function<std::error_code()> run;
    } cases[] = {
        {"insert", [&] { return calllog::insert(call); }},
        {"insert_keeping_id", [&] { return calllog::insert_keeping_id(call); }},
        {"rewrite", [&] { return calllog::rewrite(call); }},
        {"remove", [] { return calllog::remove(5); }},
        {"clear", [] { return calllog::clear(); }},
        {"clear_type", [] { return calllog::clear_type(1); }},
        {"save", [] { return calllog::save(); }},
        {"load", [] { return calllog::load(); }},
        {"set_active", [] { return calllog::set_active(true); }},
    };
    // EXPECT keeps going after a failure, so each operation is tried and named.
    for (const auto &c : cases) EXPECT_EQ(c.run(), errc::fail) << c.operation;
    EXPECT_EQ(call.id, 5u);
    EXPECT_FALSE(calllog::find(5).has_value());
    EXPECT_TRUE(calllog::calls(15).empty());
    int calls = 0;
    calllog::for_each(15, [&calls](const call_log_entry &) { ++calls; });
    EXPECT_EQ(calls, 0);
    const calllog::today_counts today = calllog::calls_today(15);
    EXPECT_EQ(today.other + today.recordings + today.port5 + today.type3, 0);
}

// Starts this test program again as a child that has no list and judges it by its exit status
// alone.
TEST(CppNoList, EveryOperationFails) {
    // The child carries the variable, so it must not start a child in turn.
    if (std::getenv(kNoListChild) != nullptr) GTEST_SKIP();
    ASSERT_STREQ(std::getenv("CALLLOG_SANDBOXED"), "1") << "must run in the sandbox";
    // The text has to match the suite and name of the child case above exactly, and the variable
    // has to reach the child: a skipped case also ends with 0 and would pass for a success.
    const pid_t child = calllog::test::start_case_without_list("CppNoList.EveryOperationFailsChild", kNoListChild);
    ASSERT_GE(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status means something only after a normal exit; a child ended by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The calls beyond the base interface as values: a placement's drops, the
// check's problems, a copy saved and loaded back, an exception from a full
// memory never crossing the C frames (only bad_alloc can come out).
TEST(CppBeyondBase, ReportsComeBackAsValues) {
    calllog::load_outcome placed;
    // One good call and one with date 0. The second is dropped, so 2 are given and 1 is kept.
    const std::vector<call_log_entry> calls = {calllog::test::make_call(4, 200), calllog::test::make_call(5, 0)};
    ASSERT_FALSE(calllog::place_calls(calls, nullptr, placed));
    EXPECT_EQ(placed.given, 2u);
    EXPECT_EQ(placed.kept, 1u);
    ASSERT_EQ(placed.dropped.size(), 1u);
    // Positions count from 1, so the second call of the vector is reported as 2.
    EXPECT_EQ(placed.dropped[0].position, 2u);
    EXPECT_EQ(placed.dropped[0].reason, CALL_LOG_DROP_NO_DATE);
    EXPECT_EQ(placed.dropped[0].why, "no date");

    call_log_save_report saved{};
    ASSERT_FALSE(calllog::save_file("/var/tmp/copy.xml", &saved));
    EXPECT_EQ(saved.calls_saved, 1u);
    calllog::load_outcome loaded;
    ASSERT_FALSE(calllog::load_file("/var/tmp/copy.xml", loaded));
    EXPECT_EQ(loaded.kept, 1u);
    // The same outcome object is passed again; what counts here is the code for a file that does
    // not exist.
    EXPECT_EQ(calllog::load_file("/var/tmp/none.xml", loaded), calllog::errc::file);

    const std::optional<call_log_state> state = calllog::state();
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->entry_count, 1u);

    // Writes straight into the shared segment to damage the list. The index 444 lies beyond a list
    // of 400 calls.
    calllog::test::segment().header.oldest_index = 444;
    std::vector<calllog::problem> problems;
    call_log_state checked{};
    // Success means that the check could run, not that the list is in order; what it found is in
    // problems.
    ASSERT_FALSE(calllog::check(problems, &checked));
    // The state shows the damaged value as it stands, so checking does not repair anything.
    EXPECT_EQ(checked.oldest_index, 444u);
    // ASSERT, because the next line reads the first element.
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems[0].rule, "index_bounds");
    call_log_rebuild_report rebuilt{};
    ASSERT_FALSE(calllog::rebuild(&rebuilt));
    EXPECT_EQ(rebuilt.rebuilt, 1);
    // Emptied so that what the last check reported cannot be taken for an answer of the next one.
    problems.clear();
    ASSERT_FALSE(calllog::check(problems));
    EXPECT_TRUE(problems.empty());
}

}  // namespace
