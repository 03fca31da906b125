// Waiting for the list lock or the save lock as a person sees it: at most
// --wait (global_options.h), with one note on standard error after a second
// of waiting that names the holder, and an exit status of its own (3) when
// the lock was not free in time.
// Lock rule: take_list_lock leaves the calling thread holding the list lock;
// the others hold nothing on return.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace calllog::cli {

inline constexpr int kExitLockNotFree = 3;

// The lock was not free within --wait.
class LockNotFree : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "pid 123 (recorder)", the command name from /proc; "pid 123" without one.
std::string describe_process(std::int32_t pid);

// Where a wait ends besides --wait: a deadline on the monotonic clock in
// nanoseconds (0: none), and a flag a signal handler sets.
struct WaitEnd {
    std::int64_t deadline_ns = 0;
    const volatile std::sig_atomic_t *stop = nullptr;
};

// Runs attempt(timeout_ms), a library call with a bound that answers
// CALL_LOG_ERR_BUSY when its time passed, until it answers anything else,
// which it returns. Throws LockNotFree when --wait passes; answers
// CALL_LOG_ERR_BUSY when end's deadline passes and CALL_LOG_ERR_INTERRUPTED
// once *end.stop is set. what names the operation in the messages.
int wait_for_locks(const std::string &what, const std::function<int(int)> &attempt, const WaitEnd &end = {});

// The list lock for the calling thread, as wait_for_locks waits for it:
// CALL_LOG_OK (held), CALL_LOG_ERR_BUSY or CALL_LOG_ERR_INTERRUPTED (end
// came first, nothing held); Failure when its semaphore cannot be operated.
int take_list_lock(const WaitEnd &end = {});

// Waits as take_list_lock does until the list lock is free, and leaves it
// free: before a library call that takes it itself for a part of its run
// only (a load, a copy to a file), which must not be held across the whole
// call. A process that takes the lock between the two is waited for
// without the bound.
void wait_until_list_lock_free();

}  // namespace calllog::cli
