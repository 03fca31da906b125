// calllog_torture: several processes hammer the one shared call list with
// random operations; afterwards, and after every operation that a process
// runs inside its own hold of the lock, every ring rule must hold and the
// calls must equal what the model (list_model.h) predicts.
//
//   calllog_torture [-n PROCESSES] [-l OPERATIONS] [-s SEED] [-c] [-k KILLS] [-S] [-H] [-v]
//     -n  processes (default 4); -n 1 runs in this process, without fork
//     -l  operations per process (default 2000)
//     -s  seed (default: from the clock); printed, so any run can be repeated
//     -c  checking mode: every operation runs inside a hold of the lock and
//         is checked against the model (otherwise a third of them, at random)
//     -k  kill mode: KILLS times, SIGKILL a process at a random moment (while
//         it holds the lock at depth 1 or 2, inside a ring operation, in a
//         save, or anywhere), start a new one, and measure what it left
//     -S  shared list (with -k): other programs, of this build or of another
//         width, change the list at the same time; each operation is still
//         checked against the model inside this process's hold, but after a
//         kill only the ring rules are (the list before and after the change
//         in flight is known only when this run is the list's only writer)
//     -H  hand over (with -k): after the KILLS kills one more, inside a marked
//         change of the list when one comes within a few tries; then every
//         worker dies and nothing takes the lock again, so the next program
//         to take it finds what that kill left
//     -v  print every failed comparison in full
//   Without -l, -k or -s the environment's CALLLOG_TORTURE_OPS,
//   CALLLOG_TORTURE_KILLS and CALLLOG_TORTURE_SEED give them (for larger runs
//   of the registered tests).
//
// Loads the library, so it must run in a sandbox (tests/sandbox/run-sandboxed);
// it refuses to run anywhere else. Exit status 0 when every check held.
//
// Lock rule: uses the library's lock as a client does; reads the segment
// through an attachment of its own, under that lock.
#include <calllog.h>
#include <mxml.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "list/ring.h"
#include "list/ring_check.h"
#include "list_model.h"
#include "persist/xml_tree.h"
#include "segment/existing_segment.h"

using calllog::kSlots;
using calllog::test::ExpectedCall;
using calllog::test::ListModel;
using calllog::test::RecordMaker;

namespace {

// ---- Options and shared state ------------------------------------------------

struct Options {
    int processes = 4;
    long operations = 2000;
    uint64_t seed = 0;
    bool check_all = false;
    int kills = 0;
    bool shared = false;
    bool hand_over = false;
    bool verbose = false;
    // The longest wait for the lock after a kill that counts as the lock
    // regained. A dead holder whose lock is never freed shows as the 10 s
    // alarm; the bound is what a live machine may take, which an emulated
    // one (CALLLOG_TORTURE_REGAIN_MS) takes longer for.
    double regain_ms = 1000.0;
    const char *keep_bad_file = "/tmp/calllog-torture-bad-list-file.xml";
};

// What a worker is doing, as the killer sees it (bits).
enum Phase : unsigned {
    kHeld1 = 1,   // holds the lock at depth 1 (its own hold)
    kHeld2 = 2,   // holds it at depth 2 or more
    kRingOp = 4,  // inside a library operation that changes the ring
    kSaving = 8,  // inside call_log_save
};

// Figures of one worker, in memory shared with the parent so that a worker
// killed at any moment leaves what it counted so far.
struct WorkerStats {
    std::atomic<unsigned> phase;
    std::atomic<long> operations;
    std::atomic<long> checked;
    std::atomic<long> failures;
    std::atomic<long> saves;
    std::atomic<long> loads;
    std::atomic<long> loads_failed;
    std::atomic<long> damage_repaired;  // broken ring found (kill mode) and cleared
    std::atomic<long> peak_calls;       // the most calls a checked operation found
};

// What the list was at the last moment a holder of the lock knew it, and the
// change that holder was about to make: so that after a kill the parent can
// tell the list before the change, after it, and anything else apart. Two
// pages, the current one whole: a holder writes the other and then flips.
enum class JournalOp : uint32_t { none, insert, rewrite, remove, clear, clear_by_type, load };

struct JournalPage {
    JournalOp op;
    uint32_t arg;           // insert: keep_id; remove: id; clear by type: calltype
    call_log_entry record;  // insert, rewrite: the caller's record
    call_log_shm list;
};

struct Journal {
    JournalPage pages[2];
    std::atomic<int> current;
};

struct Shared {
    std::atomic<long> damage_repaired;
    WorkerStats workers[64];
    Journal journal;
};

Shared *g_shared = nullptr;
call_log_shm *g_shm = nullptr;  // this process's own attachment of the segment
bool g_kill_mode = false;
bool g_shared_list = false;
bool g_verbose = false;

// Requires the lock (kill mode only: every change then runs inside a hold).
// A shared list keeps no journal: another program's changes would show up in
// it as damage, and its copy of the list per operation would slow the run.
void journal_write(JournalOp op, uint32_t arg, const call_log_entry *record) {
    if (g_shared_list) return;
    Journal &journal = g_shared->journal;
    const int next = 1 - journal.current.load();
    JournalPage &page = journal.pages[next];
    page.op = op;
    page.arg = arg;
    if (record != nullptr) page.record = *record;
    std::memcpy(&page.list, g_shm, sizeof page.list);
    journal.current = next;
}

void journal_commit() { journal_write(JournalOp::none, 0, nullptr); }

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t start_of_today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<int64_t>(now) - (3600 * local.tm_hour + 60 * local.tm_min + local.tm_sec);
}

// ---- One worker -----------------------------------------------------------------

class Worker {
public:
    Worker(int index, uint64_t seed, WorkerStats &stats)
        : index_(index), maker_(seed), stats_(stats), snapshot_(std::make_unique<call_log_shm>()) {}

