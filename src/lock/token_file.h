// The token file under /var/tmp/csem: an empty file that lends its identity
// to the keys of the list lock's semaphore set and of the guard set (the
// save lock and the creation lock, guard_set.h). Both it and its directory
// are opened without following a link and are used only when root or this
// process's user owns them and nobody else may write to them
// (common/trusted_owner.h); a process that owns one writable by others
// takes that write permission away. Missing, they are made, never
// truncated: the file's content never matters.
//
// No lock; every system call goes through sys.
#pragma once

#include <sys/types.h>

#include "common/syscalls.h"

namespace calllog {

inline constexpr const char *kTokenDirectory = "/var/tmp/csem";
inline constexpr const char *kTokenName = "calllog";

// The project ids of the two keys, as ftok takes them.
inline constexpr int kListSetProject = 'a';
inline constexpr int kGuardSetProject = 'b';

struct TokenKeys {
    key_t list = -1;   // the list lock's set
    key_t guard = -1;  // the guard set: save lock and creation lock
};

// What token_keys does with a token directory or file that is missing: a
// lock that is about to be used makes it; a query only looks, so that a
// process that merely asks (of any user) never makes an object of the list.
enum class TokenLookup { make_missing, existing_only };

// The keys of the token file kTokenDirectory/name, made (with its directory
// and the directories above) when missing unless lookup is existing_only.
// false with errno: ENOENT for a directory or file missing with
// existing_only, EPERM for a directory or file owned by another user or
// writable by one, ENOTDIR for a directory that is a symbolic link or no
// directory, ELOOP for a token file that is a link, EINVAL for one that is
// no regular file, or the failed call's error. Never ends the process.
bool token_keys(const Syscalls &sys, const char *name, TokenKeys &keys, TokenLookup lookup = TokenLookup::make_missing);

// The key ftok(path, project) gives for the file whose status this is,
// derived from the status of the file already opened, so that no path is
// looked up again between the checks and the key.
key_t token_key(const struct stat &status, int project);

}  // namespace calllog
