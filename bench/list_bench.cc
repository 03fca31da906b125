// Speed of the shared call list against its floor. The lock's semop pair is
// the floor of every operation, so each operation runs beside a "floor" that
// does only the unavoidable work by hand: an uncontended semop take+release
// pair (SEM_UNDO) on a private semaphore, plus the bytes the operation must
// copy, move or scan, in a private System V segment of the list's size. Compare
// the medians of repetitions, pinned to one CPU:
//
//   taskset -c 14 tests/sandbox/run-sandboxed build/bench/list_bench --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true
//
// Loads the library, so it runs only inside the test sandbox.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <calllog.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "call_records.h"
#include "ipc_view.h"
#include "list/change_mark.h"
#include "list/record_copy.h"
#include "ring_layout.h"

// The device's country, as libcpeenv answers it. The library calls it on
// every new-id insert; what it costs is the platform's business, so the
// benchmarks answer "AT" directly, and the *StandInCountry variant asks the
// development stand-in (an environment lookup) to show that cost.
namespace {
bool g_ask_stand_in = false;
}
extern "C" const char *cpeenv_country_iso(void) {
    if (!g_ask_stand_in) return "AT";
    using Country = const char *(*)();
    static const auto stand_in = reinterpret_cast<Country>(dlsym(RTLD_NEXT, "cpeenv_country_iso"));
    return stand_in != nullptr ? stand_in() : "AT";
}

