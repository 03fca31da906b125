// The futex call above the seam (common/futex.h): the call that reads the
// build's timespec first, and on a kernel that lacks it (ENOSYS) the older
// call with the timeout as the two 32-bit fields that call reads. Through a
// recording seam, so the fallback runs on every build, 64-bit ones too; then
// the real seam's two entries against the kernel.
#include <gtest/gtest.h>
#include <linux/futex.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <optional>

#include "common/deadline.h"
#include "common/futex.h"
#include "common/syscalls.h"

namespace calllog {
namespace {

// What the recording seam's two futex entries saw, and what the first one
// answers.
struct Seen {
    int native_calls = 0;
    const timespec *native_timeout = nullptr;
    std::optional<timespec> native_value;
    int native_errno = ENOSYS;  // 0: the call succeeds
    int old_calls = 0;
    bool old_timeout_null = false;
    Timespec32 old_value{-1, -1};
    int old_operation = -1;
    std::uint32_t old_value_word = 0;
};
Seen g_seen;

constexpr long kOldAnswer = 7;  // passed back as the call's result
constexpr int kOldErrno = ETIMEDOUT;

Syscalls recording_seam(int native_errno) {
    g_seen = Seen{};
    g_seen.native_errno = native_errno;
    Syscalls sys = kSystemCalls;
    sys.futex = [](std::uint32_t * /*word*/, int /*operation*/, std::uint32_t /*value*/,
                   const timespec *timeout) -> long {
        ++g_seen.native_calls;
        g_seen.native_timeout = timeout;
        if (timeout != nullptr) g_seen.native_value = *timeout;
        if (g_seen.native_errno == 0) return 0;
        errno = g_seen.native_errno;
        return -1;
    };
    sys.futex_time32 = [](std::uint32_t * /*word*/, int operation, std::uint32_t value,
                          const Timespec32 *timeout) -> long {
        ++g_seen.old_calls;
        g_seen.old_operation = operation;
        g_seen.old_value_word = value;
        g_seen.old_timeout_null = timeout == nullptr;
        if (timeout != nullptr) g_seen.old_value = *timeout;
        errno = kOldErrno;
        return kOldAnswer;
    };
    return sys;
}

constexpr std::int64_t kMs = 1'000'000;

struct Timeout {
    const char *what;
    std::int64_t ns;
    std::int32_t seconds;  // as the older call receives it
    std::int32_t nanoseconds;
};

// The sleeps the change wait makes (its look-again interval is 1 s), and
// the ends of the 32-bit range.
const Timeout kTimeouts[] = {
    {"300 ms", 300 * kMs, 0, 300'000'000},
    {"2.3 s", 2300 * kMs, 2, 300'000'000},
    {"1 s, the look-again interval", 1000 * kMs, 1, 0},
    {"1 ns", 1, 0, 1},
    {"0", 0, 0, 0},
    {"the last second of the 32-bit range", std::int64_t{INT32_MAX} * kNanosecondsPerSecond + 999'999'999, INT32_MAX,
     999'999'999},
};

TEST(FutexCall, WithoutTheTime64CallTheOlderOneGetsTheTimeoutAsTwo32BitFields) {
    for (const Timeout &t : kTimeouts) {
        const Syscalls sys = recording_seam(ENOSYS);
        std::uint32_t word = 5;
        const timespec timeout = timespec_of_ns(t.ns);
        errno = 0;
        EXPECT_EQ(call_futex(sys, &word, FUTEX_WAIT, 5, &timeout), kOldAnswer) << t.what;
        EXPECT_EQ(errno, kOldErrno) << t.what << ": the older call's errno, not the ENOSYS before it";
        EXPECT_EQ(g_seen.native_calls, 1) << t.what;
        ASSERT_EQ(g_seen.old_calls, 1) << t.what;
        EXPECT_EQ(g_seen.old_operation, FUTEX_WAIT) << t.what;
        EXPECT_EQ(g_seen.old_value_word, 5u) << t.what;
        ASSERT_FALSE(g_seen.old_timeout_null) << t.what;
        EXPECT_EQ(g_seen.old_value.tv_sec, t.seconds) << t.what;
        EXPECT_EQ(g_seen.old_value.tv_nsec, t.nanoseconds) << t.what;
    }
}

TEST(FutexCall, SecondsBeyondThe32BitRangeAreClampedToItsEnds) {
    static_assert(sizeof(time_t) == sizeof(std::int64_t), "every build has a 64-bit time_t");
    const struct {
        std::int64_t seconds;
        long nanoseconds;
        Timespec32 old;
    } cases[] = {
        {std::int64_t{INT32_MAX} + 1, 0, {INT32_MAX, 999'999'999}},
        {std::int64_t{1} << 40, 500, {INT32_MAX, 999'999'999}},
        {std::int64_t{INT32_MIN} - 1, 0, {INT32_MIN, 0}},
    };
    for (const auto &c : cases) {
        const Timespec32 old = timespec32_of({static_cast<time_t>(c.seconds), c.nanoseconds});
        EXPECT_EQ(old.tv_sec, c.old.tv_sec) << c.seconds;
        EXPECT_EQ(old.tv_nsec, c.old.tv_nsec) << c.seconds;
    }
}

TEST(FutexCall, AWakeWithoutTheTime64CallPassesNoTimeoutToTheOlderOne) {
    const Syscalls sys = recording_seam(ENOSYS);
    std::uint32_t word = 0;
    EXPECT_EQ(call_futex(sys, &word, FUTEX_WAKE, INT_MAX, nullptr), kOldAnswer);
    ASSERT_EQ(g_seen.old_calls, 1);
    EXPECT_EQ(g_seen.old_operation, FUTEX_WAKE);
    EXPECT_EQ(g_seen.old_value_word, static_cast<std::uint32_t>(INT_MAX));
    EXPECT_TRUE(g_seen.old_timeout_null);
}

TEST(FutexCall, AnyOtherAnswerOfTheTime64CallIsTheAnswerAndItsTimespecGoesUntouched) {
    for (const int answer : {0, ETIMEDOUT, EAGAIN, EINTR, EINVAL}) {
        const Syscalls sys = recording_seam(answer);
        std::uint32_t word = 0;
        const timespec timeout = timespec_of_ns(2300 * kMs);
        errno = 0;
        EXPECT_EQ(call_futex(sys, &word, FUTEX_WAIT, 0, &timeout), answer == 0 ? 0 : -1) << answer;
        EXPECT_EQ(errno, answer) << "errno as the call left it";
        EXPECT_EQ(g_seen.old_calls, 0) << answer;
        EXPECT_EQ(g_seen.native_timeout, &timeout) << answer << ": the build's own timespec, not a copy";
        ASSERT_TRUE(g_seen.native_value.has_value());
        EXPECT_EQ(g_seen.native_value->tv_sec, 2);
        EXPECT_EQ(g_seen.native_value->tv_nsec, 300'000'000);
    }
}

// The real entries against the kernel: a sleep of 200 ms on a word that
// holds the value lasts its timeout (a timespec the kernel misread would
// end it at once), and a word that does not hold it
// answers EAGAIN at once. The older call exists only on a 32-bit ABI.
TEST(FutexCall, TheRealEntriesSleepTheirTimeout) {
    using Clock = std::chrono::steady_clock;
    const timespec native = timespec_of_ns(200 * kMs);
    const Timespec32 old = timespec32_of(native);
    // A FUTEX_WAIT by the entry under test until the word no longer holds 1.
    const auto sleep_on = [&](bool older, std::uint32_t *word) {
        const int operation = FUTEX_WAIT | FUTEX_PRIVATE_FLAG;
        return older ? kSystemCalls.futex_time32(word, operation, 1, &old)
                     : kSystemCalls.futex(word, operation, 1, &native);
    };
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "futex_time32" : "futex");
        std::uint32_t holds = 1;
        std::uint32_t moved = 2;
        if (older && !kFutexTime64) {
            EXPECT_EQ(sleep_on(older, &holds), -1);
            EXPECT_EQ(errno, ENOSYS) << "a 64-bit ABI has no older call";
            continue;
        }
        const auto start = Clock::now();
        EXPECT_EQ(sleep_on(older, &holds), -1);
        EXPECT_EQ(errno, ETIMEDOUT);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
        EXPECT_EQ(sleep_on(older, &moved), -1);
        EXPECT_EQ(errno, EAGAIN);
    }
}

}  // namespace
}  // namespace calllog
