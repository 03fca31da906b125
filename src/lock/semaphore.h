// The list lock's semaphore set: its key, derived from the token file
// (token_file.h), and getting the set so that it always starts at the value
// 1, also when the set is created anew under a segment that is already in
// use. A set owned or made by another user, or open to others, is never
// used (common/trusted_owner.h). None of these take the list lock; every
// system call goes through sys.
#pragma once

#include <time.h>

#include "common/syscalls.h"

namespace calllog {

// The id of the one-semaphore set of the token file kTokenDirectory/name
// (made when missing), created with permission 0600 when missing. Its
// creator gives it the value 1. A set that nobody has given a value waits
// for its creator while that is still at work; once it is gone without
// giving one, the set is removed as abandoned and made anew. -1 on failure,
// with errno EPERM for a token file, directory or set that is not trusted.
//
// The wait for the creation lock ends at deadline (CLOCK_MONOTONIC; null:
// no limit), with errno ETIMEDOUT; a deadline that has passed still allows
// one try without waiting. A set in use is found without that lock.
int get_semaphore_set(const Syscalls &sys, const char *name, const timespec *deadline);

}  // namespace calllog
