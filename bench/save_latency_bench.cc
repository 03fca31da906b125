// How much a save or a load holds up a recorder: one process records a call
// every millisecond and times each call_log_create_new_entry, while another
// saves a full list in a loop (list file on tmpfs; then with every fsync and
// fdatasync of the saver slowed to 20 ms, as on flash) or loads it in a
// loop, by call_log_load and by call_log_load_file with a report of every
// dropped call (the tool's `calllog load`). Reports the recorder's
// p50/p99/p99.9/max for each, their ratio to
// the run without a saver, and how long each save and load held the list
// lock at its longest (timed in the saver and the loader around their
// semaphore operations). All figures come from one run; compare the ratios.
//
// The neighbour case runs a process that does a save's work (a copy of a
// list's size, a document's worth of text, written, synced and renamed)
// without calling the library: its row is what a busy second process costs
// the recorder on this machine whatever the lock does, so a saver's row
// above it is the lock's doing and one at its level is not. With two or
// more CPUs allowed, the recorder runs on one and the other process on
// another.
//
//   tests/sandbox/run-sandboxed build/bench/save_latency_bench [SECONDS_PER_CASE] [--realtime]
//
// --realtime runs the recorder, the saver and the loader under SCHED_FIFO
// with their memory locked (as a device runs its telephony daemons), so
// that the other load of a shared machine does not preempt them and no page
// of code is first faulted in the middle of a timed call; it needs the
// privilege for it and says whether it got it.
//
// Loads the library, so it runs only inside the test sandbox.
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <calllog.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool g_realtime = false;

// SCHED_FIFO and locked memory for this process when asked for; false when refused.
bool go_realtime() {
    if (!g_realtime) return false;
    sched_param param{};
    param.sched_priority = 10;
    const bool locked = mlockall(MCL_CURRENT | MCL_FUTURE) == 0;
    const bool fifo = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
    return locked && fifo;
}

// With two or more CPUs allowed, the recorder runs on the first and the
// saver or loader on the second, each alone: what the recorder then waits
// for is the list lock, not its CPU taken by the saver's rendering.
void pin_to_allowed_cpu(int which) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return;
    for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        if (seen++ == which) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            (void)sched_setaffinity(0, sizeof one, &one);
            return;
        }
    }
}

// What this process does to the calls it interposes: set in the saver and
// the loader only.
bool g_slow_sync = false;   // fsync and fdatasync take 20 ms more
bool g_time_holds = false;  // semaphore take-to-release times are kept
int64_t g_taken_at = 0;
std::vector<int64_t> *g_holds = nullptr;

int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

template <typename F>
F next_symbol(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void sleep_20ms() {
    timespec t{0, 20000000};
    while (nanosleep(&t, &t) != 0) {
    }
}

}  // namespace

// The device's country: "AT", so that a new call needs no area-code lookup
// and the recorder's figures show only the list and its lock.
extern "C" const char *cpeenv_country_iso(void) { return "AT"; }

extern "C" int fsync(int fd) {
    static const auto real = next_symbol<int (*)(int)>("fsync");
    if (g_slow_sync) sleep_20ms();
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto real = next_symbol<int (*)(int)>("fdatasync");
    if (g_slow_sync) sleep_20ms();
    return real(fd);
}

extern "C" int semop(int semid, struct sembuf *sops, size_t nsops) {
    static const auto real = next_symbol<int (*)(int, struct sembuf *, size_t)>("semop");
    const int result = real(semid, sops, nsops);
    if (g_time_holds && result == 0 && nsops == 1) {
        if (sops[0].sem_op < 0) g_taken_at = now_ns();
        if (sops[0].sem_op > 0 && g_taken_at != 0) g_holds->push_back(now_ns() - g_taken_at);
    }
    return result;
}

namespace {

template <std::size_t N>
void set_text(char (&field)[N], const std::string &text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size() < N ? text.size() : N - 1);
}

call_log_entry realistic_call(uint32_t i, int64_t date) {
    const char *names[] = {"Anna Schmidt", "J\xC3\xBCrgen M\xC3\xBCller", "Maria Weber", "Bj\xC3\xB6rn Becker"};
    call_log_entry e{};
    e.date = date;
    e.port = static_cast<uint8_t>(i % 4);
    e.calltype = 1 + i % 4;
    e.msn_type = i % 4;
    e.duration = i * 13 % 1800;
    set_text(e.number, "0" + std::to_string(30000000000ULL + i * 7919ULL));
    set_text(e.msn, "555" + std::to_string(i % 4));
    set_text(e.name, names[i % 4]);
    set_text(e.port_name, "Telefon Wohnzimmer");
    set_text(e.msn_name, "Privat");
    if (i % 10 == 0) set_text(e.path, "/var/media/tam/rec.0." + std::to_string(i));
    if (i % 3 == 0) set_text(e.city, "Berlin");
    return e;
}

