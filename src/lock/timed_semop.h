// A semop that waits only until a deadline on the monotonic clock: semtimedop
// with the time that is left, made again with the time left after a signal.
// Used by every timed wait for a semaphore (the list lock, the guard set).
//
// No lock of its own; the call goes through sys.
#pragma once

#include <cerrno>

#include "common/deadline.h"
#include "common/syscalls.h"

namespace calllog {

// 0 when the operations were done; -1 with errno ETIMEDOUT when deadline
// passed first, or the failing call's errno.
inline int semop_until(const Syscalls &sys, int set, sembuf *operations, std::size_t count, const timespec &deadline) {
    for (;;) {
        const std::int64_t left = ns_until(deadline);
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        const timespec timeout = timespec_of_ns(left);
        if (sys.semtimedop(set, operations, count, &timeout) == 0) return 0;
        // EAGAIN: the timeout ran out; the next turn finds no time left.
        if (errno != EINTR && errno != EAGAIN) return -1;
    }
}

}  // namespace calllog
