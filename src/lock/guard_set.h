// The guard set: the token file's second semaphore set (key project 'b',
// token_file.h), two semaphores, each a lock that is free at 0 and held at
// 1: the save lock (persist/save_lock.h) and the creation lock, under which
// the list lock's set is made, given its start value or removed as
// abandoned (semaphore.h).
//
// Why this form: a new set starts at 0, so it needs no start value and no
// process can find it half made. A take waits for 0 and adds 1 in one
// operation, with SEM_UNDO: the kernel takes the 1 back when the holder
// dies or exits, and a forked child inherits no adjustment, so it neither
// holds the lock nor keeps it held. The set has mode 0600, so no other user
// can take, block or reset either lock (a lock on a file anyone may read
// could be). A take is not tied to a process id, so it also keeps the
// threads of one process apart: these locks do not nest and need no thread
// gate.
//
// No lock of its own; every system call goes through sys.
#pragma once

#include <sys/types.h>

#include "common/syscalls.h"

namespace calllog {

enum class Guard : unsigned short { save = 0, creation = 1 };

// The guard set of key, made when missing. -1 with errno: EPERM for a set
// owned or made by another user, open to others, or of another size, or
// the failed call's error.
int get_guard_set(const Syscalls &sys, key_t key);

// The guard set of key as it is, never made: for a query, which must leave
// no object behind that another user's process would then refuse. -1 with
// errno ENOENT when there is none, else as get_guard_set.
int find_guard_set(const Syscalls &sys, key_t key);

// Takes guard in set: waiting for its holder when wait is set, retrying
// after signals. 0, or -1 with errno (EAGAIN, the same as EWOULDBLOCK, when
// held and not waiting; EIDRM or EINVAL when the set was removed).
int take_guard(const Syscalls &sys, int set, Guard guard, bool wait);

// Waits until guard is free, without taking it, retrying after signals. 0,
// or -1 with errno.
int wait_until_guard_free(const Syscalls &sys, int set, Guard guard);

// take_guard waiting and wait_until_guard_free, but only until deadline
// (CLOCK_MONOTONIC); a signal continues the wait with the time left. -1
// with errno ETIMEDOUT when it passed first.
int take_guard_until(const Syscalls &sys, int set, Guard guard, const timespec &deadline);
int wait_until_guard_free_until(const Syscalls &sys, int set, Guard guard, const timespec &deadline);
// Gives back a guard this thread took. Never waits.
void release_guard(const Syscalls &sys, int set, Guard guard);

// The process id of guard's holder, 0 when it is free, -1 with errno when
// the set cannot be asked. A holder that died a moment ago may still be
// named once its exit has freed the lock.
pid_t guard_holder(const Syscalls &sys, int set, Guard guard);

}  // namespace calllog
