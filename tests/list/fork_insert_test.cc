// fork() while another thread makes the process's first new-id insert, and
// with it the phone book's first load: the child must be able to use the
// library like any process, and no hang in the child may hold the list lock.
#include <calllog.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace {

int run_once(const std::string &delay_us) {
    std::vector<char *> argv{const_cast<char *>(CALLLOG_FORK_DURING_LOOKUP), const_cast<char *>(delay_us.c_str()),
                             nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(ForkDuringFirstLookup, ChildInsertsWithItsPlaceAndNeverHangsHoldingTheLock) {
#ifdef CALLLOG_SANITIZED_FORK_UNSAFE
    GTEST_SKIP() << "the sanitizer's allocator is not fork-safe while other threads allocate";
#endif
    // The first load takes some tens of milliseconds; the forks land before,
    // during and after it.
    for (const char *delay_us : {"0", "1000", "3000", "6000", "10000", "15000", "25000", "40000"}) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(std::string("fork after ") + delay_us + " us, run " + std::to_string(run));
            const int status = run_once(delay_us);
            ASSERT_TRUE(WIFEXITED(status)) << "the program crashed";
            EXPECT_EQ(WEXITSTATUS(status), 0)
                << "1: an insert failed or lost its place; 100 + signal: the child was ended by it (114: hung)";
            ASSERT_EQ(call_log_trylock(), CALL_LOG_OK) << "nothing may hold the lock afterwards";
            call_log_unlock();
        }
    }
}

}  // namespace
