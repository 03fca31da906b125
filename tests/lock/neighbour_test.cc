// What a process without the right to the list can do to it, tried as a
// hostile neighbour would: it must not wedge, read, corrupt or redirect the
// list, nor make a privileged process create, truncate or follow anything.
// What it may still do is deny the list by making an object first: the
// privileged process then runs without a list, and the foreign object stays
// as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "agent.h"
#include "build_path.h"
#include "ipc_view.h"
#include "neighbour.h"

namespace calllog::test {
namespace {

using namespace std::chrono_literals;

constexpr const char *kTokenDirectory = "/var/tmp/csem";
constexpr const char *kListFile = "/var/flash/fx_cg";
constexpr const char *kNoList = "0 0 0 0 0";

key_t token_key(int project) { return ftok(kTokenFile, project); }

// The sets and the segment this test's own start made, as a neighbour
// finds a device after a restart when it is quicker than every privileged
// program.
void remove_token_directory() {
    ASSERT_EQ(unlink(kTokenFile), 0);
    ASSERT_EQ(rmdir(kTokenDirectory), 0);
}
void remove_list_set() { ASSERT_EQ(semctl(semaphore_id(), 0, IPC_RMID), 0); }
void remove_sets() {
    remove_list_set();
    const int guard = semget(token_key('b'), 0, 0);
    if (guard >= 0) {
        ASSERT_EQ(semctl(guard, 0, IPC_RMID), 0);
    }
}
void remove_segment() { ASSERT_EQ(shmctl(shmget(CALL_LOG_SHM_KEY, 0, 0), IPC_RMID, nullptr), 0); }

// A process that only reads the token file, with every lock it can take on
// a file it may read, held until the test ends.
class TokenFileLocker {
public:
    TokenFileLocker() {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(kTokenFile, O_RDONLY);
            struct flock read_lock {};
            read_lock.l_type = F_RDLCK;
            read_lock.l_whence = SEEK_SET;
            const bool locked = fd >= 0 && flock(fd, LOCK_EX) == 0 && fcntl(fd, F_SETLK, &read_lock) == 0;
            (void)!write(ready[1], locked ? "y" : "n", 1);
            for (;;) pause();
        }
        close(ready[1]);
        char answer = 0;
        locked_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
        close(ready[0]);
    }
    ~TokenFileLocker() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    TokenFileLocker(const TokenFileLocker &) = delete;
    TokenFileLocker &operator=(const TokenFileLocker &) = delete;
    bool locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

// Every case starts from the list this test's own process made at its
// start: the token directory and file, both sets and the segment.
class Neighbour : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(call_log_get_next_id(), 1u); }
};

TEST_F(Neighbour, LocksOnTheTokenFileBlockNeitherASaveNorANewSet) {
    const TokenFileLocker locker;
    ASSERT_TRUE(locker.locked());
    Agent saver(calllog::test::built(CALLLOG_TEST_AGENT));
    saver.send("save");
    EXPECT_EQ(saver.answer(10s), "0") << "a reader of the token file held the save up";
    // With the set gone, a new process makes it anew under the creation lock.
    remove_list_set();
    Agent later(calllog::test::built(CALLLOG_TEST_AGENT));
    later.send("lock");
    EXPECT_EQ(later.answer(10s), "0") << "a reader of the token file held the set's creation up";
    EXPECT_EQ(later.ask("unlock"), "-");
}

TEST_F(Neighbour, OwnTokenDirectoryAndFileOpenToWritersAreClosed) {
    ASSERT_EQ(chmod(kTokenDirectory, 0777), 0);
    ASSERT_EQ(chmod(kTokenFile, 0666), 0);
    Agent later(calllog::test::built(CALLLOG_TEST_AGENT));
    EXPECT_EQ(later.ask("header"), "1 0 0 0 1");
    struct stat directory {};
    struct stat token {};
    ASSERT_EQ(stat(kTokenDirectory, &directory), 0);
    ASSERT_EQ(stat(kTokenFile, &token), 0);
    EXPECT_EQ(directory.st_mode & 07777, 0755u);
    EXPECT_EQ(token.st_mode & 07777, 0644u);
}

// A set or segment of the list opened up to everyone after it was made
// (by its owner, say): no longer used, and left as it is.
struct OpenedUp {
    const char *name;
    void (*open_up)();
    mode_t (*mode)();
};

void open_up_segment() {
    shmid_ds status{};
    const int id = shmget(CALL_LOG_SHM_KEY, 0, 0);
    ASSERT_EQ(shmctl(id, IPC_STAT, &status), 0);
    status.shm_perm.mode = 0666;
    ASSERT_EQ(shmctl(id, IPC_SET, &status), 0);
}
mode_t segment_mode() {
    shmid_ds status{};
    return shmctl(shmget(CALL_LOG_SHM_KEY, 0, 0), IPC_STAT, &status) == 0 ? status.shm_perm.mode & 0777 : 0;
}
void open_up_list_set() {
    semid_ds status{};
    ASSERT_EQ(semctl(semaphore_id(), 0, IPC_STAT, &status), 0);
    status.sem_perm.mode = 0666;
    ASSERT_EQ(semctl(semaphore_id(), 0, IPC_SET, &status), 0);
}
mode_t list_set_mode() {
    semid_ds status{};
    return semctl(semaphore_id(), 0, IPC_STAT, &status) == 0 ? status.sem_perm.mode & 0777 : 0;
}

