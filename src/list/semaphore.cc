// Deriving the lock's key from the token file and getting its semaphore set.
//
// Why the start value is given with semop and not SETVAL: a set that nobody
// has operated on has sem_otime 0, and that is how a later process tells a set
// whose creator has not yet given it its value (or died before) from one in
// use. SETVAL does not touch sem_otime; a semop of +1 does. The +1 carries no
// SEM_UNDO, so the value stays when the creator ends.
#include "list/semaphore.h"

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

int get_semaphore_set(key_t key) {
    sembuf give_start_value{0, +1, 0};
    int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    if (id >= 0) {
        // We created it: nobody can have waited on it yet.
        return semop(id, &give_start_value, 1) == 0 ? id : -1;
    }
    if (errno != EEXIST) return -1;
    id = semget(key, 1, 0600);
    if (id < 0) return -1;

    // Wait for the creator to give the value; after a second it must have died
    // before doing so, and this process gives it.
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    for (;;) {
        semid_ds status{};
        if (semctl(id, 0, IPC_STAT, &status) != 0) return -1;
        if (status.sem_otime != 0) return id;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(5ms);
    }
    return semop(id, &give_start_value, 1) == 0 ? id : -1;
}

}  // namespace calllog
