// The lock's semaphore set: its key, derived from a token file under
// /var/tmp/csem, and getting the set so that it always starts at the value 1,
// also when the set is created anew under a segment that is already in use.
// None of these take the lock.
#pragma once

#include <sys/types.h>

namespace calllog {

inline constexpr const char *kTokenDirectory = "/var/tmp/csem";
inline constexpr const char *kTokenName = "calllog";

// ftok key of the token file kTokenDirectory/name, made (with the directories
// above it) when missing. -1 when the file cannot be made or ftok fails; it
// never ends the process.
key_t semaphore_key(const char *name);

// The id of the one-semaphore set of key, created with permission 0600 when
// missing. The process that creates the set gives it the value 1; a process
// that finds a set nobody has given a value waits up to a second for its
// creator, then removes the set as abandoned and makes it anew. -1 on failure.
int get_semaphore_set(key_t key);

}  // namespace calllog
