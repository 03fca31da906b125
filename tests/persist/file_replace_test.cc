// The atomic replacement of the list file, through the save's system call
// seam: every call failed in turn (once, and from then on) with a chosen
// errno, interrupted and short writes, a write that reports 0, a leftover
// temporary file and a planted link. After every run the result is allowed,
// the list file is the old or the new text byte for byte, no temporary file
// is left and no descriptor leaked. Runs in the sandbox: /var/flash is a
// private tmpfs of each case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <calllog.h>

#include <cerrno>
#include <string>
#include <vector>

#include "persist/file_replace.h"
#include "persist_support.h"

namespace {

using namespace calllog::persist;
using namespace calllog::test;

const FilePaths kPaths = kListFilePaths;

// A seam whose calls are counted; the plan decides which of them fail.
struct Plan {
    int fail_at = 0;            // 1-based number of the call that fails; 0 none
    bool persistent = false;    // also fail every later call
    int error = EIO;            // errno of a failed call
    int eintr_at = 0;           // this call reports EINTR instead (once)
    std::size_t write_cap = 0;  // writes take at most this many bytes; 0 no cap
    int zero_write_at = 0;      // this call, if it is a write, reports 0
    int die_at = 0;             // the process ends at the start of this call
    int calls = 0;
    std::vector<std::string> names;
    bool unlink_failed = false;
    int errno_after = 0;  // errno when the replacement returned
};
Plan plan;

// Counts the call; true when it is to fail, with errno set.
bool should_fail(const char *name) {
    const int n = ++plan.calls;
    plan.names.push_back(name);
    if (n == plan.die_at) _exit(9);
    if (n == plan.eintr_at) {
        errno = EINTR;
        return true;
    }
    if (plan.fail_at != 0 && (n == plan.fail_at || (plan.persistent && n > plan.fail_at))) {
        errno = plan.error;
        if (std::string(name) == "unlink") plan.unlink_failed = true;
        return true;
    }
    return false;
}

// The real calls, with the replacement's own seven counted.
calllog::Syscalls counted_syscalls() {
    calllog::Syscalls sys = calllog::kSystemCalls;
    sys.open = [](const char *path, int flags, mode_t mode) {
        return should_fail("open") ? -1 : ::open(path, flags, mode);
    };
    sys.write = [](int fd, const void *data, std::size_t size) -> ssize_t {
        if (should_fail("write")) return -1;
        if (plan.calls == plan.zero_write_at) return 0;
        if (plan.write_cap != 0 && size > plan.write_cap) size = plan.write_cap;
        return ::write(fd, data, size);
    };
    sys.fsync = [](int fd) { return should_fail("fsync") ? -1 : ::fsync(fd); };
    sys.fchmod = [](int fd, mode_t mode) { return should_fail("fchmod") ? -1 : ::fchmod(fd, mode); };
    // A failed close still closes, as on Linux.
    sys.close = [](int fd) {
        const bool fail = should_fail("close");
        const int result = ::close(fd);
        return fail ? -1 : result;
    };
    sys.rename = [](const char *from, const char *to) { return should_fail("rename") ? -1 : ::rename(from, to); };
    sys.unlink = [](const char *path) { return should_fail("unlink") ? -1 : ::unlink(path); };
    return sys;
}
const calllog::Syscalls kCountedSyscalls = counted_syscalls();

const std::string kOld = "<?xml version=\"1.0\"?><calllog nextid=\"1\"></calllog>";

std::string new_text() {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><calllog nextid=\"9\">";
    for (int i = 0; i < 2000; ++i) text += "<call id=\"" + std::to_string(i) + "\"></call>";
    return text + "</calllog>";
}

class FileReplace : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_STREQ(std::getenv("CALLLOG_SANDBOXED"), "1") << "must run in the sandbox";
        write_file(kPaths.file, kOld);
        ASSERT_EQ(chmod(kPaths.file, 0600), 0);
        plan = Plan{};
    }

    // One replacement under the current plan, and the checks every run must pass.
    int run_and_check(const std::string &label) {
        const std::string text = new_text();
        const int fds = open_descriptors();
        errno = 0;
        const int result = replace_file(kCountedSyscalls, kPaths, text.data(), text.size());
        plan.errno_after = errno;
        EXPECT_TRUE(result == CALL_LOG_OK || result == CALL_LOG_ERR_FILE) << label << " result " << result;
        EXPECT_EQ(open_descriptors(), fds) << label << ": descriptor leaked";
        const std::string now = read_file(kPaths.file);
        if (result == CALL_LOG_OK) {
            EXPECT_TRUE(now == text) << label << ": new file differs";
        } else {
            EXPECT_TRUE(now == kOld) << label << ": old file changed";
        }
        EXPECT_EQ(file_mode(kPaths.file), 0600u) << label;
        if (!plan.unlink_failed) {
            EXPECT_FALSE(file_exists(kPaths.temporary)) << label << ": temporary left";
        }
        return result;
    }
};

