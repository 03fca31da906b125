// Deriving the lock's key from the token file and getting its semaphore set.
//
// Why the start value is given with semop and not SETVAL: a set that nobody
// has operated on has sem_otime 0, and that is how a later process tells a set
// whose creator has not yet given it its value (or died before) from one in
// use. SETVAL does not touch sem_otime; a semop of +1 does. The +1 carries no
// SEM_UNDO, so the value stays when the creator ends.
//
// Lock rule: making a set, giving its start value and removing an abandoned
// one happen only under the creation lock (guard_set.h). A creator holds it
// from before its semget to after its +1, so a process that finds a set
// without a value, takes the creation lock and still finds no value knows
// that its creator is gone (the kernel undoes a dead holder's take): no late
// +1 can follow while it removes the set. Without the creation lock, a
// creator stalled past a waiter's check could give the value, be taken, and
// lose its set to the waiter's removal while a third process took the new
// set: two holders. A forked child inherits no hold of it. A set in use is
// found without the creation lock.
#include "lock/semaphore.h"

#include <sys/ipc.h>

#include <cerrno>

#include "common/trusted_owner.h"
#include "lock/guard_set.h"
#include "lock/token_file.h"

namespace calllog {
namespace {

enum class StartValue { kGiven, kMissing, kVanished, kForeign, kError };

bool set_vanished(int error) { return error == EIDRM || error == EINVAL || error == ENOENT; }

// Given: some process has operated on set id (sem_otime), or it holds a value
// set without an operation (SETVAL). Missing: neither, so its creator has not
// given the value yet, or never will. Foreign: not to be used at all.
StartValue start_value_of(const Syscalls &sys, int id) {
    semid_ds status{};
    if (sys.semctl(id, 0, IPC_STAT, &status) != 0)
        return set_vanished(errno) ? StartValue::kVanished : StartValue::kError;
    if (!trusted_ipc(status.sem_perm)) return StartValue::kForeign;
    if (status.sem_otime != 0) return StartValue::kGiven;
    const int value = sys.semctl(id, 0, GETVAL, nullptr);
    if (value < 0) return set_vanished(errno) ? StartValue::kVanished : StartValue::kError;
    return value > 0 ? StartValue::kGiven : StartValue::kMissing;
}

// The creation lock, held until it goes out of scope; waited for until
// deadline (null: no limit), after one try without waiting.
class CreationLock {
public:
    CreationLock(const Syscalls &sys, int guard_set, const timespec *deadline)
        : sys_(sys), set_(guard_set), held_(take(sys, guard_set, deadline) == 0) {}
    ~CreationLock() {
        if (held_) release_guard(sys_, set_, Guard::creation);
    }
    CreationLock(const CreationLock &) = delete;
    CreationLock &operator=(const CreationLock &) = delete;
    explicit operator bool() const { return held_; }

private:
    static int take(const Syscalls &sys, int guard_set, const timespec *deadline) {
        if (deadline == nullptr) return take_guard(sys, guard_set, Guard::creation, true);
        if (take_guard(sys, guard_set, Guard::creation, false) == 0) return 0;
        if (errno != EAGAIN) return -1;
        return take_guard_until(sys, guard_set, Guard::creation, *deadline);
    }

    const Syscalls &sys_;
    int set_;
    bool held_;
};

// Under the creation lock (held: a hold that took it): the set of key, made
// and given its start value when missing. A set that nobody gave a value is
// removed and made anew, never given one here: a process that made it
// without this lock might still give its own, and the value would reach 2.
int get_set_under_creation_lock(const Syscalls &sys, key_t key, const CreationLock & /*held*/) {
    constexpr int kAttempts = 4;
    sembuf give_start_value{0, +1, 0};
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int id = sys.semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
        if (id >= 0) {
            if (sys.semop(id, &give_start_value, 1) == 0) return id;
            if (set_vanished(errno)) continue;  // removed meanwhile by a process that ignores this lock
            return -1;
        }
        if (errno != EEXIST) return -1;
        id = sys.semget(key, 1, 0600);
        if (id < 0) {
            if (set_vanished(errno)) continue;
            return -1;
        }
        switch (start_value_of(sys, id)) {
            case StartValue::kGiven:
                return id;
            case StartValue::kMissing:
                if (sys.semctl(id, 0, IPC_RMID, nullptr) != 0 && !set_vanished(errno)) return -1;
                continue;
            case StartValue::kVanished:
                continue;
            case StartValue::kForeign:
                errno = EPERM;
                return -1;
            case StartValue::kError:
                return -1;
        }
    }
    return -1;
}

}  // namespace

int get_semaphore_set(const Syscalls &sys, const char *name, const timespec *deadline) {
    TokenKeys keys;
    if (!token_keys(sys, name, keys)) return -1;
    const int id = sys.semget(keys.list, 1, 0600);
    if (id >= 0) {
        switch (start_value_of(sys, id)) {
            case StartValue::kGiven:
                return id;
            case StartValue::kForeign:
                errno = EPERM;
                return -1;
            default:
                break;
        }
    } else if (errno != ENOENT) {
        return -1;
    }
    const int guard_set = get_guard_set(sys, keys.guard);
    if (guard_set < 0) return -1;
    const CreationLock creation(sys, guard_set, deadline);
    if (!creation) return -1;
    return get_set_under_creation_lock(sys, keys.list, creation);
}

}  // namespace calllog
