// How late waiters see changes when many processes write and wait at once:
// N writer processes change the list (lock, raise the count, stamp the time,
// unlock, pause a random while) and M waiter processes wait for each next
// change with call_log_wait_for_change, for a number of seconds; nobody is
// killed or stopped. A waiter that returns reckons, for every change it has
// passed, the time from the writer's stamp to its return. The counts of
// changes seen more than 10 ms and more than 100 ms late say whether wakes
// were missed: a missed wake is seen only at the waiter's next look again,
// up to a second later.
//
//   taskset -c 0-3 tests/sandbox/run-sandboxed build/bench/change_wake_stress [-n N] [-m M] [-t SECONDS] [-p
//   MAX_PAUSE_US]
//
// Uses only the exported interface, so it also runs against an older build
// of the library. Loads the library, so it runs only inside the test sandbox.
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <calllog.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

namespace {

constexpr std::uint32_t kStamps = 1u << 18;  // a ring of stamps, by count
constexpr std::int64_t kMs = 1'000'000;

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct Stamp {
    std::atomic<std::int64_t> ns;
    std::atomic<std::uint32_t> count;  // stored after ns: the change whose stamp this is
};

struct WaiterResult {
    std::uint64_t seen = 0;
    std::uint64_t lost = 0;  // passed so far behind that their stamps were gone
    std::uint64_t over_10ms = 0;
    std::uint64_t over_100ms = 0;
    std::int64_t worst_ns = 0;
};

constexpr int kMaxWaiters = 64;

// What every process shares, in one anonymous mapping made before the forks.
struct Shared {
    std::atomic<bool> stop;
    std::atomic<std::uint64_t> changes;
    WaiterResult results[kMaxWaiters];
    // Per change: the most waiters that saw it over 10 ms and over 100 ms late.
    std::atomic<std::uint32_t> late_10[kStamps];
    std::atomic<std::uint32_t> late_100[kStamps];
    Stamp stamps[kStamps];
};

Shared *shared_page() {
    // cppcheck-suppress invalidFunctionArg ; an anonymous mapping takes the descriptor -1
    void *page = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) std::abort();
    return new (page) Shared{};
}

void writer(Shared &s, unsigned seed, int max_pause_us) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause(0, max_pause_us);
    while (!s.stop.load(std::memory_order_relaxed)) {
        call_log_lock();
        const std::int64_t at = now_ns();
        call_log_increment_change_counter();
        const std::uint32_t count = call_log_get_change_count();
        Stamp &stamp = s.stamps[count % kStamps];
        stamp.ns.store(at, std::memory_order_relaxed);
        stamp.count.store(count, std::memory_order_release);
        call_log_unlock();
        s.changes.fetch_add(1, std::memory_order_relaxed);
        const timespec t{0, static_cast<long>(pause(random)) * 1000};
        nanosleep(&t, nullptr);
    }
}

void waiter(Shared &s, int index) {
    WaiterResult &r = s.results[index];
    std::uint32_t seen = call_log_get_change_count();
    while (!s.stop.load(std::memory_order_relaxed)) {
        std::uint32_t count = seen;
        if (call_log_wait_for_change(seen, 10'000, &count) != CALL_LOG_OK) continue;
        const std::int64_t woke = now_ns();
        if (count - seen >= kStamps / 2) {  // far behind: the stamps are gone
            r.lost += count - seen;
            seen = count;
            continue;
        }
        for (std::uint32_t c = seen + 1; c != count + 1; ++c) {
            Stamp &stamp = s.stamps[c % kStamps];
            // The writer stamps under the lock, before it lets go; the count
            // may be seen a moment before the stamp.
            while (stamp.count.load(std::memory_order_acquire) != c) {
                if (s.stop.load(std::memory_order_relaxed)) return;
                sched_yield();
            }
            const std::int64_t late = woke - stamp.ns.load(std::memory_order_relaxed);
            ++r.seen;
            r.worst_ns = std::max(r.worst_ns, late);
            if (late > 10 * kMs) {
                ++r.over_10ms;
                s.late_10[c % kStamps].fetch_add(1, std::memory_order_relaxed);
            }
            if (late > 100 * kMs) {
                ++r.over_100ms;
                s.late_100[c % kStamps].fetch_add(1, std::memory_order_relaxed);
            }
        }
        seen = count;
    }
}

int argument(int argc, char **argv, char flag, int otherwise) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i][0] == '-' && argv[i][1] == flag) return static_cast<int>(std::strtol(argv[i + 1], nullptr, 10));
    }
    return otherwise;
}

}  // namespace

int main(int argc, char **argv) {
    const int writers = argument(argc, argv, 'n', 4);
    const int waiters = std::min(argument(argc, argv, 'm', 4), kMaxWaiters);
    const int seconds = argument(argc, argv, 't', 60);
    const int max_pause_us = argument(argc, argv, 'p', 500);
    Shared &s = *shared_page();
    std::vector<pid_t> children;
    for (int i = 0; i < waiters; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            waiter(s, i);
            _exit(0);
        }
        children.push_back(pid);
    }
    for (int i = 0; i < writers; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            writer(s, 1000u + static_cast<unsigned>(i), max_pause_us);
            _exit(0);
        }
        children.push_back(pid);
    }
    sleep(static_cast<unsigned>(seconds));
    s.stop.store(true);
    call_log_increment_change_counter();  // wakes the waiters that sleep
    for (const pid_t pid : children) waitpid(pid, nullptr, 0);

    WaiterResult total;
    for (int i = 0; i < waiters; ++i) {
        total.seen += s.results[i].seen;
        total.lost += s.results[i].lost;
        total.over_10ms += s.results[i].over_10ms;
        total.over_100ms += s.results[i].over_100ms;
        total.worst_ns = std::max(total.worst_ns, s.results[i].worst_ns);
    }
    std::uint64_t changes_10 = 0;
    std::uint64_t changes_100 = 0;
    for (std::uint32_t i = 0; i < kStamps; ++i) {
        if (s.late_10[i].load() != 0) ++changes_10;
        if (s.late_100[i].load() != 0) ++changes_100;
    }
    std::printf("%d writers, %d waiters, %d s, pauses up to %d us\n", writers, waiters, seconds, max_pause_us);
    std::printf("changes made                       %llu\n", static_cast<unsigned long long>(s.changes.load()));
    std::printf("changes seen by waiters (x waiters) %llu\n", static_cast<unsigned long long>(total.seen));
    std::printf("  passed too late to be timed      %llu\n", static_cast<unsigned long long>(total.lost));
    std::printf("  seen more than  10 ms late       %llu\n", static_cast<unsigned long long>(total.over_10ms));
    std::printf("  seen more than 100 ms late       %llu\n", static_cast<unsigned long long>(total.over_100ms));
    std::printf("  worst                            %.1f ms\n", static_cast<double>(total.worst_ns) / 1e6);
    std::printf(
        "changes some waiter saw > 10 ms late: %llu, > 100 ms late: %llu (the ring of %u stamps may fold "
        "counts of a long run)\n",
        static_cast<unsigned long long>(changes_10), static_cast<unsigned long long>(changes_100), kStamps);
    return 0;
}
