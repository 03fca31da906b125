// The process's list lock over the shared segment: semaphore 0 of a
// one-semaphore set (semaphore.h), taken with SEM_UNDO so that the kernel
// frees it when a holder dies, plus a process-local gate that keeps the
// threads of one process apart. Its context is the process's attachment of
// the segment, the repair of a change a dead holder left under way, and the
// system-call seam.
//
// One per process: the library's own (api/process_attach.cc). The holding
// thread nests without any system call: only its outermost acquisition and
// release reach the kernel.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "common/syscalls.h"
#include "lock/list_lock.h"
#include "segment/attachment.h"

namespace calllog {

class SemaphoreLock final : public ListLock {
public:
    constexpr SemaphoreLock(const Attachment &segment, const ChangeRepair &repair, const Syscalls &sys) noexcept
        : segment_(segment), repair_(repair), sys_(sys) {}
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
    void unlock() override;
    bool held() const override;
    int depth() const override { return depth_; }
    std::uint64_t acquisitions() const override;
    // Also false when another process has operated on the semaphore since
    // this process last did, or the set is gone.
    bool untouched_since(std::uint64_t since) const override;

private:
    int acquire(bool wait);
    int take_semaphore(bool wait);
    int take_semaphore_spinning();
    bool recover_semaphore_set();
    void map_segment_pages_once();
    void reset_in_child();
    static void reset_instance_in_child();
    int semop_retrying(short delta, short flags) const;

    const Attachment &segment_;
    const ChangeRepair &repair_;
    const Syscalls &sys_;
    // Lock rule: sem_id_ is written by open() and by recovery under the gate,
    // read with relaxed atomics before it; depth_ only by the thread that
    // holds the gate; acquisitions_ under the gate, read without it;
    // pages_mapped_ with atomics, without the gate.
    int sem_id_ = -1;
    pthread_mutex_t gate_ = PTHREAD_MUTEX_INITIALIZER;
    int depth_ = 0;
    mutable std::uint64_t acquisitions_ = 0;
    bool pages_mapped_ = false;
    bool several_cpus_ = false;
};

}  // namespace calllog
