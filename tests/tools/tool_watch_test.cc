// The calllog tool's watch: a change made by another process is seen, as
// text and as one JSON object a change.
#include <gtest/gtest.h>

#include "build_path.h"
#include "tool_test.h"

namespace calllog::test {
namespace {

// Runs the watcher as a background process and changes the list from a second one. Each case first
// reads the watcher's opening line, which shows that it is running, and only then makes the
// change, so the change cannot come too early to be seen. The --count option lets the watcher end
// by itself, and wait then gives its exit status and the output not yet read.
TEST_F(CalllogTool, WatchSeesAChangeMadeByAnotherProcess) {
    add_morning();
    Background watch(calllog::test::built(CALLLOG_TOOL),
                     {"watch", "--count", "2", "--timeout", "60", "--interval", "0.05"});
    std::string line;
    ASSERT_TRUE(watch.read_line(line, 30000));
    ASSERT_TRUE(contains(line, "watching the call list")) << line;
    const uint32_t id = add({"--number", "0228 123456", "--name", "Carla"});
    ASSERT_TRUE(watch.read_line(line, 30000));
    // Three calls were added before the watch and one after it, hence 3 and 4.
    EXPECT_TRUE(contains(line, "change 3 -> 4")) << line;
    ASSERT_TRUE(watch.read_line(line, 30000));
    EXPECT_TRUE(contains(line, "added    " + std::to_string(id))) << line;
    EXPECT_TRUE(contains(line, "Carla")) << line;
    // This is the second change, which --count 2 waits for.
    ASSERT_TRUE(ran(calllog({"rm", "1"})));
    std::string rest;
    EXPECT_EQ(watch.wait(rest), 0);
    EXPECT_TRUE(contains(rest, "removed  1")) << rest;
}

TEST_F(CalllogTool, WatchAsJsonPrintsOneObjectPerChange) {
    add({"--number", "1"});
    Background watch(calllog::test::built(CALLLOG_TOOL),
                     {"watch", "--json", "--count", "1", "--timeout", "60", "--interval", "0.05"});
    std::string line;
    ASSERT_TRUE(watch.read_line(line, 30000));
    EXPECT_EQ(json::parse(line)["watching"], true) << line;
    ASSERT_TRUE(ran(calllog({"edit", "1", "--name", "Dora"})));
    std::string rest;
    EXPECT_EQ(watch.wait(rest), 0);
    // Only the first line is parsed, as json::parse refuses text after a complete value.
    const json change = json::parse(rest.substr(0, rest.find('\n')));
    EXPECT_EQ(change["calls"], 1);
    // The time as the call objects give dates: ISO 8601 with the offset.
    const std::string time = change["time"];
    // A time such as 2024-05-17T08:15:00+02:00 has 25 characters, with T at index 10, the sign at
    // 19 and the offset's colon at 22.
    EXPECT_EQ(time.size(), 25u) << time;
    EXPECT_EQ(time[10], 'T') << time;
    EXPECT_TRUE((time[19] == '+' || time[19] == '-') && time[22] == ':') << time;
    // An assertion, because the next lines index element 0, which must exist in a const json.
    ASSERT_EQ(change["changed"].size(), 1u) << change.dump();
    EXPECT_EQ(change["changed"][0]["fields"], json::array({"name"}));
    EXPECT_EQ(change["changed"][0]["call"]["name"], "Dora");
}

}  // namespace
}  // namespace calllog::test
