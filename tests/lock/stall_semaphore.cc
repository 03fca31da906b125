// Stalls put into a test agent's own semaphore calls, to open on purpose the
// windows that timing alone opens only rarely. The agent defines semop and
// semctl itself, so the library's calls (also those of its load-time
// constructor) reach these first. Read from the environment at each call:
//
//   CALLLOG_TEST_STALL_START_VALUE_MS   sleep before a semop of +1 without
//                                       SEM_UNDO (a new set's start value)
//   CALLLOG_TEST_STALL_REMOVAL_MS       sleep before semctl IPC_RMID
#include <dlfcn.h>
#include <sys/sem.h>

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <thread>

namespace {

void stall(const char *variable) {
    const char *value = std::getenv(variable);  // NOLINT(concurrency-mt-unsafe): read-only environment
    if (value != nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(value)));
}

// The fourth argument of semctl, for the commands that take one.
union semun_arg {
    int val;
    semid_ds *buf;
    unsigned short *array;
};

// The C library's name of the semctl this file stands in front of. Where
// time_t is 64-bit on a 32-bit ABI, <sys/sem.h> names semctl __semctl64 (its
// semid_ds has 64-bit times), and so this file's definition below too: the
// real one must then be found by that name, not as the older semctl, whose
// semid_ds has 32-bit times.
#if defined(__USE_TIME_BITS64)
constexpr const char *kRealSemctl = "__semctl64";
#else
constexpr const char *kRealSemctl = "semctl";
#endif

bool takes_argument(int cmd) {
    switch (cmd) {
        case IPC_STAT:
        case IPC_SET:
        case IPC_INFO:
        case GETALL:
        case SETALL:
        case SETVAL:
        case SEM_INFO:
        case SEM_STAT:
        case SEM_STAT_ANY:
            return true;
        default:
            return false;
    }
}

}  // namespace

extern "C" int semop(int semid, sembuf *sops, size_t nsops) {
    using Semop = int (*)(int, sembuf *, size_t);
    static const auto real = reinterpret_cast<Semop>(dlsym(RTLD_NEXT, "semop"));
    if (nsops == 1 && sops[0].sem_op == 1 && (sops[0].sem_flg & SEM_UNDO) == 0)
        stall("CALLLOG_TEST_STALL_START_VALUE_MS");
    return real(semid, sops, nsops);
}

extern "C" int semctl(int semid, int semnum, int cmd, ...) {
    using Semctl = int (*)(int, int, int, ...);
    static const auto real = reinterpret_cast<Semctl>(dlsym(RTLD_NEXT, kRealSemctl));
    semun_arg arg{};
    if (takes_argument(cmd)) {
        va_list ap;
        va_start(ap, cmd);
        arg = va_arg(ap, semun_arg);
        va_end(ap);
    }
    if (cmd == IPC_RMID) stall("CALLLOG_TEST_STALL_REMOVAL_MS");
    return real(semid, semnum, cmd, arg);
}
