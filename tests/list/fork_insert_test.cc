// fork() while another thread makes the process's first new-id insert, and
// with it the phone book's first load: the child must be able to use the
// library like any process, and no hang in the child may hold the list lock.
#include <calllog.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "build_path.h"
#include "run_program.h"

namespace {

int run_once(const std::string &delay_us) {
    return calllog::test::run_program(calllog::test::built(CALLLOG_FORK_DURING_LOOKUP), delay_us);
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