TEST_F(FileReplace, WritesTheTextAndLeavesNoTemporary) {
    EXPECT_EQ(run_and_check("plain"), CALL_LOG_OK);
    EXPECT_EQ(plan.names, (std::vector<std::string>{"open", "fchmod", "write", "fsync", "close", "rename"}));
}

// Fails call N for N = 1, 2, ... until a run needs no more calls than N - 1:
// every call of the replacement has failed once, with several errnos.
TEST_F(FileReplace, EveryCallFailedOnce) {
    for (int error : {EIO, ENOSPC, EDQUOT, EFBIG, EROFS, EACCES}) {
        for (int n = 1;; ++n) {
            SetUp();
            plan.fail_at = n;
            plan.error = error;
            plan.write_cap = 4096;  // several writes
            const std::string label = "errno " + std::to_string(error) + " call " + std::to_string(n);
            const int result = run_and_check(label);
            if (n > plan.calls) {
                EXPECT_EQ(result, CALL_LOG_OK) << label;
                break;
            }
            EXPECT_EQ(result, CALL_LOG_ERR_FILE) << label << " (" << plan.names[n - 1] << ")";
            EXPECT_EQ(plan.errno_after, error) << label << " (" << plan.names[n - 1] << "): errno";
        }
    }
}

TEST_F(FileReplace, EveryCallFailedFromThenOn) {
    for (int n = 1;; ++n) {
        SetUp();
        plan.fail_at = n;
        plan.persistent = true;
        plan.write_cap = 4096;
        const std::string label = "from call " + std::to_string(n);
        const int result = run_and_check(label);
        if (n > plan.calls) {
            EXPECT_EQ(result, CALL_LOG_OK) << label;
            break;
        }
        EXPECT_EQ(result, CALL_LOG_ERR_FILE) << label;
        EXPECT_EQ(plan.errno_after, EIO) << label << ": errno of the first failed call";
        // With the unlink failing too the temporary stays; the next
        // replacement reuses it and the file ends up whole and 0600.
        if (plan.unlink_failed) {
            plan = Plan{};
            EXPECT_EQ(run_and_check(label + ", then again"), CALL_LOG_OK);
        }
    }
}

// The process dies at the start of call N, for N = 1, 2, ...: the list file
// is the old text or the new one, whole, and the next replacement succeeds
// and leaves no temporary file, whatever the dead one left behind.
TEST_F(FileReplace, DeathAtEveryCall) {
    const std::string text = new_text();
    for (int n = 1;; ++n) {
        SetUp();
        const std::string label = "death at call " + std::to_string(n);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            plan.die_at = n;
            plan.write_cap = 4096;
            replace_file(kCountedSyscalls, kPaths, text.data(), text.size());
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << label;
        const std::string now = read_file(kPaths.file);
        EXPECT_TRUE(now == kOld || now == text) << label << ": a mixture";
        // Call N never ran, so a death at the rename itself leaves the old file.
        if (WEXITSTATUS(status) == 9) {
            EXPECT_EQ(now, kOld) << label;
        }
        plan = Plan{};
        EXPECT_EQ(run_and_check(label + ", then again"), CALL_LOG_OK);
        if (WEXITSTATUS(status) == 0) break;  // no call left to die in
    }
}

