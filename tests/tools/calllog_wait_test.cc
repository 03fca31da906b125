// The tool's waits as a user meets them: watch woken by each change and
// counting them exactly, ended by SIGTERM and by its timeout while another
// process holds the lock; --wait before or after the command, its note and
// its exit status, for the list lock and the save lock; status naming the
// holders. A lock agent (tests/support/lock_agent.cc) holds the locks.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "agent.h"
#include "build_path.h"
#include "tool_runner.h"

namespace calllog::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// The tests tell three failing statuses apart: 1 when watch runs out of its own time, 2 for a
// malformed option, and this one when a lock stays taken past --wait.
constexpr int kLockNotFree = 3;

// The cast drops the fraction of a millisecond, so a lower bound such as 1500 is met only once the
// full time has passed. The steady clock keeps clock adjustments out of the result.
std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// An agent that holds the list lock.
class Holder {
public:
    // The constructor returns only after the agent has answered, so the lock is held from the next
    // statement on. A constructor cannot use ASSERT, so a wrong answer is recorded and the test
    // goes on.
    Holder() { EXPECT_EQ(agent_.ask("lock"), "0"); }
    pid_t pid() const { return agent_.pid(); }
    // Gives up the lock while the agent process lives on, so a test can go on to the free case
    // within the same scope.
    void release() { EXPECT_EQ(agent_.ask("unlock"), "-"); }

private:
    Agent agent_{calllog::test::built(CALLLOG_TEST_AGENT)};
};

// Only the save lock, as a save that stalls while it writes the file.
class SaveHolder {
public:
    SaveHolder() { EXPECT_EQ(agent_.ask("hold-save"), "held"); }
    pid_t pid() const { return agent_.pid(); }

private:
    Agent agent_{calllog::test::built(CALLLOG_TEST_AGENT)};
};

class CalllogWait : public ::testing::Test {
protected:
    // The one call added here is the starting point of later counts: 1 plus 3 repeats gives the 4
    // that watch reports, and status shows an entry_count of 1.
    void SetUp() override { ASSERT_EQ(calllog({"add", "--number", "1"}).status, 0); }
};

// ---- watch

TEST_F(CalllogWait, WatchCountsEachChangeHoweverFastTheyCome) {
    Background watch(calllog::test::built(CALLLOG_TOOL), {"watch", "--count", "3", "--timeout", "60"});
    std::string line;
    // Reading the opening line first makes sure the watch is running before the list changes. An
    // add that came earlier could already be part of its starting state.
    ASSERT_TRUE(watch.read_line(line, 30000));
    ASSERT_TRUE(contains(line, "watching the call list")) << line;
    // Three changes in quick succession: fewer looks, three counted.
    ASSERT_EQ(calllog({"add", "--number", "2", "--repeat", "3"}).status, 0);
    std::string rest;
    EXPECT_EQ(watch.wait(rest), 0) << rest;
    EXPECT_TRUE(contains(rest, "-> 4: 4 call(s)")) << rest;
}

TEST_F(CalllogWait, WatchEndsOnSigtermWhileAnotherProcessHoldsTheLock) {
    Background watch(calllog::test::built(CALLLOG_TOOL), {"watch"});
    std::string line;
    ASSERT_TRUE(watch.read_line(line, 30000));
    Holder holder;
    // With no time to wait, this add fails at once, which proves that the lock is really held
    // before the signal goes out. It also leaves the list unchanged.
    ASSERT_EQ(calllog({"--wait", "0", "add", "--number", "2"}).status, kLockNotFree);
    std::this_thread::sleep_for(Ms(200));
    const auto start = Clock::now();
    kill(watch.pid(), SIGTERM);
    std::string rest;
    EXPECT_EQ(watch.wait(rest), 0);
    EXPECT_LT(since(start), Ms(2000));
}

TEST_F(CalllogWait, WatchEndsOnSigtermWhileWaitingForItsFirstLook) {
    // The lock is taken before the watch starts, the reverse of the test above. There is no
    // opening line to wait for, so a fixed pause gives the process time to start before the
    // signal.
    Holder holder;
    Background watch(calllog::test::built(CALLLOG_TOOL), {"watch"});
    std::this_thread::sleep_for(Ms(500));
    const auto start = Clock::now();
    kill(watch.pid(), SIGTERM);
    std::string rest;
    EXPECT_EQ(watch.wait(rest), 0);
    EXPECT_LT(since(start), Ms(2000));
}

TEST_F(CalllogWait, WatchEndsAtItsTimeoutWhileAnotherProcessHoldsTheLock) {
    Holder holder;
    const auto start = Clock::now();
    const Result r = calllog({"watch", "--timeout", "0.5", "--count", "1"});
    // Status 1 and not 3: the watch's own time limit ended it, although a held lock was the reason
    // it saw nothing.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "calllog: watch: 0 change(s) of 1 seen within 0.5 s\n");
    EXPECT_LT(since(start), Ms(3000));
}

