// call_log_save when the flash store cannot take the new file: a full file
// system (a small tmpfs mounted over /var/flash inside the sandbox) and a
// file-size limit (RLIMIT_FSIZE, with SIGXFSZ ignored so that the write
// fails instead of the process ending). The save answers CALL_LOG_ERR_FILE,
// the old file stays byte for byte, no temporary file is left, no descriptor
// leaks, and a load still restores the old list.
#include <sys/mount.h>
#include <sys/resource.h>

#include <calllog.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "list_support.h"

namespace {

using namespace calllog::test;

class SaveFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_STREQ(std::getenv("CALLLOG_SANDBOXED"), "1") << "must run in the sandbox";
        fill_list(10);
        ASSERT_EQ(call_log_save(), CALL_LOG_OK);
        old_file_ = read_file(kListFile);
        old_calls_ = stored_calls();
        // Long text in every call makes the new document many times larger.
        for (uint32_t i = 10; i < CALL_LOG_MAX_ENTRIES; ++i) {
            call_log_entry e = sample_call(i, 1800000000 + i);
            set_text(e.path, std::string(255, 'p'));
            set_text(e.name, std::string(95, 'n'));
            ASSERT_EQ(call_log_create_new_entry(&e), CALL_LOG_OK);
        }
    }

    void expect_old_file_kept(const std::string &label) {
        EXPECT_EQ(read_file(kListFile), old_file_) << label;
        EXPECT_FALSE(file_exists(kTemporaryFile)) << label;
        ASSERT_EQ(call_log_load(), CALL_LOG_OK) << label;
        const auto calls = stored_calls();
        ASSERT_EQ(calls.size(), old_calls_.size()) << label;
        for (std::size_t i = 0; i < calls.size(); ++i) expect_same_call(calls[i], old_calls_[i], label);
    }

    std::string old_file_;
    std::vector<call_log_entry> old_calls_;
};

TEST_F(SaveFaults, ReadOnlyFileSystem) {
    ASSERT_EQ(mount("flash", "/var/flash", "tmpfs", 0, "size=1m,mode=0755"), 0)
        << "needs the sandbox's mount namespace";
    write_file(kListFile, old_file_);
    ASSERT_EQ(chmod(kListFile, 0600), 0);
    ASSERT_EQ(mount(nullptr, "/var/flash", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    errno = 0;
    EXPECT_EQ(call_log_save(), CALL_LOG_ERR_FILE);
    EXPECT_EQ(errno, EROFS) << "errno names the cause";
    EXPECT_EQ(read_file(kListFile), old_file_);
    umount("/var/flash");
}

TEST_F(SaveFaults, FullFileSystem) {
    // A tmpfs just big enough for the old file, with the old file copied in.
    ASSERT_EQ(mount("flash", "/var/flash", "tmpfs", 0, "size=32k,mode=0755"), 0)
        << "needs the sandbox's mount namespace";
    write_file(kListFile, old_file_);
    ASSERT_EQ(chmod(kListFile, 0600), 0);
    const int fds = open_descriptors();
    errno = 0;
    EXPECT_EQ(call_log_save(), CALL_LOG_ERR_FILE);
    EXPECT_EQ(errno, ENOSPC) << "errno names the cause";
    EXPECT_EQ(open_descriptors(), fds);
    expect_old_file_kept("full file system");
    umount("/var/flash");
}

TEST_F(SaveFaults, FileSizeLimit) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit small{old_file_.size() + 4096, limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int fds = open_descriptors();
    errno = 0;
    EXPECT_EQ(call_log_save(), CALL_LOG_ERR_FILE);
    EXPECT_EQ(errno, EFBIG) << "errno names the cause";
    EXPECT_EQ(open_descriptors(), fds);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    expect_old_file_kept("file-size limit");
}

// The header values a save moves forward stay moved after a failed save.
TEST_F(SaveFaults, HeaderTimesAreKeptAfterAFailedSave) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit none{0, limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    const int64_t firstsave = call_log_get_firstsave();
    EXPECT_EQ(call_log_save(), CALL_LOG_ERR_FILE);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_EQ(call_log_get_firstsave(), firstsave);
    EXPECT_GE(call_log_get_lastsave(), firstsave);
    EXPECT_EQ(read_file(kListFile), old_file_);
    EXPECT_FALSE(file_exists(kTemporaryFile));
}

}  // namespace
