// A futex call with the build's timespec on any kernel: the seam's futex
// (the call that reads that timespec, futex_time64 on a 32-bit ABI) first;
// where the kernel does not know that call (ENOSYS: a 32-bit kernel before
// 5.1), the older one with the timeout converted to the two 32-bit fields it
// reads. One owner of the rule: every futex call of the library goes through
// here, the wake (no timeout) as well as the wait.
//
// For relative timeouts only (FUTEX_WAIT): seconds beyond the 32-bit range
// are clamped to its end, which for a relative timeout is a sleep of 68
// years; an absolute time past 2038 would instead become a time in the past.
//
// Stateless; no lock. Nothing is remembered of an ENOSYS: on such a kernel
// each call costs one extra system call that fails at once, next to a sleep
// of up to a second.
#pragma once

#include <cerrno>
#include <cstdint>
#include <limits>

#include "common/syscalls.h"

namespace calllog {

// timeout as the older 32-bit call reads it, the seconds clamped to the
// 32-bit range.
inline Timespec32 timespec32_of(const timespec &timeout) {
    constexpr std::int64_t kMost = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t kLeast = std::numeric_limits<std::int32_t>::min();
    const auto seconds = static_cast<std::int64_t>(timeout.tv_sec);
    if (seconds > kMost) return {static_cast<std::int32_t>(kMost), 999'999'999};
    if (seconds < kLeast) return {static_cast<std::int32_t>(kLeast), 0};
    return {static_cast<std::int32_t>(seconds), static_cast<std::int32_t>(timeout.tv_nsec)};
}

// sys.futex(word, operation, value, timeout), or its older form where the
// kernel lacks it; the answer and errno of the call that ran.
inline long call_futex(const Syscalls &sys, std::uint32_t *word, int operation, std::uint32_t value,
                       const timespec *timeout) {
    const long rc = sys.futex(word, operation, value, timeout);
    if (rc != -1 || errno != ENOSYS) return rc;
    if (timeout == nullptr) return sys.futex_time32(word, operation, value, nullptr);
    const Timespec32 old = timespec32_of(*timeout);
    return sys.futex_time32(word, operation, value, &old);
}

}  // namespace calllog
