// Points in time on the monotonic clock for the bounded waits: a deadline a
// number of milliseconds from now, and the time left until one. The clock is
// read through the C library (vDSO), outside the system-call seam.
//
// No lock: plain arithmetic on values.
#pragma once

#include <time.h>

#include <cstdint>

namespace calllog {

inline constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

inline std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

inline timespec timespec_of_ns(std::int64_t ns) {
    return {static_cast<time_t>(ns / kNanosecondsPerSecond), static_cast<long>(ns % kNanosecondsPerSecond)};
}

inline std::int64_t ns_of_timespec(const timespec &t) {
    return static_cast<std::int64_t>(t.tv_sec) * kNanosecondsPerSecond + t.tv_nsec;
}

// The monotonic time milliseconds (0 or more) from now.
inline timespec deadline_after_ms(int milliseconds) {
    return timespec_of_ns(monotonic_ns() + static_cast<std::int64_t>(milliseconds) * 1'000'000);
}

// Nanoseconds from now until deadline; 0 or less once it has passed.
inline std::int64_t ns_until(const timespec &deadline) { return ns_of_timespec(deadline) - monotonic_ns(); }

// The deadline of a bound of timeout_ms from its making; none (null) for a
// negative timeout, which waits without limit.
class Bound {
public:
    explicit Bound(int timeout_ms) : limited_(timeout_ms >= 0) {
        if (limited_) deadline_ = deadline_after_ms(timeout_ms);
    }
    const timespec *deadline() const { return limited_ ? &deadline_ : nullptr; }

private:
    bool limited_;
    timespec deadline_{};
};

}  // namespace calllog
