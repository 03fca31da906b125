// The process's list lock; see semaphore_lock.h.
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
// (segment/segment_touch.h): otherwise its first walk of the list takes 61
// page faults under the lock.
//
// Why the uncontended take and the give are issued from lock() and unlock()
// themselves (their helpers always inlined; the waits, the recovery of the
// set and the repair out of line): where the kernel guards against
// speculation through return addresses, each return into a frame that was
// entered before a system call is mispredicted, so every frame between the
// caller and the semop costs time on every hold.
//
// Lock rule: see the members in semaphore_lock.h.
#include "lock/semaphore_lock.h"

#include <time.h>

#include <calllog.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "common/deadline.h"
#include "common/interrupted.h"
#include "lock/semaphore.h"
#include "lock/timed_semop.h"
#include "lock/token_file.h"
#include "segment/segment_touch.h"

namespace calllog {
namespace {

// The lock this thread holds, null when none. initial-exec: a direct
// thread-pointer access instead of a __tls_get_addr call on every lock and
// unlock. One word of the static TLS surplus that the C library keeps for
// libraries loaded later, so dlopen still works.
constinit thread_local const SemaphoreLock *t_holding __attribute__((tls_model("initial-exec"))) = nullptr;

// The lock whose state a forked child resets (open() sets it).
constinit SemaphoreLock *g_opened = nullptr;

bool set_was_removed(int error) { return error == EIDRM || error == EINVAL; }

// How long a waiter keeps trying before it sleeps in the kernel: longer than
// a save's or a load's hold of the lock, and short beside what a wake by the
// holder's release on another CPU can cost (an idle CPU of a virtual machine
// first has to be scheduled by the host). On one CPU the holder cannot run while its waiter
// tries, so the waiter sleeps at once.
constexpr std::int64_t kSpinNanoseconds = 50'000;

std::int64_t elapsed_ns(const timespec &since) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec - since.tv_sec) * 1'000'000'000 +
           static_cast<std::int64_t>(now.tv_nsec - since.tv_nsec);
}

}  // namespace

[[gnu::always_inline]] inline int SemaphoreLock::semop_retrying(short delta, short flags) const {
    sembuf op{0, delta, flags};
    const int id = __atomic_load_n(&sem_id_, __ATOMIC_RELAXED);
    return retry_interrupted([&] { return sys_.semop(id, &op, 1); });
}

bool SemaphoreLock::open() {
    // The load-time attach: nothing bounds it (its caller has no timeout).
    const int id = get_semaphore_set(sys_, kTokenName, nullptr);
    if (id < 0) return false;
    __atomic_store_n(&sem_id_, id, __ATOMIC_RELAXED);
    // sysconf reads a file under /sys, which a process's first wait would
    // otherwise do holding the thread gate.
    several_cpus_ = sysconf(_SC_NPROCESSORS_ONLN) > 1;
    g_opened = this;
    pthread_atfork(nullptr, nullptr, reset_instance_in_child);
    return true;
}

// The set is gone (removed while this process runs): derive the key again and
// get the set anew, which gives a new set its start value. Runs under the gate.
// Its wait for the creation lock is the acquisition's own: a try does not
// wait, a timed one only for the time that is left (errno ETIMEDOUT).
bool SemaphoreLock::recover_semaphore_set(Waiting waiting, const timespec *deadline) {
    const timespec now = deadline_after_ms(0);
    const int id = get_semaphore_set(sys_, kTokenName,
                                     waiting == Waiting::without_limit ? nullptr
                                     : waiting == Waiting::no          ? &now
                                                                       : deadline);
    if (id < 0) return false;
    __atomic_store_n(&sem_id_, id, __ATOMIC_RELAXED);  // read before the gate
    return true;
}

