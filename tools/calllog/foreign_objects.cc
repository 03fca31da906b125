// The objects of the call list that another user owns; see foreign_objects.h.
// The rule is the library's (an object of root or the process's own user,
// closed to writers or, for the System V objects, to anyone else); this only
// tells in words which object broke it.
#include "foreign_objects.h"

#include <calllog.h>
#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli_support.h"

namespace calllog::cli {
namespace {

// Each probe below looks up one object, reads its status without creating or changing anything,
// and returns a description only when a rule is broken. A missing object or a failed status call
// counts as nothing to report. describe_foreign_object runs the probes in turn, and
// fail_if_foreign_object turns its answer into the command's failure.
constexpr const char *kTokenDirectory = "/var/tmp/csem";
constexpr const char *kTokenFile = "/var/tmp/csem/calllog";

bool trusted(uid_t user) { return user == 0 || user == geteuid(); }

std::optional<std::string> foreign_path(const char *path, bool directory) {
    struct stat status {};
    // lstat judges a symbolic link itself, so a link fails the type test below whoever owns it.
    if (lstat(path, &status) != 0) return std::nullopt;
    const bool right_type = directory ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode);
    const bool writable_by_others = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // Group or world write bits matter only when the owner is not this process's user: for a
    // non-root process, root's directory with mode 1777 is reported, its own with that mode is
    // not.
    if (right_type && trusted(status.st_uid) && (!writable_by_others || status.st_uid == geteuid())) {
        return std::nullopt;
    }
    return fmt::format("{} ({}, owned by uid {}, mode {:04o}); remove it with rm -r {}", path,
                       right_type ? (directory ? "a directory" : "a file") : "not a plain directory or file",
                       status.st_uid, status.st_mode & 07777, path);
}

std::string ipc_owner(const ipc_perm &permission) {
    return fmt::format("owned by uid {}, made by uid {}, mode {:04o}", permission.uid, permission.cuid,
                       permission.mode & 0777);
}

// A System V object's creator keeps the right to change or remove it after ownership moves, so
// both uids must pass. Mode 0600 passes, 0660 does not.
bool ipc_trusted(const ipc_perm &permission) {
    return trusted(permission.uid) && trusted(permission.cuid) && (permission.mode & 0077) == 0;
}

std::optional<std::string> foreign_set(int project, const char *what) {
    // ftok derives the key from the token file's inode and device, so a replaced file leads to
    // other sets; without the file there is no key to look up.
    const key_t key = ftok(kTokenFile, project);
    const int id = key == -1 ? -1 : semget(key, 0, 0);
    semid_ds status{};
    if (id < 0 || semctl(id, 0, IPC_STAT, &status) != 0 || ipc_trusted(status.sem_perm)) return std::nullopt;
    return fmt::format("the {} semaphore set with key 0x{:08X} ({}); remove it with ipcrm -S 0x{:08x}", what,
                       static_cast<unsigned>(key), ipc_owner(status.sem_perm), static_cast<unsigned>(key));
}

std::optional<std::string> foreign_segment() {
    const int id = shmget(CALL_LOG_SHM_KEY, 0, 0);
    shmid_ds status{};
    if (id < 0 || shmctl(id, IPC_STAT, &status) != 0 || ipc_trusted(status.shm_perm)) return std::nullopt;
    return fmt::format("the segment with key 0x{:08X} ({}); remove it with ipcrm -M 0x{:08x}", CALL_LOG_SHM_KEY,
                       ipc_owner(status.shm_perm), CALL_LOG_SHM_KEY);
}

}  // namespace

// The first finding wins, and the paths come before the sets whose keys depend on them.
std::optional<std::string> describe_foreign_object() {
    if (auto found = foreign_path(kTokenDirectory, true)) return found;
    if (auto found = foreign_path(kTokenFile, false)) return found;
    if (auto found = foreign_segment()) return found;
    if (auto found = foreign_set('a', "lock's")) return found;
    return foreign_set('b', "save lock's");
}

void fail_if_foreign_object(std::string_view what, std::string_view why, int code, int error) {
    // The caller passes the errno it saved, as the probes' own system calls may overwrite the
    // global one.
    if (error != EPERM) return;
    const std::optional<std::string> foreign = describe_foreign_object();
    if (!foreign) return;
    fail_with_result(what,
                     fmt::format("{}: another user owns or may change {}. The library does not use it and leaves it "
                                 "as it is",
                                 why, *foreign),
                     code);
}

}  // namespace calllog::cli
