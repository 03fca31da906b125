// The process's list lock over the shared segment: semaphore 0 of a
// one-semaphore set (semaphore.h), taken with SEM_UNDO so that the kernel
// frees it when a holder dies, plus a process-local gate that keeps the
// threads of one process apart. Its context is the process's attachment of
// the segment, the repair of a change a dead holder left under way, the
// notice that wakes waiters for a change (null: nobody is woken), and the
// system-call seam. The outermost release of a hold that moved change_count
// gives the semaphore back first and then wakes them (change_notice.h).
//
// One per process: the library's own (api/process_attach.cc). The holding
// thread nests without any system call: only its outermost acquisition and
// release reach the kernel.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "common/syscalls.h"
#include "lock/acquisition_count.h"
#include "lock/change_notice.h"
#include "lock/list_lock.h"
#include "segment/attachment.h"

namespace calllog {

class SemaphoreLock final : public ListLock {
public:
    constexpr SemaphoreLock(const Attachment &segment, const ChangeRepair &repair, const ChangeNotice *notice,
                            const Syscalls &sys) noexcept
        : segment_(segment), repair_(repair), notice_(notice), sys_(sys) {}
    ~SemaphoreLock() = default;
    SemaphoreLock(const SemaphoreLock &) = delete;
    SemaphoreLock &operator=(const SemaphoreLock &) = delete;
    SemaphoreLock(SemaphoreLock &&) = delete;
    SemaphoreLock &operator=(SemaphoreLock &&) = delete;

    // Gets the semaphore set of the token file (semaphore.h), installs the
    // fork handler and asks how many CPUs are online (a waiter spins only
    // when there are several), so that no wait pays for reading it. Once,
    // before the first lock(); false when there is no set.
    bool open();

    int lock() override;
    int trylock() override;
    // The gate with pthread_mutex_clocklock, then the spin and semtimedop
    // with the time left; a signal continues the wait with the time left.
    int lock_until(const timespec &deadline) override;
    void unlock() override;
    bool held() const override;
    int depth() const override { return depth_; }
    // semctl GETVAL, and GETPID while the value is 0: the process whose -1
    // took it. It may name a holder that let go, or died, a moment ago.
    pid_t holder() const override;
    std::uint64_t acquisitions() const override;
    // Also false when another process has operated on the semaphore since
    // this process last did, or the set is gone.
    bool untouched_since(std::uint64_t since) const override;

private:
    enum class Waiting { no, without_limit, until_deadline };
    int acquire(Waiting waiting, const timespec *deadline);
    bool enter_gate(Waiting waiting, const timespec *deadline);
    int take_semaphore(Waiting waiting, const timespec *deadline);
    int take_semaphore_refused(Waiting waiting, const timespec *deadline);
    int take_semaphore_spinning(const timespec *deadline);
    int take_semaphore_until(const timespec &deadline);
    bool recover_semaphore_set(Waiting waiting, const timespec *deadline);
    void map_segment_pages_once();
    void reset_in_child();
    static void reset_instance_in_child();
    int semop_retrying(short delta, short flags) const;

    const Attachment &segment_;
    const ChangeRepair &repair_;
    const ChangeNotice *notice_;
    const Syscalls &sys_;
    // Lock rule: sem_id_ is written by open() and by recovery under the gate,
    // read with relaxed atomics before it; depth_ and count_at_take_ only by
    // the thread that holds the gate; acquisitions_ under the gate, read without it;
    // pages_mapped_ with atomics, without the gate.
    int sem_id_ = -1;
    pthread_mutex_t gate_ = PTHREAD_MUTEX_INITIALIZER;
    int depth_ = 0;
    std::uint32_t count_at_take_ = 0;  // change_count when the outermost hold began
    AcquisitionCount acquisitions_;
    bool pages_mapped_ = false;
    bool several_cpus_ = false;
};

}  // namespace calllog
