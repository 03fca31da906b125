// The calllog tool's requests to the answering-machine service: delete and
// flag by uid and by pair against the stand-in service, and a plain failure
// without it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <sstream>

#include "build_path.h"
#include "tool_test.h"

namespace calllog::test {
namespace {

#ifdef CALLLOG_TAMD
// The stand-in service with three recordings, its table written to a file
// after every change; ended when the test ends.
class CalllogToolWithTam : public CalllogTool {
protected:
    void SetUp() override {
        tamd_ = std::make_unique<Background>(calllog::test::built(CALLLOG_TAMD),
                                             std::vector<std::string>{"--ready-fd", "1", "--save", kTable, "-m",
                                                                      "1:40:1", "-m", "2:40:2", "-m", "3:41:1"});
        std::string line;
        ASSERT_TRUE(tamd_->read_line(line, 30000));
        ASSERT_EQ(line, "ready");
    }
    static std::string uids() {
        std::istringstream table(read_file(kTable));
        std::string line, out;
        while (std::getline(table, line)) {
            if (!line.empty() && line[0] != '#') out += line.substr(0, line.find(' ')) + " ";
        }
        return out;
    }
    static constexpr const char *kTable = "/var/tmp/tam.table";
    std::unique_ptr<Background> tamd_;
};

TEST_F(CalllogToolWithTam, DeleteAndFlagByUidAndByPair) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *answer;
        const char *left;
    };
    const Case cases[] = {
        {{"tam", "flag", "--uid", "2", "4"}, 0, "tam flag: done", "1 2 3 "},
        {{"tam", "flag", "--pair", "41", "1", "1"}, 0, "tam flag: done", "1 2 3 "},
        {{"tam", "delete", "--uid", "2"}, 0, "tam delete: done", "1 3 "},
        {{"tam", "delete", "--uid", "2"}, 1, "calllog: tam delete: no such recording (2)\n", "1 3 "},
        {{"tam", "delete", "--pair", "41", "1", "--json"}, 0, "\"done\": true", "1 "},
        {{"tam", "flag", "--pair", "41", "1", "1"}, 1, "calllog: tam flag: no such recording (2)\n", "1 "},
    };
    for (const Case &c : cases) {
        std::string name;
        for (const auto &a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        const Result r = calllog(c.args);
        EXPECT_TRUE(ran(r, c.status));
        EXPECT_TRUE(contains(r.out + r.err, c.answer)) << r.out << r.err;
        EXPECT_EQ(uids(), c.left);
    }
}
#endif

TEST_F(CalllogTool, TamFailsPlainlyWithoutTheService) {
    const Result r = calllog({"tam", "delete", "--uid", "3"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_TRUE(contains(r.err, "cannot be reached at /var/tmp/tamlua")) << r.err;
}

// A link at the service's path is refused by the library whatever it leads
// to; the tool says so instead of asking whether the service runs.
TEST_F(CalllogTool, TamSaysWhyALinkAtTheServicePathIsRefused) {
    ASSERT_EQ(symlink("/var/tmp/elsewhere", "/var/tmp/tamlua"), 0);
    const Result r = calllog({"tam", "delete", "--uid", "3"});
    EXPECT_TRUE(ran(r, 1));
    EXPECT_TRUE(contains(r.err, "/var/tmp/tamlua is refused: it is a symbolic link")) << r.err;
}

}  // namespace
}  // namespace calllog::test
