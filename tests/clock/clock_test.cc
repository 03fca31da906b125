// Save times and today's counts with the clock past 2038 (past 31 bits) and
// past 2106 (past 32 bits), in zones with and without summer time: what a
// 32-bit time_t gets wrong. The test owns the clock: this executable defines
// time(), and the library's calls resolve to it. With 64-bit time on a 32-bit
// target, glibc's header gives the declaration, and so this definition, the
// name __time64, which is what the library then calls.
#include <calllog.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

static_assert(sizeof(std::time_t) == 8, "every target builds with 64-bit time");

namespace {

// 0: the real clock.
int64_t g_now = 0;

}  // namespace

extern "C" time_t time(time_t *result) noexcept {
    time_t now;
    if (g_now != 0) {
        now = static_cast<time_t>(g_now);
    } else {
        timespec real{};
        clock_gettime(CLOCK_REALTIME, &real);
        now = real.tv_sec;
    }
    if (result != nullptr) *result = now;
    return now;
}

namespace {

call_log_entry call_dated(int64_t date) {
    call_log_entry call;
    std::memset(&call, 0, sizeof call);
    call.date = date;
    call.calltype = 1;
    call.port = 1;
    std::strcpy(call.number, "0221 1234567");
    return call;
}

struct Clock {
    const char *what;
    const char *zone;     // POSIX TZ rule: no zone files needed
    int64_t now;          // the clock
    int64_t today_start;  // now minus the local time of day
};

// today_start worked out by hand from the zone's offset on that day.
const Clock kClocks[] = {
    {"first_day_past_31_bits", "UTC0", 2147501648 /* 2038-01-19 08:14:08 */, 2147472000},
    {"summer_2040_in_central_europe", "CET-1CEST,M3.5.0,M10.5.0/3", 2223367200 /* 2040-06-15 12:00 CEST */,
     2223367200 - 12 * 3600},
    // 12:00 CEST, eleven hours after midnight: the day starts an hour before it.
    {"day_the_clock_goes_forward_2040", "CET-1CEST,M3.5.0,M10.5.0/3", 2216282400 /* 2040-03-25 12:00 CEST */,
     2216282400 - 12 * 3600},
    {"past_32_bits_2106", "CET-1CEST,M3.5.0,M10.5.0/3", 4296877200 /* 2106-03-01 10:00 CET */, 4296877200 - 10 * 3600},
};

// Test names and failure messages name the clock, not its bytes.
void PrintTo(const Clock &clock, std::ostream *out) { *out << clock.what; }

std::string read_list_file() {
    std::ifstream file("/var/flash/fx_cg");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

int32_t calls_today() {
    int32_t other = -1, path = -1, port5 = -1, type3 = -1;
    call_log_get_calls_today(1, &other, &path, &port5, &type3);
    return other;
}

class ClockTest : public ::testing::TestWithParam<Clock> {
protected:
    void SetUp() override {
        ASSERT_STREQ(std::getenv("CALLLOG_SANDBOXED"), "1") << "must run in the sandbox";
        setenv("TZ", GetParam().zone, 1);
        tzset();
        g_now = GetParam().now;
    }
    void TearDown() override { g_now = 0; }
};

TEST_P(ClockTest, TodaysCountAndSaveTimesFollowTheClock) {
    const Clock &clock = GetParam();
    ASSERT_EQ(std::time(nullptr), static_cast<time_t>(clock.now)) << "the test's clock is not in use";
    // Today: its first second, now, and a call far ahead (later dates count).
    // Not today: the second before.
    for (const int64_t date : {clock.today_start - 1, clock.today_start, clock.now, clock.now + 400 * 86400}) {
        call_log_entry call = call_dated(date);
        ASSERT_EQ(call_log_create_new_entry(&call), CALL_LOG_OK);
    }
    EXPECT_EQ(calls_today(), 3);

    ASSERT_EQ(call_log_save(), CALL_LOG_OK);
    EXPECT_EQ(call_log_get_lastsave(), clock.now);
    EXPECT_EQ(call_log_get_firstsave(), clock.now);
    const std::string text = read_list_file();
    EXPECT_NE(text.find("lastsave=\"" + std::to_string(clock.now) + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("<date>" + std::to_string(clock.today_start - 1) + "</date>"), std::string::npos) << text;

    // A day later the next save moves lastsave only, and of the calls just
    // the one ahead is today's.
    g_now = clock.now + 86400;
    ASSERT_EQ(call_log_save(), CALL_LOG_OK);
    EXPECT_EQ(call_log_get_lastsave(), clock.now + 86400);
    EXPECT_EQ(call_log_get_firstsave(), clock.now);
    EXPECT_EQ(calls_today(), 1);

    // A load brings back both times and every date.
    ASSERT_EQ(call_log_clear(), CALL_LOG_OK);
    ASSERT_EQ(call_log_load(), CALL_LOG_OK);
    EXPECT_EQ(call_log_get_lastsave(), clock.now + 86400);
    EXPECT_EQ(call_log_get_firstsave(), clock.now);
    g_now = clock.now;
    EXPECT_EQ(calls_today(), 3);
}

INSTANTIATE_TEST_SUITE_P(Clocks, ClockTest, ::testing::ValuesIn(kClocks),
                         [](const ::testing::TestParamInfo<Clock> &clock) { return std::string(clock.param.what); });

}  // namespace
