// Ending a process while other threads are inside the library: the list's
// mapping must stay until the process is gone, so an exit never crashes in
// the library, whatever its threads were doing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "build_path.h"
#include "run_program.h"

namespace {

int run_once(const std::string &linger_us) {
    return calllog::test::run_program(calllog::test::built(CALLLOG_EXIT_WHILE_READING), linger_us);
}

TEST(Exit, MainReturningWhileThreadsReadNeverCrashes) {
    // Each run returns from main at another moment of the readers' work;
    // before the mapping was kept to the end, about a third of them crashed.
    for (const char *linger_us : {"0", "500", "2000", "10000"}) {
        for (int run = 0; run < 10; ++run) {
            const int status = run_once(linger_us);
            ASSERT_TRUE(WIFEXITED(status)) << "main returned after " << linger_us << " us, run " << run << ": "
                                           << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "no status");
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }
}

}  // namespace
