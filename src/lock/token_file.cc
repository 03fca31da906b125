// Opening the token directory and file; see token_file.h.
//
// Why a directory descriptor, openat and O_NOFOLLOW: /var/tmp is writable by
// everyone, so anything under it may have been put there by someone else
// before this process came, or be swapped while it looks. Every step works
// on what it has opened and checked, never on a path looked up again: a
// link in place of the directory or the file is refused, not followed, and
// no existing file is ever created through or truncated.
#include "lock/token_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "common/fd.h"
#include "common/interrupted.h"
#include "common/trusted_owner.h"

namespace calllog {
namespace {

constexpr std::size_t kPathMax = 4096;
constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kTokenMode = 0644;

// Makes every directory above the last component of path, as `mkdir -p`
// would. A component right after "scheme:" is left alone, so a path such as
// "host:/dir/file" does not make "host:". false when a directory cannot be
// made.
bool make_parent_directories(const Syscalls &sys, const char *path) {
    char copy[kPathMax];
    if (std::snprintf(copy, sizeof copy, "%s", path) >= static_cast<int>(sizeof copy)) return false;
    char *p = copy;
    while (*p == '/') ++p;
    for (; *p != '\0'; ++p) {
        if (*p != '/' || p[-1] == ':') continue;
        *p = '\0';
        errno = 0;
        const bool made = sys.mkdir(copy, 0777) == 0 || errno == EEXIST;
        *p = '/';
        if (!made) return false;
    }
    return true;
}

// Whether fd, of the type is_type wants, may be trusted; this process's own
// object loses the write permission of group and others here.
bool check_opened(const Syscalls &sys, int fd, bool (*is_type)(mode_t), struct stat &status) {
    if (retry_interrupted([&] { return sys.fstat(fd, &status); }) != 0) return false;
    if (!is_type(status.st_mode)) {
        errno = EINVAL;
        return false;
    }
    if (trusted_file(status)) return true;
    if (status.st_uid != ::geteuid()) {
        errno = EPERM;
        return false;
    }
    const mode_t tightened = status.st_mode & 07777 & ~kWriteByOthers;
    if (retry_interrupted([&] { return sys.fchmod(fd, tightened); }) != 0) return false;
    status.st_mode = (status.st_mode & ~07777) | tightened;
    return true;
}

bool is_directory(mode_t mode) { return S_ISDIR(mode); }
bool is_regular(mode_t mode) { return S_ISREG(mode); }

int open_directory(const Syscalls &sys) {
    return retry_interrupted(
        [&] { return sys.open(kTokenDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0); });
}

// The token directory, made when missing and make is set.
Fd token_directory(const Syscalls &sys, bool make) {
    Fd directory(open_directory(sys), sys);
    if (!directory && errno == ENOENT && make) {
        if (!make_parent_directories(sys, kTokenDirectory)) return Fd();
        if (sys.mkdir(kTokenDirectory, kDirectoryMode) != 0 && errno != EEXIST) return Fd();
        directory = Fd(open_directory(sys), sys);
    }
    return directory;
}

// O_NONBLOCK: a FIFO in the token file's place must not stall the open; it
// is refused by its type afterwards.
Fd token_file(const Syscalls &sys, int directory, const char *name, bool make) {
    constexpr int kOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Fd file(retry_interrupted([&] { return sys.openat(directory, name, kOpen, 0); }), sys);
        if (file || errno != ENOENT || !make) return file;
        // O_EXCL: made here or not at all, never opened through a link.
        file = Fd(retry_interrupted([&] { return sys.openat(directory, name, kOpen | O_CREAT | O_EXCL, kTokenMode); }),
                  sys);
        if (file || errno != EEXIST) return file;
    }
    return Fd();
}

}  // namespace

key_t token_key(const struct stat &status, int project) {
    return static_cast<key_t>((status.st_ino & 0xffffu) | ((status.st_dev & 0xffu) << 16) |
                              ((static_cast<unsigned>(project) & 0xffu) << 24));
}

bool token_keys(const Syscalls &sys, const char *name, TokenKeys &keys, TokenLookup lookup) {
    const bool make = lookup == TokenLookup::make_missing;
    const Fd directory = token_directory(sys, make);
    if (!directory) return false;
    struct stat status {};
    if (!check_opened(sys, directory.get(), is_directory, status)) return false;
    const Fd file = token_file(sys, directory.get(), name, make);
    if (!file) return false;
    if (!check_opened(sys, file.get(), is_regular, status)) return false;
    keys.list = token_key(status, kListSetProject);
    keys.guard = token_key(status, kGuardSetProject);
    return true;
}

}  // namespace calllog
