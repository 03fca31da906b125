// The guard set; see guard_set.h.
#include "lock/guard_set.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>

#include "common/interrupted.h"
#include "common/trusted_owner.h"
#include "lock/timed_semop.h"

namespace calllog {
namespace {

constexpr int kGuards = 2;

unsigned short index_of(Guard guard) { return static_cast<unsigned short>(guard); }

// id, when its set may be used as the guard set.
int trusted_guard_set(const Syscalls &sys, int id) {
    if (id < 0) return -1;
    semid_ds status{};
    if (sys.semctl(id, 0, IPC_STAT, &status) != 0) return -1;
    if (!trusted_ipc(status.sem_perm) || status.sem_nsems != kGuards) {
        errno = EPERM;
        return -1;
    }
    return id;
}

}  // namespace

int get_guard_set(const Syscalls &sys, key_t key) {
    int id = sys.semget(key, kGuards, IPC_CREAT | 0600);
    // A set of fewer semaphores answers EINVAL; found as it is, it is
    // refused for its size (and its owner) as any foreign set is.
    if (id < 0 && errno == EINVAL) id = sys.semget(key, 0, 0);
    return trusted_guard_set(sys, id);
}

// A count of 0 finds a set of any size, so that one of the wrong size is
// refused as foreign (EPERM) rather than reported as EINVAL.
int find_guard_set(const Syscalls &sys, key_t key) { return trusted_guard_set(sys, sys.semget(key, 0, 0)); }

int take_guard(const Syscalls &sys, int set, Guard guard, bool wait) {
    const short no_wait = wait ? 0 : IPC_NOWAIT;
    sembuf take[2] = {{index_of(guard), 0, no_wait}, {index_of(guard), +1, static_cast<short>(SEM_UNDO | no_wait)}};
    return retry_interrupted([&] { return sys.semop(set, take, 2); });
}

int wait_until_guard_free(const Syscalls &sys, int set, Guard guard) {
    sembuf wait_for_zero{index_of(guard), 0, 0};
    return retry_interrupted([&] { return sys.semop(set, &wait_for_zero, 1); });
}

int take_guard_until(const Syscalls &sys, int set, Guard guard, const timespec &deadline) {
    sembuf take[2] = {{index_of(guard), 0, 0}, {index_of(guard), +1, SEM_UNDO}};
    return semop_until(sys, set, take, 2, deadline);
}

int wait_until_guard_free_until(const Syscalls &sys, int set, Guard guard, const timespec &deadline) {
    sembuf wait_for_zero{index_of(guard), 0, 0};
    return semop_until(sys, set, &wait_for_zero, 1, deadline);
}

void release_guard(const Syscalls &sys, int set, Guard guard) {
    // IPC_NOWAIT: a set removed and made anew meanwhile stands at 0, where a
    // -1 would wait for ever; such a failure leaves nothing to give back.
    sembuf give_back{index_of(guard), -1, SEM_UNDO | IPC_NOWAIT};
    (void)retry_interrupted([&] { return sys.semop(set, &give_back, 1); });
}

pid_t guard_holder(const Syscalls &sys, int set, Guard guard) {
    const int value = sys.semctl(set, index_of(guard), GETVAL, nullptr);
    if (value <= 0) return value;
    // While the value is 1, the last process to operate on it is the one whose take made it 1.
    return sys.semctl(set, index_of(guard), GETPID, nullptr);
}

}  // namespace calllog
