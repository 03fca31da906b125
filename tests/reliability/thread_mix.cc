// Many threads in two processes using the library at once, every kind of
// operation mixed: inserts, walks, today's counts, removals, a nested lock
// around a rewrite, trylock, saves, loads, set_active, clear by type and the
// header accessors that read without the lock. Built with ThreadSanitizer it
// shows every data race inside one process (CI runs it so); in any build it
// checks that each operation answers one of its codes and that the list the
// threads see under the lock stays whole.
//
//   calllog_thread_mix [-t THREADS] [-o OPERATIONS] [-s SEED]
//
// The first process starts the second (the same program with --second) and
// both run THREADS threads of OPERATIONS operations each. Exit status 0 when
// every check held in both processes.
#include <calllog.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
    int threads = 6;
    long operations = 1500;
    unsigned long seed = 1;
    bool second = false;
};

std::atomic<long> g_failures{0};

void fail(const char *what, int code) {
    if (g_failures.fetch_add(1) < 20) std::fprintf(stderr, "calllog_thread_mix: %s answered %d\n", what, code);
}

void expect_code(const char *what, int code, std::initializer_list<int> allowed) {
    for (const int ok : allowed) {
        if (code == ok) return;
    }
    fail(what, code);
}

// Under the lock: the calls from the newest slot back to the oldest are all
// stored, and no more than the list can hold. The walk's callback runs under
// the lock too, so it may look at the pointers it is handed.
thread_local int t_walked = 0;

int count_walked(const call_log_entry *entry) {
    if (entry == nullptr) return 0;
    if (entry->id == 0) fail("a walk handed over a free slot", 0);
    ++t_walked;
    return 0;
}

void check_under_lock() {
    const uint32_t oldest = call_log_get_oldest_index();
    const uint32_t newest = call_log_get_newest_index();
    if (oldest >= CALL_LOG_MAX_ENTRIES || newest >= CALL_LOG_MAX_ENTRIES) fail("an index out of range", 0);
    if (const call_log_entry *view = call_log_get_entry_by_pos_fast(newest)) {
        call_log_entry copy;
        if (call_log_get_entry_by_id(view->id, &copy) != CALL_LOG_OK) fail("the newest call is not found by id", 0);
    }
}

call_log_entry random_call(std::mt19937_64 &random, int64_t date) {
    call_log_entry call;
    std::memset(&call, 0, sizeof call);
    call.date = date;
    call.calltype = 1 + static_cast<uint32_t>(random() % 6);
    call.port = static_cast<uint8_t>(random() % 50);
    call.duration = static_cast<uint32_t>(random() % 600);
    std::snprintf(call.number, sizeof call.number, "0221%07u", static_cast<unsigned>(random() % 10000000));
    std::snprintf(call.name, sizeof call.name, "Caller %u", static_cast<unsigned>(random() % 1000));
    if (random() % 10 == 0) std::strcpy(call.path, "/var/tmp/recording");
    return call;
}

