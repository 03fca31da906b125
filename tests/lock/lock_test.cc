// The list lock: nesting in one thread, exclusion of other threads and
// processes, release by the kernel when a holder dies, and recovery when the
// semaphore set is removed or its token file is made anew.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "agent.h"
#include "build_path.h"
#include "call_records.h"
#include "ipc_view.h"
#include "lock/list_lock.h"
#include "ring_layout.h"

namespace calllog::test {
namespace {

using namespace std::chrono_literals;

const std::string kBusy = std::to_string(CALL_LOG_ERR_BUSY);

TEST(Lock, NestsWithinOneThreadAndOnlyTheOutermostReachesTheSemaphore) {
    ASSERT_EQ(semaphore_value(), 1);
    EXPECT_EQ(call_log_lock(), 0);
    EXPECT_EQ(semaphore_value(), 0);
    EXPECT_EQ(call_log_lock(), 0);
    EXPECT_EQ(semaphore_value(), 0);
    call_log_unlock();
    EXPECT_EQ(semaphore_value(), 0) << "an inner release keeps the lock";
    call_log_unlock();
    EXPECT_EQ(semaphore_value(), 1);
}

TEST(Lock, TrylockNestsInTheHolderAndNeedsItsOwnUnlock) {
    ASSERT_EQ(call_log_lock(), 0);
    EXPECT_EQ(call_log_trylock(), CALL_LOG_OK);
    call_log_unlock();
    EXPECT_EQ(semaphore_value(), 0);
    call_log_unlock();
    EXPECT_EQ(semaphore_value(), 1);
    EXPECT_EQ(call_log_trylock(), CALL_LOG_OK);
    EXPECT_EQ(semaphore_value(), 0);
    call_log_unlock();
    EXPECT_EQ(semaphore_value(), 1);
}

TEST(Lock, UnlockWithoutHoldingChangesNothing) {
    call_log_unlock();
    call_log_unlock();
    EXPECT_EQ(semaphore_value(), 1) << "the value never rises above 1";
    Agent other(calllog::test::built(CALLLOG_TEST_AGENT));
    ASSERT_EQ(other.ask("lock"), "0");
    call_log_unlock();
    EXPECT_EQ(semaphore_value(), 0) << "a release by a non-holder must not free another's lock";
    EXPECT_EQ(call_log_trylock(), CALL_LOG_ERR_BUSY);
}

TEST(Lock, OtherProcessIsBusyForTrylockAndWaitsInLock) {
    ASSERT_EQ(call_log_lock(), 0);
    Agent other(calllog::test::built(CALLLOG_TEST_AGENT));
    EXPECT_EQ(other.ask("trylock"), kBusy);
    other.send("lock");
    EXPECT_FALSE(other.answer(300ms).has_value()) << "lock must wait while this process holds it";
    call_log_unlock();
    EXPECT_EQ(other.answer(), "0");
    EXPECT_EQ(call_log_trylock(), CALL_LOG_ERR_BUSY);
    EXPECT_EQ(other.ask("unlock"), "-");
    EXPECT_EQ(call_log_trylock(), CALL_LOG_OK);
    call_log_unlock();
}

TEST(Lock, SignalDuringTheWaitDoesNotEndIt) {
    ASSERT_EQ(call_log_lock(), 0);
    Agent other(calllog::test::built(CALLLOG_TEST_AGENT));
    ASSERT_EQ(other.ask("catch-signals"), "-");
    other.send("lock");
    EXPECT_FALSE(other.answer(200ms).has_value());
    for (int i = 0; i < 3; ++i) {
        kill(other.pid(), SIGUSR1);
        EXPECT_FALSE(other.answer(100ms).has_value()) << "an interrupted wait starts again";
    }
    call_log_unlock();
    EXPECT_EQ(other.answer(), "0");
}

// Nesting stops at the limit instead of overflowing the count: a refused
// acquisition is not counted, so the holder's own unlocks still balance and
// the last one, not an earlier one, frees the lock for other processes.
struct PastTheLimit {
    const char *name;
    int (*acquire)();
    int refused;
};

const PastTheLimit kPastTheLimit[] = {
    {"Lock", call_log_lock, -1},
    {"Trylock", call_log_trylock, CALL_LOG_ERR_BUSY},
};

class NestingLimit : public testing::TestWithParam<PastTheLimit> {};

TEST_P(NestingLimit, AcquisitionPastItIsRefusedAndTheHoldsStillBalance) {
    for (int i = 0; i < calllog::ListLock::kMaxHolds; ++i) ASSERT_EQ(GetParam().acquire(), 0) << "hold " << i + 1;
    EXPECT_EQ(GetParam().acquire(), GetParam().refused);
    EXPECT_EQ(GetParam().acquire(), GetParam().refused) << "and again";
    EXPECT_EQ(semaphore_value(), 0) << "a refusal keeps what is held";
    Agent other(calllog::test::built(CALLLOG_TEST_AGENT));
    for (int i = 1; i < calllog::ListLock::kMaxHolds; ++i) call_log_unlock();
    EXPECT_EQ(other.ask("trylock"), kBusy) << "one hold is left";
    call_log_unlock();
    EXPECT_EQ(semaphore_value(), 1);
    EXPECT_EQ(other.ask("trylock"), "0");
}

INSTANTIATE_TEST_SUITE_P(Cases, NestingLimit, testing::ValuesIn(kPastTheLimit),
                         [](const testing::TestParamInfo<PastTheLimit> &param) {
                             return std::string(param.param.name);
                         });

class LockHolderDies : public testing::TestWithParam<int> {};

TEST_P(LockHolderDies, KernelFreesTheLockForAWaiter) {
    const int depth = GetParam();
    Agent holder(calllog::test::built(CALLLOG_TEST_AGENT));
    for (int i = 0; i < depth; ++i) ASSERT_EQ(holder.ask("lock"), "0");
    Agent waiter(calllog::test::built(CALLLOG_TEST_AGENT));
    waiter.send("lock");
    EXPECT_FALSE(waiter.answer(200ms).has_value());
    holder.send("die");
    EXPECT_EQ(waiter.answer(5s), "0") << "held at depth " << depth;
    EXPECT_EQ(semaphore_value(), 0);
    EXPECT_EQ(waiter.ask("unlock"), "-");
    EXPECT_EQ(semaphore_value(), 1);
}

INSTANTIATE_TEST_SUITE_P(Depth, LockHolderDies, testing::Values(1, 2, 3));

TEST(Lock, ThreadsOfOneProcessExcludeEachOther) {
    ASSERT_EQ(call_log_lock(), 0);
    ASSERT_EQ(call_log_lock(), 0);
    std::atomic<int> other_trylock{-2};
    std::atomic<bool> other_locked{false};
    std::thread other([&] {
        other_trylock = call_log_trylock();
        call_log_unlock();  // not the holder: changes nothing
        EXPECT_EQ(call_log_lock(), 0);
        other_locked = true;
        EXPECT_EQ(call_log_lock(), 0);  // nests in this thread
        call_log_unlock();
        call_log_unlock();
    });
    while (other_trylock == -2) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(other_trylock, CALL_LOG_ERR_BUSY);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(other_locked) << "another thread must wait for the holder";
    EXPECT_EQ(semaphore_value(), 0);
    call_log_unlock();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(other_locked) << "the holder still holds one level";
    call_log_unlock();
    other.join();
    EXPECT_TRUE(other_locked);
    EXPECT_EQ(semaphore_value(), 1);
}

TEST(Lock, ForkedChildStartsWithoutTheLock) {
    ASSERT_EQ(call_log_lock(), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The parent holds it; the child must see it as another's lock.
        const int trylock = call_log_trylock();
        call_log_unlock();
        _exit(trylock == CALL_LOG_ERR_BUSY ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(semaphore_value(), 0) << "the child's unlock must not free the parent's lock";
    call_log_unlock();
    EXPECT_EQ(semaphore_value(), 1);
}

// fork gives a child none of the parent's page tables for the segment, so
// its first walk of the list would fault on every page while it holds the
// lock (59 faults before the lock mapped the pages first).
TEST(Lock, ChildsFirstHoldTakesNoPageFaultsOnTheSegment) {
    arrange(segment(), 0, calls_dated(date_series(kSlots, 1700000000, 60)));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Runs the accessor's code once, so that only the segment can fault below.
        (void)call_log_get_entry_by_pos_fast(0);
        if (call_log_lock() != 0) _exit(255);
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        int64_t sum = 0;
        for (uint32_t pos = 0; pos < kSlots; ++pos) sum += call_log_get_entry_by_pos_fast(pos)->date;
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        call_log_unlock();
        if (sum == 0) _exit(254);
        _exit(static_cast<int>(std::min<long>(after.ru_minflt - before.ru_minflt, 250)));
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // A few faults may come from the sanitizers' shadow memory, never one a page.
    EXPECT_LT(WEXITSTATUS(status), 20) << "page faults on the segment while the child held the lock";
}

TEST(Lock, RemovedSemaphoreSetIsMadeAnewWithItsStartValue) {
    ASSERT_EQ(semctl(semaphore_id(), 0, IPC_RMID), 0);
    EXPECT_EQ(call_log_lock(), 0);
    EXPECT_EQ(semaphore_value(), 0);
    call_log_unlock();
    EXPECT_EQ(semaphore_value(), 1);
    EXPECT_EQ(call_log_increment_change_counter(), CALL_LOG_OK);
}

TEST(Lock, NewTokenFileGivesANewSetThatStartsFree) {
    // A new token file has a new inode, so ftok gives a new key and a new set
    // under a segment that is already initialised.
    ASSERT_EQ(unlink(kTokenFile), 0);
    ASSERT_EQ(rename("/var/tmp/csem", "/var/tmp/csem.old"), 0);
    Agent later(calllog::test::built(CALLLOG_TEST_AGENT));
    later.send("lock");
    EXPECT_EQ(later.answer(5s), "0") << "the new set must start at 1";
    EXPECT_EQ(semaphore_value(), 0);
    EXPECT_EQ(later.ask("unlock"), "-");
    EXPECT_EQ(semaphore_value(), 1);
}

TEST(Lock, SetWhoseCreatorStalledIsMadeAnewAndItsLateValueIsRefused) {
    ASSERT_EQ(semctl(semaphore_id(), 0, IPC_RMID), 0);
    // A creator that stalls (or dies) between semget and its first semop
    // leaves a set with value 0 that nobody ever operated.
    const int stalled = semget(ftok(kTokenFile, 'a'), 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(stalled, 0);
    Agent later(calllog::test::built(CALLLOG_TEST_AGENT));
    later.send("lock");
    EXPECT_EQ(later.answer(5s), "0");
    // The stalled creator wakes and gives its value: it must not reach the
    // set in use, or two processes would hold the lock at once.
    sembuf late{0, +1, 0};
    EXPECT_NE(semop(stalled, &late, 1), 0);
    EXPECT_EQ(semaphore_value(), 0);
    Agent another(calllog::test::built(CALLLOG_TEST_AGENT));
    EXPECT_EQ(another.ask("trylock"), kBusy);
    EXPECT_EQ(later.ask("unlock"), "-");
    EXPECT_EQ(semaphore_value(), 1);
    EXPECT_EQ(another.ask("trylock"), "0");
}

// A test agent started with one environment variable set for it alone.
std::unique_ptr<Agent> agent_with(const char *variable, const char *value) {
    setenv(variable, value, 1);
    auto agent = std::make_unique<Agent>(calllog::test::built(CALLLOG_STALLING_AGENT));
    unsetenv(variable);
    return agent;
}

bool set_exists_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (semget(ftok(kTokenFile, 'a'), 1, 0600) < 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(Lock, CreatorStalledBeforeItsStartValueNeverLetsTwoProcessesHold) {
    ASSERT_EQ(semctl(semaphore_id(), 0, IPC_RMID), 0);
    // The creator makes the set and stalls longer than a waiter waits for a
    // start value; the waiter, had it taken the set for abandoned, would be
    // slow to remove it, so that the creator's value and its lock land first.
    auto creator = agent_with("CALLLOG_TEST_STALL_START_VALUE_MS", "1500");
    ASSERT_TRUE(set_exists_within(5s));
    auto waiter = agent_with("CALLLOG_TEST_STALL_REMOVAL_MS", "800");
    EXPECT_EQ(creator->ask("lock"), "0");
    EXPECT_EQ(waiter->ask("trylock"), kBusy) << "two processes hold the lock";
    EXPECT_EQ(creator->ask("unlock"), "-");
    EXPECT_EQ(waiter->ask("trylock"), "0");
    Agent third(calllog::test::built(CALLLOG_TEST_AGENT));
    EXPECT_EQ(third.ask("trylock"), kBusy);
    EXPECT_EQ(creator->ask("trylock"), kBusy);
    EXPECT_EQ(waiter->ask("unlock"), "-");
    EXPECT_EQ(semaphore_value(), 1);
}

TEST(Lock, SetGivenItsValueWithoutAnOperationIsUsedAsItIs) {
    ASSERT_EQ(semctl(semaphore_id(), 0, IPC_RMID), 0);
    const int id = semget(ftok(kTokenFile, 'a'), 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    ASSERT_EQ(semctl(id, 0, SETVAL, 1), 0);  // sem_otime stays 0
    Agent later(calllog::test::built(CALLLOG_TEST_AGENT));
    EXPECT_EQ(later.ask("lock"), "0");
    EXPECT_EQ(semaphore_id(), id) << "a set in use must not be replaced";
    EXPECT_EQ(semaphore_value(), 0);
    EXPECT_EQ(later.ask("unlock"), "-");
}

}  // namespace
}  // namespace calllog::test