// ---- --wait

TEST_F(CalllogWait, CommandEndsWithItsOwnStatusWhenTheListLockIsNotFreeInTime) {
    Holder holder;
    const std::string pid = std::to_string(holder.pid());
    // One round changes the list with the option before the command, the other reads it with the
    // option after. Both must wait the full 1.5 s and name the same holder.
    for (const auto &args :
         std::vector<std::vector<std::string>>{{"--wait", "1.5", "add", "--number", "2"}, {"list", "--wait", "1.5"}}) {
        const auto start = Clock::now();
        const Result r = calllog(args);
        EXPECT_EQ(r.status, kLockNotFree) << r.err;
        EXPECT_GE(since(start), Ms(1500));
        EXPECT_TRUE(contains(
            r.err, "calllog: note: waiting for the call list's lock, held by pid " + pid + " (lock_agent)\u2026\n"))
            << r.err;
        EXPECT_TRUE(
            contains(r.err, "the call list's lock, held by pid " + pid + " (lock_agent), was not free within 1.5 s"))
            << r.err;
    }
    // Quiet: the note goes, the error stays.
    const Result quiet = calllog({"-q", "--wait", "1.2", "show", "1"});
    EXPECT_EQ(quiet.status, kLockNotFree);
    EXPECT_FALSE(contains(quiet.err, "note")) << quiet.err;
    holder.release();
    // The same kind of add now succeeds, so the refusals above came from the held lock.
    EXPECT_EQ(calllog({"--wait", "1", "add", "--number", "2"}).status, 0);
}

TEST_F(CalllogWait, SaveEndsWithItsOwnStatusWhileAnotherProcessHoldsTheSaveLock) {
    SaveHolder saver;
    const auto start = Clock::now();
    const Result r = calllog({"save", "--wait", "1"});
    EXPECT_EQ(r.status, kLockNotFree) << r.err;
    EXPECT_GE(since(start), Ms(1000));
    EXPECT_TRUE(contains(r.err, "calllog: save: the save lock, held by pid " + std::to_string(saver.pid()) +
                                    " (lock_agent), was not free within 1 s"))
        << r.err;
    // Switching active off needs the save lock too, so it ends with the same status as save.
    const Result note = calllog({"active", "off", "--wait", "1.3"});
    EXPECT_EQ(note.status, kLockNotFree);
    EXPECT_TRUE(contains(note.err, "waiting for the save lock, held by pid")) << note.err;
}

TEST_F(CalllogWait, WaitMustBeSecondsAndHelpNamesTheStatus) {
    const Result bad = calllog({"--wait", "soon", "list"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(contains(bad.err, "--wait: 'soon' is not 0 to")) << bad.err;
    const Result help = calllog({"--help"});
    EXPECT_TRUE(contains(help.out, "3 the call list's lock")) << help.out;  // the help is wrapped to the width
    EXPECT_TRUE(contains(help.out, "--wait SECONDS")) << help.out;
}

// ---- status

TEST_F(CalllogWait, StatusNamesTheHoldersOfBothLocks) {
    const Result free = calllog({"status"});
    EXPECT_TRUE(contains(free.out, "list lock:    free")) << free.out;
    EXPECT_TRUE(contains(free.out, "save lock:    free")) << free.out;
    SaveHolder saver;
    const Result held = calllog({"status", "--json"});
    // Only the save lock is held here, so this pid can only come from its entry.
    EXPECT_TRUE(contains(held.out, "\"pid\": " + std::to_string(saver.pid()))) << held.out;
    EXPECT_TRUE(contains(held.out, "(lock_agent)")) << held.out;
}

TEST_F(CalllogWait, StatusAnswersAtOnceWhileAStoppedProcessHoldsTheListLock) {
    Holder holder;
    // A stopped process keeps its lock but can neither release it nor answer, so status has to
    // manage without its help.
    ASSERT_EQ(kill(holder.pid(), SIGSTOP), 0);
    // --wait 0: a status that waited for the lock would end with 3 at once.
    const Result text = calllog({"--wait", "0", "status"});
    const Result json = calllog({"--wait", "0", "status", "--json"});
    // The agent is resumed before the results are checked, so a failed check cannot leave it
    // stopped.
    ASSERT_EQ(kill(holder.pid(), SIGCONT), 0);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(contains(text.out, "list lock:    held by pid " + std::to_string(holder.pid()) + " (lock_agent)"))
        << text.out;
    EXPECT_TRUE(contains(text.out, "entry_count:  1 of 400")) << text.out;
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(contains(json.out, "\"pid\": " + std::to_string(holder.pid()))) << json.out;
}

}  // namespace
}  // namespace calllog::test
