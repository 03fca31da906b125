// The notification of changes against its floors, all in one run:
//
//  1. Wake latency: from a writer's release of the list lock in one process
//     (the return of the semop that gives the semaphore back, in
//     call_log_unlock after a change) to the return of call_log_wait_for_change
//     in another, p50 and p99, beside a plain shared-futex ping-pong between
//     two processes (store, FUTEX_WAKE; FUTEX_WAIT returns) timed the same way.
//     The two alternate round by round, so that both meet the same machine.
//     Each round starts with the waiter asleep: it says it is about to wait,
//     and the writer pauses before it writes.
//  2. An idle waiter: the CPU time (CLOCK_PROCESS_CPUTIME_ID) of a process
//     that waits 10 s for a change that does not come.
//  3. An insert with nobody waiting, in this library and in one built with the
//     notification switched off (libcalllog_quiet.so, loaded beside it),
//     alternating in rounds on the same full list; the ratio of the medians.
//     Then the same again after a waiter was killed in its sleep (it leaves
//     the hint set behind).
//
//   tests/sandbox/run-sandboxed build/bench/change_notice_bench [ROUNDS]
//
// Loads the library, so it runs only inside the test sandbox.
#include <dlfcn.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <calllog.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/futex.h"

// The device's country, as libcpeenv answers it: "AT", so that no insert asks
// the phone book (both libraries find this definition first).
extern "C" const char *cpeenv_country_iso(void) { return "AT"; }

namespace {

std::int64_t now_ns();
// When the last semop that gave a semaphore back returned: the release of
// the list lock, stamped where it happens (this program's semop stands in
// front of the C library's for the library it loads).
std::int64_t g_released_ns = 0;

}  // namespace

extern "C" int semop(int id, sembuf *operations, size_t count) {
    using Semop = int (*)(int, sembuf *, size_t);
    static const auto real = reinterpret_cast<Semop>(dlsym(RTLD_NEXT, "semop"));
    const int rc = real(id, operations, count);
    if (rc == 0 && count == 1 && operations[0].sem_op > 0) g_released_ns = now_ns();
    return rc;
}

namespace {

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void pause_us(long us) {
    timespec t{0, us * 1000};
    nanosleep(&t, nullptr);
}

// The floor's futex through the library's own choice of call (a raw
// SYS_futex would hand a 32-bit ABI's kernel a timespec of another layout).
long futex(std::uint32_t *word, int op, std::uint32_t value, const timespec *timeout) {
    return calllog::call_futex(calllog::kSystemCalls, word, op, value, timeout);
}

// What the two processes of a latency run share.
struct Shared {
    std::uint32_t word;              // the floor's futex word
    std::atomic<int> ready;          // rounds the waiter is ready for
    std::atomic<std::int64_t> woke;  // the waiter's return, ns
};

Shared *shared_page() {
    // cppcheck-suppress invalidFunctionArg ; an anonymous mapping takes the descriptor -1
    void *page = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) std::abort();
    return new (page) Shared{};
}

struct Percentiles {
    double p50;
    double p99;
};

Percentiles percentiles(std::vector<std::int64_t> v) {
    std::sort(v.begin(), v.end());
    return {static_cast<double>(v[v.size() / 2]) / 1000.0, static_cast<double>(v[v.size() * 99 / 100]) / 1000.0};
}

struct Latencies {
    Percentiles floor;
    Percentiles library;
};

// Round after round, the floor and the library in turn, so that both meet
// the same machine: the waiter announces round r and waits; the writer
// pauses, writes and wakes; the latency is the waiter's return minus the
// release (floor: the stamp just before its store and FUTEX_WAKE).
Latencies latencies(int rounds) {
    Shared *s = shared_page();
    const auto is_floor = [](int round) { return round % 2 == 1; };
    const pid_t child = fork();
    if (child == 0) {
        std::uint32_t seen_word = 0;
        std::uint32_t seen_count = call_log_get_change_count();
        for (int r = 1; r <= 2 * rounds; ++r) {
            s->ready.store(r);
            if (is_floor(r)) {
                while (__atomic_load_n(&s->word, __ATOMIC_ACQUIRE) == seen_word) {
                    futex(&s->word, FUTEX_WAIT, seen_word, nullptr);
                }
                seen_word = __atomic_load_n(&s->word, __ATOMIC_ACQUIRE);
            } else {
                std::uint32_t count = 0;
                while (call_log_wait_for_change(seen_count, -1, &count) != CALL_LOG_OK) {
                }
                seen_count = count;
            }
            s->woke.store(now_ns());
        }
        _exit(0);
    }
    std::vector<std::int64_t> floor;
    std::vector<std::int64_t> library;
    for (int r = 1; r <= 2 * rounds; ++r) {
        while (s->ready.load() < r) sched_yield();
        pause_us(300);  // the waiter is asleep by now
        std::int64_t released = 0;
        if (is_floor(r)) {
            released = now_ns();
            __atomic_store_n(&s->word, s->word + 1, __ATOMIC_RELEASE);
            futex(&s->word, FUTEX_WAKE, INT_MAX, nullptr);
        } else {
            call_log_lock();
            call_log_increment_change_counter();
            call_log_unlock();
            released = g_released_ns;
        }
        while (s->woke.load() < released) sched_yield();
        (is_floor(r) ? floor : library).push_back(s->woke.load() - released);
    }
    waitpid(child, nullptr, 0);
    munmap(s, sizeof(Shared));
    return {percentiles(floor), percentiles(library)};
}