const OpenedUp kOpenedUp[] = {
    {"Segment", open_up_segment, segment_mode},
    {"ListSet", open_up_list_set, list_set_mode},
};

class NeighbourOpenedUp : public Neighbour, public testing::WithParamInterface<OpenedUp> {};

TEST_P(NeighbourOpenedUp, IsNoLongerUsed) {
    GetParam().open_up();
    Agent later(calllog::test::built(CALLLOG_TEST_AGENT));
    EXPECT_EQ(later.ask("header"), kNoList);
    EXPECT_EQ(GetParam().mode(), 0666u);
}

INSTANTIATE_TEST_SUITE_P(Cases, NeighbourOpenedUp, testing::ValuesIn(kOpenedUp),
                         [](const testing::TestParamInfo<OpenedUp> &param) { return std::string(param.param.name); });

// Something a neighbour makes before any privileged program: clear removes
// what this test's own start made, squat runs as the neighbour, untouched
// says whether the neighbour's object is still as it made it.
struct Squat {
    const char *name;
    void (*clear)();
    bool (*squat)();
    bool (*untouched)();
};

constexpr uint32_t kPattern = 0x5A5A5A5A;

bool directory_with_a_link() {
    return mkdir(kTokenDirectory, 0777) == 0 && chmod(kTokenDirectory, 0777) == 0 &&
           symlink(kListFile, kTokenFile) == 0;
}
bool nothing_made_through_the_link() {
    char target[64] = {};
    return access(kListFile, F_OK) != 0 && readlink(kTokenFile, target, sizeof target - 1) > 0 &&
           std::strcmp(target, kListFile) == 0;
}

bool list_set_open_to_all(int flags) {
    const int id = semget(token_key('a'), 1, IPC_CREAT | IPC_EXCL | flags);
    return id >= 0 && semctl(id, 0, SETVAL, 2) == 0;
}
bool list_set_0666() { return list_set_open_to_all(0666); }
bool list_set_handed_to_root() {
    if (!list_set_open_to_all(0600)) return false;
    const int id = semget(token_key('a'), 1, 0);
    semid_ds status{};
    if (semctl(id, 0, IPC_STAT, &status) != 0) return false;
    status.sem_perm.uid = 0;
    status.sem_perm.gid = 0;
    return semctl(id, 0, IPC_SET, &status) == 0;
}
bool list_set_still_at_two() {
    const int id = semget(token_key('a'), 1, 0);
    return id >= 0 && semctl(id, 0, GETVAL) == 2;
}

bool guard_set_0666() { return semget(token_key('b'), 2, IPC_CREAT | IPC_EXCL | 0666) >= 0; }
bool guard_set_still_free() {
    const int id = semget(token_key('b'), 2, 0);
    return id >= 0 && semctl(id, 0, GETVAL) == 0 && semctl(id, 1, GETVAL) == 0;
}

bool segment_of(int mode, bool hand_to_root) {
    const int id = shmget(CALL_LOG_SHM_KEY, 249648, IPC_CREAT | IPC_EXCL | mode);
    if (id < 0) return false;
    void *address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void *>(-1)) return false;
    std::memcpy(address, &kPattern, sizeof kPattern);
    shmdt(address);
    if (!hand_to_root) return true;
    shmid_ds status{};
    if (shmctl(id, IPC_STAT, &status) != 0) return false;
    status.shm_perm.uid = 0;
    status.shm_perm.gid = 0;
    return shmctl(id, IPC_SET, &status) == 0;
}
bool segment_0666() { return segment_of(0666, false); }
bool segment_handed_to_root() { return segment_of(0600, true); }
bool segment_still_uninitialised() {
    const int id = shmget(CALL_LOG_SHM_KEY, 0, 0);
    void *address = id < 0 ? reinterpret_cast<void *>(-1) : shmat(id, nullptr, SHM_RDONLY);
    if (address == reinterpret_cast<void *>(-1)) return false;
    uint32_t first = 0;
    std::memcpy(&first, address, sizeof first);
    shmdt(address);
    return first == kPattern;
}

const Squat kSquats[] = {
    {"TokenDirectoryWithALinkToTheListFile", remove_token_directory, directory_with_a_link,
     nothing_made_through_the_link},
    {"ListSetOpenToAll", remove_list_set, list_set_0666, list_set_still_at_two},
    {"ListSetHandedToRoot", remove_list_set, list_set_handed_to_root, list_set_still_at_two},
    {"GuardSetOpenToAll", remove_sets, guard_set_0666, guard_set_still_free},
    {"SegmentOpenToAll", remove_segment, segment_0666, segment_still_uninitialised},
    {"SegmentHandedToRoot", remove_segment, segment_handed_to_root, segment_still_uninitialised},
};

