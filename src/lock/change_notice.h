// Change notification: a process waits, without CPU and without the lock,
// until the list's change_count differs from a value it has seen; the writer
// whose outermost hold of the list lock moved the count wakes it when it
// releases the lock. Header byte 29, the waiter hint, tells a writer whether
// anybody may sleep (bit 0) and counts the writers' clears of it (bits 1-7),
// so a change with nobody waiting costs one fence and one load of a byte on a
// cache line the writer owns already.
//
// The sleep is a shared futex on the aligned 32-bit word that holds the hint
// (header bytes 28 to 31), not on change_count: a writer that clears the hint
// changes that word, so no waiter can sleep through a clear it did not see.
// A clear by a late writer whose change the waiter has already seen thus
// ends that waiter's sleep instead of leaving it asleep with no hint for the
// next writer to find.
//
// The order both sides need (one owner of the rule: change_notice.cc):
//   waiter: set bit 0; load the hint's word w (bit 0 clear: start again);
//           load change_count; sleep on w only if the count is unchanged
//   writer: store change_count; ...; full fence; load the hint; when bit 0
//           is set, clear it and count the clear, then wake every sleeper
// If the writer's fence comes before the waiter's last load of the count,
// the waiter sees the new count and does not sleep. Otherwise the writer's
// load of the hint comes after the waiter's load of w, so it finds bit 0 as
// w had it or a later value: it clears it itself, or finds it cleared by a
// later writer; either clear changes the word after w was read, so the
// kernel refuses the sleep or the clearer's wake ends it. The count of
// clears keeps a waiter that sets bit 0 again from making the word look
// unchanged; the other bytes of the word belong to the ring (change_mark.h)
// and a change of them only costs a waiter one more turn. A wake that is
// missed anyway (a writer built from other code that moves the count without
// waking) is caught because no sleep lasts longer than kLookAgainMilliseconds:
// the waiter then reads the count again.
//
// A waiter that leaves, or is killed in its sleep, leaves bit 0 set: the next
// change clears it with one futex wake, and later changes pay nothing again.
//
// Lock rule: neither side takes the list lock. The writer's side runs after
// it gave the lock back; the waiter refuses a thread that holds it.
#pragma once

#include <cstdint>

#include "common/syscalls.h"
#include "lock/list_lock.h"
#include "segment/segment.h"

namespace calllog {

// The longest one futex sleep lasts before the waiter reads the count again.
// Also bounds how late a change without a wake is seen; each look wakes an
// idle waiter, so the interval is what an idle waiter's CPU time follows.
inline constexpr int kLookAgainMilliseconds = 1000;

// The writer's side, bound into the process's list lock. A lock built
// without one (a null pointer) wakes nobody.
class ChangeNotice {
public:
    constexpr explicit ChangeNotice(const Syscalls &sys) noexcept : sys_(sys) {}

    // Wakes every process sleeping in wait_for_change on this segment, if
    // the hint says that one may be. Call after change_count was raised,
    // once per outermost hold that raised it.
    void wake(call_log_header &header) const;

private:
    const Syscalls &sys_;
};

// Waits until shm's change_count differs from seen, or timeout_ms passed
// (0: do not wait; negative: no limit), and stores the count it last read in
// *count. CALL_LOG_OK: the count differs from seen; CALL_LOG_ERR_BUSY: the
// time passed first; CALL_LOG_ERR_INTERRUPTED: a signal handler ran (errno
// EINTR); CALL_LOG_ERR_FAIL: no segment, or the futex call fails otherwise;
// CALL_LOG_ERR_INVALID: count is null
// or the calling thread holds lock (no other could move the count meanwhile).
int wait_for_change(call_log_shm *shm, const ListLock &lock, const Syscalls &sys, std::uint32_t seen, int timeout_ms,
                    std::uint32_t *count);

#ifdef CALLLOG_NOTICE_STEPS
// Defined by the test that links a test build of the core: called between
// any two steps of either side whose order matters, so that the test can
// stop that side right there. The shipped library has no such hook.
void notice_step_hook();
#endif

}  // namespace calllog
