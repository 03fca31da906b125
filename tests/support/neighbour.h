// A hostile neighbour for the tests: code run in a forked child as the
// unprivileged user 65534, in the test's own sandbox (same IPC and mount
// namespace), as a web server or plug-in on the device would run.
//
// Only a sandbox started as real root maps user 65534; an ordinary user's
// sandbox maps root alone, so there the neighbour cannot exist and the test
// skips:
//
//   if (!neighbour_possible()) GTEST_SKIP() << kNoNeighbour;
//   ASSERT_TRUE(as_neighbour([] { return mkdir("/var/tmp/csem", 0777) == 0; }));
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace calllog::test {

inline constexpr uid_t kNeighbour = 65534;
inline constexpr const char *kNoNeighbour =
    "needs a second user: run the suite as root (an ordinary user's sandbox maps only one)";

// Makes the calling process the neighbour, for good; false when it cannot.
inline bool become_neighbour() {
    return setgroups(0, nullptr) == 0 && setresgid(kNeighbour, kNeighbour, kNeighbour) == 0 &&
           setresuid(kNeighbour, kNeighbour, kNeighbour) == 0;
}

// Runs body in a child that has become the neighbour; true when it could
// and body answered true.
inline bool as_neighbour(const std::function<bool()> &body) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        if (!become_neighbour()) _exit(2);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool neighbour_possible() {
    return as_neighbour([] { return geteuid() == kNeighbour; });
}

}  // namespace calllog::test
