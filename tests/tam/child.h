// Test helpers for work in other processes: a forked child that dies with
// the test, waits bounded by a time limit (so a hanging exchange fails the
// test instead of stalling it), and a guarded run of one request.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

#include "common/fd.h"

namespace calllog::test {

// Generous limit for anything that should end at once; only a hang reaches it.
inline constexpr std::chrono::milliseconds kGuard{20000};

class Child {
public:
    Child() = default;
    // Runs body in a forked child that ends with body's result, and is killed
    // if the test process ends first.
    explicit Child(const std::function<int()> &body);
    Child(Child &&other) noexcept;
    Child &operator=(Child &&other) noexcept;
    ~Child();  // kills a child still running, then reaps it

    pid_t pid() const { return pid_; }
    // Waits at most limit: the wait status, or nothing if it is still running.
    std::optional<int> wait(std::chrono::milliseconds limit = kGuard);

private:
    void kill_and_reap();

    pid_t pid_ = -1;
    Fd pidfd_;
    std::optional<int> status_;
};

// Waits at most limit for any process (not only a child) to end; true if it did.
bool wait_for_exit(pid_t pid, std::chrono::milliseconds limit = kGuard);

// Open descriptors of the calling process.
int count_open_fds();

struct Guarded {
    bool finished = false;      // ended within the limit
    int result = 0;             // what the call answered
    int signal = 0;             // the signal that killed it, 0 if none
    bool fds_balanced = false;  // it closed every descriptor it opened
};

// Runs call in a forked child (SIGPIPE at its default action) within limit.
Guarded run_guarded(const std::function<int()> &call, std::chrono::milliseconds limit = kGuard);

// Waits at most limit for fd to become readable.
bool wait_readable(int fd, std::chrono::milliseconds limit = kGuard);

}  // namespace calllog::test