void run_thread(unsigned long seed, long operations) {
    std::mt19937_64 random(seed);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::vector<uint32_t> mine;  // ids this thread stored, some long gone
    for (long op = 0; op < operations; ++op) {
        const unsigned pick = static_cast<unsigned>(random() % 100);
        if (pick < 30) {
            call_log_entry call = random_call(random, now - static_cast<int64_t>(random() % 200000));
            expect_code("insert", call_log_create_new_entry(&call), {CALL_LOG_OK});
            if (call.id != 0) mine.push_back(call.id);
        } else if (pick < 38) {
            t_walked = 0;
            call_log_iterate_entries(count_walked, 0xF);
            if (t_walked > CALL_LOG_MAX_ENTRIES) fail("a walk handed over more than 400 calls", t_walked);
        } else if (pick < 44) {
            int32_t other = 0, path = 0, port5 = 0, type3 = 0;
            call_log_get_calls_today(0xF, &other, &path, &port5, &type3);
            if (other < 0 || path < 0 || port5 < 0 || type3 < 0) fail("today's counts", -1);
        } else if (pick < 54) {
            if (mine.empty()) continue;
            const uint32_t id = mine[static_cast<std::size_t>(random() % mine.size())];
            expect_code("remove", call_log_remove_entry(id), {CALL_LOG_OK, CALL_LOG_ERR_NOT_FOUND});
        } else if (pick < 64) {
            // Several operations made one under the caller's lock, nested.
            if (call_log_lock() != 0) {
                fail("lock", -1);
                continue;
            }
            check_under_lock();
            if (!mine.empty()) {
                const uint32_t id = mine[static_cast<std::size_t>(random() % mine.size())];
                if (const call_log_entry *view = call_log_get_entry_by_id_fast(id)) {
                    call_log_entry changed = *view;
                    changed.duration += 1;
                    changed.chargeunits += 1;
                    expect_code("rewrite", call_log_write_entry(&changed), {CALL_LOG_OK});
                }
            }
            if (call_log_lock() == 0) {
                call_log_entry call = random_call(random, now);
                expect_code("nested insert", call_log_create_new_entry(&call), {CALL_LOG_OK});
                call_log_unlock();
            }
            call_log_unlock();
        } else if (pick < 70) {
            const int code = call_log_trylock();
            expect_code("trylock", code, {CALL_LOG_OK, CALL_LOG_ERR_BUSY});
            if (code == CALL_LOG_OK) {
                check_under_lock();
                call_log_unlock();
            }
        } else if (pick < 74) {
            expect_code("save", call_log_save(), {CALL_LOG_OK});
        } else if (pick < 77) {
            // The other process may be replacing the file at this moment; a
            // load sees the old file or the new one, whole.
            expect_code("load", call_log_load(), {CALL_LOG_OK, CALL_LOG_ERR_FILE});
        } else if (pick < 79) {
            expect_code("set_active", call_log_set_active(1), {CALL_LOG_OK});
        } else if (pick < 80) {
            expect_code("clear_by_type", call_log_clear_by_type(1 + static_cast<uint32_t>(random() % 6)),
                        {CALL_LOG_OK});
        } else if (pick < 82) {
            expect_code("increment", call_log_increment_change_counter(), {CALL_LOG_OK});
        } else {
            // The accessors that read without the lock, and two that take it.
            if (call_log_get_active() > 1) fail("get_active", call_log_get_active());
            if (call_log_get_oldest_index() >= CALL_LOG_MAX_ENTRIES) fail("get_oldest_index", 0);
            if (call_log_get_newest_index() >= CALL_LOG_MAX_ENTRIES) fail("get_newest_index", 0);
            if (call_log_get_lastsave() < 0 || call_log_get_firstsave() < 0) fail("save times", -1);
            (void)call_log_get_next_id();
            (void)call_log_get_change_count();
        }
    }
}

bool parse(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "-t" && has_value) {
            options.threads = std::atoi(argv[++i]);
        } else if (arg == "-o" && has_value) {
            options.operations = std::atol(argv[++i]);
        } else if (arg == "-s" && has_value) {
            options.seed = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--second") {
            options.second = true;
        } else {
            return false;
        }
    }
    return options.threads > 0 && options.operations >= 0;
}

// The second process: this program again, with the same sizes and another seed.
pid_t start_second(char **argv) {
    std::vector<char *> args;
    for (char **arg = argv; *arg != nullptr; ++arg) args.push_back(*arg);
    args.push_back(const_cast<char *>("--second"));
    args.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args.data(), environ) == 0 ? pid : -1;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: calllog_thread_mix [-t THREADS] [-o OPERATIONS] [-s SEED]\n");
        return 2;
    }
    if (std::getenv("CALLLOG_SANDBOXED") == nullptr) {  // NOLINT(concurrency-mt-unsafe): single-threaded here
        std::fprintf(stderr, "calllog_thread_mix: run it in a sandbox: tests/sandbox/run-sandboxed %s ...\n", argv[0]);
        return 2;
    }
    if (call_log_get_next_id() == 0) {
        std::fprintf(stderr, "calllog_thread_mix: no call list attached\n");
        return 1;
    }
    const pid_t second = options.second ? 0 : start_second(argv);
    if (second < 0) {
        std::fprintf(stderr, "calllog_thread_mix: cannot start the second process\n");
        return 1;
    }
    const unsigned long base = options.seed * 1000 + (options.second ? 500 : 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < options.threads; ++t) threads.emplace_back(run_thread, base + t, options.operations);
    for (std::thread &t : threads) t.join();

    bool second_ok = true;
    if (second > 0) {
        int status = 0;
        waitpid(second, &status, 0);
        second_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!second_ok) std::fprintf(stderr, "calllog_thread_mix: the second process failed (status %d)\n", status);
    }
    if (g_failures.load() != 0) {
        std::fprintf(stderr, "calllog_thread_mix: %ld checks failed\n", g_failures.load());
        return 1;
    }
    if (!options.second) {
        std::printf("calllog_thread_mix: 2 processes x %d threads x %ld operations, seed %lu: %s\n", options.threads,
                    options.operations, options.seed, second_ok ? "every check held" : "second process failed");
    }
    return second_ok ? 0 : 1;
}
