// Ending a process with exit() while other threads look up places: the
// phone book's objects that a lookup uses must outlive the exit, so the
// process ends with its own status, whatever its threads were doing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <string>

#include "build_path.h"
#include "run_program.h"

namespace {

TEST(PhonebookExit, ExitWhileThreadsLookUpNeverCrashes) {
    // Each run exits at another moment of the lookups under way.
    for (const char *linger_us : {"0", "50", "200", "1000"}) {
        for (int run = 0; run < 15; ++run) {
            const int status = calllog::test::run_program(calllog::test::built(EXIT_WHILE_LOOKING_UP), linger_us);
            ASSERT_TRUE(WIFEXITED(status)) << "exit after " << linger_us << " us, run " << run << ": "
                                           << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "no status");
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }
}

}  // namespace