    // Runs count operations (kill mode: until killed). false on any failed check.
    bool run(long count) {
        for (long i = 0; count < 0 || i < count; ++i) {
            one_operation();
            ++stats_.operations;
        }
        return stats_.failures == 0;
    }

    void set_check_all(bool on) { check_all_ = on; }

private:
    // ---- checking helpers

    void fail(const std::string &what) {
        ++stats_.failures;
        if (stats_.failures <= 5 || g_verbose) {
            std::fprintf(stderr, "torture[%d]: %s\n", index_, what.c_str());
        }
    }

    // The ring rules, under the caller's hold of the lock. In kill mode a
    // broken ring is what a killed process left: counted and cleared, since
    // the list cannot be repaired otherwise.
    bool ring_sound(const char *after) {
        const auto faults = calllog::check_ring(*g_shm);
        if (faults.empty()) return true;
        if (g_kill_mode) {
            if (g_verbose)
                std::fprintf(stderr, "torture[%d] found a killed process's damage:\n%s", index_,
                             calllog::describe(faults).c_str());
            ++stats_.damage_repaired;
            ++g_shared->damage_repaired;
            if (call_log_clear() != CALL_LOG_OK) fail("clear refused a damaged ring:\n" + calllog::describe(faults));
            journal_commit();
            return false;
        }
        fail(std::string("ring rules broken after ") + after + ":\n" + calllog::describe(faults));
        return false;
    }

    void compare(const ListModel &model, const char *after, bool texts_exact = true) {
        if (!ring_sound(after)) return;
        const std::string diff = model.differences_from(*g_shm, texts_exact);
        if (!diff.empty()) fail(std::string("list differs from the model after ") + after + ":\n" + diff);
    }

    void expect_code(int got, int wanted, const char *what) {
        if (got != wanted)
            fail(std::string(what) + ": " + std::to_string(got) + ", expected " + std::to_string(wanted));
    }

    void expect_unchanged(const char *what) {
        if (std::memcmp(snapshot_.get(), g_shm, sizeof(call_log_shm)) != 0) {
            fail(std::string(what) + " changed the segment");
        }
    }

    void take_snapshot() { std::memcpy(snapshot_.get(), g_shm, sizeof(call_log_shm)); }

