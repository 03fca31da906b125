// Waits with a bound: the timed list lock (nesting, timeout, signals), the
// locks' holders, the save with a bound, and the wait for a change of the
// count (woken across processes, a writer that bypasses the library, a
// signal, the timeout while another process holds the lock, the CPU a
// wait takes).
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <calllog.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "agent.h"
#include "build_path.h"
#include "call_records.h"
#include "ipc_view.h"
#include "lock/change_notice.h"
#include "lock/list_lock.h"

namespace calllog::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// An agent's answers arrive as text, so the expected return codes are kept here as decimal
// strings. Calls made in this process are compared with the integer constants directly.
const std::string kOk = std::to_string(CALL_LOG_OK);
const std::string kBusy = std::to_string(CALL_LOG_ERR_BUSY);

// The cast cuts to whole milliseconds, so a lower bound is strict: a wait of 299.9 ms counts as
// 299 and fails a check for 300. Take the start before the call under test, or part of its wait
// goes unmeasured.
std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// It does nothing, but it has to be installed: the default action of SIGUSR1 ends the process, and
// an ignored signal would not interrupt a blocking call.
void on_signal(int /*signal*/) {}

// The calling thread's CPU time so far, user and system, in microseconds.
std::int64_t thread_cpu_us() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto us = [](const timeval &t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_usec; };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

// A handler for SIGUSR1 with the given flags; the old one comes back at the
// end of the scope.
class SignalHandler {
public:
    // The disposition belongs to the whole process, not to a thread. The object therefore has to
    // exist before anything sends the signal and has to outlive the sender.
    explicit SignalHandler(int flags) {
        struct sigaction action {};
        action.sa_handler = on_signal;
        action.sa_flags = flags;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &old_);
    }
    ~SignalHandler() { sigaction(SIGUSR1, &old_, nullptr); }
    // A copy would put the old disposition back a second time, possibly over a handler installed
    // since.
    SignalHandler(const SignalHandler &) = delete;
    SignalHandler &operator=(const SignalHandler &) = delete;

private:
    struct sigaction old_ {};
};

