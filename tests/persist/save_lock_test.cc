// The save lock on the core: a holder that forks and then dies or exits
// frees it whatever its child does, a child forked during a save neither
// holds it nor waits for it for ever, and it keeps the threads of one
// process apart. Every wait here is bounded, so a lock kept by the wrong
// process fails the test instead of hanging it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/syscalls.h"
#include "persist/save_lock.h"

namespace calllog::persist {
namespace {

using namespace std::chrono_literals;

// Tries to take the lock until within has passed.
bool taken_within(SaveLockUse &use, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!use.try_take()) {
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// How the process that holds the lock, having forked, ends.
struct HolderEnd {
    const char *name;
    void (*end)();
};

const HolderEnd kHolderEnds[] = {
    {"Killed", [] { (void)raise(SIGKILL); }},
    {"CallsExit", [] { std::exit(0); }},
};

class SaveLockHolderThatForked : public testing::TestWithParam<HolderEnd> {};

TEST_P(SaveLockHolderThatForked, FreesItAtItsEndWhileItsChildLivesOn) {
    int child_pid[2];
    ASSERT_EQ(pipe(child_pid), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        SemaphoreSaveLock lock(kSystemCalls);
        SaveLockUse use(lock);
        if (!use.open() || !use.take()) _exit(3);
        const pid_t child = fork();
        if (child == 0) {
            for (;;) pause();
        }
        (void)!write(child_pid[1], &child, sizeof child);
        GetParam().end();
        _exit(0);
    }
    close(child_pid[1]);
    pid_t child = -1;
    ASSERT_EQ(read(child_pid[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    waitpid(holder, nullptr, 0);

    SemaphoreSaveLock lock(kSystemCalls);
    SaveLockUse use(lock);
    ASSERT_TRUE(use.open());
    EXPECT_TRUE(taken_within(use, 5s)) << "the holder's child keeps the save lock";
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveLockHolderThatForked, testing::ValuesIn(kHolderEnds),
                         [](const testing::TestParamInfo<HolderEnd> &param) { return std::string(param.param.name); });

TEST(SaveLock, ChildForkedDuringASaveSavesOnceItsParentIsGone) {
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        SemaphoreSaveLock lock(kSystemCalls);
        SaveLockUse use(lock);
        if (!use.open() || !use.take()) _exit(3);
        const pid_t parent = getpid();
        if (fork() == 0) {
            // Its own save, once the parent that held the lock has ended.
            for (int waited = 0; getppid() == parent && waited < 5000; ++waited) std::this_thread::sleep_for(1ms);
            SaveLockUse own(lock);
            const char took = own.open() && taken_within(own, 5s) ? 'y' : 'n';
            (void)!write(result[1], &took, 1);
            _exit(0);
        }
        _exit(0);  // still holding it
    }
    close(result[1]);
    waitpid(holder, nullptr, 0);
    pollfd ready{result[0], POLLIN, 0};
    char took = 0;
    ASSERT_EQ(poll(&ready, 1, 15000), 1) << "the child never answered";
    ASSERT_EQ(read(result[0], &took, 1), 1);
    EXPECT_EQ(took, 'y') << "the child waited for a lock it inherited";
    close(result[0]);
}

TEST(SaveLock, HolderIsTheProcessThatTookIt) {
    SemaphoreSaveLock lock(kSystemCalls);
    SaveLockUse use(lock);
    ASSERT_TRUE(use.open());
    EXPECT_EQ(lock.holder(), 0);
    ASSERT_TRUE(use.take());
    EXPECT_EQ(lock.holder(), getpid());
    use.release();
    EXPECT_EQ(lock.holder(), 0);
}

TEST(SaveLock, ThreadsOfOneProcessExcludeEachOtherAndWaitingTakesNothing) {
    SemaphoreSaveLock lock(kSystemCalls);
    SaveLockUse first(lock);
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(first.take());
    bool other_took = true;
    int other_error = 0;
    bool waited = false;
    std::thread other([&] {
        SaveLockUse second(lock);
        if (!second.open()) return;
        other_took = second.try_take();
        other_error = errno;
        waited = second.wait_until_free();
        // The wait left it free: a take right after it succeeds.
        other_took = other_took || !second.try_take();
    });
    std::this_thread::sleep_for(50ms);
    first.release();
    other.join();
    EXPECT_FALSE(other_took);
    EXPECT_EQ(other_error, EWOULDBLOCK);
    EXPECT_TRUE(waited);
    EXPECT_EQ(lock.holder(), 0);
}

}  // namespace
}  // namespace calllog::persist
