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
#include <cstddef>
#include <cstring>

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

// The hint's bits: bit 0, somebody may sleep; bits 1-7, the clears so far.
constexpr std::uint8_t kMaySleep = 1;
constexpr std::uint8_t cleared(std::uint8_t hint) { return static_cast<std::uint8_t>((hint | kMaySleep) + 1); }

// The futex word: the aligned 32-bit word of the header that holds the hint.
// Its other bytes (the change mark's last, the ring state) are the lock
// holder's, stored without atomics; a waiter only passes the whole word back
// to the kernel, which compares it as one load, so a byte that moved in
// between costs one more turn and nothing else.
constexpr std::size_t kSleepWordOffset = offsetof(call_log_header, waiter_hint) & ~std::size_t{3};
constexpr std::size_t kHintInWord = offsetof(call_log_header, waiter_hint) - kSleepWordOffset;
static_assert(kSleepWordOffset % alignof(std::uint32_t) == 0 && kHintInWord < sizeof(std::uint32_t));
using SleepWord = std::uint32_t __attribute__((may_alias));

SleepWord *sleep_word(call_log_header &header) {
    return reinterpret_cast<SleepWord *>(reinterpret_cast<unsigned char *>(&header) + kSleepWordOffset);
}

// The hint as a copy of the word holds it, whatever the byte order.
std::uint8_t hint_in(std::uint32_t word) {
    unsigned char bytes[sizeof word];
    std::memcpy(bytes, &word, sizeof word);
    return bytes[kHintInWord];
}

// A full fence: the stores before it reach other threads and processes
// before the loads after it (the writer's store-then-load order).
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

// A point between two steps of either side (notice_step_hook in
// change_notice.h); nothing in the shipped library.
inline void notice_step() {
#ifdef CALLLOG_NOTICE_STEPS
    notice_step_hook();
#endif
}

}  // namespace

void ChangeNotice::wake(call_log_header &header) const {
    notice_step();
    // Orders the caller's raise of change_count before the load of the hint.
    full_fence();
    std::uint8_t hint = __atomic_load_n(&header.waiter_hint, __ATOMIC_RELAXED);
    if ((hint & kMaySleep) == 0) return;
    notice_step();
    // Counting the clear changes the sleepers' word even when a waiter has
    // set bit 0 again meanwhile. A failure that finds bit 0 clear met another
    // writer's clear; this wake is then one more, which also covers a writer
    // that died between its clear and its wake.
    while (!__atomic_compare_exchange_n(&header.waiter_hint, &hint, cleared(hint), false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_RELAXED) &&
           (hint & kMaySleep) != 0) {
    }
    notice_step();
    (void)call_futex(sys_, sleep_word(header), FUTEX_WAKE, INT_MAX, nullptr);
}

int wait_for_change(call_log_shm *shm, const ListLock &lock, const Syscalls &sys, std::uint32_t seen, int timeout_ms,
                    std::uint32_t *count) {
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    if (count == nullptr || lock.held()) return CALL_LOG_ERR_INVALID;
    call_log_header &header = shm->header;
    const bool limited = timeout_ms >= 0;
    const std::int64_t deadline = limited ? monotonic_ns() + static_cast<std::int64_t>(timeout_ms) * kNsPerMs : 0;
    for (;;) {
        notice_step();
        *count = load_count(header);
        if (*count != seen) return CALL_LOG_OK;
        const std::int64_t left = limited ? deadline - monotonic_ns() : kLookAgainNs;
        if (left <= 0) return CALL_LOG_ERR_BUSY;
        // Announce the sleep, then take the word to sleep on and look at the
        // count once more (the order in change_notice.h). A word without bit
        // 0 was cleared since: announce again.
        notice_step();
        __atomic_fetch_or(&header.waiter_hint, kMaySleep, __ATOMIC_SEQ_CST);
        notice_step();
        const std::uint32_t word = __atomic_load_n(sleep_word(header), __ATOMIC_SEQ_CST);
        if ((hint_in(word) & kMaySleep) == 0) continue;
        notice_step();
        *count = load_count(header);
        if (*count != seen) return CALL_LOG_OK;
        const timespec sleep = timespec_of_ns(std::min(left, kLookAgainNs));
        // The kernel sleeps only while the word is still as read: a clear
        // between the look above and the sleep ends it at once (EAGAIN).
        if (call_futex(sys, sleep_word(header), FUTEX_WAIT, word, &sleep) == 0) continue;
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
