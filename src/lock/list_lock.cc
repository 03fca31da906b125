// The list lock: a thread gate (a plain mutex) held from a thread's
// outermost acquisition to its outermost release, and inside it the System V
// semaphore that keeps processes apart.
//
// Why a gate besides the semaphore: the kernel keys semaphore ownership and
// SEM_UNDO by process, so it cannot tell two threads of one process apart.
// Without the gate, a second thread would find the semaphore taken "by this
// process" and walk into the first thread's critical section.
//
// Why nesting is tracked in the thread and not asked of the kernel: the
// holding thread knows it holds the lock, so a nested acquisition needs no
// failing semop, getpid or semctl(GETPID). The price, accepted: a nested
// acquisition succeeds even when the set was removed meanwhile.
//
// Why untouched_since() asks the kernel for the semaphore's last pid: the
// semaphore is the one thing every writer of the list passes, including a
// client that changes a call through a pointer from a *_fast read without
// raising change_count. Its last pid changes with any other process's
// acquisition, release or exit adjustment; a try that fails leaves it alone.
//
// Why a process's first acquisition maps the segment's pages first
// (segment_touch.h): otherwise its first walk of the list takes 61 page
// faults under the lock.
//
// Lock rule: g_depth is touched only by the thread that holds the gate;
// g_acquisitions is written under the gate and read without it;
// g_pages_mapped is read and written with atomics, without the gate.
#include "lock/list_lock.h"

#include <pthread.h>
#include <sys/sem.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/interrupted.h"
#include "list/ring_repair.h"
#include "segment/attachment.h"
#include "segment/segment_touch.h"
#include "lock/semaphore.h"

namespace calllog::list_lock {
namespace {

constinit pthread_mutex_t g_gate = PTHREAD_MUTEX_INITIALIZER;
// initial-exec: a direct thread-pointer access instead of a __tls_get_addr
// call on every lock and unlock. One byte of the static TLS surplus that the
// C library keeps for libraries loaded later, so dlopen still works.
constinit thread_local bool t_holds __attribute__((tls_model("initial-exec"))) = false;
constinit int g_depth = 0;
constinit std::uint64_t g_acquisitions = 0;
constinit bool g_pages_mapped = false;

int semop_retrying(int sem_id, short delta, short flags) {
    sembuf op{0, delta, flags};
    return retry_interrupted([&] { return semop(sem_id, &op, 1); });
}

// The set is gone (removed while this process runs): derive the key again and
// get the set anew, which gives a new set its start value. Runs under the gate.
bool recover_semaphore_set() {
    const int id = get_semaphore_set(kTokenName);
    if (id < 0) return false;
    __atomic_store_n(&g_attachment.sem_id, id, __ATOMIC_RELAXED);  // read before the gate below
    return true;
}

bool set_was_removed(int error) { return error == EIDRM || error == EINVAL; }

// Once per process, before the gate: two threads that race here both map
// the pages, which does no harm. The load-time attach takes the lock before
// the segment is attached; that hold maps nothing and leaves it to the next.
void map_segment_pages_once() {
    if (__atomic_load_n(&g_pages_mapped, __ATOMIC_RELAXED)) return;
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return;
    touch_segment(*shm);
    __atomic_store_n(&g_pages_mapped, true, __ATOMIC_RELAXED);
}

// How long a waiter keeps trying before it sleeps in the kernel. A save
// holds the lock for about 2 µs and a load for about 10; a sleeping waiter
// is woken by the holder's release on another CPU, which takes from a few
// to a few hundred µs (an idle CPU of a virtual machine first has to be
// scheduled by the host). On one CPU the holder cannot run while its waiter
// tries, so the waiter sleeps at once.
constexpr std::int64_t kSpinNanoseconds = 50'000;

// Set by prepare(): sysconf reads a file under /sys, 50 to 100 µs that a
// process's first wait would otherwise spend holding the thread gate.
constinit bool g_several_cpus = false;

std::int64_t elapsed_ns(const timespec &since) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec - since.tv_sec) * 1'000'000'000 +
           static_cast<std::int64_t>(now.tv_nsec - since.tv_nsec);
}