// Sends SIGUSR1 to the calling thread every 50 ms until the end of the scope.
class SignalStorm {
public:
    // pthread_self() is evaluated here, in the constructing thread. Inside the lambda it would
    // name the storm's own thread, and the waiter would never be interrupted.
    SignalStorm()
        : target_(pthread_self()), thread_([this] {
              while (!stop_) {
                  std::this_thread::sleep_for(Ms(50));
                  // The flag is looked at again because the scope may have ended during the sleep.
                  if (!stop_) pthread_kill(target_, SIGUSR1);
              }
          }) {}
    ~SignalStorm() {
        // The flag must be set before the join, or the loop would never end. The join can take the
        // rest of one 50 ms sleep, and after it no late signal can reach a restored default
        // disposition.
        stop_ = true;
        thread_.join();
    }
    SignalStorm(const SignalStorm &) = delete;
    SignalStorm &operator=(const SignalStorm &) = delete;

private:
    // Members are initialised in this order, so the target and the flag are ready before the
    // thread that reads them starts. Keep the thread last.
    pthread_t target_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Runs call in a thread of its own and says whether it returned within the
// test's bound; let_go then frees what it might wait for, so that a call
// that waits ends too.
template <typename Call, typename LetGo>
bool returns_in_bound(Call call, LetGo let_go) {
    std::atomic<bool> done{false};
    std::thread caller([&] {
        call();
        done = true;
    });
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(Ms(10));
    const bool returned = done;
    let_go();
    caller.join();
    return returned;
}

template <typename Read>
bool returns_while_stopped(pid_t holder, Read read) {
    return returns_in_bound(read, [holder] { kill(holder, SIGCONT); });
}

// ---- The timed lock --------------------------------------------------------

TEST(TimedLock, NestsAtOnceInTheHolderAndEachHoldNeedsItsUnlock) {
    // The agent is a process of its own. A trylock from this thread would simply nest and could
    // not show whether the lock is free for others.
    Agent other(calllog::test::built(CALLLOG_TEST_AGENT));
    ASSERT_EQ(call_log_lock_timed(0), CALL_LOG_OK);
    ASSERT_EQ(call_log_lock_timed(0), CALL_LOG_OK);
    // The plain and the timed lock add to the same count: three holds now, so the two unlocks that
    // follow leave one.
    ASSERT_EQ(call_log_lock(), 0);
    call_log_unlock();
    call_log_unlock();
    EXPECT_EQ(other.ask("trylock"), kBusy) << "one unlock is still owed";
    call_log_unlock();
    EXPECT_EQ(other.ask("trylock"), kOk);
    EXPECT_EQ(other.ask("unlock"), "-");
}

TEST(TimedLock, PastTheNestingLimitItFailsAsLockDoes) {
    ASSERT_EQ(call_log_lock(), 0);
    // The loop starts at 1 because call_log_lock above already took the first hold, so it ends
    // with exactly kMaxHolds holds.
    for (int i = 1; i < ListLock::kMaxHolds; ++i) ASSERT_EQ(call_log_lock_timed(100), CALL_LOG_OK) << i;
    // The answer is a failure and not busy: more waiting could not help a thread that itself holds
    // the lock.
    EXPECT_EQ(call_log_lock_timed(100), CALL_LOG_ERR_FAIL);
    // The refused attempt added no hold, so kMaxHolds unlocks are enough, which the agent's
    // trylock then confirms.
    for (int i = 0; i < ListLock::kMaxHolds; ++i) call_log_unlock();
    Agent other(calllog::test::built(CALLLOG_TEST_AGENT));
    EXPECT_EQ(other.ask("trylock"), kOk);
}

TEST(TimedLock, EndsAtItsTimeoutWhileAnotherProcessHoldsTheLock) {
    Agent holder(calllog::test::built(CALLLOG_TEST_AGENT));
    ASSERT_EQ(holder.ask("lock"), "0");
    const auto start = Clock::now();
    EXPECT_EQ(call_log_lock_timed(0), CALL_LOG_ERR_BUSY);
    EXPECT_LT(since(start), Ms(100)) << "0 does not wait";
    const auto waited = Clock::now();
    EXPECT_EQ(call_log_lock_timed(300), CALL_LOG_ERR_BUSY);
    EXPECT_GE(since(waited), Ms(300));
    // The upper bounds in these tests are loose on purpose, to tell a bounded wait from an endless
    // one also on a loaded machine.
    EXPECT_LT(since(waited), Ms(2000));
    // Nothing is held after a timeout: the holder's release frees it for all.
    EXPECT_EQ(holder.ask("unlock"), "-");
    Agent other(calllog::test::built(CALLLOG_TEST_AGENT));
    EXPECT_EQ(other.ask("trylock"), kOk);
}

TEST(TimedLock, GetsTheLockWhenTheHolderLetsGoInTime) {
    Agent holder(calllog::test::built(CALLLOG_TEST_AGENT));
    ASSERT_EQ(holder.ask("lock"), "0");
    // The release has to come from a second thread, since this one is blocked in the timed lock.
    // It sends the command without waiting for the agent's answer.
    std::thread release([&] {
        std::this_thread::sleep_for(Ms(200));
        holder.send("unlock");
    });
    EXPECT_EQ(call_log_lock_timed(5000), CALL_LOG_OK);
    release.join();
    call_log_unlock();
}

TEST(TimedLock, WaitsForAnotherThreadOfThisProcessOnlyUntilItsTimeout) {
    // The two flags fix the order: the timed attempt starts after the other thread has the lock,
    // and that thread keeps it until the time has been measured.
    std::atomic<bool> held{false};
    std::atomic<bool> done{false};
    std::thread other([&] {
        ASSERT_EQ(call_log_lock(), 0);
        held = true;
        while (!done) std::this_thread::sleep_for(Ms(5));
        call_log_unlock();
    });
    while (!held) std::this_thread::sleep_for(Ms(1));
    const auto start = Clock::now();
    // Nesting goes by thread and not by process. Were it by process, this call would succeed at
    // once as a second hold.
    EXPECT_EQ(call_log_lock_timed(200), CALL_LOG_ERR_BUSY);
    EXPECT_GE(since(start), Ms(200));
    EXPECT_LT(since(start), Ms(2000));
    done = true;
    other.join();
}

TEST(TimedLock, SignalsDuringTheWaitNeitherEndNorExtendIt) {
    Agent holder(calllog::test::built(CALLLOG_TEST_AGENT));
    ASSERT_EQ(holder.ask("lock"), "0");
    const SignalHandler handler(0);  // no SA_RESTART: each signal ends the semtimedop with EINTR
    const auto start = Clock::now();
    int rc = 0;
    {
        // The inner scope ends the storm before the checks. A signal that ended the wait would
        // show as about 50 ms, and one that restarted it with the full 500 ms would keep it going
        // past the upper bound.
        const SignalStorm storm;
        rc = call_log_lock_timed(500);
    }
    EXPECT_EQ(rc, CALL_LOG_ERR_BUSY);
    EXPECT_GE(since(start), Ms(500));
    EXPECT_LT(since(start), Ms(2000)) << "a signal continues the wait with the time left";
}

// A list set removed while programs run is made anew under the creation
// lock; a stopped process that holds that lock holds up no timed call.
TEST(TimedLock, GettingARemovedSetAnewWaitsOnlyForTheTimeLeft) {
    Agent creator(calllog::test::built(CALLLOG_TEST_AGENT));
    ASSERT_EQ(creator.ask("hold-creation"), "held");
    ASSERT_EQ(kill(creator.pid(), SIGSTOP), 0);
    ASSERT_EQ(semctl(semaphore_id(), 0, IPC_RMID), 0);
    struct Timed {
        const char *name;
        std::function<int()> call;
    };
    const Timed calls[] = {
        {"call_log_lock_timed(300)", [] { return call_log_lock_timed(300); }},
        {"call_log_lock_timed(0)", [] { return call_log_lock_timed(0); }},
        {"call_log_trylock()", [] { return call_log_trylock(); }},
        {"call_log_save_timed(300)", [] { return call_log_save_timed(300); }},
        {"call_log_set_active_timed(1, 300)", [] { return call_log_set_active_timed(1, 300); }},
    };
    bool let_go = false;
    for (const Timed &t : calls) {
        int rc = -1;
        const bool returned = returns_in_bound([&] { rc = t.call(); },
                                               [&] {
                                                   if (let_go) return;
                                                   let_go = true;
                                                   kill(creator.pid(), SIGCONT);
                                                   creator.send("release-creation");
                                               });
        EXPECT_TRUE(returned) << t.name << " waited for the creation lock past its timeout";
        if (let_go) break;
        EXPECT_EQ(rc, CALL_LOG_ERR_BUSY) << t.name;
    }
    if (!let_go) {
        kill(creator.pid(), SIGCONT);
        EXPECT_EQ(creator.ask("release-creation"), "-");
    }
    // With the creation lock free, the set is made anew and the lock taken.
    ASSERT_EQ(call_log_lock_timed(2000), CALL_LOG_OK);
    call_log_unlock();
    EXPECT_EQ(semaphore_value(), 1);
}

TEST(TimedLock, CxxFormsWorkWithUniqueLock) {
    Agent holder(calllog::test::built(CALLLOG_TEST_AGENT));
    ASSERT_EQ(holder.ask("lock"), "0");
    calllog::list_lock lock;
    EXPECT_FALSE(lock.try_lock_for(Ms(100)));
    EXPECT_FALSE(lock.try_lock_until(Clock::now() + Ms(100)));
    EXPECT_EQ(holder.ask("unlock"), "-");
    // A local list_lock names the list's one lock, not a lock of its own.
    // cppcheck-suppress localMutex
    std::unique_lock<calllog::list_lock> hold(lock, 1s);
    // The constructor with a duration goes through try_lock_for, so ownership has to be asked for.
    // The hold lasts to the end of the test, which is why the agent still finds the lock busy.
    EXPECT_TRUE(hold.owns_lock());
    EXPECT_EQ(holder.ask("trylock"), kBusy);
}

// ---- The getters behind a stopped holder ------------------------------------

TEST(StoppedHolder, NoGetterWaitsForIt) {
    call_log_entry call = make_call(0, 1000);
    ASSERT_EQ(call_log_create_new_entry(&call), CALL_LOG_OK);
    const call_log_header &header = segment().header;
    struct Getter {
        const char *name;
        std::function<std::uint64_t()> read;
        std::uint64_t expected;
    };
    call_log_state state{};
    const Getter getters[] = {
        {"call_log_get_change_count", [] { return call_log_get_change_count(); }, header.change_count},
        {"call_log_get_next_id", [] { return call_log_get_next_id(); }, header.nextid},
        {"call_log_get_active", [] { return static_cast<std::uint64_t>(call_log_get_active()); }, 1},
        {"call_log_get_newest_index", [] { return call_log_get_newest_index(); }, header.newest_index},
        {"call_log_get_state_fast",
         [&] { return call_log_get_state_fast(&state) == CALL_LOG_OK ? state.entry_count : 9999; }, header.entry_count},
    };
    for (const Getter &g : getters) {
        Agent holder(calllog::test::built(CALLLOG_TEST_AGENT));
        ASSERT_EQ(holder.ask("lock"), "0");
        ASSERT_EQ(kill(holder.pid(), SIGSTOP), 0);
        std::uint64_t got = 0;
        EXPECT_TRUE(returns_while_stopped(holder.pid(), [&] { got = g.read(); })) << g.name << " waited for the holder";
        EXPECT_EQ(got, g.expected) << g.name;
        EXPECT_EQ(holder.ask("unlock"), "-");
    }
    EXPECT_EQ(call_log_get_state_fast(nullptr), CALL_LOG_ERR_INVALID);
}

TEST(StoppedHolder, TheUnlockedHeaderMatchesTheLockedCopyOfAQuietList) {
    call_log_entry call = make_call(0, 2000);
    ASSERT_EQ(call_log_create_new_entry(&call), CALL_LOG_OK);
    call_log_state locked{};
    call_log_state unlocked{};
    ASSERT_EQ(call_log_get_state(&locked), CALL_LOG_OK);
    ASSERT_EQ(call_log_get_state_fast(&unlocked), CALL_LOG_OK);
    EXPECT_EQ(std::memcmp(&locked, &unlocked, sizeof locked), 0);
}

// ---- The holders -----------------------------------------------------------

TEST(LockHolder, NamesTheHolderOfEachLockAndZeroWhenFree) {
    EXPECT_EQ(call_log_get_lock_holder(CALL_LOG_LOCK_LIST), 0);
    EXPECT_EQ(call_log_get_lock_holder(CALL_LOG_LOCK_SAVE), 0);
    // 0 is not the name of a lock, and the answer -1 stays distinct from the 0 that means free.
    EXPECT_EQ(call_log_get_lock_holder(0), -1);
    Agent holder(calllog::test::built(CALLLOG_TEST_AGENT));
    ASSERT_EQ(holder.ask("lock"), "0");
    ASSERT_EQ(holder.ask("hold-save"), "held");
    EXPECT_EQ(call_log_get_lock_holder(CALL_LOG_LOCK_LIST), holder.pid());
    EXPECT_EQ(call_log_get_lock_holder(CALL_LOG_LOCK_SAVE), holder.pid());
    EXPECT_EQ(holder.ask("unlock"), "-");
    EXPECT_EQ(holder.ask("release-save"), "-");
    EXPECT_EQ(call_log_get_lock_holder(CALL_LOG_LOCK_LIST), 0);
    EXPECT_EQ(call_log_get_lock_holder(CALL_LOG_LOCK_SAVE), 0);
    ASSERT_EQ(call_log_lock(), 0);
    EXPECT_EQ(call_log_get_lock_holder(CALL_LOG_LOCK_LIST), getpid());
    EXPECT_EQ(holder.ask("holder list"), std::to_string(getpid()));
    call_log_unlock();
}

// ---- The save with a bound -------------------------------------------------

TEST(TimedSave, EndsAtItsTimeoutWhileAnotherProcessHoldsTheSaveLock) {
    // This first save supplies the time stamp that the later ones are compared with.
    ASSERT_EQ(call_log_save(), CALL_LOG_OK);
    const int64_t saved = call_log_get_lastsave();
    Agent saver(calllog::test::built(CALLLOG_TEST_AGENT));
    ASSERT_EQ(saver.ask("hold-save"), "held");
    std::this_thread::sleep_for(Ms(1100));  // a later save would stamp a later second
    const auto start = Clock::now();
    EXPECT_EQ(call_log_save_timed(300), CALL_LOG_ERR_BUSY);
    EXPECT_GE(since(start), Ms(300));
    EXPECT_LT(since(start), Ms(2000));
    // The list lock is free here, so busy can come only from the save lock.
    EXPECT_EQ(call_log_set_active_timed(1, 0), CALL_LOG_ERR_BUSY);
    EXPECT_EQ(call_log_get_lastsave(), saved) << "a save that timed out stamped nothing";
    EXPECT_EQ(saver.ask("release-save"), "-");
    EXPECT_EQ(call_log_save_timed(1000), CALL_LOG_OK);
    EXPECT_GT(call_log_get_lastsave(), saved);
}

TEST(TimedSave, EndsAtItsTimeoutWhileAnotherProcessHoldsTheListLock) {
    Agent holder(calllog::test::built(CALLLOG_TEST_AGENT));
    ASSERT_EQ(holder.ask("lock"), "0");
    const auto start = Clock::now();
    EXPECT_EQ(call_log_save_timed(200), CALL_LOG_ERR_BUSY);
    EXPECT_GE(since(start), Ms(200));
    // The call asks for 0, so the flag still reading 1 shows that nothing was written before the
    // lock was obtained.
    EXPECT_EQ(call_log_set_active_timed(0, 200), CALL_LOG_ERR_BUSY);
    EXPECT_EQ(call_log_get_active(), 1) << "the flag stays when the lock was not free in time";
}

// ---- The wait for a change -------------------------------------------------

TEST(ChangeWait, ReturnsAtOnceWhenTheCountDiffersAlready) {
    const uint32_t seen = call_log_get_change_count();
    ASSERT_EQ(call_log_increment_change_counter(), CALL_LOG_OK);
    uint32_t count = 0;
    // With -1 the wait has no limit, so returning at all shows that the count was compared before
    // any sleep.
    EXPECT_EQ(call_log_wait_for_change(seen, -1, &count), CALL_LOG_OK);
    EXPECT_EQ(count, seen + 1);
    EXPECT_EQ(call_log_wait_for_change(count, 0, &count), CALL_LOG_ERR_BUSY);
    EXPECT_EQ(count, seen + 1);
}

TEST(ChangeWait, RefusesAThreadThatHoldsTheLockAndANullCount) {
    uint32_t count = 0;
    EXPECT_EQ(call_log_wait_for_change(0, 0, nullptr), CALL_LOG_ERR_INVALID);
    ASSERT_EQ(call_log_lock(), 0);
    // The count passed is the present one, so without the refusal this would be a wait. The
    // waiting thread would then shut out the very writers it waits for.
    EXPECT_EQ(call_log_wait_for_change(call_log_get_change_count(), 1000, &count), CALL_LOG_ERR_INVALID);
    call_log_unlock();
}

TEST(ChangeWait, WriterInAnotherProcessWakesTheWaiterAtItsRelease) {
    Agent writer(calllog::test::built(CALLLOG_TEST_AGENT));
    const uint32_t seen = call_log_get_change_count();
    // Inside one hold the count moves twice; the waiter is woken once, at the
    // release, and then finds both.
    ASSERT_EQ(writer.ask("lock"), "0");
    ASSERT_EQ(writer.ask("increment"), kOk);
    ASSERT_EQ(writer.ask("increment"), kOk);
    std::thread release([&] {
        std::this_thread::sleep_for(Ms(100));
        writer.send("unlock");
    });
    uint32_t count = 0;
    const auto start = Clock::now();
    const int rc = call_log_wait_for_change(seen, 10'000, &count);
    const auto waited = since(start);
    release.join();
    EXPECT_EQ(rc, CALL_LOG_OK);
    EXPECT_EQ(count, seen + 2);
    // Without the wake the waiter would see it only at its next look.
    EXPECT_LT(waited, std::chrono::milliseconds(100 + kLookAgainMilliseconds / 2));
    EXPECT_EQ(segment().header.waiter_hint & 1, 0) << "the writer clears the hint it woke";
}

TEST(ChangeWait, WaiterInAnotherProcessIsWokenByAnInsertHere) {
    Agent waiter(calllog::test::built(CALLLOG_TEST_AGENT));
    const uint32_t seen = call_log_get_change_count();
    waiter.send("wait-change " + std::to_string(seen) + " 10000");
    // The waiter announces its sleep; a slow machine (an emulated target)
    // may take a while to start it.
    const auto asked = Clock::now();
    while ((__atomic_load_n(&segment().header.waiter_hint, __ATOMIC_SEQ_CST) & 1) == 0 && since(asked) < Ms(5000)) {
        std::this_thread::sleep_for(Ms(2));
    }
    ASSERT_EQ(segment().header.waiter_hint & 1, 1) << "a waiter announces its sleep";
    std::this_thread::sleep_for(Ms(20));  // from its announcement into its sleep
    call_log_entry call = make_call(0, 1000);
    const auto start = Clock::now();
    ASSERT_EQ(call_log_create_new_entry(&call), CALL_LOG_OK);
    const std::optional<std::string> answer = waiter.answer();
    EXPECT_LT(since(start), std::chrono::milliseconds(kLookAgainMilliseconds / 2));
    EXPECT_EQ(answer, kOk + " " + std::to_string(seen + 1));
}

TEST(ChangeWait, WriterThatBypassesTheLibraryIsSeenWithinTheLookAgainInterval) {
    const uint32_t seen = call_log_get_change_count();
    std::thread writer([] {
        std::this_thread::sleep_for(Ms(100));
        // A peer built from other code: under the semaphore, no wake.
        call_log_header &header = segment().header;
        // The store goes straight to the segment, so nobody is woken and the waiter has to find
        // the new count by itself.
        __atomic_store_n(&header.change_count, header.change_count + 1, __ATOMIC_SEQ_CST);
    });
    uint32_t count = 0;
    const auto start = Clock::now();
    const int rc = call_log_wait_for_change(seen, 10'000, &count);
    writer.join();
    EXPECT_EQ(rc, CALL_LOG_OK);
    EXPECT_EQ(count, seen + 1);
    // The sum is the writer's delay of 100 ms, one full interval in case the change just missed a
    // look, and 500 ms of slack.
    EXPECT_LT(since(start), std::chrono::milliseconds(100 + kLookAgainMilliseconds + 500));
}

TEST(ChangeWait, EndsAtItsTimeoutWhileAnotherProcessHoldsTheLock) {
    Agent holder(calllog::test::built(CALLLOG_TEST_AGENT));
    ASSERT_EQ(holder.ask("lock"), "0");
    uint32_t count = 0;
    const auto start = Clock::now();
    // The holder does not let go during the wait, so a step that blocked on the lock without a
    // bound would hang here.
    EXPECT_EQ(call_log_wait_for_change(segment().header.change_count, 300, &count), CALL_LOG_ERR_BUSY);
    EXPECT_GE(since(start), Ms(300));
    EXPECT_LT(since(start), Ms(2000));
}

TEST(ChangeWait, SignalHandlerEndsTheWaitAlsoWithSaRestart) {
    const SignalHandler handler(SA_RESTART);
    const pthread_t self = pthread_self();
    std::thread signaller([self] {
        std::this_thread::sleep_for(Ms(200));
        pthread_kill(self, SIGUSR1);
    });
    uint32_t count = 0;
    const uint32_t seen = call_log_get_change_count();
    const auto start = Clock::now();
    // There is no timeout and no writer, so the signal alone can end this wait.
    const int rc = call_log_wait_for_change(seen, -1, &count);
    signaller.join();
    EXPECT_EQ(rc, CALL_LOG_ERR_INTERRUPTED);
    EXPECT_EQ(count, seen);
    EXPECT_LT(since(start), Ms(2000));
    // The C++ form reports a timeout as an error value in its result, here busy, since the count
    // has not moved.
    const calllog::change_wait wait = calllog::wait_for_change(seen, Ms(10));
    EXPECT_EQ(wait.error, calllog::errc::busy);
}

// A wait sleeps in the kernel: whatever its length, and whether its limit
// or a change ends it, its CPU is a few wakes a second. A timeout the kernel
// misreads (a futex given a struct of another layout) ends each sleep at
// once instead, and the wait spins through its time in system calls.
TEST(ChangeWait, TakesAlmostNoCpuWhileItSleeps) {
    struct Case {
        const char *what;
        int timeout_ms;       // -1: no limit
        int change_after_ms;  // a change from another process ends it; -1: none
    };
    const Case cases[] = {
        {"300 ms, no change", 300, -1},
        {"300 ms again", 300, -1},
        {"300 ms a third time", 300, -1},
        {"2.3 s, no change", 2300, -1},
        {"no limit, a change after 1.5 s", -1, 1500},
    };
    Agent writer(calllog::test::built(CALLLOG_TEST_AGENT));
    for (const Case &c : cases) {
        const uint32_t seen = call_log_get_change_count();
        std::thread change([&] {
            if (c.change_after_ms < 0) return;
            std::this_thread::sleep_for(Ms(c.change_after_ms));
            writer.send("increment");
        });
        uint32_t count = 0;
        const auto start = Clock::now();
        const std::int64_t cpu_before = thread_cpu_us();
        const int rc = call_log_wait_for_change(seen, c.timeout_ms, &count);
        const std::int64_t cpu_us = thread_cpu_us() - cpu_before;
        const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        change.join();
        if (c.change_after_ms >= 0) {
            EXPECT_EQ(writer.answer(), kOk) << c.what;
            EXPECT_EQ(rc, CALL_LOG_OK) << c.what;
            EXPECT_EQ(count, seen + 1) << c.what;
        } else {
            EXPECT_EQ(rc, CALL_LOG_ERR_BUSY) << c.what;
            EXPECT_GE(wall, std::int64_t{c.timeout_ms} * 1000) << c.what;
        }
        EXPECT_LT(cpu_us * 20, wall) << c.what << ": " << cpu_us << " us of CPU in " << wall << " us";
        std::printf("%s: %.2f ms of CPU in %.1f ms\n", c.what, static_cast<double>(cpu_us) / 1000.0,
                    static_cast<double>(wall) / 1000.0);
    }
}

}  // namespace
}  // namespace calllog::test
