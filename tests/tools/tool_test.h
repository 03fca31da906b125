// The fixture and checks the calllog tool's end-to-end tests share: every
// case starts in a fresh sandbox (no list, empty /var), spawns the binary
// and looks at its output, its exit status and the list it leaves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "file_text.h"
#include "tool_runner.h"

namespace calllog::test {

using nlohmann::json;

inline constexpr const char *kFlashFile = "/var/flash/fx_cg";

inline ::testing::AssertionResult ran(const Result &r, int status = 0) {
    if (r.status == status) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit " << r.status << " (wanted " << status << ")\nstdout: " << r.out
                                         << "\nstderr: " << r.err;
}

// One command of a table of cases and what it must answer: its exit status,
// a line (or part of one) of standard output, and the whole of standard
// error ("" when it must print nothing there; null when it does not matter).
struct Step {
    std::vector<std::string> args;
    int status;
    const char *out;
    const char *err;
    std::vector<std::string> env = {};
};

inline std::string joined(const std::vector<std::string> &args) {
    std::string name = "calllog";
    for (const auto &a : args) name += " " + a;
    return name;
}

inline void run_steps(const std::vector<Step> &steps) {
    for (const Step &step : steps) {
        SCOPED_TRACE(joined(step.args));
        const Result r = calllog(step.args, step.env);
        EXPECT_TRUE(ran(r, step.status));
        if (step.out != nullptr) {
            EXPECT_TRUE(contains(r.out, step.out)) << r.out;
        }
        if (step.err != nullptr) {
            EXPECT_EQ(r.err, step.err);
        }
    }
}

class CalllogTool : public ::testing::Test {
protected:
    // Adds a call and returns its id.
    uint32_t add(const std::vector<std::string> &fields) {
        std::vector<std::string> args{"add"};
        args.insert(args.end(), fields.begin(), fields.end());
        const Result r = calllog(args);
        EXPECT_TRUE(ran(r));
        return static_cast<uint32_t>(std::stoul(r.out));
    }

    json list_json(const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args{"list", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = calllog(args);
        EXPECT_TRUE(ran(r));
        return json::parse(r.out);
    }

    std::string exported() {
        const Result r = calllog({"export"});
        EXPECT_TRUE(ran(r));
        return r.out;
    }

    // Three calls of one morning, on a German device (the default).
    void add_morning() {
        add({"--number", "030 12345678", "--name", "Anna", "--calltype", "1", "--date", "2024-05-17T08:15:00Z"});
        add({"--number", "089 1234567", "--calltype", "2", "--date", "2024-05-17T09:30:00Z", "--port", "40", "--path",
             "/var/media/rec/1.wav"});
        add({"--number", "0221 1234567", "--calltype", "4", "--date", "2024-05-17T07:00:00Z", "--duration", "1:02:03"});
    }
};

}  // namespace calllog::test
