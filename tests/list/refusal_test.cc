// The list operations when the process cannot work on the list: without a
// segment (a process without the privilege to attach it) every operation
// answers CALL_LOG_ERR_FAIL, 0 or null; when the lock cannot be taken (its
// semaphore set was removed and cannot be got anew) every operation that
// would copy or change calls answers CALL_LOG_ERR_FAIL and changes nothing,
// and the walks make only their closing call.
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <calllog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "call_records.h"
#include "ipc_view.h"
#include "ring_layout.h"

namespace {

using calllog::test::arrange;
using calllog::test::calls_dated;
using calllog::test::make_call;

int g_calls = 0;
int g_null_calls = 0;
int count_calls(const call_log_entry *entry) {
    ++(entry == nullptr ? g_null_calls : g_calls);
    return 0;
}

// Every list operation refuses, and the walks only close. Run in a process
// that either has no segment or cannot lock.
void expect_every_operation_refused(bool has_segment) {
    call_log_entry record = make_call(1, 100);
    EXPECT_EQ(call_log_create_new_entry(&record), CALL_LOG_ERR_FAIL);
    EXPECT_EQ(call_log_create_new_entry_and_id(&record, 1), CALL_LOG_ERR_FAIL);
    EXPECT_EQ(record.id, 1u);
    EXPECT_EQ(call_log_write_entry(&record), CALL_LOG_ERR_FAIL);
    EXPECT_EQ(call_log_remove_entry(1), CALL_LOG_ERR_FAIL);
    EXPECT_EQ(call_log_clear(), CALL_LOG_ERR_FAIL);
    EXPECT_EQ(call_log_clear_by_type(1), CALL_LOG_ERR_FAIL);
    call_log_entry copy;
    EXPECT_EQ(call_log_get_entry_by_pos(0, &copy), CALL_LOG_ERR_FAIL);
    EXPECT_EQ(call_log_get_entry_by_id(1, &copy), CALL_LOG_ERR_FAIL);
    if (!has_segment) {
        // The segment test comes before the argument tests.
        EXPECT_EQ(call_log_create_new_entry(nullptr), CALL_LOG_ERR_FAIL);
        EXPECT_EQ(call_log_write_entry(nullptr), CALL_LOG_ERR_FAIL);
        EXPECT_EQ(call_log_remove_entry(0), CALL_LOG_ERR_FAIL);
        EXPECT_EQ(call_log_get_entry_by_pos(400, nullptr), CALL_LOG_ERR_FAIL);
        EXPECT_EQ(call_log_get_entry_by_id(0, nullptr), CALL_LOG_ERR_FAIL);
        EXPECT_EQ(call_log_fill_with_newer(0), CALL_LOG_ERR_FAIL);
        EXPECT_EQ(call_log_get_entry_by_pos_fast(0), nullptr);
        EXPECT_EQ(call_log_get_entry_by_id_fast(1), nullptr);
    }
    g_calls = 0;
    g_null_calls = 0;
    call_log_iterate_entries(count_calls, 15);
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(g_null_calls, 1);
    int32_t counts[4] = {-1, -1, -1, -1};
    call_log_get_calls_today(7, &counts[0], &counts[1], &counts[2], &counts[3]);
    for (int32_t count : counts) EXPECT_EQ(count, 0);
}

TEST(RefusalTest, LockThatCannotBeTaken) {
    call_log_shm *shm = calllog::attach_existing_segment(calllog::SegmentAccess::read_write);
    ASSERT_NE(shm, nullptr);
    const int64_t now = int64_t(time(nullptr));
    arrange(*shm, 5, calls_dated({now, now + 1}));
    // Remove the set, and make the token file impossible to make again: the
    // lock then has no semaphore to fall back on.
    const key_t key = ftok("/var/tmp/csem/calllog", 'a');
    ASSERT_NE(key, -1);
    const int set = semget(key, 1, 0);
    ASSERT_GE(set, 0);
    std::filesystem::remove_all("/var/tmp/csem");
    std::FILE *blocker = std::fopen("/var/tmp/csem", "w");  // a file where the directory belongs
    ASSERT_NE(blocker, nullptr);
    std::fclose(blocker);
    ASSERT_EQ(semctl(set, 0, IPC_RMID), 0);
    ASSERT_EQ(call_log_lock(), -1) << "the lock must be unobtainable for this test";

    const call_log_shm before = *shm;
    expect_every_operation_refused(true);
    EXPECT_EQ(std::memcmp(shm, &before, sizeof before), 0) << "nothing changed";
}

constexpr const char *kChildFlag = "CALLLOG_REFUSAL_CHILD";

// The child half of the next test: a process that loaded the library without
// the privilege to attach the segment.
TEST(RefusalTest, WithoutSegmentChild) {
    if (std::getenv(kChildFlag) == nullptr) GTEST_SKIP() << "runs only as the child of WithoutSegment";
    ASSERT_EQ(call_log_get_oldest_index(), 0u);
    expect_every_operation_refused(false);
}

TEST(RefusalTest, WithoutSegment) {
    call_log_shm *shm = calllog::attach_existing_segment(calllog::SegmentAccess::read_write);
    ASSERT_NE(shm, nullptr);
    arrange(*shm, 5, calls_dated({10, 20}));
    const call_log_shm before = *shm;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An ordinary user: the segment has no permission bits, so the
        // library's load-time attach fails in the program it starts.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(77);
        setenv(kChildFlag, "1", 1);
        char self[] = "/proc/self/exe";
        char filter[] = "--gtest_filter=RefusalTest.WithoutSegmentChild";
        char *args[] = {self, filter, nullptr};
        execv(self, args);
        _exit(78);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot become an ordinary user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child found an operation that did not refuse";
    EXPECT_EQ(std::memcmp(shm, &before, sizeof before), 0) << "nothing changed";
}

}  // namespace
