// Whom the library trusts with the objects the list depends on (the token
// directory and file, the semaphore sets, the segment): an object is used
// only when root or this process's own user owns it, and, for the System V
// objects, also created it (a creator can hand the owner to root with
// IPC_SET and keep its rights through the creator field). Anyone else could
// have made it to read, corrupt or redirect the list.
//
// Stateless; no lock. geteuid cannot fail and stays outside the seam.
#pragma once

#include <sys/ipc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace calllog {

// Write permission for the group or for others.
inline constexpr mode_t kWriteByOthers = S_IWGRP | S_IWOTH;
// Any access for the group or for others (System V permission bits).
inline constexpr mode_t kAnyAccessByOthers = 0077;

inline bool trusted_user(uid_t user) { return user == 0 || user == ::geteuid(); }

// A directory or file: owned by a trusted user and writable by nobody else.
inline bool trusted_file(const struct stat &status) {
    return trusted_user(status.st_uid) && (status.st_mode & kWriteByOthers) == 0;
}

// A semaphore set or segment: owned and created by trusted users, with no
// access for anyone else.
inline bool trusted_ipc(const ipc_perm &permission) {
    return trusted_user(permission.uid) && trusted_user(permission.cuid) && (permission.mode & kAnyAccessByOthers) == 0;
}

}  // namespace calllog