// Once per process, before the gate: two threads that race here both map
// the pages, which does no harm. The load-time attach takes the lock before
// the segment is attached; that hold maps nothing and leaves it to the next.
void SemaphoreLock::map_segment_pages_once() {
    if (__atomic_load_n(&pages_mapped_, __ATOMIC_RELAXED)) return;
    const call_log_shm *shm = segment_.shm;
    if (shm == nullptr) return;
    touch_segment(sys_, *shm);
    __atomic_store_n(&pages_mapped_, true, __ATOMIC_RELAXED);
}

// Tries for up to kSpinNanoseconds (and never past deadline, when there is
// one) while another holds the semaphore. 0 when taken; -1 with errno EAGAIN
// when still held, or another errno.
int SemaphoreLock::take_semaphore_spinning(const timespec *deadline) {
    if (!several_cpus_) {
        errno = EAGAIN;
        return -1;
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const std::int64_t spin = deadline == nullptr ? kSpinNanoseconds : std::min(kSpinNanoseconds, ns_until(*deadline));
    do {
        if (semop_retrying(-1, SEM_UNDO | IPC_NOWAIT) == 0) return 0;
        if (errno != EAGAIN) return -1;
    } while (elapsed_ns(start) < spin);
    errno = EAGAIN;
    return -1;
}

// Sleeps in the kernel for the semaphore until deadline. A signal continues
// the wait with the time that is left. 0 when taken; -1 with errno
// ETIMEDOUT when the time passed, or the failing call's errno.
int SemaphoreLock::take_semaphore_until(const timespec &deadline) {
    sembuf op{0, -1, SEM_UNDO};
    return semop_until(sys_, __atomic_load_n(&sem_id_, __ATOMIC_RELAXED), &op, 1, deadline);
}

// Takes the semaphore; the caller holds the gate. 0, or -1 with errno set
// (ETIMEDOUT when a deadline passed). The first try is made here, in the
// frame of lock() itself; a refusal goes on out of line.
[[gnu::always_inline]] inline int SemaphoreLock::take_semaphore(Waiting waiting, const timespec *deadline) {
    if (semop_retrying(-1, SEM_UNDO | IPC_NOWAIT) == 0) return 0;
    return take_semaphore_refused(waiting, deadline);
}

// The first try failed, with errno set: waits as waiting says, and gets the
// set anew once when it was removed.
[[gnu::noinline]] int SemaphoreLock::take_semaphore_refused(Waiting waiting, const timespec *deadline) {
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0 && semop_retrying(-1, SEM_UNDO | IPC_NOWAIT) == 0) return 0;
        if (errno == EAGAIN) {
            if (waiting == Waiting::no) return -1;
            if (take_semaphore_spinning(deadline) == 0) return 0;
            if (errno == EAGAIN) {
                if (waiting == Waiting::without_limit ? semop_retrying(-1, SEM_UNDO) == 0
                                                      : take_semaphore_until(*deadline) == 0) {
                    return 0;
                }
                if (errno == ETIMEDOUT) return -1;
            }
        }
        if (attempt > 0 || !set_was_removed(errno) || !recover_semaphore_set(waiting, deadline)) return -1;
    }
}

bool SemaphoreLock::enter_gate(Waiting waiting, const timespec *deadline) {
    int rc = 0;
    switch (waiting) {
        case Waiting::no:
            rc = pthread_mutex_trylock(&gate_);
            break;
        case Waiting::without_limit:
            rc = pthread_mutex_lock(&gate_);
            break;
        case Waiting::until_deadline:
            rc = pthread_mutex_clocklock(&gate_, CLOCK_MONOTONIC, deadline);
            break;
    }
    if (rc != 0) errno = rc == EBUSY ? EAGAIN : rc;
    return rc == 0;
}