    uint32_t random_stored_id() {
        call_log_entry entry{};
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (call_log_get_entry_by_pos(static_cast<uint32_t>(maker_.below(kSlots)), &entry) == CALL_LOG_OK &&
                entry.id != 0) {
                return entry.id;
            }
        }
        return static_cast<uint32_t>(maker_.below(5000) + 1);
    }

    // What a change is, for the journal.
    struct Change {
        JournalOp op = JournalOp::none;
        uint32_t arg = 0;
        const call_log_entry *record = nullptr;
    };

    // Marks the phase a killer looks for while fn runs; in kill mode (inside
    // a hold) writes the change to the journal first and the list after it.
    template <typename Fn>
    auto ring_op(Change change, Fn &&fn) {
        const unsigned before = stats_.phase;
        if (g_kill_mode) journal_write(change.op, change.arg, change.record);
        stats_.phase = before | kRingOp;
        struct Restore {
            WorkerStats &stats;
            unsigned phase;
            ~Restore() {
                stats.phase = phase;
                if (g_kill_mode) journal_commit();
            }
        } restore{stats_, before};
        return fn();
    }

    // ---- the operations

    void one_operation() {
        const bool checked = check_all_ || g_kill_mode || maker_.chance(33);
        const uint64_t pick = maker_.below(100);
        if (!checked) {
            bare_operation(pick);
            return;
        }
        if (call_log_lock() != 0) {
            fail("call_log_lock failed");
            return;
        }
        stats_.phase = kHeld1;
        ++stats_.checked;
        checked_operation(pick);
        stats_.phase = 0;
        call_log_unlock();
    }

    // Without a hold of the lock: the order against other processes is not
    // known, so only the result codes are checked.
    void bare_operation(uint64_t pick) {
        const int64_t now = now_seconds();
        if (pick < 45) {
            call_log_entry record = maker_.record(now);
            ring_op({}, [&] { expect_code(call_log_create_new_entry(&record), CALL_LOG_OK, "insert"); });
        } else if (pick < 53) {
            // Read, change, write back: a client holds the lock across the
            // three, or another process's rewrite of the date in between
            // would be undone with a date that no longer fits the order.
            call_log_entry entry{};
            const uint32_t id = random_stored_id();
            if (call_log_lock() != 0) return fail("call_log_lock failed");
            if (call_log_get_entry_by_id(id, &entry) == CALL_LOG_OK) {
                entry.duration = static_cast<uint32_t>(maker_.rng()());  // the date stays: the order holds
                maker_.text(entry, calllog::test::kTextFields[2]);
                ring_op({}, [&] { expect_code(call_log_write_entry(&entry), CALL_LOG_OK, "rewrite"); });
            }
            call_log_unlock();
        } else if (pick < 60) {
            const int rc = ring_op({}, [&] { return call_log_remove_entry(random_stored_id()); });
            if (rc != CALL_LOG_OK && rc != CALL_LOG_ERR_NOT_FOUND) expect_code(rc, CALL_LOG_OK, "remove");
        } else if (pick < 61) {
            const auto type = static_cast<uint32_t>(maker_.below(8));
            ring_op({}, [&] { expect_code(call_log_clear_by_type(type), CALL_LOG_OK, "clear by type"); });
        } else if (pick < 75) {
            walk(nullptr, static_cast<int>(maker_.below(16)));
        } else if (pick < 82) {
            int32_t counters[4] = {-1, -1, -1, -1};
            call_log_get_calls_today(static_cast<int>(maker_.below(16)), &counters[0], &counters[1], &counters[2],
                                     &counters[3]);
            const int64_t sum = int64_t{counters[0]} + counters[1] + counters[2];
            if (counters[0] < 0 || counters[1] < 0 || counters[2] < 0 || counters[3] < 0 || sum > kSlots ||
                counters[3] > sum) {
                fail("today's counts out of range");
            }
        } else if (pick < 88) {
            save();
        } else if (pick < 92) {
            const int rc = ring_op({}, [] { return call_log_load(); });
            ++stats_.loads;
            if (rc != CALL_LOG_OK) {
                ++stats_.loads_failed;
                if (rc != CALL_LOG_ERR_FILE) fail("load of a saved file: " + std::to_string(rc));
            }
        } else if (pick < 96) {
            if (call_log_trylock() == CALL_LOG_OK) call_log_unlock();
        } else {
            (void)call_log_get_next_id();
            (void)call_log_get_change_count();
        }
    }

    // Inside this process's hold of the lock (depth 1): the operation's
    // effect is known exactly and compared with the model.
    void checked_operation(uint64_t pick) {
        const int64_t now = now_seconds();
        // What another process left must be sound before the model starts from it.
        if (!ring_sound("another process's operation")) return;
        ListModel model = ListModel::of(*g_shm);
        if (static_cast<long>(model.calls.size()) > stats_.peak_calls)
            stats_.peak_calls = static_cast<long>(model.calls.size());
        const uint32_t changes = g_shm->header.change_count;
        // In kill mode a killed process's damage may go unseen until this
        // operation (a call left in two neighbouring slots looks sound until
        // one of them is rewritten); the clear that repairs it counts too.
        const long repaired_at_start = stats_.damage_repaired;
        auto expect_changes = [&](uint32_t delta, const char *what) {
            delta += static_cast<uint32_t>(stats_.damage_repaired - repaired_at_start);
            if (g_shm->header.change_count != changes + delta) {
                fail(std::string(what) + ": change_count rose by " +
                     std::to_string(g_shm->header.change_count - changes) + ", expected " + std::to_string(delta));
            }
        };

        if (pick < 45) {
            const bool keep = maker_.chance(15);
            call_log_entry record = maker_.record(now);
            if (keep) record.id = next_kept_id();
            const call_log_entry before = record;
            const uint32_t id = model.insert(record, keep);
            ring_op({JournalOp::insert, keep ? 1u : 0u, &before}, [&] {
                expect_code(call_log_create_new_entry_and_id(&record, keep ? 1 : 0), CALL_LOG_OK, "insert");
            });
            const uint32_t written_back = (!keep && id != 0) ? id : before.id;
            if (record.id != written_back) fail("insert wrote back id " + std::to_string(record.id));
            expect_changes(id != 0 ? 1 : 0, "insert");
            compare(model, "insert");
        } else if (pick < 55) {
            expect_changes(rewrite(model, now) == CALL_LOG_OK ? 1 : 0, "rewrite");
        } else if (pick < 62) {
            const bool present = !model.calls.empty() && maker_.chance(85);
            const uint32_t id = present ? model.calls[maker_.index_below(model.calls.size())].record.id
                                        : static_cast<uint32_t>(900000 + maker_.below(1000));
            const int wanted = model.remove(id);
            ring_op({JournalOp::remove, id}, [&] { expect_code(call_log_remove_entry(id), wanted, "remove"); });
            expect_changes(wanted == CALL_LOG_OK ? 1 : 0, "remove");
            compare(model, "remove");
        } else if (pick < 63) {
            const auto type = static_cast<uint32_t>(maker_.below(8));
            const bool removed = model.clear_by_type(type);
            ring_op({JournalOp::clear_by_type, type},
                    [&] { expect_code(call_log_clear_by_type(type), CALL_LOG_OK, "clear by type"); });
            expect_changes(removed ? 1 : 0, "clear by type");
            compare(model, "clear by type");
        } else if (pick < 64 && maker_.chance(2)) {
            model.clear();
            ring_op({JournalOp::clear}, [&] { expect_code(call_log_clear(), CALL_LOG_OK, "clear"); });
            expect_changes(1, "clear");
            compare(model, "clear");
        } else if (pick < 71) {
            walk(&model, static_cast<int>(maker_.below(16)));
        } else if (pick < 76) {
            count_today(model);
        } else if (pick < 84) {
            // A save, and half the time a load of what it wrote.
            save();
            expect_changes(0, "save");
            compare(model, "save");
            if (maker_.chance(50)) {
                model.save_and_load();
                ++stats_.loads;
                ring_op({JournalOp::load},
                        [&] { expect_code(call_log_load(), CALL_LOG_OK, "load of the file just saved"); });
                compare(model, "save and load", false);
            }
        } else if (pick < 92) {
            nested(model, now);
        } else if (pick < 94) {
            inactive(model, now);
        } else {
            refused_arguments(now);
        }
    }

    void save() {
        const unsigned before = stats_.phase;
        stats_.phase = before | kSaving;
        const int rc = call_log_save();
        stats_.phase = before;
        ++stats_.saves;
        expect_code(rc, CALL_LOG_OK, "save");
    }

    // A rewrite that changes the date within its neighbours' dates, so the
    // order holds; or one of an id that no slot holds.
    int rewrite(ListModel &model, int64_t now) {
        if (model.calls.empty() || maker_.chance(10)) {
            call_log_entry record = maker_.record(now);
            record.id = 999999;
            const int wanted = model.rewrite(record);
            expect_code(call_log_write_entry(&record), wanted, "rewrite of a missing id");
            compare(model, "rewrite of a missing id");
            return wanted;
        }
        const std::size_t k = maker_.index_below(model.calls.size());
        call_log_entry record = maker_.record(now);
        record.id = model.calls[k].record.id;
        const int64_t low = k == 0 ? model.calls[k].record.date - 1000 : model.calls[k - 1].record.date;
        const int64_t high =
            k + 1 == model.calls.size() ? model.calls[k].record.date + 1000 : model.calls[k + 1].record.date;
        record.date = low + static_cast<int64_t>(maker_.below(static_cast<uint64_t>(high - low) + 1));
        if (record.date == 0) record.date = model.calls[k].record.date;
        const int wanted = model.rewrite(record);
        ring_op({JournalOp::rewrite, 0, &record},
                [&] { expect_code(call_log_write_entry(&record), wanted, "rewrite"); });
        compare(model, "rewrite");
        return wanted;
    }

    // The walk newest first through the mask; with a model, exactly the
    // model's selected calls in that order.
    struct WalkLog {
        std::vector<uint32_t> ids;
        std::vector<int64_t> dates;
        int ends = 0;
        bool after_end = false;
    };
    static WalkLog *t_walk;
    static int on_entry(const call_log_entry *entry) {
        if (entry == nullptr) {
            ++t_walk->ends;
            return 0;
        }
        if (t_walk->ends != 0) t_walk->after_end = true;
        t_walk->ids.push_back(entry->id);
        t_walk->dates.push_back(entry->date);
        return 0;
    }

    void walk(const ListModel *model, int mask) {
        WalkLog log;
        t_walk = &log;
        call_log_iterate_entries(on_entry, mask);
        t_walk = nullptr;
        if (log.ends != 1 || log.after_end) fail("walk did not end with exactly one null call");
        for (std::size_t i = 1; i < log.dates.size(); ++i) {
            if (log.dates[i] > log.dates[i - 1]) {
                fail("walk not newest first");
                break;
            }
        }
        if (model == nullptr) return;
        std::vector<uint32_t> wanted;
        for (auto it = model->calls.rbegin(); it != model->calls.rend(); ++it) {
            if (calllog::ring::matches_filter(it->record.calltype, mask)) wanted.push_back(it->record.id);
        }
        if (wanted != log.ids) fail("walk with mask " + std::to_string(mask) + " visited other calls than the model");
    }

    void count_today(const ListModel &model) {
        const int mask = static_cast<int>(maker_.below(16));
        const int64_t start = start_of_today();
        int32_t got[4] = {-1, -1, -1, -1};
        call_log_get_calls_today(mask, &got[0], &got[1], &got[2], &got[3]);
        if (start != start_of_today()) return;  // the day turned meanwhile
        int32_t want[4] = {0, 0, 0, 0};
        for (const ExpectedCall &call : model.calls) {
            const call_log_entry &r = call.record;
            if (r.date < start || !calllog::ring::matches_filter(r.calltype, mask)) continue;
            const int counter = r.port == 5 ? 2 : (r.port >= 40 && r.port <= 49 && r.path[0] != '\0') ? 1 : 0;
            ++want[counter];
            if (r.calltype == 3) ++want[3];
        }
        if (std::memcmp(got, want, sizeof got) != 0) fail("today's counts differ from the model");
    }

    // The lock taken again (depth 2) and tried (depth 3) inside this hold;
    // operations nest inside.
    void nested(ListModel &model, int64_t now) {
        if (call_log_lock() != 0) return fail("nested call_log_lock failed");
        stats_.phase = kHeld1 | kHeld2;
        call_log_entry record = maker_.record(now);
        const call_log_entry given = record;
        const uint32_t id = model.insert(record, false);
        ring_op({JournalOp::insert, 0, &given},
                [&] { expect_code(call_log_create_new_entry(&record), CALL_LOG_OK, "nested insert"); });
        expect_code(call_log_trylock(), CALL_LOG_OK, "trylock inside a hold");
        if (id != 0) {
            const int wanted = maker_.chance(50) ? model.remove(id) : CALL_LOG_ERR_NOT_FOUND;
            if (wanted == CALL_LOG_OK)
                ring_op({JournalOp::remove, id},
                        [&] { expect_code(call_log_remove_entry(id), wanted, "nested remove"); });
        }
        call_log_unlock();
        call_log_unlock();
        stats_.phase = kHeld1;
        compare(model, "nested operations");
    }

    // With the list switched off an insert is dropped and nothing changes.
    void inactive(ListModel &model, int64_t now) {
        expect_code(call_log_set_active(0), CALL_LOG_OK, "set_active(0)");
        if (call_log_get_active() != 0) fail("set_active(0) left the list active");
        model.active = false;
        call_log_entry record = maker_.record(now);
        const call_log_entry before = record;
        ring_op({JournalOp::insert, 0, &before},
                [&] { expect_code(call_log_create_new_entry(&record), CALL_LOG_OK, "insert into an inactive list"); });
        if (std::memcmp(&record, &before, sizeof record) != 0) fail("a dropped insert wrote into the caller's record");
        compare(model, "insert into an inactive list");
        expect_code(call_log_set_active(1), CALL_LOG_OK, "set_active(1)");
        if (call_log_get_active() != 1) fail("set_active(1) left the list inactive");
    }

    // Refused before the lock: every byte of the segment stays.
    void refused_arguments(int64_t now) {
        take_snapshot();
        call_log_entry record = maker_.record(now);
        call_log_entry out{};
        record.date = 0;
        expect_code(call_log_create_new_entry(nullptr), CALL_LOG_ERR_INVALID, "insert of null");
        expect_code(call_log_create_new_entry(&record), CALL_LOG_ERR_INVALID, "insert of date 0");
        record.id = 0;
        expect_code(call_log_write_entry(&record), CALL_LOG_ERR_INVALID, "rewrite of id 0");
        expect_code(call_log_write_entry(nullptr), CALL_LOG_ERR_INVALID, "rewrite of null");
        expect_code(call_log_remove_entry(0), CALL_LOG_ERR_INVALID, "remove of id 0");
        expect_code(call_log_get_entry_by_pos(kSlots, &out), CALL_LOG_ERR_INVALID, "copy of slot 400");
        expect_code(call_log_get_entry_by_pos(0, nullptr), CALL_LOG_ERR_INVALID, "copy into null");
        expect_code(call_log_get_entry_by_id(0, &out), CALL_LOG_ERR_INVALID, "copy of id 0");
        if (call_log_get_entry_by_pos_fast(kSlots) != nullptr) fail("fast view of slot 400");
        if (call_log_get_entry_by_id_fast(0) != nullptr) fail("fast view of id 0");
        expect_unchanged("a refused call");
    }

    // Ids for inserts that keep theirs, chosen inside the hold of the lock:
    // a little above nextid, which lies above every id held, so no two calls
    // share an id (new ids then follow the kept one), and far below the
    // file's limit, so every id comes back from the file.
    uint32_t next_kept_id() { return g_shm->header.nextid + 1 + static_cast<uint32_t>(maker_.below(20)); }

    int index_;
    RecordMaker maker_;
    WorkerStats &stats_;
    bool check_all_ = false;
    std::unique_ptr<call_log_shm> snapshot_;
};