// Records a call every millisecond for the given time, dated from
// first_date on; the latency of each insert in ns goes to the pipe. Every
// call is newer than any in the list, so each case times the same append.
// One untimed call first: the figures are those of a recorder that has run
// for a while, not of a process's first call (which maps the segment).
[[noreturn]] void record(double seconds, int64_t first_date, int out) {
    pin_to_allowed_cpu(0);
    (void)go_realtime();
    std::vector<int64_t> latencies;
    latencies.reserve(static_cast<std::size_t>(seconds * 1000) + 16);
    call_log_entry warm_up = realistic_call(0, first_date);
    call_log_create_new_entry(&warm_up);
    const int64_t end = now_ns() + static_cast<int64_t>(seconds * 1e9);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (uint32_t i = 0; now_ns() < end; ++i) {
        next.tv_nsec += 1000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        call_log_entry e = realistic_call(i, first_date + 1 + i);
        const int64_t start = now_ns();
        call_log_create_new_entry(&e);
        latencies.push_back(now_ns() - start);
    }
    const std::size_t bytes = latencies.size() * sizeof(int64_t);
    if (write(out, latencies.data(), bytes) != static_cast<ssize_t>(bytes)) _exit(1);
    _exit(0);
}

enum class Worker { none, neighbour, saver, slow_saver, loader, reporting_loader };

// What `calllog load` asks of the library: the load of the flash file with
// the report of every call it drops.
void load_with_report() {
    static std::vector<call_log_dropped_call> dropped;
    call_log_load_report report{};
    report.context = &dropped;
    report.on_dropped = [](void *context, const call_log_dropped_call *call) {
        static_cast<std::vector<call_log_dropped_call> *>(context)->push_back(*call);
    };
    dropped.clear();
    (void)call_log_load_file(nullptr, &report);
}

// What a save does besides the list: a copy of a list's size, a document's
// worth of text, written, synced and renamed on tmpfs; no library call.
void neighbour_round() {
    static std::vector<unsigned char> from(sizeof(call_log_entry) * CALL_LOG_MAX_ENTRIES + 48, 1);
    static std::vector<unsigned char> to(from.size(), 2);
    static std::string text(120000, 'x');
    std::memcpy(to.data(), from.data(), from.size());
    for (std::size_t i = 0; i < text.size(); i += 64) text[i] = static_cast<char>('a' + to[i % to.size()] % 26);
    const int fd = open("/var/tmp/neighbour.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (write(fd, text.data(), text.size()) < 0) std::perror("neighbour");
    fsync(fd);
    close(fd);
    rename("/var/tmp/neighbour.tmp", "/var/tmp/neighbour");
}

// Saves or loads in a loop until SIGTERM; then the lock hold times go to the pipe.
volatile sig_atomic_t g_stop = 0;
[[noreturn]] void work(Worker worker, int out) {
    signal(SIGTERM, [](int) { g_stop = 1; });
    pin_to_allowed_cpu(1);
    (void)go_realtime();
    // Static: the interposed lock hooks reach it through g_holds until the process ends.
    static std::vector<int64_t> holds;
    holds.reserve(1 << 20);
    g_holds = &holds;
    g_slow_sync = worker == Worker::slow_saver;
    g_time_holds = true;
    while (g_stop == 0) {
        // One figure per save or load: its longest hold (a load holds the
        // lock once to copy the header and once to put the list in place).
        const std::size_t from = holds.size();
        if (worker == Worker::neighbour) {
            neighbour_round();
        } else if (worker == Worker::loader) {
            call_log_load();
        } else if (worker == Worker::reporting_loader) {
            load_with_report();
        } else {
            call_log_save();
        }
        if (holds.size() > from + 1) {
            const int64_t longest = *std::max_element(holds.begin() + static_cast<std::ptrdiff_t>(from), holds.end());
            holds.resize(from);
            holds.push_back(longest);
        }
    }
    g_time_holds = false;
    const std::size_t bytes = holds.size() * sizeof(int64_t);
    if (write(out, holds.data(), bytes) != static_cast<ssize_t>(bytes)) _exit(1);
    _exit(0);
}

std::vector<int64_t> read_all(int fd) {
    std::vector<int64_t> values;
    char buffer[65536];
    ssize_t got;
    std::string bytes;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
    values.resize(bytes.size() / sizeof(int64_t));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(int64_t));
    return values;
}

