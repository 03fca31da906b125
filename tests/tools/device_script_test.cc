// End-to-end tests of the emulated device (scripts/device) as a person uses
// it: what it isolates, one device a flash, and what its shell offers. Each
// case runs in its own sandbox, gives the device a flash directory on a
// tmpfs of its own, and a /dev that stands for the machine's where a device
// could reach it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "build_path.h"
#include "file_text.h"
#include "tool_runner.h"

namespace calllog::test {
namespace {

using nlohmann::json;

::testing::AssertionResult ran(const Result &r, int status = 0) {
    if (r.status == status) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit " << r.status << " (wanted " << status << ")\nstdout: " << r.out
                                         << "\nstderr: " << r.err;
}

constexpr const char *kFlash = "/mnt/flash";

class DeviceScript : public ::testing::Test {
protected:
    void SetUp() override {
        // The flash and the device's scratch directories on a tmpfs of this
        // sandbox: nothing reaches the machine's /tmp or the source tree.
        ASSERT_EQ(mount("device-test", "/mnt", "tmpfs", 0, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(mkdir(kFlash, 0755), 0);
        setenv("TMPDIR", "/mnt", 1);
    }

    static std::vector<std::string> device_args(const std::vector<std::string> &command) {
        std::vector<std::string> args{"--build", calllog::test::built(CALLLOG_BUILD_DIR), "--flash", kFlash};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }

    static Result device(const std::vector<std::string> &command, const std::vector<std::string> &env = {},
                         const std::string &input = {}) {
        return run_program(calllog::test::built(CALLLOG_DEVICE_SCRIPT), device_args(command), env, input);
    }
};

bool is_character_device(const char *path) {
    struct stat st {};
    return lstat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

TEST_F(DeviceScript, TheDeviceHasADevOfItsOwn) {
    // This sandbox's /dev stands for the machine's: a tmpfs holding the
    // machine's nodes, so that a device that reached it changes only this.
    ASSERT_EQ(mkdir("/mnt/machine-dev", 0755), 0);
    ASSERT_EQ(mount("/dev", "/mnt/machine-dev", nullptr, MS_BIND | MS_REC, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(mount("machine-dev", "/dev", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    for (const std::string node : {"null", "zero", "full", "random", "urandom", "tty"}) {
        const std::string path = "/dev/" + node;
        const std::ofstream place_of_the_node(path);
        ASSERT_EQ(mount(("/mnt/machine-dev/" + node).c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0) << node;
    }
    const Result r = device({"sh", "-c",
                             "calllog save /dev/full; echo \"save $?\"; : >/dev/calllog-probe; rm -f /dev/zero; "
                             "echo x >/dev/null && echo null works; head -c 5 /dev/urandom | wc -c; "
                             "head -c 3 /dev/zero | wc -c; echo x 2>/dev/null >/dev/full || echo full is full"});
    EXPECT_TRUE(ran(r));
    EXPECT_TRUE(contains(r.out, "null works\n5\n3\nfull is full\n")) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "save 0")) << r.out;
    for (const char *node : {"/dev/null", "/dev/zero", "/dev/full", "/dev/urandom"}) {
        EXPECT_TRUE(is_character_device(node)) << node;
    }
    struct stat st {};
    EXPECT_NE(lstat("/dev/calllog-probe", &st), 0);
    EXPECT_EQ(std::system("ls -A /dev | grep -v -x -e null -e zero -e full -e random -e urandom -e tty"), 256)
        << "the device left something in this /dev";
}

TEST_F(DeviceScript, ASecondDeviceOnTheSameFlashIsRefusedAndTheFirstStaysJoinable) {
    // It ends when told through its flash, or after a minute on its own.
    Background first(calllog::test::built(CALLLOG_DEVICE_SCRIPT),
                     device_args({"sh", "-c",
                                  "calllog add --number 1 >/dev/null && echo ready; "
                                  "for i in $(seq 1200); do [ -e /var/flash/stop ] && break; sleep 0.05; done"}));
    std::string line;
    ASSERT_TRUE(first.read_line(line, 60000));
    ASSERT_EQ(line, "ready");
    for (const std::vector<std::string> &command : std::vector<std::vector<std::string>>{{"calllog", "list"}, {}}) {
        SCOPED_TRACE(command.empty() ? "a shell" : "calllog list");
        const Result second = device(command, {}, "exit 0\n");
        EXPECT_TRUE(ran(second, 1));
        EXPECT_TRUE(contains(second.err, "device: a device is already running with the flash /mnt/flash (pid "))
            << second.err;
        EXPECT_TRUE(contains(second.err, "scripts/device --join")) << second.err;
    }
    // The first device is still there, and still found.
    const Result joined = device({"--join", "calllog", "list", "--json"});
    ASSERT_TRUE(ran(joined));
    EXPECT_EQ(json::parse(joined.out).size(), 1u);

    const std::ofstream stop(std::string(kFlash) + "/stop");
    std::string rest;
    EXPECT_EQ(first.wait(rest), 0);
    std::remove((std::string(kFlash) + "/stop").c_str());
    const Result gone = device({"--join", "calllog", "list"});
    EXPECT_TRUE(ran(gone, 1));
    EXPECT_TRUE(contains(gone.err, "no device is running")) << gone.err;
    // Once it has ended the flash takes a device again, a restart: an empty list.
    const Result again = device({"calllog", "list"});
    EXPECT_TRUE(ran(again));
    EXPECT_EQ(again.out, "no calls\n");
}

// A device starts as the device does: its start-up loads the flash file, so
// that a save (or active off) after a restart keeps the calls instead of
// replacing them with none. It says what it loaded or why it could not.
TEST_F(DeviceScript, TheDeviceLoadsItsFlashFileWhenItStarts) {
    const std::string flash_file = std::string(kFlash) + "/fx_cg";
    Result r = device({"sh", "-c",
                       "calllog add --number 1 >/dev/null && calllog add --number 2 >/dev/null && "
                       "calllog save >/dev/null"});
    ASSERT_TRUE(ran(r));
    EXPECT_EQ(r.err, "device: no list file /var/flash/fx_cg yet: the list starts empty\n");
    const std::string saved = read_file(flash_file);

    struct Start {
        const char *name;
        std::vector<std::string> options;
        std::size_t calls;
        const char *said;
    };
    const Start starts[] = {
        {"a restart", {}, 2, "device: loaded 2 call(s) from /var/flash/fx_cg\n"},
        {"--empty",
         {"--empty"},
         0,
         "device: started with an empty list (--empty); /var/flash/fx_cg is left as it is\n"},
    };
    for (const Start &start : starts) {
        SCOPED_TRACE(start.name);
        std::vector<std::string> command = start.options;
        for (const char *word : {"calllog", "list", "--json"}) command.emplace_back(word);
        r = device(command);
        ASSERT_TRUE(ran(r));
        EXPECT_EQ(json::parse(r.out).size(), start.calls);
        EXPECT_EQ(r.err, start.said);
        EXPECT_EQ(read_file(flash_file), saved);
    }

    // A flash file the load refuses: the reason, an empty list, the file kept.
    write_file(flash_file, "no list");
    r = device({"calllog", "list"});
    ASSERT_TRUE(ran(r));
    EXPECT_EQ(r.out, "no calls\n");
    EXPECT_TRUE(contains(r.err, "calllog: load: /var/flash/fx_cg is not a readable XML document")) << r.err;
    EXPECT_TRUE(contains(r.err, "\ndevice: the list starts empty\n")) << r.err;
    EXPECT_EQ(read_file(flash_file), "no list");

    // --join works on the running list and loads nothing.
    write_file(flash_file, saved);
    Background first(calllog::test::built(CALLLOG_DEVICE_SCRIPT),
                     device_args({"sh", "-c",
                                  "calllog clear >/dev/null && echo ready; "
                                  "for i in $(seq 1200); do [ -e /var/flash/stop ] && break; sleep 0.05; done"}));
    std::string line;
    ASSERT_TRUE(first.read_line(line, 60000));
    ASSERT_EQ(line, "ready");
    r = device({"--join", "calllog", "list"});
    EXPECT_TRUE(ran(r));
    EXPECT_EQ(r.out, "no calls\n");
    EXPECT_EQ(r.err, "");
    const std::ofstream stop(std::string(kFlash) + "/stop");
    std::string rest;
    EXPECT_EQ(first.wait(rest), 0);
}

// The device has a PID namespace of its own: a program left running in the
// background of its shell ends with the device, rather than watching a list
// nobody can reach any more.
TEST_F(DeviceScript, AProgramLeftInTheBackgroundEndsWithItsDevice) {
    // The background watch keeps the device's standard output open: the run
    // ends only once it has ended too. Without the device's end, it would
    // outlive it by 20 seconds and say so.
    const Result r = device(
        {"sh", "-c", "(calllog watch --timeout 20 >/dev/null; echo 'the watch outlived its device') & echo started"});
    EXPECT_TRUE(ran(r));
    EXPECT_EQ(r.out, "started\n");
    // The device's processes are its own: the first one is the device.
    const Result ps = device({"sh", "-c", "echo $$; cat /proc/1/comm"});
    EXPECT_TRUE(ran(ps));
    EXPECT_TRUE(contains(ps.out, "\ndevice\n")) << ps.out;
}

TEST_F(DeviceScript, TheDeviceShellHasTheManualPageAndTheCompletion) {
    const Result pages =
        device({"sh", "-c",
                "for d in $(echo \"$MANPATH\" | tr : ' '); do [ -f \"$d/man1/calllog.1\" ] && echo page; "
                "[ -f \"$d/man8/tamd.8\" ] && echo tamd page; done; "
                "if command -v man >/dev/null; then man -w calllog; else echo no man: calllog.1; fi"});
    ASSERT_TRUE(ran(pages));
    EXPECT_TRUE(contains(pages.out, "page\ntamd page\n")) << pages.out;
    EXPECT_TRUE(contains(pages.out, "calllog.1\n")) << pages.out;

    const Result shell = device({}, {"SHELL=/bin/bash", "HOME=/mnt"}, "complete -p calllog\nexit\n");
    ASSERT_TRUE(ran(shell));
    EXPECT_TRUE(contains(shell.out, "complete -F _calllog calllog\n")) << shell.out << shell.err;
}

}  // namespace
}  // namespace calllog::test