Worker::WalkLog *Worker::t_walk = nullptr;

// ---- Kill mode: the parent's measurements ---------------------------------------

struct KillFigures {
    int kills = 0;
    int by_phase[5] = {};  // held at depth 2, held at depth 1, ring operation, save, elsewhere
    int lock_regained = 0;
    double longest_wait_ms = 0;
    int file_checks = 0;
    int file_bad = 0;
    int ring_broken = 0;
    int ring_broken_in_ring_op = 0;
    int readers_run = 0;
    int inside_change = 0;     // the dead process left a change marked
    int checked_first = 0;     // the parent was the next holder of the lock
    int journal_broken = 0;    // neither the list before the change in flight nor after it
    bool handed_over = false;  // the last kill was left to the next program (-H)
    int handed_phase = 0;      // its phase class
    uint32_t handed_mark = 0;  // the change it left marked, 0 for none
};

const char *const kPhaseNames[5] = {"holding the lock at depth 2", "holding the lock at depth 1",
                                    "inside a ring operation", "inside a save", "anywhere else"};

int phase_class(unsigned phase) {
    if ((phase & kSaving) != 0) return 3;
    if ((phase & kRingOp) != 0) return 2;
    if ((phase & kHeld2) != 0) return 0;
    if ((phase & kHeld1) != 0) return 1;
    return 4;
}