struct Figures {
    double p50, p99, p999, max;
    std::size_t count;
};

Figures figures(std::vector<int64_t> values) {
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        if (values.empty()) return 0.0;
        const auto index = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1));
        return static_cast<double>(values[index]) / 1000.0;
    };
    return {at(0.5), at(0.99), at(0.999), values.empty() ? 0.0 : static_cast<double>(values.back()) / 1000.0,
            values.size()};
}

// One case's raw times in ns, gathered over its rounds.
struct Samples {
    std::vector<int64_t> recorder;
    std::vector<int64_t> holds;
};

void append(std::vector<int64_t> &to, const std::vector<int64_t> &from) {
    to.insert(to.end(), from.begin(), from.end());
}

void run_case(Worker worker, double seconds, int64_t first_date, Samples &samples) {
    int rec_pipe[2];
    int work_pipe[2];
    if (pipe(rec_pipe) != 0 || pipe(work_pipe) != 0) std::exit(1);
    pid_t worker_pid = -1;
    if (worker != Worker::none) {
        worker_pid = fork();
        if (worker_pid == 0) {
            close(work_pipe[0]);
            close(rec_pipe[0]);
            close(rec_pipe[1]);
            work(worker, work_pipe[1]);
        }
    }
    const pid_t recorder_pid = fork();
    if (recorder_pid == 0) {
        close(rec_pipe[0]);
        close(work_pipe[0]);
        close(work_pipe[1]);
        record(seconds, first_date, rec_pipe[1]);
    }
    close(rec_pipe[1]);
    close(work_pipe[1]);
    append(samples.recorder, read_all(rec_pipe[0]));
    waitpid(recorder_pid, nullptr, 0);
    if (worker_pid > 0) {
        kill(worker_pid, SIGTERM);
        append(samples.holds, read_all(work_pipe[0]));
        waitpid(worker_pid, nullptr, 0);
    }
    close(rec_pipe[0]);
    close(work_pipe[0]);
}

// The machine's own stalls of a busy CPU: a process on the saver's CPU
// that only reads the clock in a loop, for the given time, counts the gaps
// between two reads. A hold of the lock that one of them falls into lasts
// as long, whatever the holder does. Prints its line itself.
void report_busy_cpu_stalls(double seconds) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child != 0) {
        waitpid(child, nullptr, 0);
        return;
    }
    pin_to_allowed_cpu(1);
    (void)go_realtime();
    const int64_t end = now_ns() + static_cast<int64_t>(seconds * 1e9);
    int64_t last = now_ns();
    int64_t longest = 0;
    long over_20us = 0;
    long over_50us = 0;
    for (int64_t at = last; at < end; last = at) {
        at = now_ns();
        const int64_t gap = at - last;
        over_20us += gap > 20000 ? 1 : 0;
        over_50us += gap > 50000 ? 1 : 0;
        longest = std::max(longest, gap);
    }
    std::printf(
        "\nthe machine: a busy CPU that only reads the clock stops %.0f times a second for over 20 µs, %.0f times for "
        "over 50 µs; longest %.1f µs\n",
        static_cast<double>(over_20us) / seconds, static_cast<double>(over_50us) / seconds,
        static_cast<double>(longest) / 1000.0);
    std::fflush(stdout);
    _exit(0);
}

}  // namespace

