// Deriving the lock's key from the token file and getting its semaphore set.
//
// Why the start value is given with semop and not SETVAL: a set that nobody
// has operated on has sem_otime 0, and that is how a later process tells a set
// whose creator has not yet given it its value (or died before) from one in
// use. SETVAL does not touch sem_otime; a semop of +1 does. The +1 carries no
// SEM_UNDO, so the value stays when the creator ends.
//
// Lock rule: making a set, giving its start value and removing an abandoned
// one happen only under an exclusive record lock (fcntl) on the token file.
// A creator holds it from before its semget to after its +1, so a process
// that finds a set without a value, takes the record lock and still finds no
// value knows that its creator is gone (the kernel drops a dead process's
// record locks): no late +1 can follow while it removes the set. Without the
// record lock, a creator stalled past a waiter's check could give the value,
// be taken, and lose its set to the waiter's removal while a third process
// took the new set: two holders. Record locks are not inherited by fork(), so
// a child never keeps one alive. A set in use is found without the record lock.
#include "lock/semaphore.h"

#include <sys/ipc.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/fd.h"
#include "common/interrupted.h"

namespace calllog {
namespace {

constexpr std::size_t kPathMax = 4096;

// Makes every directory above the file named by path, as `mkdir -p` would.
// A component right after "scheme:" is left alone, so a path such as
// "host:/dir/file" does not make "host:". false when a directory cannot be made.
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

bool token_path(const char *name, char (&path)[kPathMax]) {
    return std::snprintf(path, sizeof path, "%s/%s", kTokenDirectory, name) < static_cast<int>(sizeof path);
}

}  // namespace

key_t semaphore_key(const Syscalls &sys, const char *name) {
    char path[kPathMax];
    if (!token_path(name, path)) return -1;
    if (sys.access(path, F_OK) != 0) {
        if (!make_parent_directories(sys, path)) return -1;
        // The token file only lends its identity to ftok; it stays empty.
        // Made as creat() makes a file.
        if (!Fd(sys.open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666), sys)) return -1;
        if (sys.access(path, F_OK) != 0) return -1;
    }
    return ftok(path, 'a');
}

namespace {

enum class StartValue { kGiven, kMissing, kVanished, kError };

bool set_vanished(int error) { return error == EIDRM || error == EINVAL || error == ENOENT; }

// Given: some process has operated on set id (sem_otime), or it holds a value
// set without an operation (SETVAL). Missing: neither, so its creator has not
// given the value yet, or never will.
StartValue start_value_of(const Syscalls &sys, int id) {
    semid_ds status{};
    if (sys.semctl(id, 0, IPC_STAT, &status) != 0)
        return set_vanished(errno) ? StartValue::kVanished : StartValue::kError;
    if (status.sem_otime != 0) return StartValue::kGiven;
    const int value = sys.semctl(id, 0, GETVAL, nullptr);
    if (value < 0) return set_vanished(errno) ? StartValue::kVanished : StartValue::kError;
    return value > 0 ? StartValue::kGiven : StartValue::kMissing;
}

// The exclusive record lock on the token file, held until the Fd closes. It
// waits for a creator that is still at work, however slow.
Fd lock_token_file(const Syscalls &sys, const char *path) {
    Fd fd(sys.open(path, O_RDWR | O_CLOEXEC, 0), sys);
    if (!fd) return fd;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    const int rc = retry_interrupted([&] { return sys.fcntl_lock(fd.get(), F_SETLKW, &whole); });
    return rc == 0 ? std::move(fd) : Fd();
}

// Under the token file's lock: the set of key, made and given its start value
// when missing. A set that nobody gave a value is removed and made anew,
// never given one here: a process that made it without this lock might still
// give its own, and the value would reach 2.
int get_set_under_token_lock(const Syscalls &sys, key_t key) {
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
            case StartValue::kError:
                return -1;
        }
    }
    return -1;
}

}  // namespace

int get_semaphore_set(const Syscalls &sys, const char *name) {
    char path[kPathMax];
    if (!token_path(name, path)) return -1;
    const key_t key = semaphore_key(sys, name);
    if (key == -1) return -1;
    const int id = sys.semget(key, 1, 0600);
    if (id >= 0 && start_value_of(sys, id) == StartValue::kGiven) return id;
    if (id < 0 && errno != ENOENT) return -1;
    const Fd token_lock = lock_token_file(sys, path);
    if (!token_lock) return -1;
    return get_set_under_token_lock(sys, key);
}

}  // namespace calllog