// The list file is either absent (no save yet) or one whole document: it
// parses and its root element is closed.
bool list_file_whole() {
    std::ifstream in("/var/flash/fx_cg", std::ios::binary);
    if (!in) return true;
    std::stringstream text;
    text << in.rdbuf();
    std::string content = text.str();
    while (!content.empty() && (content.back() == '\n' || content.back() == ' ')) content.pop_back();
    // A cut file lacks the end of its root: "</calllog>", or "/>" for the
    // root of an empty list, which has no children.
    auto ends_with = [&](const std::string &end) {
        return content.size() >= end.size() && content.compare(content.size() - end.size(), end.size(), end) == 0;
    };
    const bool empty_root = content.find("<call ") == std::string::npos && ends_with("/>");
    if (!ends_with("</calllog>") && !empty_root) return false;
    mxmlSetErrorCallback([](const char *) {});
    const calllog::persist::XmlTree doc(mxmlLoadString(nullptr, content.c_str(), MXML_OPAQUE_CALLBACK));
    return calllog::persist::find_calllog(doc.get()) != nullptr;
}

// Every reader over whatever the ring holds: none may crash or read outside
// the segment (the sanitizer build catches the latter in the core tests).
int count_entries(const call_log_entry * /*entry*/) { return 0; }
void run_readers() {
    call_log_iterate_entries(count_entries, 15);
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    int32_t d = 0;
    call_log_get_calls_today(7, &a, &b, &c, &d);
    call_log_entry out{};
    for (uint32_t pos = 0; pos < kSlots; pos += 37) (void)call_log_get_entry_by_pos(pos, &out);
    (void)call_log_get_entry_by_id(1, &out);
    (void)call_log_get_entry_by_id_fast(2);
}

volatile sig_atomic_t g_waiting_for_lock = 0;
void on_alarm(int /*signal*/) {
    if (g_waiting_for_lock != 0) {
        const char message[] = "torture: no process got the lock within 10 s of a kill\n";
        (void)!write(2, message, sizeof message - 1);
        _exit(3);
    }
}

