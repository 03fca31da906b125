// Waiting for the locks with --wait and the note; see lock_wait.h.
#include "lock_wait.h"

#include <calllog.h>
#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "cli_support.h"
#include "commands.h"
#include "global_options.h"
#include "library.h"
#include "utf8.h"

namespace calllog::cli {
namespace {

constexpr std::int64_t kMs = 1'000'000;
// How long a wait goes on before the note says who holds the lock.
constexpr std::int64_t kNoteAfterNs = 1000 * kMs;
// How often a wait that a signal may end looks at its flag.
constexpr std::int64_t kStopLookNs = 100 * kMs;

std::int64_t now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 * kMs + now.tv_nsec;
}

// The lock being waited for, and its holder when another process holds it:
// the list lock unless only the save lock is held.
std::string held_lock() {
    const std::int32_t list = lib().get_lock_holder(CALL_LOG_LOCK_LIST);
    const std::int32_t save = lib().get_lock_holder(CALL_LOG_LOCK_SAVE);
    if (list > 0 && list != getpid()) return "the call list's lock, held by " + describe_process(list);
    if (save > 0 && save != getpid()) return "the save lock, held by " + describe_process(save);
    return "the call list's lock";
}

}  // namespace

std::string describe_process(std::int32_t pid) {
    std::ifstream comm(fmt::format("/proc/{}/comm", pid));
    std::string name;
    if (!std::getline(comm, name) || name.empty()) return fmt::format("pid {}", pid);
    return fmt::format("pid {} ({})", pid, shown(name));
}

int wait_for_locks(const std::string &what, const std::function<int(int)> &attempt, const WaitEnd &end) {
    const std::int64_t start = now_ns();
    const int wait_ms = lock_wait_ms();
    const std::int64_t wait_end = wait_ms < 0 ? 0 : start + wait_ms * kMs;
    bool noted = false;
    for (;;) {
        const std::int64_t now = now_ns();
        std::int64_t until = INT64_MAX;
        if (!noted) until = start + kNoteAfterNs;
        if (wait_end != 0) until = std::min(until, wait_end);
        if (end.deadline_ns != 0) until = std::min(until, end.deadline_ns);
        if (end.stop != nullptr) until = std::min(until, now + kStopLookNs);
        const int slice =
            until == INT64_MAX ? -1 : static_cast<int>(std::max<std::int64_t>(0, (until - now + kMs - 1) / kMs));
        const int rc = attempt(slice);
        if (rc != CALL_LOG_ERR_BUSY) return rc;
        const std::int64_t after = now_ns();
        if (end.stop != nullptr && *end.stop != 0) return CALL_LOG_ERR_INTERRUPTED;
        if (end.deadline_ns != 0 && after >= end.deadline_ns) return CALL_LOG_ERR_BUSY;
        if (wait_end != 0 && after >= wait_end) {
            throw LockNotFree(
                fmt::format("{}: {}, was not free within {:g} s (--wait)", what, held_lock(), wait_ms / 1000.0));
        }
        if (!noted && after >= start + kNoteAfterNs) {
            note("waiting for " + held_lock() + "\u2026");
            noted = true;
        }
    }
}

int take_list_lock(const WaitEnd &end) {
    const Library &l = lib();
    const int rc = wait_for_locks(
        "lock", [&](int ms) { return l.lock_timed(ms); }, end);
    if (rc == CALL_LOG_ERR_FAIL) throw Failure("cannot take the call list's lock (its semaphore cannot be operated)");
    return rc;
}

void wait_until_list_lock_free() {
    (void)take_list_lock();
    lib().unlock();
}

}  // namespace calllog::cli