class NeighbourMadeItFirst : public Neighbour, public testing::WithParamInterface<Squat> {};

TEST_P(NeighbourMadeItFirst, PrivilegedProcessRunsWithoutAListAndLeavesItAlone) {
    if (!neighbour_possible()) GTEST_SKIP() << kNoNeighbour;
    GetParam().clear();
    ASSERT_TRUE(as_neighbour(GetParam().squat));
    Agent privileged(calllog::test::built(CALLLOG_TEST_AGENT));
    EXPECT_EQ(privileged.ask("header"), kNoList);
    Agent another(calllog::test::built(CALLLOG_TEST_AGENT));
    EXPECT_EQ(another.ask("header"), kNoList);
    EXPECT_TRUE(GetParam().untouched());
}

INSTANTIATE_TEST_SUITE_P(Cases, NeighbourMadeItFirst, testing::ValuesIn(kSquats),
                         [](const testing::TestParamInfo<Squat> &param) { return std::string(param.param.name); });

// The save lock's set missing while the list is in use (after an upgrade,
// or removed by hand). A neighbour that only asks who holds the save lock
// must not make it: the set would be the neighbour's, and every save of the
// privileged programs refused.
void remove_guard_set() { ASSERT_EQ(semctl(semget(token_key('b'), 0, 0), 0, IPC_RMID), 0); }

TEST_F(Neighbour, AskingWhoHoldsTheSaveLockMakesNoSet) {
    if (!neighbour_possible()) GTEST_SKIP() << kNoNeighbour;
    remove_guard_set();
    Agent neighbour(calllog::test::built(CALLLOG_TEST_AGENT));
    ASSERT_EQ(neighbour.ask("drop-privileges 65534"), "dropped");
    EXPECT_EQ(neighbour.ask("holder save"), "0") << "no set: no save holds the lock";
    errno = 0;
    EXPECT_EQ(semget(token_key('b'), 0, 0), -1) << "the question made the save lock's set";
    EXPECT_EQ(errno, ENOENT);
    Agent privileged(calllog::test::built(CALLLOG_TEST_AGENT));
    EXPECT_EQ(privileged.ask("save"), "0");
}

// A save lock's set the neighbour made first while the list runs: saves are
// refused as the lock's failure (CALL_LOG_ERR_FAIL, EPERM), not blamed on
// the list file, and the set stays as it was made.
struct ForeignGuardSet {
    const char *name;
    int semaphores;
    int mode;
    bool hand_to_root;
};

const ForeignGuardSet kForeignGuardSets[] = {
    {"MadeAsItsOwn", 2, 0600, false},
    {"OpenToAll", 2, 0666, false},
    {"HandedToRoot", 2, 0600, true},
    {"OfOneSemaphore", 1, 0600, false},
};

bool make_guard_set(const ForeignGuardSet &form) {
    const int id = semget(token_key('b'), form.semaphores, IPC_CREAT | IPC_EXCL | form.mode);
    if (id < 0 || !form.hand_to_root) return id >= 0;
    semid_ds status{};
    if (semctl(id, 0, IPC_STAT, &status) != 0) return false;
    status.sem_perm.uid = 0;
    status.sem_perm.gid = 0;
    return semctl(id, 0, IPC_SET, &status) == 0;
}

bool guard_set_as_made(const ForeignGuardSet &form) {
    const int id = semget(token_key('b'), 0, 0);
    semid_ds status{};
    if (id < 0 || semctl(id, 0, IPC_STAT, &status) != 0) return false;
    if (static_cast<int>(status.sem_nsems) != form.semaphores || status.sem_perm.cuid != kNeighbour) return false;
    for (int i = 0; i < form.semaphores; ++i) {
        if (semctl(id, i, GETVAL) != 0) return false;
    }
    return true;
}

class NeighbourGuardSet : public Neighbour, public testing::WithParamInterface<ForeignGuardSet> {};

TEST_P(NeighbourGuardSet, SavesAreRefusedAsTheLocksAndTheSetIsLeftAlone) {
    if (!neighbour_possible()) GTEST_SKIP() << kNoNeighbour;
    remove_guard_set();
    ASSERT_TRUE(as_neighbour([] { return make_guard_set(GetParam()); }));
    errno = 0;
    EXPECT_EQ(call_log_save(), CALL_LOG_ERR_FAIL);
    EXPECT_EQ(errno, EPERM);
    errno = 0;
    EXPECT_EQ(call_log_set_active(0), CALL_LOG_ERR_FAIL);
    EXPECT_EQ(errno, EPERM);
    errno = 0;
    EXPECT_EQ(call_log_get_lock_holder(CALL_LOG_LOCK_SAVE), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_NE(access(kListFile, F_OK), 0) << "a list file was written";
    EXPECT_TRUE(guard_set_as_made(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Cases, NeighbourGuardSet, testing::ValuesIn(kForeignGuardSets),
                         [](const testing::TestParamInfo<ForeignGuardSet> &param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace calllog::test