// The list against the journal: the last committed list, or the list
// before or after the change in flight ("" when it is one of them). Two more
// outcomes are whole and allowed: an insert into a full ring that lost the
// oldest call to it and stored nothing, and a rewrite whose call holds some
// old and some new fields (same id, slot and one of the two dates). After a
// load, whatever calls it left are allowed. Requires the lock.
std::string journal_mismatch(const call_log_shm &list) {
    const JournalPage &page = g_shared->journal.pages[g_shared->journal.current.load()];
    if (page.op == JournalOp::load) return "";
    const ListModel before = ListModel::of(page.list);
    const std::string unchanged = before.differences_from(list);
    if (unchanged.empty()) return "";
    if (page.op == JournalOp::none) return "the list differs from the last one committed:\n" + unchanged;
    ListModel after = before;
    switch (page.op) {
        case JournalOp::insert: {
            after.insert(page.record, page.arg != 0);
            if (before.calls.size() == kSlots && page.record.date >= before.calls.front().record.date) {
                ListModel evicted = before;
                evicted.calls.erase(evicted.calls.begin());
                evicted.oldest = (evicted.oldest + 1) % kSlots;
                if (evicted.differences_from(list).empty()) return "";
            }
            break;
        }
        case JournalOp::remove:
            after.remove(page.arg);
            break;
        case JournalOp::clear_by_type:
            after.clear_by_type(page.arg);
            break;
        case JournalOp::clear:
            after.clear();
            break;
        case JournalOp::rewrite: {
            after.rewrite(page.record);
            const auto k = after.find(page.record.id);
            if (!k) break;
            ListModel torn = after;
            const call_log_entry &held = list.entries[torn.slot_of(*k)];
            torn.calls[*k].record = held;
            if (held.id == page.record.id &&
                (held.date == page.record.date || held.date == before.calls[*k].record.date) &&
                torn.differences_from(list).empty()) {
                return "";
            }
            break;
        }
        case JournalOp::none:
        case JournalOp::load:
            break;
    }
    const std::string changed = after.differences_from(list);
    if (changed.empty()) return "";
    return "neither the list before the change in flight (" + std::to_string(static_cast<unsigned>(page.op)) +
           ") nor after it:\nagainst before: " + unchanged + "against after: " + changed;
}

pid_t start_worker(int index, uint64_t seed, bool check_all) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    Worker worker(index, seed, g_shared->workers[index]);
    worker.set_check_all(check_all);
    const bool ok = worker.run(-1);
    _exit(ok ? 0 : 1);
}

// The header's change mark as it stands. Only a holder of the lock writes it.
// Read afresh at every call, also in a loop that waits for it (the word lies
// on no 4-byte boundary, so it is copied, not loaded as an atomic).
uint32_t change_mark_now() {
    uint32_t mark = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(&mark, g_shm->header.change_mark, sizeof mark);
    return mark;
}

// One more kill after the counted ones, for the next program to find: in a
// ring operation while its change is marked, when that comes within a few
// holds of the lock (the others of this run stopped meanwhile, so that the
// victim keeps the list to itself). The caller then kills the rest where
// they are and takes the lock no more.
void hand_over(const Options &options, std::vector<pid_t> &pids, RecordMaker &chooser, KillFigures &figures) {
    const auto victim = static_cast<std::size_t>(chooser.below(static_cast<uint64_t>(options.processes)));
    WorkerStats &stats = g_shared->workers[victim];
    const auto signal_others = [&](int signal, bool wait_stopped) {
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (i == victim) continue;
            kill(pids[i], signal);
            if (wait_stopped) waitpid(pids[i], nullptr, WUNTRACED);
        }
    };
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while ((stats.phase & kHeld1) == 0 && std::chrono::steady_clock::now() < give_up) {
        }
        if ((stats.phase & kHeld1) == 0) continue;
        signal_others(SIGSTOP, true);
        // Within this hold only: once the victim lets go, a stopped process
        // may be the one the kernel hands the lock to.
        bool marked = false;
        while (!marked && (stats.phase & kHeld1) != 0 && std::chrono::steady_clock::now() < give_up) {
            marked = (stats.phase & kRingOp) != 0 && change_mark_now() != 0;
        }
        if (marked) {
            // A change lasts microseconds, about as long as a signal takes
            // to land: stopped, the victim shows whether it is still inside.
            kill(pids[victim], SIGSTOP);
            waitpid(pids[victim], nullptr, WUNTRACED);
            if (change_mark_now() != 0) break;
            kill(pids[victim], SIGCONT);
        }
        signal_others(SIGCONT, false);
    }
    kill(pids[victim], SIGKILL);
    waitpid(pids[victim], nullptr, 0);
    pids[victim] = 0;  // reaped: its number may soon be another process's
    figures.handed_over = true;
    figures.handed_phase = phase_class(stats.phase);
}