int main(int argc, char **argv) {
    if (std::getenv("CALLLOG_SANDBOXED") == nullptr) {
        std::fputs(
            "save_latency_bench loads the library: run it as tests/sandbox/run-sandboxed "
            "build/bench/save_latency_bench\n",
            stderr);
        return 2;
    }
    double seconds = 5.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--realtime") == 0) {
            g_realtime = true;
        } else {
            seconds = std::strtod(argv[i], nullptr);
        }
    }
    if (g_realtime) {
        // Asked in the parent once, to say whether the children will get it.
        sched_param param{};
        param.sched_priority = 10;
        const bool fifo = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
        const bool granted = mlockall(MCL_CURRENT) == 0 && fifo;
        param.sched_priority = 0;
        (void)sched_setscheduler(0, SCHED_OTHER, &param);
        (void)munlockall();
        std::printf("SCHED_FIFO and mlockall %s\n", granted ? "granted" : "refused: ordinary scheduling");
    }
    // A full list, saved once, so every save writes and every load reads 400 calls.
    call_log_clear();
    for (uint32_t i = 0; i < CALL_LOG_MAX_ENTRIES; ++i) {
        call_log_entry e = realistic_call(i, 1700000000 + static_cast<int64_t>(i) * 3600);
        call_log_create_new_entry(&e);
    }
    if (call_log_save() != CALL_LOG_OK) return 1;

    struct Case {
        const char *label;
        Worker worker;
    };
    const Case cases[] = {{"no saver", Worker::none},
                          {"neighbour: a save's work without the list", Worker::neighbour},
                          {"saver, list file on tmpfs", Worker::saver},
                          {"saver, fsync taking 20 ms", Worker::slow_saver},
                          {"loader in a loop", Worker::loader},
                          {"loader with a report (calllog load) in a loop", Worker::reporting_loader}};
    // The cases take turns in rounds, so that a spell of the machine's own
    // noise falls on all of them rather than on one. Each recorder starts
    // after the calls of the one before: were it to start earlier, its calls
    // would go between them, and each insert would move up to 399 calls
    // instead of appending one.
    constexpr int kRounds = 4;
    constexpr std::size_t kCases = sizeof cases / sizeof cases[0];
    std::vector<Samples> samples(kCases);
    int64_t first_date = 1800000000;
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t k = 0; k < kCases; ++k) {
            run_case(cases[k].worker, seconds / kRounds, first_date, samples[k]);
            first_date += 10000000;
        }
    }
    struct Run {
        Figures recorder;
        Figures holds;
    };
    std::vector<Run> runs;
    runs.reserve(kCases);
    for (const Samples &s : samples) runs.push_back({figures(s.recorder), figures(s.holds)});

    std::printf("recorder's insert latency, one insert a millisecond, %.1f s a case in %d rounds (µs)\n", seconds,
                kRounds);
    std::printf(
        "| case | inserts | p50 | p99 | p99.9 | max | p99.9 / no saver | max / no saver | p99.9 / neighbour | max / "
        "neighbour |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    const Figures &base = runs[0].recorder;
    const Figures &neighbour = runs[1].recorder;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const Figures &f = runs[k].recorder;
        std::printf("| %s | %zu | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f | %.2f | %.2f |\n", cases[k].label, f.count,
                    f.p50, f.p99, f.p999, f.max, f.p999 / base.p999, f.max / base.max, f.p999 / neighbour.p999,
                    f.max / neighbour.max);
    }
    // The floor of a hold: the copy of a whole list between two buffers that
    // are already touched, timed the same way, as often as the saver held
    // the lock. Its tail is the machine's, not the library's.
    std::vector<int64_t> copies;
    {
        (void)go_realtime();
        const std::size_t count = runs[2].holds.count == 0 ? 10000 : runs[2].holds.count;
        std::vector<unsigned char> from(sizeof(call_log_entry) * CALL_LOG_MAX_ENTRIES + 48, 1);
        std::vector<unsigned char> to(from.size(), 2);
        for (std::size_t i = 0; i < count; ++i) {
            from[i % from.size()] = static_cast<unsigned char>(i);
            const int64_t start = now_ns();
            std::memcpy(to.data(), from.data(), from.size());
            copies.push_back(now_ns() - start);
            if (to[0] == 7) std::putchar(' ');
            usleep(200);
        }
    }
    std::printf("\nlist lock held by one save or load, its longest hold (µs)\n");
    std::printf("| case | holds | p50 | p99 | p99.9 | max |\n|---|---|---|---|---|---|\n");
    for (std::size_t k = 2; k < runs.size(); ++k) {
        const Figures &f = runs[k].holds;
        std::printf("| %s | %zu | %.1f | %.1f | %.1f | %.1f |\n", cases[k].label, f.count, f.p50, f.p99, f.p999, f.max);
    }
    const Figures floor = figures(copies);
    std::printf("| floor: memcpy of a whole list, no lock | %zu | %.1f | %.1f | %.1f | %.1f |\n", floor.count,
                floor.p50, floor.p99, floor.p999, floor.max);
    const Figures &plain = runs[4].holds;
    const Figures &reported = runs[5].holds;
    std::printf("\nlock held by a load with a report / by call_log_load: p50 %.2f, p99 %.2f, p99.9 %.2f, max %.2f\n",
                reported.p50 / plain.p50, reported.p99 / plain.p99, reported.p999 / plain.p999, reported.max / plain.max);
    report_busy_cpu_stalls(seconds / kRounds);
    return 0;
}
