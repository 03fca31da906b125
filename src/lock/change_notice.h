// Change notification: a process waits, without CPU and without the lock,
// until the list's change_count differs from a value it has seen; the writer
// whose outermost hold of the list lock moved the count wakes it when it
// releases the lock. The wait sleeps on a shared futex on change_count itself
// (a 32-bit word of the segment); header byte 29, the waiter hint, tells a
// writer whether anybody sleeps there, so a change with nobody waiting costs
// one fence and one load of a byte on a cache line the writer owns already.
//
// The order both sides need (one owner of the rule: change_notice.cc):
//   waiter: hint = 1; full fence; load change_count; sleep only if unchanged
//   writer: store change_count; ...; full fence; load hint; when set,
//           exchange it to 0 and wake every sleeper
// Of two such sequences at least one sees the other's store: either the
// waiter sees the new count and does not sleep, or the writer sees the hint
// and wakes it. A wake that is missed anyway (a writer built from other code
// that moves the count without waking) is caught because no sleep lasts
// longer than kLookAgainMilliseconds: the waiter then reads the count again.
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

}  // namespace calllog