void kill_mode(const Options &options, KillFigures &figures) {
    std::vector<pid_t> pids(static_cast<std::size_t>(options.processes));
    RecordMaker chooser(options.seed ^ 0x9E3779B97F4A7C15u);
    uint64_t generation = 0;
    call_log_lock();
    journal_commit();
    call_log_unlock();
    for (int i = 0; i < options.processes; ++i) {
        pids[static_cast<std::size_t>(i)] = start_worker(i, options.seed + (generation++) * 7919, options.check_all);
    }
    (void)signal(SIGALRM, on_alarm);
    for (int k = 0; k < options.kills; ++k) {
        const auto victim = static_cast<int>(chooser.below(static_cast<uint64_t>(options.processes)));
        WorkerStats &stats = g_shared->workers[victim];
        // Aim at a phase: a hold at depth 2, depth 1, a ring operation, a save, or any moment.
        const unsigned targets[5] = {kHeld2, kHeld1, kRingOp, kSaving, 0};
        const unsigned target = targets[chooser.below(5)];
        usleep(static_cast<useconds_t>(1000 + chooser.below(5000)));
        const auto spin_for = [&](unsigned phase) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            for (int spin = 0; (stats.phase & phase) == 0; ++spin) {
                if (spin % 256 == 255 && std::chrono::steady_clock::now() > give_up) return false;
            }
            return true;
        };
        // The others stop before the victim dies, so that the parent is the
        // next holder of a lock the victim held. Aimed kills stop them while
        // the victim holds the lock (so none of them can), then wait for the
        // moment aimed at; the victim meanwhile has the list to itself.
        const bool aimed = target != 0 && spin_for(kHeld1);
        for (int i = 0; i < options.processes; ++i) {
            if (i != victim) kill(pids[static_cast<std::size_t>(i)], SIGSTOP);
        }
        if (aimed) {
            for (int i = 0; i < options.processes; ++i) {
                if (i != victim) waitpid(pids[static_cast<std::size_t>(i)], nullptr, WUNTRACED);
            }
            spin_for(target);
            // Land somewhere inside: a short, random wait on the phase word.
            if (target == kRingOp) {
                for (uint64_t i = chooser.below(200); i > 0; --i) (void)stats.phase.load();
            }
        }
        const long repaired_before = g_shared->damage_repaired;
        // On a shared list other programs run on, and the lock the victim
        // frees as it dies may go to one of them at once, whose own change
        // then marks the header. So the victim stops first: while it holds
        // the lock nobody else writes the mark, and what it shows then is
        // what the victim leaves behind.
        uint32_t mark = 0;
        if (options.shared) {
            kill(pids[static_cast<std::size_t>(victim)], SIGSTOP);
            waitpid(pids[static_cast<std::size_t>(victim)], nullptr, WUNTRACED);
            if ((stats.phase & (kHeld1 | kHeld2)) != 0) mark = change_mark_now();
        }
        kill(pids[static_cast<std::size_t>(victim)], SIGKILL);
        waitpid(pids[static_cast<std::size_t>(victim)], nullptr, 0);
        for (int i = 0; !aimed && i < options.processes; ++i) {
            if (i != victim) waitpid(pids[static_cast<std::size_t>(i)], nullptr, WUNTRACED);
        }
        const unsigned seen = stats.phase;
        stats.phase = 0;  // the worker started in its place begins with none
        ++figures.kills;
        const int klass = phase_class(seen);
        ++figures.by_phase[klass];
        // Alone on the list nobody runs now: a mark in the header is the dead process's.
        if (!options.shared) mark = change_mark_now();
        if (mark != 0) ++figures.inside_change;

        ++figures.file_checks;
        if (!list_file_whole()) {
            ++figures.file_bad;
            if (options.verbose) {
                std::ifstream in("/var/flash/fx_cg", std::ios::binary);
                std::stringstream text;
                text << in.rdbuf();
                std::fprintf(stderr, "after kill %d the list file is not a whole document (%zu bytes), kept as %s\n", k,
                             text.str().size(), options.keep_bad_file);
                std::ofstream(options.keep_bad_file, std::ios::binary) << text.str();
            }
        }

        const auto resume_others = [&] {
            for (int i = 0; i < options.processes; ++i) {
                if (i != victim) kill(pids[static_cast<std::size_t>(i)], SIGCONT);
            }
        };
        const auto start = std::chrono::steady_clock::now();
        g_waiting_for_lock = 1;
        alarm(10);
        // Free unless a stopped process holds it (the victim then held none).
        int locked = call_log_trylock() == CALL_LOG_OK ? 0 : -1;
        if (locked == 0) {
            ++figures.checked_first;
        } else {
            resume_others();
            locked = call_log_lock();
        }
        alarm(0);
        g_waiting_for_lock = 0;
        const double waited =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (locked == 0) {
            if (waited <= options.regain_ms) ++figures.lock_regained;
            if (waited > figures.longest_wait_ms) figures.longest_wait_ms = waited;
            const auto faults = calllog::check_ring(*g_shm);
            const std::string mismatch = options.shared ? std::string() : journal_mismatch(*g_shm);
            if (!faults.empty() || !mismatch.empty()) {
                ++g_shared->damage_repaired;
                if (!mismatch.empty()) ++figures.journal_broken;
                std::fprintf(stderr, "torture: after kill %d (%s, mark %08x) the list is damaged:\n%s%s\n", k,
                             kPhaseNames[klass], mark, calllog::describe(faults).c_str(), mismatch.c_str());
                if (call_log_clear() != CALL_LOG_OK) std::fprintf(stderr, "torture: clear refused a damaged ring\n");
            }
            run_readers();
            ++figures.readers_run;
            // A process killed between switching the list off and on again.
            if (call_log_get_active() == 0) (void)call_log_set_active(1);
            journal_commit();
            call_log_unlock();
        }
        resume_others();  // again after the check: SIGCONT to a running process is harmless
        if (g_shared->damage_repaired != repaired_before) {
            ++figures.ring_broken;
            if (klass == 2) ++figures.ring_broken_in_ring_op;
        }
        pids[static_cast<std::size_t>(victim)] =
            start_worker(victim, options.seed + (generation++) * 7919, options.check_all);
    }
    if (options.hand_over) hand_over(options, pids, chooser, figures);
    for (const pid_t pid : pids) {
        if (pid <= 0) continue;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // Nothing of this run runs now, nor takes the lock again: after a
    // hand-over the header is what the next program finds.
    if (options.hand_over) figures.handed_mark = change_mark_now();
}

// ---- Main --------------------------------------------------------------------------