[[gnu::always_inline]] inline int SemaphoreLock::acquire(Waiting waiting, const timespec *deadline) {
    if (held()) {
        // Refused, not counted: the caller's unlock for it would otherwise
        // release a level it never got.
        if (depth_ >= kMaxHolds - 1) {
            errno = EOVERFLOW;
            return -1;
        }
        ++depth_;
        return 0;
    }
    // Read before the gate: recovery may replace one valid id by another meanwhile.
    if (__atomic_load_n(&sem_id_, __ATOMIC_RELAXED) < 0) {
        errno = EINVAL;
        return -1;
    }
    map_segment_pages_once();
    if (!enter_gate(waiting, deadline)) return -1;
    if (take_semaphore(waiting, deadline) != 0) {
        const int error = errno;
        pthread_mutex_unlock(&gate_);
        errno = error;
        return -1;
    }
    t_holding = this;
    depth_ = 0;
    acquisitions_.count();
    if (call_log_shm *shm = segment_.shm) {
        // Before the repair: a change it finishes or undoes moves the count too.
        count_at_take_ = shm->header.change_count;
        // A holder that died inside a change left it marked: made whole
        // before anyone works on the list.
        repair_.repair(*shm, held_now());
    }
    return 0;
}

// A child starts without the lock: the kernel does not pass the parent's
// semaphore adjustment on, and the gate may have been held by the forking
// thread. Nor does fork copy the page tables of a shared mapping.
void SemaphoreLock::reset_in_child() {
    gate_ = PTHREAD_MUTEX_INITIALIZER;
    t_holding = nullptr;
    depth_ = 0;
    __atomic_store_n(&pages_mapped_, false, __ATOMIC_RELAXED);
}

void SemaphoreLock::reset_instance_in_child() {
    if (g_opened != nullptr) g_opened->reset_in_child();
}

int SemaphoreLock::lock() { return acquire(Waiting::without_limit, nullptr); }

int SemaphoreLock::trylock() { return acquire(Waiting::no, nullptr) == 0 ? CALL_LOG_OK : CALL_LOG_ERR_BUSY; }

int SemaphoreLock::lock_until(const timespec &deadline) { return acquire(Waiting::until_deadline, &deadline); }

void SemaphoreLock::unlock() {
    if (!held()) return;
    if (depth_ > 0) {
        --depth_;
        return;
    }
    call_log_shm *shm = segment_.shm;
    const bool moved = notice_ != nullptr && shm != nullptr && shm->header.change_count != count_at_take_;
    // A failure other than EINTR (the set was removed) leaves nothing to give back.
    (void)semop_retrying(+1, SEM_UNDO);
    t_holding = nullptr;
    pthread_mutex_unlock(&gate_);
    // After the release: a woken waiter that wants the list finds it free.
    if (moved) notice_->wake(shm->header);
}

bool SemaphoreLock::held() const { return t_holding == this; }

pid_t SemaphoreLock::holder() const {
    if (held()) return sys_.getpid();
    const int id = __atomic_load_n(&sem_id_, __ATOMIC_RELAXED);
    if (id < 0) return -1;
    const int value = sys_.semctl(id, 0, GETVAL, nullptr);
    if (value < 0) return -1;
    if (value > 0) return 0;
    const int pid = sys_.semctl(id, 0, GETPID, nullptr);
    return pid < 0 ? -1 : pid;
}

std::uint64_t SemaphoreLock::acquisitions() const { return acquisitions_.read(); }

// The threads of this process are told apart by the count (its orders in
// acquisition_count.h), other processes by the semaphore's last pid: the
// kernel reads and writes it under the semaphore set's own lock, which
// another process's semop takes before that process writes the list, and
// this semctl after the caller's copy, so the copy read nothing written
// after the last pid that the kernel answers.
bool SemaphoreLock::untouched_since(std::uint64_t since) const {
    if (!acquisitions_.unchanged_since(since)) return false;
    const int last_pid = sys_.semctl(__atomic_load_n(&sem_id_, __ATOMIC_RELAXED), 0, GETPID, nullptr);
    return last_pid >= 0 && last_pid == sys_.getpid();
}

}  // namespace calllog
