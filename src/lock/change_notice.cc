// Change notification; see change_notice.h.
//
// Why a shared futex and not FUTEX_PRIVATE_FLAG: waiter and writer are
// different processes, each with its own mapping of the segment. The kernel
// then keys the futex by the page of System V memory and the offset in it.
//
// Why every sleep is timed: the kernel restarts an untimed FUTEX_WAIT after
// a signal handler installed with SA_RESTART, so a caller could never see the
// signal; a timed wait answers EINTR after any handler. The timeout is also
// the look-again interval that catches a missed wake.
#include "lock/change_notice.h"

#include <calllog.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "common/deadline.h"
#include "common/futex.h"
#include "common/thread_sanitizer.h"

namespace calllog {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kLookAgainNs = std::int64_t{kLookAgainMilliseconds} * kNsPerMs;

std::uint32_t load_count(const call_log_header &header) {
    return __atomic_load_n(&header.change_count, __ATOMIC_SEQ_CST);
}

// A full fence: the stores before it reach other threads and processes
// before the loads after it (the store-then-load order of both sides).
// ThreadSanitizer does not model fences, and gcc refuses them under it: its
// builds order the same way with a sequentially consistent read-modify-write
// of a word of their own.
void full_fence() {
#if CALLLOG_THREAD_SANITIZER
    static std::uint32_t word = 0;
    (void)__atomic_fetch_add(&word, 0u, __ATOMIC_SEQ_CST);
#else
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
#endif
}

}  // namespace

void ChangeNotice::wake(call_log_header &header) const {
    // Orders the caller's raise of change_count before the load of the hint.
    full_fence();
    if (__atomic_load_n(&header.waiter_hint, __ATOMIC_RELAXED) == 0) return;
    if (__atomic_exchange_n(&header.waiter_hint, std::uint8_t{0}, __ATOMIC_SEQ_CST) == 0) return;
    (void)call_futex(sys_, &header.change_count, FUTEX_WAKE, INT_MAX, nullptr);
}

int wait_for_change(call_log_shm *shm, const ListLock &lock, const Syscalls &sys, std::uint32_t seen, int timeout_ms,
                    std::uint32_t *count) {
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    if (count == nullptr || lock.held()) return CALL_LOG_ERR_INVALID;
    call_log_header &header = shm->header;
    const bool limited = timeout_ms >= 0;
    const std::int64_t deadline = limited ? monotonic_ns() + static_cast<std::int64_t>(timeout_ms) * kNsPerMs : 0;
    for (;;) {
        *count = load_count(header);
        if (*count != seen) return CALL_LOG_OK;
        const std::int64_t left = limited ? deadline - monotonic_ns() : kLookAgainNs;
        if (left <= 0) return CALL_LOG_ERR_BUSY;
        // Announce the sleep before the last look at the count (the order in
        // change_notice.h). A hint already set by another waiter is left as
        // it is: the writer that clears it wakes every sleeper.
        if (__atomic_load_n(&header.waiter_hint, __ATOMIC_RELAXED) == 0) {
            __atomic_store_n(&header.waiter_hint, std::uint8_t{1}, __ATOMIC_SEQ_CST);
        }
        full_fence();
        *count = load_count(header);
        if (*count != seen) return CALL_LOG_OK;
        const timespec sleep = timespec_of_ns(std::min(left, kLookAgainNs));
        // The kernel sleeps only while the word still holds seen: a change
        // between the look above and the sleep ends it at once (EAGAIN).
        if (call_futex(sys, &header.change_count, FUTEX_WAIT, seen, &sleep) == 0) continue;
        if (errno == EINTR) {
            *count = load_count(header);
            return CALL_LOG_ERR_INTERRUPTED;
        }
        // Anything but the sleep's end or a changed word: the futex cannot
        // be used here, and trying again would only spin.
        if (errno != ETIMEDOUT && errno != EAGAIN) return CALL_LOG_ERR_FAIL;
    }
}

}  // namespace calllog
