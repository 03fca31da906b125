// The lock's semaphore set: its key, derived from a token file under
// /var/tmp/csem, and getting the set so that it always starts at the value 1,
// also when the set is created anew under a segment that is already in use.
// None of these take the list lock; every system call goes through sys.
#pragma once

#include <sys/types.h>

#include "common/syscalls.h"

namespace calllog {

inline constexpr const char *kTokenDirectory = "/var/tmp/csem";
inline constexpr const char *kTokenName = "calllog";

// ftok key of the token file kTokenDirectory/name, made (with the directories
// above it) when missing. -1 when the file cannot be made or ftok fails; it
// never ends the process.
key_t semaphore_key(const Syscalls &sys, const char *name);

// The id of the one-semaphore set of the token file kTokenDirectory/name
// (made when missing, as semaphore_key does), created with permission 0600
// when missing. Its creator gives it the value 1. A set that nobody has given
// a value waits for its creator while that is still at work; once it is gone
// without giving one, the set is removed as abandoned and made anew. -1 on
// failure.
int get_semaphore_set(const Syscalls &sys, const char *name);

}  // namespace calllog
