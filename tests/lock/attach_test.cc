// The load-time attachment: what the first process leaves in the segment, the
// semaphore and /var/tmp, what a later process finds, and how attach failures
// leave a process without a list instead of ending it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "agent.h"
#include "build_path.h"
#include "ipc_view.h"

namespace calllog::test {
namespace {

TEST(Attach, FirstProcessInitialisesTheHeader) {
    const call_log_shm &shm = segment();
    EXPECT_EQ(shm.header.magic, 0x43414C4Cu);
    EXPECT_EQ(std::memcmp(&shm.header.magic, "LLAC", 4), 0) << "magic is stored in the machine's byte order";
    EXPECT_EQ(shm.header.nextid, 1u);
    EXPECT_EQ(shm.header.change_count, 0u);
    EXPECT_EQ(shm.header.entry_count, 0u);
    EXPECT_EQ(shm.header.oldest_index, 0u);
    EXPECT_EQ(shm.header.newest_index, 0u);
    EXPECT_EQ(shm.header.active, 1);
    EXPECT_EQ(shm.header.lastsave, 0);
    EXPECT_EQ(shm.header.firstsave, 0);
    for (uint32_t slot = 0; slot < CALL_LOG_MAX_ENTRIES; ++slot) ASSERT_EQ(shm.entries[slot].id, 0u) << slot;
    EXPECT_EQ(semaphore_value(), 1);
}

TEST(Attach, SegmentHasNoPermissionBitsAndItsFullSize) {
    shmid_ds status{};
    ASSERT_EQ(shmctl(shmget(CALL_LOG_SHM_KEY, 0, 0), IPC_STAT, &status), 0);
    EXPECT_EQ(status.shm_perm.mode & 0777, 0u);
    EXPECT_EQ(status.shm_segsz, 249648u);

    // And as the administrator's tool shows it.
    // A fixed command line, nothing from outside reaches the shell.
    FILE *ipcs = popen("ipcs -m", "r");  // NOLINT(cert-env33-c)
    ASSERT_NE(ipcs, nullptr);
    std::string listing;
    char line[512];
    while (std::fgets(line, sizeof line, ipcs) != nullptr) listing += line;
    pclose(ipcs);
    EXPECT_NE(listing.find("0x43414c4c"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" 0          249648"), std::string::npos) << listing;
}

TEST(Attach, MakesTheTokenFileAndItsDirectory) {
    struct stat directory {};
    ASSERT_EQ(stat("/var/tmp/csem", &directory), 0);
    EXPECT_TRUE(S_ISDIR(directory.st_mode));
    struct stat token {};
    ASSERT_EQ(stat(kTokenFile, &token), 0);
    EXPECT_TRUE(S_ISREG(token.st_mode));
    EXPECT_EQ(token.st_size, 0);
    semid_ds sem_status{};
    ASSERT_EQ(semctl(semaphore_id(), 0, IPC_STAT, &sem_status), 0);
    EXPECT_EQ(sem_status.sem_perm.mode & 0777, 0600u);
}

TEST(Attach, LaterProcessFindsTheSegmentAndChangesNothing) {
    call_log_shm &shm = segment();
    shm.header.nextid = 42;
    shm.header.change_count = 7;
    shm.header.oldest_index = 3;
    shm.header.newest_index = 5;
    shm.header.entry_count = 3;
    shm.entries[3].id = 9;

    Agent later(calllog::test::built(CALLLOG_TEST_AGENT));
    EXPECT_EQ(later.ask("header"), "42 7 3 5 1");
    EXPECT_EQ(shm.entries[3].id, 9u);
    EXPECT_EQ(shm.header.entry_count, 3u);
    EXPECT_EQ(semaphore_value(), 1);
}

TEST(Attach, IncrementCounterIsSeenByEveryProcess) {
    EXPECT_EQ(call_log_increment_change_counter(), CALL_LOG_OK);
    EXPECT_EQ(call_log_increment_change_counter(), CALL_LOG_OK);
    EXPECT_EQ(call_log_get_change_count(), 2u);
    Agent other(calllog::test::built(CALLLOG_TEST_AGENT));
    EXPECT_EQ(other.ask("increment"), "0");
    EXPECT_EQ(call_log_get_change_count(), 3u);
}

TEST(Attach, HeaderAccessorsReadTheSegment) {
    call_log_shm &shm = segment();
    shm.header.active = 0xFE;  // bits 1-7 are not the flag
    shm.header.lastsave = 1'700'000'000;
    shm.header.firstsave = -5;
    shm.header.oldest_index = 398;
    shm.header.newest_index = 1;
    EXPECT_EQ(call_log_get_active(), 0);
    shm.header.active = 0x03;
    EXPECT_EQ(call_log_get_active(), 1);
    EXPECT_EQ(call_log_get_lastsave(), 1'700'000'000);
    EXPECT_EQ(call_log_get_firstsave(), -5);
    EXPECT_EQ(call_log_get_oldest_index(), 398u);
    EXPECT_EQ(call_log_get_newest_index(), 1u);
    EXPECT_EQ(call_log_get_next_id(), 1u);
}

// Each case prepares /var/tmp or the IPC objects so that a new process cannot
// attach; the process must run on without a list, answering FAIL, 0 and null.
struct AttachFailure {
    const char *name;
    void (*prepare)();
};

void token_directory_is_a_file() {
    ASSERT_EQ(unlink(kTokenFile), 0);
    ASSERT_EQ(rmdir("/var/tmp/csem"), 0);
    // close(-1) fails too, so one assertion covers both calls.
    ASSERT_EQ(close(creat("/var/tmp/csem", 0644)), 0);
}

void segment_of_the_key_is_too_small() {
    const int id = shmget(CALL_LOG_SHM_KEY, 0, 0);
    ASSERT_EQ(shmctl(id, IPC_RMID, nullptr), 0);
    ASSERT_GE(shmget(CALL_LOG_SHM_KEY, 1000, IPC_CREAT | 0600), 0);
}

const AttachFailure kAttachFailures[] = {
    {"TokenDirectoryCannotBeMade", token_directory_is_a_file},
    {"SegmentOfTheKeyIsSmaller", segment_of_the_key_is_too_small},
};

class AttachFails : public testing::TestWithParam<AttachFailure> {};

// Each case runs in a sandbox of its own, so each starts from a freshly
// attached segment and damages it its own way.
TEST_P(AttachFails, LeavesTheProcessWithoutAList) {
    GetParam().prepare();
    Agent agent(calllog::test::built(CALLLOG_TEST_AGENT));
    EXPECT_EQ(agent.ask("header"), "0 0 0 0 0");
    EXPECT_EQ(agent.ask("increment"), std::to_string(CALL_LOG_ERR_FAIL));
    agent.send("exit");
    const int status = agent.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the process must not be ended by the library";
}

INSTANTIATE_TEST_SUITE_P(Cases, AttachFails, testing::ValuesIn(kAttachFailures),
                         [](const testing::TestParamInfo<AttachFailure> &param) {
                             return std::string(param.param.name);
                         });

TEST(Attach, ProcessWithoutThePrivilegeGetsNoList) {
    Agent agent(calllog::test::built(CALLLOG_TEST_AGENT));
    const std::string dropped = agent.ask("drop-privileges 65534");
    if (dropped != "dropped") GTEST_SKIP() << "cannot become an ordinary user here (user namespace maps only root)";
    EXPECT_EQ(agent.ask("header"), "0 0 0 0 0");
    EXPECT_EQ(agent.ask("increment"), std::to_string(CALL_LOG_ERR_FAIL));
    EXPECT_EQ(agent.ask("lock"), "-1");
    EXPECT_EQ(agent.ask("trylock"), std::to_string(CALL_LOG_ERR_BUSY));
    EXPECT_EQ(semaphore_value(), 1);
}

}  // namespace
}  // namespace calllog::test