TEST_F(FileReplace, InterruptedCallsAreRetried) {
    for (int n = 1;; ++n) {
        SetUp();
        plan.eintr_at = n;
        plan.write_cap = 4096;
        const std::string label = "EINTR at call " + std::to_string(n);
        const int result = run_and_check(label);
        if (n > plan.calls) break;
        const std::string name = plan.names[n - 1];
        // Every call is made again but close, which has closed the
        // descriptor all the same and counts as done after a good fsync.
        EXPECT_EQ(result, CALL_LOG_OK) << label << " (" << name << ")";
    }
}

TEST_F(FileReplace, ShortWritesContinueWhereTheyStopped) {
    for (std::size_t cap : {1, 7, 4095}) {
        SetUp();
        plan.write_cap = cap;
        EXPECT_EQ(run_and_check("cap " + std::to_string(cap)), CALL_LOG_OK);
    }
}

TEST_F(FileReplace, WriteReportingZeroFails) {
    plan.write_cap = 1000;
    plan.zero_write_at = 5;  // open, fchmod, write, write, then 0
    EXPECT_EQ(run_and_check("zero write"), CALL_LOG_ERR_FILE);
    EXPECT_EQ(plan.errno_after, ENOSPC);
}

TEST_F(FileReplace, LeftoverTemporaryIsTruncatedAndMade0600) {
    write_file(kPaths.temporary, std::string(100000, 'z'));
    ASSERT_EQ(chmod(kPaths.temporary, 0644), 0);
    EXPECT_EQ(run_and_check("leftover"), CALL_LOG_OK);
}

TEST_F(FileReplace, NewFileIs0600WhateverTheUmask) {
    ASSERT_EQ(unlink(kPaths.file), 0);
    const mode_t old = umask(0277);
    const std::string text = new_text();
    EXPECT_EQ(replace_file(calllog::kSystemCalls, kPaths, text.data(), text.size()), CALL_LOG_OK);
    umask(old);
    EXPECT_EQ(file_mode(kPaths.file), 0600u);
    EXPECT_EQ(read_file(kPaths.file), text);
}

// The fixed temporary name never leads the truncation to another file.
TEST_F(FileReplace, PlantedLinkIsNotFollowed) {
    write_file("/var/flash/victim", "keep");
    ASSERT_EQ(symlink("/var/flash/victim", kPaths.temporary), 0);
    const std::string text = new_text();
    EXPECT_EQ(replace_file(calllog::kSystemCalls, kPaths, text.data(), text.size()), CALL_LOG_ERR_FILE);
    EXPECT_EQ(read_file("/var/flash/victim"), "keep");
    EXPECT_EQ(read_file(kPaths.file), kOld);
}

// Each of the directory's three calls failing is reported with its errno;
// an interrupted close has closed and loses nothing.
TEST_F(FileReplace, DirectorySyncReportsFailures) {
    const int fds = open_descriptors();
    for (int n = 1; n <= 3; ++n) {
        plan = Plan{};
        plan.fail_at = n;
        errno = 0;
        EXPECT_FALSE(sync_directory(kCountedSyscalls, kPaths.directory)) << "call " << n;
        EXPECT_EQ(errno, EIO) << "call " << n;
        plan = Plan{};
        plan.eintr_at = n;
        EXPECT_TRUE(sync_directory(kCountedSyscalls, kPaths.directory)) << "EINTR at call " << n;
    }
    plan = Plan{};
    EXPECT_TRUE(sync_directory(kCountedSyscalls, kPaths.directory));
    EXPECT_EQ(plan.names, (std::vector<std::string>{"open", "fsync", "close"}));
    errno = 0;
    EXPECT_FALSE(sync_directory(kCountedSyscalls, "/var/flash/missing"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(open_descriptors(), fds);
}

}  // namespace
