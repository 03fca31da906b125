// The save and the load of the list file (call_log_save's and call_log_load's
// core operations) on a flash store that fails: each file call of a save and
// of a load fails in turn, N = 1, 2, ... until the operation makes fewer than
// N, with EIO, ENOSPC, EDQUOT, EROFS and EINTR, or takes half of its bytes.
// Every failure answers CALL_LOG_ERR_FILE with the call's errno (one on the
// token file that keys the save lock CALL_LOG_ERR_FAIL, the lock's failure,
// with the call's errno); before the
// rename the old file stays byte for byte and the temporary file is gone,
// after it the file holds the old list or the new one. An interrupted call
// is made again and a short write or read goes on: the operation answers
// CALL_LOG_OK. Nothing leaks; a failed load changes no byte of the list.
#include <sys/file.h>
#include <unistd.h>

#include <calllog.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core_list.h"
#include "file_op_seam.h"

namespace {

using namespace calllog;
using namespace calllog::test;

constexpr const char *kFile = "/var/flash/fx_cg";
constexpr const char *kTemporary = "/var/flash/fx_cg.tmp";

struct Fault {
    const char *name;
    int error;  // 0: the call takes half its bytes
};
const Fault kFaults[] = {{"EIO", EIO},     {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT},
                         {"EROFS", EROFS}, {"EINTR", EINTR},   {"short", 0}};

void arm(FileOpSeam &seam, const Fault &fault, int nth) {
    if (fault.error == 0) {
        seam.shorten_at(nth);
    } else {
        seam.fail_at(nth, fault.error);
    }
}

std::string describe(const Fault &fault, int nth, const FileOp &op) {
    return std::string(fault.name) + " at call " + std::to_string(nth) + " (" + op.kind + " " + op.path + ")";
}

bool renamed(const std::vector<FileOp> &ops) {
    for (const FileOp &op : ops) {
        if (op.kind == "rename" && op.result == 0) return true;
    }
    return false;
}

// A call on the token directory or file, which the save opens to find the
// save lock's semaphore set.
bool on_the_token(const FileOp &op) { return op.path.rfind("/var/tmp/", 0) == 0; }

// Their descriptors are closed once the save has the set: a failed close
// loses nothing of the save.
bool save_lock_release(const FileOp &op) { return on_the_token(op) && op.kind == "close"; }

// The save took its copy (and stamped the save times) once it had the save
// lock: every call on the token directory and file went through (one
// interrupted by a signal is made again).
bool save_lock_taken(const std::vector<FileOp> &ops) {
    for (const FileOp &op : ops) {
        if (on_the_token(op) && op.kind != "close" && op.result < 0 && op.error != EINTR) return false;
    }
    return true;
}

class FlashFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_STREQ(std::getenv("CALLLOG_SANDBOXED"), "1") << "must run in the sandbox";
        mkdir("/var/flash", 0755);
        list_.add_calls(5, 1700000000);
        ASSERT_EQ(list_.save(), CALL_LOG_OK);  // also makes the save lock's token file
        old_file_ = read_file(kFile);
        old_calls_ = summary_of(*list_.shm);
        list_.add_calls(3, 1800000000);
        new_calls_ = summary_of(*list_.shm);
    }

    void restore_old_file() {
        write_file(kFile, old_file_);
        ASSERT_EQ(chmod(kFile, 0600), 0);
        unlink(kTemporary);
    }

    CoreList list_;
    std::string old_file_;
    CallSummary old_calls_;
    CallSummary new_calls_;
};

TEST_F(FlashFaults, EveryFileCallOfASaveFailsInTurn) {
    for (const Fault &fault : kFaults) {
        for (int nth = 1;; ++nth) {
            restore_old_file();
            list_.shm->header.lastsave = 0;
            list_.shm->header.firstsave = 0;
            const call_log_shm before = *list_.shm;
            const int fds = open_descriptors();
            FileOpSeam seam;
            arm(seam, fault, nth);
            errno = 0;
            const int result = list_.save(seam.table());
            const int error = errno;
            const std::vector<FileOp> ops = seam.ops();
            if (static_cast<int>(ops.size()) < nth) {
                EXPECT_EQ(result, CALL_LOG_OK) << fault.name << ": no call failed";
                EXPECT_EQ(calls_in_list_file(), new_calls_) << fault.name;
                EXPECT_GT(nth, 5) << fault.name << ": a save makes more file calls";
                break;
            }
            const FileOp &failed = ops[nth - 1];
            const std::string label = describe(fault, nth, failed);
            const bool fails = fault.error != 0 && fault.error != EINTR && !save_lock_release(failed);
            if (fails) {
                // A call on the token is the save lock's failure, not the list file's.
                EXPECT_EQ(result, on_the_token(failed) ? CALL_LOG_ERR_FAIL : CALL_LOG_ERR_FILE) << label;
                EXPECT_EQ(error, fault.error) << label << ": errno";
            } else {
                EXPECT_EQ(result, CALL_LOG_OK) << label;
            }
            EXPECT_EQ(open_descriptors(), fds) << label << ": descriptor leaked";
            EXPECT_FALSE(file_exists(kTemporary)) << label << ": temporary left";
            if (renamed(ops)) {
                EXPECT_EQ(calls_in_list_file(), new_calls_) << label;
            } else {
                EXPECT_EQ(read_file(kFile), old_file_) << label << ": the old file changed";
            }
            // The save times move on as soon as the save has its copy, and
            // stay moved whatever happens to the file.
            const bool stamped = save_lock_taken(ops);
            EXPECT_EQ(list_.shm->header.lastsave != 0, stamped) << label;
            EXPECT_EQ(list_.shm->header.firstsave != 0, stamped) << label;
            EXPECT_EQ(std::memcmp(before.entries, list_.shm->entries, sizeof before.entries), 0) << label;
        }
    }
}

TEST_F(FlashFaults, EveryFileCallOfALoadFailsInTurn) {
    ASSERT_EQ(list_.save(), CALL_LOG_OK);
    for (const Fault &fault : kFaults) {
        for (int nth = 1;; ++nth) {
            CoreList other;
            other.add_calls(2, 1600000000);
            const call_log_shm before = *other.shm;
            const int fds = open_descriptors();
            FileOpSeam seam;
            arm(seam, fault, nth);
            errno = 0;
            const int result = other.load(seam.table());
            const int error = errno;
            const std::vector<FileOp> ops = seam.ops();
            if (static_cast<int>(ops.size()) < nth) {
                EXPECT_EQ(result, CALL_LOG_OK) << fault.name << ": no call failed";
                EXPECT_GT(nth, 3) << fault.name << ": a load makes more file calls";
                break;
            }
            const FileOp &failed = ops[nth - 1];
            const std::string label = describe(fault, nth, failed);
            EXPECT_EQ(open_descriptors(), fds) << label << ": descriptor leaked";
            // A close after the whole file was read loses nothing.
            if (fault.error != 0 && fault.error != EINTR && failed.kind != "close") {
                EXPECT_EQ(result, CALL_LOG_ERR_FILE) << label;
                EXPECT_EQ(error, fault.error) << label << ": errno";
                EXPECT_EQ(std::memcmp(&before, other.shm.get(), sizeof before), 0) << label << ": the list changed";
            } else {
                EXPECT_EQ(result, CALL_LOG_OK) << label;
                EXPECT_EQ(summary_of(*other.shm), new_calls_) << label;
            }
        }
    }
}

}  // namespace