// Tries for up to kSpinNanoseconds while another holds the semaphore. 0 when
// taken; -1 with errno EAGAIN when still held, or another errno.
int take_semaphore_spinning() {
    if (!g_several_cpus) {
        errno = EAGAIN;
        return -1;
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
        if (semop_retrying(g_attachment.sem_id, -1, SEM_UNDO | IPC_NOWAIT) == 0) return 0;
        if (errno != EAGAIN) return -1;
    } while (elapsed_ns(start) < kSpinNanoseconds);
    return -1;
}

// Takes the semaphore; the caller holds the gate. 0, or -1 with errno set.
int take_semaphore(bool wait) {
    for (int attempt = 0;; ++attempt) {
        if (semop_retrying(g_attachment.sem_id, -1, SEM_UNDO | IPC_NOWAIT) == 0) return 0;
        if (errno == EAGAIN) {
            if (!wait) return -1;
            if (take_semaphore_spinning() == 0) return 0;
            if (errno == EAGAIN && semop_retrying(g_attachment.sem_id, -1, SEM_UNDO) == 0) return 0;
        }
        if (attempt > 0 || !set_was_removed(errno) || !recover_semaphore_set()) return -1;
    }
}

int acquire(bool wait) {
    if (t_holds) {
        // Refused, not counted: the caller's unlock for it would otherwise
        // release a level it never got.
        if (g_depth >= kMaxHolds - 1) return -1;
        ++g_depth;
        return 0;
    }
    // Read before the gate: recovery may replace one valid id by another meanwhile.
    if (__atomic_load_n(&g_attachment.sem_id, __ATOMIC_RELAXED) < 0) return -1;
    map_segment_pages_once();
    if (wait) {
        pthread_mutex_lock(&g_gate);
    } else if (pthread_mutex_trylock(&g_gate) != 0) {
        return -1;
    }
    if (take_semaphore(wait) != 0) {
        pthread_mutex_unlock(&g_gate);
        return -1;
    }
    t_holds = true;
    g_depth = 0;
    __atomic_fetch_add(&g_acquisitions, 1, __ATOMIC_RELAXED);
    // A holder that died inside a change left it marked: made whole before
    // anyone works on the list.
    if (call_log_shm *shm = attached_segment()) ring::repair_interrupted_change(*shm);
    return 0;
}

// A child starts without the lock: the kernel does not pass the parent's
// semaphore adjustment on, and the gate may have been held by the forking
// thread. Nor does fork copy the page tables of a shared mapping.
void reset_in_child() {
    g_gate = PTHREAD_MUTEX_INITIALIZER;
    t_holds = false;
    g_depth = 0;
    __atomic_store_n(&g_pages_mapped, false, __ATOMIC_RELAXED);
}

}  // namespace

int lock() { return acquire(true); }

int trylock() { return acquire(false) == 0 ? CALL_LOG_OK : CALL_LOG_ERR_BUSY; }

void unlock() {
    if (!t_holds) return;
    if (g_depth > 0) {
        --g_depth;
        return;
    }
    // A failure other than EINTR (the set was removed) leaves nothing to give back.
    (void)semop_retrying(g_attachment.sem_id, +1, SEM_UNDO);
    t_holds = false;
    pthread_mutex_unlock(&g_gate);
}

std::uint64_t acquisitions() { return __atomic_load_n(&g_acquisitions, __ATOMIC_RELAXED); }

bool untouched_since(std::uint64_t since) {
    // A read-modify-write, sequentially consistent: what the caller read
    // before (its copy) is read before the count and the kernel are asked.
    // (A plain fence would do the same, but ThreadSanitizer cannot see fences.)
    if (__atomic_fetch_add(&g_acquisitions, 0, __ATOMIC_SEQ_CST) != since) return false;
    const int last_pid = semctl(__atomic_load_n(&g_attachment.sem_id, __ATOMIC_RELAXED), 0, GETPID);
    return last_pid >= 0 && last_pid == getpid();
}

bool held() { return t_holds; }

int depth() { return g_depth; }

void prepare() {
    g_several_cpus = sysconf(_SC_NPROCESSORS_ONLN) > 1;
    pthread_atfork(nullptr, nullptr, reset_in_child);
}

}  // namespace calllog::list_lock
