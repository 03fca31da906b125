// The token file on its own, on the core: its keys, and a link swapped in
// while a process makes it. The swap happens through the system-call seam,
// right after the process has looked and found no file: the moment a
// neighbour with write access to the directory would need to hit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/syscalls.h"
#include "lock/semaphore.h"
#include "lock/token_file.h"

namespace calllog {
namespace {

constexpr const char *kDirectory = "/var/tmp/csem";
constexpr const char *kToken = "/var/tmp/csem/calllog";
constexpr const char *kVictim = "/var/flash/fx_cg";
constexpr const char *kVictimText = "<calllog>the calls</calllog>";

bool names_token(const char *path) { return std::strcmp(path, kToken) == 0 || std::strcmp(path, "calllog") == 0; }

// The first lookup of the token file that finds nothing is followed by a
// link to the list file in its place.
bool g_swapped = false;
void swap_in_a_link(int result) {
    if (result < 0 && errno == ENOENT && !g_swapped) {
        g_swapped = symlink(kVictim, kToken) == 0;
        errno = ENOENT;
    }
}

Syscalls swapping_seam() {
    Syscalls sys = kSystemCalls;
    sys.access = [](const char *path, int mode) {
        const int result = kSystemCalls.access(path, mode);
        if (names_token(path)) swap_in_a_link(result);
        return result;
    };
    sys.open = [](const char *path, int flags, mode_t mode) {
        const int result = kSystemCalls.open(path, flags, mode);
        if (names_token(path)) swap_in_a_link(result);
        return result;
    };
    sys.openat = [](int directory, const char *path, int flags, mode_t mode) {
        const int result = kSystemCalls.openat(directory, path, flags, mode);
        if (names_token(path)) swap_in_a_link(result);
        return result;
    };
    return sys;
}

std::string contents(const char *path) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return "<none>";
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    return n < 0 ? "<unreadable>" : std::string(buffer, static_cast<std::size_t>(n));
}

TEST(TokenFile, LinkSwappedInAfterTheLookIsNeitherFollowedNorTruncated) {
    ASSERT_EQ(mkdir(kDirectory, 0755), 0);
    const int victim = open(kVictim, O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(victim, 0);
    ASSERT_EQ(write(victim, kVictimText, std::strlen(kVictimText)), static_cast<ssize_t>(std::strlen(kVictimText)));
    close(victim);

    const Syscalls sys = swapping_seam();
    EXPECT_LT(get_semaphore_set(sys, "calllog", nullptr), 0);
    ASSERT_TRUE(g_swapped) << "the seam never saw the token file looked up";
    EXPECT_EQ(contents(kVictim), kVictimText);
    struct stat status {};
    ASSERT_EQ(lstat(kToken, &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link is left as it was";
}

TEST(TokenFile, KeysAreWhatFtokGivesForTheFile) {
    TokenKeys keys;
    ASSERT_TRUE(token_keys(kSystemCalls, "calllog", keys));
    EXPECT_EQ(keys.list, ftok(kToken, 'a'));
    EXPECT_EQ(keys.guard, ftok(kToken, 'b'));
    EXPECT_NE(keys.list, keys.guard);
    struct stat directory {};
    struct stat token {};
    ASSERT_EQ(stat(kDirectory, &directory), 0);
    ASSERT_EQ(stat(kToken, &token), 0);
    EXPECT_EQ(directory.st_mode & 0022, 0u) << "writable by others";
    EXPECT_EQ(token.st_mode & 0022, 0u) << "writable by others";
    EXPECT_EQ(token.st_size, 0);
}

// Objects in the token file's place that are not a file of the right kind.
struct Misplaced {
    const char *name;
    bool (*make)();
    int error;
};

const Misplaced kMisplaced[] = {
    {"DirectoryIsALink", [] { return symlink("/var/flash", kDirectory) == 0; }, ENOTDIR},
    {"DirectoryIsAFile", [] { return close(creat(kDirectory, 0644)) == 0; }, ENOTDIR},
    {"TokenIsAFifo", [] { return mkdir(kDirectory, 0755) == 0 && mkfifo(kToken, 0644) == 0; }, EINVAL},
    {"TokenIsADirectory", [] { return mkdir(kDirectory, 0755) == 0 && mkdir(kToken, 0755) == 0; }, EINVAL},
};

class TokenFileMisplaced : public testing::TestWithParam<Misplaced> {};

TEST_P(TokenFileMisplaced, IsRefusedWithoutWaitingOrMakingAnything) {
    ASSERT_TRUE(GetParam().make());
    TokenKeys keys;
    errno = 0;
    EXPECT_FALSE(token_keys(kSystemCalls, "calllog", keys));
    EXPECT_EQ(errno, GetParam().error);
    EXPECT_NE(access("/var/flash/calllog", F_OK), 0) << "made through the link";
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenFileMisplaced, testing::ValuesIn(kMisplaced),
                         [](const testing::TestParamInfo<Misplaced> &param) { return std::string(param.param.name); });

}  // namespace
}  // namespace calllog