double idle_waiter_cpu_ms(int seconds) {
    int pipefd[2];
    if (pipe(pipefd) != 0) std::abort();
    const pid_t child = fork();
    if (child == 0) {
        std::uint32_t count = call_log_get_change_count();
        timespec before{};
        timespec after{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
        (void)call_log_wait_for_change(count, seconds * 1000, &count);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
        const double ms = static_cast<double>(after.tv_sec - before.tv_sec) * 1e3 +
                          static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e6;
        if (write(pipefd[1], &ms, sizeof ms) != sizeof ms) _exit(1);
        _exit(0);
    }
    double ms = -1;
    if (read(pipefd[0], &ms, sizeof ms) != sizeof ms) ms = -1;
    waitpid(child, nullptr, 0);
    close(pipefd[0]);
    close(pipefd[1]);
    return ms;
}

using Insert = int (*)(call_log_entry *);

// ns per insert of n calls, each later than the last, into a full list.
double insert_ns(Insert insert, int n, std::int64_t &date) {
    call_log_entry call{};
    call.calltype = 1;
    const std::int64_t start = now_ns();
    for (int i = 0; i < n; ++i) {
        call.date = ++date;
        call.id = 0;
        insert(&call);
    }
    return static_cast<double>(now_ns() - start) / n;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The ratio of the medians of the two inserts, alternating in rounds.
double insert_ratio(Insert with_notice, Insert quiet_insert, std::int64_t &date, double &on, double &off) {
    std::vector<double> with;
    std::vector<double> without;
    constexpr int kInsertRounds = 30;
    constexpr int kInsertsPerRound = 5000;
    for (int r = 0; r < kInsertRounds; ++r) {
        with.push_back(insert_ns(with_notice, kInsertsPerRound, date));
        without.push_back(insert_ns(quiet_insert, kInsertsPerRound, date));
    }
    on = median(with);
    off = median(without);
    return on / off;
}

// A waiter that is killed while it sleeps, so that nobody clears its hint.
void kill_a_sleeping_waiter() {
    const pid_t child = fork();
    if (child == 0) {
        std::uint32_t count = call_log_get_change_count();
        (void)call_log_wait_for_change(count, -1, &count);
        _exit(0);
    }
    pause_us(200'000);  // asleep by now
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? static_cast<int>(std::strtol(argv[1], nullptr, 10)) : 2000;
    const Latencies measured = latencies(rounds);
    const Percentiles &floor = measured.floor;
    const Percentiles &library = measured.library;
    std::printf("wake latency, %d rounds (us)      p50      p99\n", rounds);
    std::printf("  shared-futex ping-pong floor  %7.1f  %7.1f\n", floor.p50, floor.p99);
    std::printf("  release -> wait_for_change    %7.1f  %7.1f\n", library.p50, library.p99);
    std::printf("  ratio to the floor            %7.2f  %7.2f   (goal <= 1.5)\n", library.p50 / floor.p50,
                library.p99 / floor.p99);

    const double idle = idle_waiter_cpu_ms(10);
    std::printf("idle waiter over 10 s: %.3f ms CPU   (goal <= 1 ms)\n", idle);

    void *quiet = dlopen(CALLLOG_QUIET_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (quiet == nullptr) {
        std::printf("cannot load %s: %s\n", CALLLOG_QUIET_LIBRARY, dlerror());
        return 1;
    }
    const auto quiet_insert = reinterpret_cast<Insert>(dlsym(quiet, "call_log_create_new_entry"));
    std::int64_t date = 1'000'000;
    insert_ns(call_log_create_new_entry, 2000, date);  // fill the list, warm both
    insert_ns(quiet_insert, 2000, date);
    double on = 0;
    double off = 0;
    double ratio = insert_ratio(call_log_create_new_entry, quiet_insert, date, on, off);
    std::printf("insert, nobody waiting, medians of 30 rounds of 5000 (ns)\n");
    std::printf("  notification on   %8.1f\n  notification off  %8.1f\n  ratio             %8.3f   (goal <= 1.05)\n",
                on, off, ratio);
    kill_a_sleeping_waiter();
    ratio = insert_ratio(call_log_create_new_entry, quiet_insert, date, on, off);
    std::printf("the same after a waiter was killed in its sleep\n");
    std::printf("  notification on   %8.1f\n  notification off  %8.1f\n  ratio             %8.3f   (goal <= 1.05)\n",
                on, off, ratio);
    dlclose(quiet);
    return 0;
}