bool parse(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "-n" && has_value) {
            options.processes = std::atoi(argv[++i]);
        } else if (arg == "-l" && has_value) {
            options.operations = std::atol(argv[++i]);
        } else if (arg == "-s" && has_value) {
            options.seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "-k" && has_value) {
            options.kills = std::atoi(argv[++i]);
        } else if (arg == "-c") {
            options.check_all = true;
        } else if (arg == "-S") {
            options.shared = true;
        } else if (arg == "-H") {
            options.hand_over = true;
        } else if (arg == "-v") {
            options.verbose = true;
        } else {
            return false;
        }
    }
    return options.processes >= 1 && options.processes <= 64 && options.operations >= 0 && options.kills >= 0 &&
           ((!options.shared && !options.hand_over) || options.kills > 0);
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    options.seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000007u;
    // NOLINTBEGIN(concurrency-mt-unsafe): single-threaded here
    if (const char *ops = std::getenv("CALLLOG_TORTURE_OPS")) options.operations = std::atol(ops);
    if (const char *seed = std::getenv("CALLLOG_TORTURE_SEED")) options.seed = std::strtoull(seed, nullptr, 10);
    const char *kills_env = std::getenv("CALLLOG_TORTURE_KILLS");
    if (const char *regain = std::getenv("CALLLOG_TORTURE_REGAIN_MS")) options.regain_ms = std::atof(regain);
    // NOLINTEND(concurrency-mt-unsafe)
    const bool parsed = parse(argc, argv, options);
    if (kills_env != nullptr && options.kills > 0) options.kills = std::atoi(kills_env);
    if (!parsed) {
        std::fprintf(
            stderr, "usage: calllog_torture [-n PROCESSES] [-l OPERATIONS] [-s SEED] [-c] [-k KILLS] [-S] [-H] [-v]\n");
        return 2;
    }
    if (std::getenv("CALLLOG_SANDBOXED") == nullptr) {  // NOLINT(concurrency-mt-unsafe): single-threaded
        std::fprintf(stderr, "calllog_torture: run it in a sandbox: tests/sandbox/run-sandboxed %s ...\n", argv[0]);
        return 2;
    }
    g_shm = calllog::attach_existing_segment(calllog::SegmentAccess::read_write);
    if (g_shm == nullptr || call_log_get_next_id() == 0) {
        std::fprintf(stderr, "calllog_torture: no call list attached\n");
        return 1;
    }
    g_verbose = options.verbose;
    g_kill_mode = options.kills > 0;
    g_shared_list = options.shared;
    // cppcheck-suppress invalidFunctionArg ; an anonymous mapping takes the descriptor -1
    void *shared = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return 1;
    g_shared = new (shared) Shared{};

    std::printf("torture: seed %" PRIu64 " (repeat with -s %" PRIu64 ")\n", options.seed, options.seed);
    if (options.shared)
        std::printf("torture: a %zu-bit build, on a list shared with other programs\n", 8 * sizeof(void *));
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    KillFigures kills;
    if (g_kill_mode) {
        kill_mode(options, kills);
    } else if (options.processes == 1) {
        Worker worker(0, options.seed, g_shared->workers[0]);
        worker.set_check_all(options.check_all);
        ok = worker.run(options.operations);
    } else {
        std::vector<pid_t> pids;
        for (int i = 0; i < options.processes; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                Worker worker(i, options.seed + static_cast<uint64_t>(i) * 7919, g_shared->workers[i]);
                worker.set_check_all(options.check_all);
                _exit(worker.run(options.operations) ? 0 : 1);
            }
            pids.push_back(pid);
        }
        for (const pid_t pid : pids) {
            int status = 0;
            waitpid(pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The final check, under the lock; after a hand-over the next program's.
    std::vector<calllog::RingFault> faults;
    uint32_t count = g_shm->header.entry_count;
    if (!kills.handed_over) {
        call_log_lock();
        faults = calllog::check_ring(*g_shm);
        count = g_shm->header.entry_count;
        call_log_unlock();
    }
    if (!faults.empty()) {
        ok = false;
        std::fprintf(stderr, "torture: ring rules broken at the end:\n%s", calllog::describe(faults).c_str());
    }

    long operations = 0;
    long checked = 0;
    long failures = 0;
    long saves = 0;
    long loads = 0;
    long loads_failed = 0;
    long peak = 0;
    for (const WorkerStats &stats : g_shared->workers) {
        peak = std::max(peak, stats.peak_calls.load());
        operations += stats.operations;
        checked += stats.checked;
        failures += stats.failures;
        saves += stats.saves;
        loads += stats.loads;
        loads_failed += stats.loads_failed;
    }
    if (failures != 0) ok = false;
    std::printf(
        "torture: %d processes, %ld operations (%ld checked against the model), %ld saves, %ld loads "
        "(%ld found no file), %.1f s; at most %ld calls, %u at the end; final ring check %s; %ld failed checks\n",
        options.processes, operations, checked, saves, loads, loads_failed, seconds, peak, count,
        kills.handed_over ? "left to the next program"
        : faults.empty()  ? "sound"
                          : "BROKEN",
        failures);
    if (g_kill_mode) {
        std::printf("crash: %d kills:", kills.kills);
        for (int i = 0; i < 5; ++i) std::printf(" %d %s%s", kills.by_phase[i], kPhaseNames[i], i < 4 ? "," : "\n");
        std::printf("crash: another process got the lock within %g s after %d of %d kills (longest wait %.1f ms)\n",
                    options.regain_ms / 1000.0, kills.lock_regained, kills.kills, kills.longest_wait_ms);
        std::printf("crash: list file anything but a whole document after %d of %d kills\n", kills.file_bad,
                    kills.file_checks);
        std::printf(
            "crash: the dead process had a change marked after %d of %d kills; the parent took the lock first "
            "after %d\n",
            kills.inside_change, kills.kills, kills.checked_first);
        // On a shared list only the ring rules are checked after a kill (no journal).
        const std::string journal_figure =
            options.shared ? std::string("the ring rules checked")
                           : std::to_string(kills.journal_broken) + " neither before nor after the change in flight";
        std::printf(
            "crash: damaged lists after %d of %d kills (%d of the %d inside a ring operation; %s); readers ran over "
            "the list after every kill (%d)\n",
            kills.ring_broken, kills.kills, kills.ring_broken_in_ring_op, kills.by_phase[2], journal_figure.c_str(),
            kills.readers_run);
        if (kills.handed_over)
            std::printf("crash: handed over after one more kill (%s): %s (mark %08x)\n",
                        kPhaseNames[kills.handed_phase],
                        kills.handed_mark != 0 ? "a change left marked" : "no change left marked", kills.handed_mark);
        if (kills.lock_regained != kills.kills || kills.file_bad != 0 || kills.ring_broken != 0) ok = false;
    }
    std::printf("torture: %s\n", ok ? "OK" : "FAILED");
    return ok ? 0 : 1;
}