namespace {

using calllog::kSlots;
using calllog::test::arrange;
using calllog::test::calls_dated;
using calllog::test::date_series;
using calllog::test::make_call;

call_log_shm *g_shm = nullptr;
int g_private_semaphore = -1;
call_log_shm *g_floor = nullptr;  // the floors' bytes: a private System V segment of the list's size
call_log_entry g_record;

void semop_pair() {
    sembuf take{0, -1, SEM_UNDO};
    sembuf give{0, +1, SEM_UNDO};
    (void)semop(g_private_semaphore, &take, 1);
    (void)semop(g_private_semaphore, &give, 1);
}

// A full ring, oldest in slot 0, dated 1000, 1010, ...; calltypes 1 to 4.
void full_ring() {
    std::vector<call_log_entry> calls = calls_dated(date_series(kSlots, 1000, 10));
    for (std::size_t k = 0; k < calls.size(); ++k) calls[k].calltype = uint32_t(1 + k % 4);
    arrange(*g_shm, 0, calls);
    std::memcpy(g_floor, g_shm, sizeof *g_floor);
}

// ---- The lock -------------------------------------------------------------

void BM_SemopPair(benchmark::State &state) {
    for (auto _ : state) semop_pair();
}
BENCHMARK(BM_SemopPair);

void BM_LockPair(benchmark::State &state) {
    for (auto _ : state) {
        call_log_lock();
        call_log_unlock();
    }
}
BENCHMARK(BM_LockPair);

void BM_NestedLockPair(benchmark::State &state) {
    call_log_lock();
    for (auto _ : state) {
        call_log_lock();
        call_log_unlock();
    }
    call_log_unlock();
}
BENCHMARK(BM_NestedLockPair);

// ---- The ring operations beside their floors ---------------------------------
//
// Each operation runs beside a floor that does the same work plainly on the
// private segment: the semop pair, a scan for the slot, one memmove of the
// records that must move, the record copied in.

// A call in the middle of the full ring: removing it moves the 199 newer calls
// down, putting it back moves them up again.
constexpr uint32_t kMiddleSlot = 200;

// Finds the slot of id from slot 0 up, as a lookup by id must.
uint32_t floor_find(uint32_t id) {
    uint32_t slot = 0;
    while (slot < kSlots && g_floor->entries[slot].id != id) ++slot;
    return slot;
}

// Finds the first slot from slot 0 up whose call is later than date, as the
// insert's search must.
uint32_t floor_place(int64_t date) {
    uint32_t slot = 0;
    while (slot < kSlots && g_floor->entries[slot].date <= date) ++slot;
    return slot;
}

void floor_move_up(uint32_t from, uint32_t to) {
    std::memmove(&g_floor->entries[from + 1], &g_floor->entries[from], (to - from) * sizeof(call_log_entry));
}

void floor_move_down(uint32_t from, uint32_t to) {
    std::memmove(&g_floor->entries[from], &g_floor->entries[from + 1], (to - from) * sizeof(call_log_entry));
}

// Each operation and its floor as one step, made after full_ring() (a step
// may take its record from the ring), so that the separate benchmarks below
// and the paired ones run the same steps.

template <class Step>
void run_steps(benchmark::State &state, Step step) {
    for (auto _ : state) step();
}

// A full ring takes a call after the newest into the oldest call's slot, so
// each append writes the slot after the last one's.
auto floor_append_step() {
    return [slot = uint32_t{0}]() mutable {
        semop_pair();
        calllog::copy_record(g_floor->entries[slot], g_record);
        slot = calllog::next_slot(slot);
        benchmark::ClobberMemory();
    };
}

auto append_step() {
    return [date = int64_t{1000000}, record = make_call(0, 1000000)]() mutable {
        record.date = ++date;
        call_log_create_new_entry(&record);
    };
}

// The oldest call's date, earlier than the second oldest: a call of that date
// lands just after the oldest, which it then replaces, so every run moves 399
// calls up. The floor knows the place.
auto floor_insert_at_front_step() {
    return [record = make_call(0, 1000)] {
        semop_pair();
        floor_move_up(0, kSlots - 1);
        calllog::copy_record(g_floor->entries[1], record);
        benchmark::ClobberMemory();
    };
}

auto insert_at_front_step() {
    return [record = make_call(0, 1000)]() mutable { call_log_create_new_entry(&record); };
}

// Removing the oldest of a full ring moves the 399 newer calls down; the ring
// is made full again by hand (one id and the header), as a writer must, with
// change_count raised. The floor does the same by hand.
auto floor_remove_oldest_step() {
    return [next_id = uint32_t{100000}]() mutable {
        semop_pair();
        const uint32_t slot = floor_find(g_floor->entries[0].id);
        floor_move_down(slot, kSlots - 1);
        g_floor->entries[kSlots - 1].id = 0;
        g_floor->entries[kSlots - 1].id = ++next_id;
        g_floor->header.entry_count = kSlots;
        g_floor->header.newest_index = kSlots - 1;
        ++g_floor->header.change_count;
        benchmark::ClobberMemory();
    };
}

auto remove_oldest_step() {
    return [next_id = uint32_t{100000}]() mutable {
        call_log_remove_entry(g_shm->entries[0].id);
        g_shm->entries[kSlots - 1].id = ++next_id;
        g_shm->header.entry_count = kSlots;
        g_shm->header.newest_index = kSlots - 1;
        ++g_shm->header.change_count;
    };
}

// The call in the middle taken out (199 calls move down) and put back with
// its id (they move up again).
auto floor_remove_and_reinsert_in_middle_step() {
    return [record = g_floor->entries[kMiddleSlot]] {
        semop_pair();
        const uint32_t gone = floor_find(record.id);
        floor_move_down(gone, kSlots - 1);
        g_floor->entries[kSlots - 1].id = 0;
        semop_pair();
        const uint32_t slot = floor_place(record.date);
        floor_move_up(slot, kSlots - 1);
        calllog::copy_record(g_floor->entries[slot], record);
        benchmark::ClobberMemory();
    };
}

auto remove_and_reinsert_in_middle_step() {
    return [record = g_shm->entries[kMiddleSlot]]() mutable {
        call_log_remove_entry(record.id);
        call_log_create_new_entry_and_id(&record, 1);
    };
}

void BM_FloorAppendToFullRing(benchmark::State &state) {
    full_ring();
    run_steps(state, floor_append_step());
}
BENCHMARK(BM_FloorAppendToFullRing);

void BM_AppendToFullRing(benchmark::State &state) {
    full_ring();
    run_steps(state, append_step());
}
BENCHMARK(BM_AppendToFullRing);

void BM_AppendToFullRingStandInCountry(benchmark::State &state) {
    g_ask_stand_in = true;
    BM_AppendToFullRing(state);
    g_ask_stand_in = false;
}
BENCHMARK(BM_AppendToFullRingStandInCountry);

void BM_FloorInsertAtFront(benchmark::State &state) {
    full_ring();
    run_steps(state, floor_insert_at_front_step());
}
BENCHMARK(BM_FloorInsertAtFront);

void BM_InsertAtFront(benchmark::State &state) {
    full_ring();
    run_steps(state, insert_at_front_step());
}
BENCHMARK(BM_InsertAtFront);

void BM_FloorRemoveOldest(benchmark::State &state) {
    full_ring();
    run_steps(state, floor_remove_oldest_step());
}
BENCHMARK(BM_FloorRemoveOldest);

void BM_RemoveOldest(benchmark::State &state) {
    full_ring();
    run_steps(state, remove_oldest_step());
}
BENCHMARK(BM_RemoveOldest);

void BM_FloorRemoveAndReinsertInMiddle(benchmark::State &state) {
    full_ring();
    run_steps(state, floor_remove_and_reinsert_in_middle_step());
}
BENCHMARK(BM_FloorRemoveAndReinsertInMiddle);

void BM_RemoveAndReinsertInMiddle(benchmark::State &state) {
    full_ring();
    run_steps(state, remove_and_reinsert_in_middle_step());
}
BENCHMARK(BM_RemoveAndReinsertInMiddle);

// ---- The same operations paired with their floors in one benchmark -----------
//
// Separate benchmarks of an operation and its floor meet the machine at
// different moments: on a loaded machine the cost of a system call and of a
// large copy drifts between them by more than the difference to be shown.
// Here each round times a block of floor steps and a block of the library's
// steps back to back (which comes first alternates), so both sides of a round
// meet the same machine; the counter "ratio" is the median over the rounds of
// the library's time over the floor's.

constexpr int kPairedBlock = 16;

template <class Step>
double block_ns(Step &step) {
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kPairedBlock; ++k) step();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

template <class Floor, class Library>
void run_paired(benchmark::State &state, Floor floor, Library library) {
    std::vector<double> ratios;
    ratios.reserve(static_cast<std::size_t>(state.max_iterations));
    double floor_total = 0;
    double library_total = 0;
    bool floor_first = true;
    for (auto _ : state) {
        double floor_ns = 0;
        double library_ns = 0;
        if (floor_first) {
            floor_ns = block_ns(floor);
            library_ns = block_ns(library);
        } else {
            library_ns = block_ns(library);
            floor_ns = block_ns(floor);
        }
        floor_first = !floor_first;
        ratios.push_back(library_ns / floor_ns);
        floor_total += floor_ns;
        library_total += library_ns;
    }
    if (ratios.empty()) return;
    const auto middle = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
    std::nth_element(ratios.begin(), middle, ratios.end());
    const double steps = static_cast<double>(ratios.size()) * kPairedBlock;
    state.counters["ratio"] = *middle;
    state.counters["floor_ns"] = floor_total / steps;
    state.counters["library_ns"] = library_total / steps;
}

void BM_PairedAppendToFullRing(benchmark::State &state) {
    full_ring();
    run_paired(state, floor_append_step(), append_step());
}
BENCHMARK(BM_PairedAppendToFullRing);

void BM_PairedInsertAtFront(benchmark::State &state) {
    full_ring();
    run_paired(state, floor_insert_at_front_step(), insert_at_front_step());
}
BENCHMARK(BM_PairedInsertAtFront);

void BM_PairedRemoveOldest(benchmark::State &state) {
    full_ring();
    run_paired(state, floor_remove_oldest_step(), remove_oldest_step());
}
BENCHMARK(BM_PairedRemoveOldest);

void BM_PairedRemoveAndReinsertInMiddle(benchmark::State &state) {
    full_ring();
    run_paired(state, floor_remove_and_reinsert_in_middle_step(), remove_and_reinsert_in_middle_step());
}
BENCHMARK(BM_PairedRemoveAndReinsertInMiddle);

// What a mark store per record moved adds: 400 of them (plus one to clear),
// on a header of its own so that the list's real mark stays clear.
void BM_MarkStores400(benchmark::State &state) {
    call_log_header header{};
    for (auto _ : state) {
        for (uint32_t slot = 0; slot < kSlots; ++slot) {
            calllog::ring::set_mark(
                header, {.op = calllog::ring::ChangeOp::remove, .stage = 0, .flags = 0, .removal = {slot, 0}});
        }
        calllog::ring::clear_mark(header);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MarkStores400);

// ---- Lookup by id and the walk ----------------------------------------------

void BM_FloorSemopAndScanAndCopy(benchmark::State &state) {
    full_ring();
    const uint32_t id = g_floor->entries[kSlots - 1].id;
    call_log_entry out;
    for (auto _ : state) {
        semop_pair();
        uint32_t slot = 0;
        while (slot < kSlots && g_floor->entries[slot].id != id) ++slot;
        if (slot < kSlots) calllog::copy_record(out, g_floor->entries[slot]);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_FloorSemopAndScanAndCopy);

void BM_GetEntryByIdInLastSlot(benchmark::State &state) {
    full_ring();
    const uint32_t id = g_shm->entries[kSlots - 1].id;
    call_log_entry out;
    for (auto _ : state) {
        call_log_get_entry_by_id(id, &out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_GetEntryByIdInLastSlot);

int g_visited = 0;
__attribute__((noinline)) int visit(const call_log_entry *entry) {
    if (entry != nullptr) ++g_visited;
    benchmark::DoNotOptimize(entry);
    return 0;
}

// The plain walk over the same bytes: newest to oldest, id and calltype of
// each slot, the same callback for each call of calltype 1 to 4.
void BM_FloorSemopAndWalk400(benchmark::State &state) {
    full_ring();
    for (auto _ : state) {
        semop_pair();
        for (uint32_t k = kSlots; k-- > 0;) {
            const call_log_entry &entry = g_floor->entries[k];
            if (entry.id == 0) break;
            if (entry.calltype >= 1 && entry.calltype <= 4) visit(&entry);
        }
        visit(nullptr);
    }
}
BENCHMARK(BM_FloorSemopAndWalk400);

void BM_Walk400Mask7(benchmark::State &state) {
    full_ring();
    for (auto _ : state) call_log_iterate_entries(visit, 7);
}
BENCHMARK(BM_Walk400Mask7);

void BM_CallsToday400(benchmark::State &state) {
    full_ring();
    int32_t counts[4];
    for (auto _ : state) {
        call_log_get_calls_today(7, &counts[0], &counts[1], &counts[2], &counts[3]);
        benchmark::DoNotOptimize(counts);
    }
}
BENCHMARK(BM_CallsToday400);

}  // namespace

int main(int argc, char **argv) {
    // Not Germany: an insert asks the country but never the phone book.
    setenv("CPEENV_COUNTRY_ISO", "AT", 1);
    g_ask_stand_in = true;
    (void)cpeenv_country_iso();  // resolves the stand-in outside the timing
    g_ask_stand_in = false;
    g_shm = calllog::attach_existing_segment(calllog::SegmentAccess::read_write);
    g_private_semaphore = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    const int floor_segment = shmget(IPC_PRIVATE, sizeof(call_log_shm), IPC_CREAT | 0600);
    if (floor_segment >= 0) {
        void *attached = shmat(floor_segment, nullptr, 0);
        if (attached != reinterpret_cast<void *>(-1)) g_floor = static_cast<call_log_shm *>(attached);
        shmctl(floor_segment, IPC_RMID, nullptr);  // gone once detached at exit
    }
    if (g_shm == nullptr || g_private_semaphore < 0 || g_floor == nullptr) {
        std::fprintf(stderr, "list_bench: no segment or semaphore; run it as tests/sandbox/run-sandboxed %s\n",
                     argv[0]);
        return 1;
    }
    sembuf start{0, +1, 0};
    (void)semop(g_private_semaphore, &start, 1);
    g_record = make_call(1, 1);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    semctl(g_private_semaphore, 0, IPC_RMID);
    return 0;
}
