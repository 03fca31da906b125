// Running one case of this test program again in a process that has no call
// list: a child in an IPC namespace of its own, where a segment of the list's
// key exists but is too small, so the library's load-time attachment finds no
// list there and leaves the process without one.
#pragma once

#include <calllog.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace calllog::test {

// Forks a child that sets marker_env to "1" (so the case knows it is the
// child) and runs only the case named by filter; the parent gets the child's
// pid, or -1. The child ends with 90 to 92 when it cannot get that far.
inline pid_t start_case_without_list(const char *filter, const char *marker_env) {
    const pid_t child = fork();
    if (child != 0) return child;
    if (unshare(CLONE_NEWIPC) != 0) _exit(90);
    if (shmget(CALL_LOG_SHM_KEY, 16, IPC_CREAT | 0600) < 0) _exit(91);
    setenv(marker_env, "1", 1);
    const std::string filter_option = std::string("--gtest_filter=") + filter;
    execl("/proc/self/exe", "child", filter_option.c_str(), static_cast<char *>(nullptr));
    _exit(92);
}

}  // namespace calllog::test
