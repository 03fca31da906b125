// Deriving the lock's key from the token file and getting its semaphore set.
//
// Why the start value is given with semop and not SETVAL: a set that nobody
// has operated on has sem_otime 0, and that is how a later process tells a set
// whose creator has not yet given it its value (or died before) from one in
// use. SETVAL does not touch sem_otime; a semop of +1 does. The +1 carries no
// SEM_UNDO, so the value stays when the creator ends. Only the creator ever
// gives the value.
#include "lock/semaphore.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/fd.h"

namespace calllog {
namespace {

constexpr std::size_t kPathMax = 4096;

// Makes every directory above the file named by path, as `mkdir -p` would.
// A component right after "scheme:" is left alone, so a path such as
// "host:/dir/file" does not make "host:". false when a directory cannot be made.
bool make_parent_directories(const char *path) {
    char copy[kPathMax];
    if (std::snprintf(copy, sizeof copy, "%s", path) >= static_cast<int>(sizeof copy)) return false;
    char *p = copy;
    while (*p == '/') ++p;
    for (; *p != '\0'; ++p) {
        if (*p != '/' || p[-1] == ':') continue;
        *p = '\0';
        errno = 0;
        const bool made = mkdir(copy, 0777) == 0 || errno == EEXIST;
        *p = '/';
        if (!made) return false;
    }
    return true;
}

}  // namespace

key_t semaphore_key(const char *name) {
    char path[kPathMax];
    if (std::snprintf(path, sizeof path, "%s/%s", kTokenDirectory, name) >= static_cast<int>(sizeof path)) return -1;
    if (access(path, F_OK) != 0) {
        if (!make_parent_directories(path)) return -1;
        // The token file only lends its identity to ftok; it stays empty.
        if (!Fd(creat(path, 0666))) return -1;
        if (access(path, F_OK) != 0) return -1;
    }
    return ftok(path, 'a');
}

namespace {

enum class StartValue { kGiven, kAbandoned, kVanished, kError };

bool set_vanished(int error) { return error == EIDRM || error == EINVAL || error == ENOENT; }

// Waits up to a second for the creator of set id to give it its value.
// Given: some process has operated on it (sem_otime), or it holds a value set
// without an operation (SETVAL). Abandoned: neither after a second, so its
// creator must have died or stalled between semget and its first semop.
StartValue wait_for_start_value(int id) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    for (;;) {
        semid_ds status{};
        if (semctl(id, 0, IPC_STAT, &status) != 0)
            return set_vanished(errno) ? StartValue::kVanished : StartValue::kError;
        if (status.sem_otime != 0) return StartValue::kGiven;
        const int value = semctl(id, 0, GETVAL);
        if (value < 0) return set_vanished(errno) ? StartValue::kVanished : StartValue::kError;
        if (value > 0) return StartValue::kGiven;
        if (std::chrono::steady_clock::now() >= deadline) return StartValue::kAbandoned;
        std::this_thread::sleep_for(5ms);
    }
}

}  // namespace

// An abandoned set is removed and made anew, never given a value by a process
// that did not create it: a creator that was only slow would add its own +1
// later, the value would reach 2 and two processes would hold the lock at
// once. Its late semop fails instead (the set is gone), and it starts again.
int get_semaphore_set(key_t key) {
    constexpr int kAttempts = 4;
    sembuf give_start_value{0, +1, 0};
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
        if (id >= 0) {
            // We created it: nobody can have operated on it yet.
            if (semop(id, &give_start_value, 1) == 0) return id;
            if (set_vanished(errno)) continue;  // removed as abandoned meanwhile
            return -1;
        }
        if (errno != EEXIST) return -1;
        id = semget(key, 1, 0600);
        if (id < 0) {
            if (set_vanished(errno)) continue;
            return -1;
        }
        switch (wait_for_start_value(id)) {
            case StartValue::kGiven:
                return id;
            case StartValue::kAbandoned:
                if (semctl(id, 0, IPC_RMID) != 0 && !set_vanished(errno)) return -1;
                continue;
            case StartValue::kVanished:
                continue;
            case StartValue::kError:
                return -1;
        }
    }
    return -1;
}

}  // namespace calllog
