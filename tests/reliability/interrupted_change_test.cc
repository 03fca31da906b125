// Every ring change stopped at every step, and what the next holder of the
// lock sees once its repair has run: the list as before the change or as
// after it (or, for the two cases that four bytes of mark cannot cover, a
// full ring that lost its oldest call to an insert, and a rewritten call
// with some fields old and some new).
//
// Built against a test build of the ring core (CALLLOG_CHANGE_STEPS), whose
// change_step() calls the hook below: between two stores of the mark, between
// the 64-byte pieces of every record copy or move, before the id or date store
// that completes a record, after every freed id. The hook longjmps out at the
// n-th step, which leaves the segment exactly as a process killed there would
// (the core keeps no state outside the segment). The repair is then itself
// stopped at every step on the small rings, and run again.
//
// Lock rule: none; every segment lies in this process's memory.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "call_records.h"
#include "list/change_mark.h"
#include "list/ring.h"
#include "list/ring_check.h"
#include "list/ring_rebuild.h"
#include "list/ring_repair.h"
#include "list/ring_replace.h"
#include "own_lock.h"
#include "ring_layout.h"

namespace {

using calllog::kSlots;
using calllog::next_slot;
using calllog::test::arrange;
using calllog::test::calls_dated;
using calllog::test::date_series;
using calllog::test::make_call;
namespace ring = calllog::ring;

// NOLINTBEGIN(cert-err52-cpp): the ring core has no destructors to skip, and
// leaving it by longjmp is how this test stops it between two stores.
std::jmp_buf g_stop;
long g_steps_left = 0;  // 0: run to the end
long g_steps_taken = 0;

}  // namespace

void calllog::ring::change_step_hook() {
    ++g_steps_taken;
    if (g_steps_left > 0 && --g_steps_left == 0) std::longjmp(g_stop, 1);
}

namespace {

// Runs work, stopped at its step-th step (0: not stopped). Whether it stopped.
bool run_stopped(const std::function<void()> &work, long step) {
    g_steps_left = step;
    if (setjmp(g_stop) != 0) {
        g_steps_left = 0;
        return true;
    }
    work();
    g_steps_left = 0;
    return false;
}
// NOLINTEND(cert-err52-cpp)

long steps_of(const std::function<void()> &work) {
    g_steps_taken = 0;
    work();
    return g_steps_taken;
}

using Segment = std::unique_ptr<call_log_shm>;

Segment segment_with(uint32_t oldest, const std::vector<call_log_entry> &calls) {
    auto shm = std::make_unique<call_log_shm>();
    std::memset(shm.get(), 0, sizeof *shm);
    // Free slots hold old bytes, as in a list that has been used.
    for (uint32_t slot = 0; slot < kSlots; ++slot) shm->entries[slot] = make_call(9000 + slot, 1);
    shm->header.magic = calllog::kSegmentMagic;
    shm->header.nextid = 700;
    shm->header.active = 1;
    shm->header.change_count = 0x7E;  // the mark's tag wraps during the test
    arrange(*shm, oldest, calls);
    return shm;
}

Segment copy_of(const call_log_shm &shm) {
    auto copy = std::make_unique_for_overwrite<call_log_shm>();
    std::memcpy(copy.get(), &shm, sizeof shm);
    return copy;
}

// The loops below stop a change at each of thousands of steps; each step
// starts from copies in buffers allocated once, as a fresh segment-sized
// allocation a step costs page faults (and, under the sanitizers, fresh
// shadow memory) that would be most of the test's time.
void copy_into(call_log_shm &to, const call_log_shm &from) { std::memcpy(&to, &from, sizeof to); }

// The same list: header values and, slot by slot, the calls of the range
// byte for byte. Free slots' other bytes have no meaning.
bool same_list(const call_log_shm &a, const call_log_shm &b) {
    const call_log_header &x = a.header;
    const call_log_header &y = b.header;
    if (x.nextid != y.nextid || x.change_count != y.change_count || x.entry_count != y.entry_count ||
        x.oldest_index != y.oldest_index || x.newest_index != y.newest_index) {
        return false;
    }
    for (uint32_t k = 0, slot = x.oldest_index; k < x.entry_count; ++k, slot = next_slot(slot)) {
        if (std::memcmp(&a.entries[slot], &b.entries[slot], sizeof a.entries[slot]) != 0) return false;
    }
    return true;
}

// What else a stop may leave, beyond before and after.
enum class Exception {
    none,
    oldest_evicted,  // an insert into a full ring, stopped after reusing the oldest call's slot
    torn_rewrite,    // a rewrite stopped while copying: its call mixes old and new fields
    loaded_so_far,   // a load putting its list in place: the calls copied so far are the list
};

// The first calls of the list after a load, from slot 0: as many as got holds.
bool loaded_so_far(const call_log_shm &got, const call_log_shm &after) {
    const uint32_t count = got.header.entry_count;
    if (count > after.header.entry_count || got.header.oldest_index != 0) return false;
    for (uint32_t slot = 0; slot < count; ++slot) {
        if (std::memcmp(&got.entries[slot], &after.entries[slot], sizeof got.entries[slot]) != 0) return false;
        // No new call may take an id a loaded call holds.
        if (got.header.nextid <= got.entries[slot].id) return false;
    }
    return true;
}

// A full ring without its oldest call, as the first write into that slot leaves it.
Segment evicted(const call_log_shm &before) {
    Segment shm = copy_of(before);
    shm->entries[shm->header.oldest_index].id = 0;
    shm->header.oldest_index = next_slot(shm->header.oldest_index);
    shm->header.entry_count = kSlots - 1;
    ++shm->header.change_count;
    return shm;
}

// The rewritten call keeps its slot and id and holds one of the two dates;
// every other call and the header are as after the rewrite.
bool torn_rewrite(const call_log_shm &got, const call_log_shm &before, const call_log_shm &after) {
    uint32_t changed = kSlots;
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        if (std::memcmp(&before.entries[slot], &after.entries[slot], sizeof got.entries[slot]) != 0) changed = slot;
    }
    if (changed == kSlots) return false;
    Segment expected = copy_of(after);
    const call_log_entry &held = got.entries[changed];
    if (held.id != after.entries[changed].id) return false;
    if (held.date != before.entries[changed].date && held.date != after.entries[changed].date) return false;
    expected->entries[changed] = held;
    return same_list(got, *expected);
}

struct Scenario {
    const char *name;
    uint32_t oldest;
    std::vector<call_log_entry> calls;
    std::function<void(call_log_shm &)> change;
    Exception exception = Exception::none;
    // fill_with_newer's caller has lowered entry_count for the call it
    // discards: the list before the fill breaks a rule by contract.
    bool caller_lowered_count = false;
};

std::vector<call_log_entry> typed(const std::vector<uint32_t> &types) {
    std::vector<call_log_entry> calls = calls_dated(date_series(types.size(), 100, 10));
    for (std::size_t k = 0; k < types.size(); ++k) calls[k].calltype = types[k];
    return calls;
}

std::vector<call_log_entry> full_ring_typed() {
    std::vector<call_log_entry> calls = calls_dated(date_series(kSlots, 1000, 10));
    for (std::size_t k = 0; k < calls.size(); ++k) calls[k].calltype = uint32_t(1 + k % 3);
    return calls;
}

std::function<void(call_log_shm &)> insert_of(call_log_entry record, bool keep_id = false) {
    // A name in ISO-8859-1: the slot holds it converted.
    std::strcpy(record.name, "M\xfcller");
    return [record, keep_id](call_log_shm &shm) {
        ring::OrderKnowledge order;
        ring::Placement placed;
        ASSERT_EQ(ring::insert(shm, record, keep_id, order, placed, own_lock_held()), CALL_LOG_OK);
        ASSERT_TRUE(placed.stored);
    };
}

std::function<void(call_log_shm &)> remove_of(uint32_t id) {
    return [id](call_log_shm &shm) {
        ring::OrderKnowledge order;
        ASSERT_EQ(ring::remove(shm, id, order, own_lock_held()), CALL_LOG_OK);
    };
}

std::function<void(call_log_shm &)> clear_by_type_of(uint32_t calltype) {
    return [calltype](call_log_shm &shm) {
        ring::OrderKnowledge order;
        ASSERT_EQ(ring::clear_by_type(shm, calltype, order, own_lock_held()), CALL_LOG_OK);
    };
}

std::function<void(call_log_shm &)> rewrite_of(call_log_entry record) {
    std::strcpy(record.path, "/var/media/ftp/a-new-recording-of-this-call-with-a-long-name.wav");
    std::memset(record.name, 'n', sizeof record.name - 1);  // a text across two pieces of the copy
    record.name[sizeof record.name - 1] = '\0';
    return [record](call_log_shm &shm) {
        ring::OrderKnowledge order;
        ASSERT_EQ(ring::rewrite(shm, record, order, own_lock_held()), CALL_LOG_OK);
    };
}

// A wrapped ring of four calls: slots 398, 399, 0, 1.
std::vector<call_log_entry> wrapped4() { return calls_dated({10, 20, 30, 40}); }

// The calls with these ids (kept ids can repeat): where two calls that move
// have the same id, the ids no longer show how far a move has come.
std::vector<call_log_entry> with_ids(std::vector<call_log_entry> calls, const std::vector<uint32_t> &ids) {
    for (std::size_t k = 0; k < calls.size(); ++k) calls[k].id = ids[k];
    return calls;
}

std::vector<call_log_entry> full_ring_with_ids_in_pairs() {
    std::vector<call_log_entry> calls = calls_dated(date_series(kSlots, 1000, 10));
    for (std::size_t k = 0; k < calls.size(); ++k) calls[k].id = uint32_t(k / 2 + 1);
    return calls;
}

// A load's new list, built elsewhere, put in place over the old one.
std::function<void(call_log_shm &)> replace_with(uint32_t oldest, const std::vector<call_log_entry> &calls) {
    std::shared_ptr<call_log_shm> built = segment_with(oldest, calls);
    built->header.nextid = 5000;
    built->header.lastsave = 123;
    return [built](call_log_shm &shm) { ASSERT_EQ(ring::replace_all(shm, *built, own_lock_held()), CALL_LOG_OK); };
}

std::vector<Scenario> scenarios() {
    return {
        {"insert into an empty ring", 17, {}, insert_of(make_call(0, 5))},
        {"insert after the newest", 398, wrapped4(), insert_of(make_call(0, 50))},
        {"insert across the wrap", 398, wrapped4(), insert_of(make_call(0, 25))},
        {"insert before every call", 398, wrapped4(), insert_of(make_call(0, 5))},
        {"insert keeping its id", 398, wrapped4(), insert_of(make_call(77, 35), true)},
        {"insert keeping the id of the calls it moves", 398, with_ids(wrapped4(), {5, 5, 6, 6}),
         insert_of(make_call(6, 15), true)},
        {"insert keeping the id of the call it lands on", 398, wrapped4(), insert_of(make_call(3, 25), true)},
        {"insert into a full ring after the newest", 3, calls_dated(date_series(kSlots, 1000, 10)),
         insert_of(make_call(0, 900000)), Exception::oldest_evicted},
        {"insert into a full ring just after the oldest (399 moves)", 0, calls_dated(date_series(kSlots, 1000, 10)),
         insert_of(make_call(0, 1000)), Exception::oldest_evicted},
        {"rewrite in the middle", 398, wrapped4(), rewrite_of(make_call(2, 25)), Exception::torn_rewrite},
        {"remove the oldest", 398, wrapped4(), remove_of(1)},
        {"remove across the wrap", 398, wrapped4(), remove_of(2)},
        {"remove the newest", 398, wrapped4(), remove_of(4)},
        {"remove the only call", 9, calls_dated({10}), remove_of(1)},
        {"remove the oldest of a full ring (399 moves)", 1, calls_dated(date_series(kSlots, 1000, 10)), remove_of(1)},
        {"remove among calls of one id", 398, with_ids(wrapped4(), {7, 7, 7, 8}), remove_of(7)},
        {"remove before two calls of one id", 398, with_ids(wrapped4(), {1, 2, 3, 3}), remove_of(1)},
        {"remove the oldest of a full ring whose ids repeat in pairs", 0, full_ring_with_ids_in_pairs(), remove_of(1)},
        {"insert into a full ring whose ids repeat in pairs", 0, full_ring_with_ids_in_pairs(),
         insert_of(make_call(0, 1000)), Exception::oldest_evicted},
        {"clear", 398, wrapped4(),
         [](call_log_shm &shm) {
             ring::OrderKnowledge order;
             ASSERT_EQ(ring::clear(shm, order, own_lock_held()), CALL_LOG_OK);
         }},
        {"clear by type at both ends", 397, typed({1, 1, 2, 3, 1}), clear_by_type_of(1)},
        {"clear by type in the middle", 397, typed({2, 1, 2, 1, 2}), clear_by_type_of(1)},
        {"clear by type, every call", 5, typed({4, 4, 4}), clear_by_type_of(4)},
        {"clear by type on a full ring", 200, full_ring_typed(), clear_by_type_of(2)},
        {"load a list over one across the wrap", 398, wrapped4(),
         replace_with(396, calls_dated(date_series(6, 50, 5), 4000)), Exception::loaded_so_far},
        {"load an empty list", 398, wrapped4(), replace_with(3, {}), Exception::loaded_so_far},
        {"fill the gap across the wrap", 398, wrapped4(),
         [](call_log_shm &shm) { ASSERT_EQ(ring::fill_with_newer(shm, 399, own_lock_held()), 0); }, Exception::none,
         true},
    };
}

bool small(const Scenario &scenario) { return scenario.calls.size() < 10; }

// Problems with what a stop and the repair left ("" when none).
std::string problems(const call_log_shm &got, const call_log_shm &before, const call_log_shm &after,
                     const call_log_shm *evicted_before, const Scenario &scenario) {
    const Exception exception = scenario.exception;
    std::string out;
    if (ring::mark_word(got.header) != 0) out += "the mark is still set; ";
    for (const uint8_t byte : {got.header.waiter_hint, got.header.ring_state[0], got.header.ring_state[1]}) {
        if (byte != 0) out += "a byte after the mark was written; ";
    }
    if (scenario.caller_lowered_count && same_list(got, before)) return out;
    const auto faults = calllog::check_ring(got);
    if (!faults.empty()) out += "ring rules broken:\n" + calllog::describe(faults);
    if (same_list(got, before) || same_list(got, after)) return out;
    if (exception == Exception::oldest_evicted && same_list(got, *evicted_before)) return out;
    if (exception == Exception::torn_rewrite && torn_rewrite(got, before, after)) return out;
    if (exception == Exception::loaded_so_far && loaded_so_far(got, after)) return out;
    return out + "neither the list before nor the list after (entry_count " + std::to_string(got.header.entry_count) +
           ", oldest " + std::to_string(got.header.oldest_index) + ", newest " +
           std::to_string(got.header.newest_index) + ")";
}

TEST(InterruptedChangeTest, NextHolderSeesTheListBeforeOrAfter) {
    for (const Scenario &scenario : scenarios()) {
        SCOPED_TRACE(scenario.name);
        const Segment before = segment_with(scenario.oldest, scenario.calls);
        if (scenario.caller_lowered_count) --before->header.entry_count;
        const Segment after = copy_of(*before);
        const long steps = steps_of([&] { scenario.change(*after); });
        ASSERT_EQ(ring::mark_word(after->header), 0u);
        ASSERT_TRUE(calllog::check_ring(*after).empty()) << calllog::describe(calllog::check_ring(*after));
        ASSERT_GT(steps, 2);
        const Segment evicted_before = scenario.exception == Exception::oldest_evicted ? evicted(*before) : nullptr;
        const Segment work = copy_of(*before);
        const Segment stopped = copy_of(*before);
        const Segment twice = copy_of(*before);

        for (long stop = 1; stop <= steps; ++stop) {
            copy_into(*work, *before);
            ASSERT_TRUE(run_stopped([&] { scenario.change(*work); }, stop));
            copy_into(*stopped, *work);
            ring::repair_interrupted_change(*work, own_lock_held());
            const std::string found = problems(*work, *before, *after, evicted_before.get(), scenario);
            ASSERT_EQ(found, "") << "stopped at step " << stop << " of " << steps;

            // The repair stopped in turn, at each of its steps, and run again.
            if (!small(scenario)) continue;
            const long repair_steps = steps_of([&] {
                copy_into(*twice, *stopped);
                ring::repair_interrupted_change(*twice, own_lock_held());
            });
            for (long repair_stop = 1; repair_stop <= repair_steps; ++repair_stop) {
                copy_into(*twice, *stopped);
                ASSERT_TRUE(
                    run_stopped([&] { ring::repair_interrupted_change(*twice, own_lock_held()); }, repair_stop));
                ring::repair_interrupted_change(*twice, own_lock_held());
                ASSERT_EQ(problems(*twice, *before, *after, evicted_before.get(), scenario), "")
                    << "stopped at step " << stop << ", its repair at step " << repair_stop;
            }
        }
    }
}

// A load putting a new list in place, stopped after copied of its calls
// (the slot after them half written): those calls are the list.
TEST(InterruptedChangeTest, StoppedReplaceKeepsTheCallsCopiedSoFar) {
    for (const uint32_t copied : {0u, 1u, 7u, kSlots - 1, kSlots}) {
        SCOPED_TRACE("copied " + std::to_string(copied));
        const Segment shm = segment_with(390, calls_dated(date_series(30, 100, 10)));
        const std::vector<call_log_entry> loaded = calls_dated(date_series(kSlots, 5000, 1), 4000);
        for (uint32_t slot = 0; slot < copied; ++slot) shm->entries[slot] = loaded[slot];
        if (copied < kSlots) std::memcpy(&shm->entries[copied], &loaded[copied], 100);  // torn
        ring::set_mark(
            shm->header,
            {.op = ring::ChangeOp::replace, .stage = ring::kReplaceCopying, .flags = 0, .replace = {0, copied}});
        const uint32_t changes = shm->header.change_count;

        EXPECT_EQ(ring::repair_interrupted_change(*shm, own_lock_held()), ring::Repair::finished);
        EXPECT_TRUE(calllog::check_ring(*shm).empty()) << calllog::describe(calllog::check_ring(*shm));
        EXPECT_EQ(ring::mark_word(shm->header), 0u);
        EXPECT_EQ(shm->header.entry_count, copied);
        EXPECT_EQ(shm->header.oldest_index, 0u);
        EXPECT_EQ(shm->header.change_count, changes + 1);
        for (uint32_t slot = 0; slot < copied; ++slot) EXPECT_EQ(shm->entries[slot].id, loaded[slot].id);
        // No new call may take an id that a loaded call holds.
        EXPECT_GT(shm->header.nextid, copied == 0 ? 0u : loaded[copied - 1].id);
    }
}

// A mark the list has moved on from (change_count no longer matches: left by
// a writer that ignores marks), or one naming slots outside the ring, is
// cleared and changes nothing else.
TEST(InterruptedChangeTest, MarkOfAnotherListIsClearedNotReplayed) {
    struct Case {
        const char *name;
        ring::ChangeMark mark;
        uint32_t changes_since;
    };
    const Case cases[] = {
        {"a remove, then three changes by another writer",
         {.op = ring::ChangeOp::remove, .stage = ring::kRemovalMoving, .flags = 0, .removal = {0, 0}},
         3},
        {"an insert, then 128 changes less one",
         {.op = ring::ChangeOp::insert, .stage = ring::kInsertMoving, .flags = 0, .insert = {5, 6}},
         127},
        {"a clear, then one change", {.op = ring::ChangeOp::clear, .stage = 0, .flags = 0, .insert = {0, 0}}, 1},
        {"slots beyond the ring",
         {.op = ring::ChangeOp::remove, .stage = ring::kRemovalMoving, .flags = 0, .removal = {450, 0}},
         0},
        {"no operation", {.op = ring::ChangeOp::none, .stage = 1, .flags = 0, .insert = {3, 3}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Segment shm = segment_with(0, calls_dated({10, 20, 30}));
        ring::set_mark(shm->header, c.mark);
        shm->header.change_count += c.changes_since;
        const Segment expected = copy_of(*shm);
        std::memset(expected->header.change_mark, 0, sizeof expected->header.change_mark);
        EXPECT_EQ(ring::repair_interrupted_change(*shm, own_lock_held()), ring::Repair::stale);
        EXPECT_EQ(std::memcmp(shm.get(), expected.get(), sizeof *shm), 0);
    }
}

// A rebuild of a damaged ring, stopped at every step: the next holder's
// repair finishes it, and the list is the one an uninterrupted rebuild
// makes, every call once, or (stopped before anything changed) the list as
// it was. Only a full ring of 400 different calls out of date order may
// lose the one call the stopped process held during an exchange.
struct DamagedRing {
    const char *name;
    std::function<void(call_log_shm &)> damage;
    bool may_lose_one = false;
};

std::vector<DamagedRing> damaged_rings() {
    return {
        {"a header out of bounds over calls in order",
         [](call_log_shm &shm) {
             arrange(shm, 10, calls_dated({10, 20, 30, 40, 50, 60}));
             shm.header.oldest_index = 500;
             shm.header.entry_count = 900;
         }},
        {"calls out of order, a copy, a call without date, an id too large, an unended text",
         [](call_log_shm &shm) {
             arrange(shm, 7, calls_dated({10, 20}));
             shm.entries[5] = make_call(3, 30);
             shm.entries[9] = shm.entries[7];
             shm.entries[100] = make_call(6, 0);
             shm.entries[200] = make_call(ring::kLargestId + 5, 40);
             shm.entries[301] = make_call(5, 50);
             std::memset(shm.entries[301].name, 'x', sizeof shm.entries[301].name);
         }},
        {"399 calls in falling date order",
         [](call_log_shm &shm) {
             std::vector<call_log_entry> calls = calls_dated(date_series(kSlots - 1, 100000, -10));
             arrange(shm, 0, calls);
         }},
        {"400 different calls out of date order",
         [](call_log_shm &shm) {
             std::vector<call_log_entry> calls = calls_dated(date_series(kSlots, 1000, 10));
             std::swap(calls[3], calls[350]);
             std::swap(calls[10], calls[200]);
             arrange(shm, 0, calls);
         },
         true},
    };
}

// Whether the calls of got's ring are calls of after's (each once), all but
// at most one of them.
bool all_but_one_of(const call_log_shm &got, const call_log_shm &after) {
    if (got.header.entry_count + 1 < after.header.entry_count) return false;
    std::vector<bool> matched(kSlots, false);
    for (uint32_t k = 0, slot = got.header.oldest_index; k < got.header.entry_count; ++k, slot = next_slot(slot)) {
        bool found = false;
        for (uint32_t other = 0; other < kSlots && !found; ++other) {
            if (!matched[other] && after.entries[other].id != 0 &&
                std::memcmp(&got.entries[slot], &after.entries[other], sizeof got.entries[slot]) == 0) {
                matched[other] = found = true;
            }
        }
        if (!found) return false;
    }
    return true;
}

std::string rebuild_problems(const call_log_shm &got, const call_log_shm &before, const call_log_shm &after,
                             const DamagedRing &ring) {
    if (ring::mark_word(got.header) != 0) return "the mark is still set";
    for (const uint8_t byte : {got.header.waiter_hint, got.header.ring_state[0], got.header.ring_state[1]}) {
        if (byte != 0) return "a byte after the mark was written";
    }
    if (std::memcmp(&got, &before, sizeof got) == 0) return "";
    const auto faults = calllog::check_ring(got);
    if (!faults.empty()) return "ring rules broken:\n" + calllog::describe(faults);
    if (same_list(got, after)) return "";
    if (ring.may_lose_one && all_but_one_of(got, after)) return "";
    return "not the rebuilt list (entry_count " + std::to_string(got.header.entry_count) + " of " +
           std::to_string(after.header.entry_count) + ")";
}

TEST(InterruptedChangeTest, StoppedRebuildIsFinishedByTheNextHolder) {
    for (const DamagedRing &damaged : damaged_rings()) {
        SCOPED_TRACE(damaged.name);
        const Segment before = segment_with(0, {});
        damaged.damage(*before);
        ASSERT_FALSE(calllog::check_ring(*before).empty());
        const Segment after = copy_of(*before);
        const long steps = steps_of([&] { (void)ring::rebuild_ring(*after, own_lock_held()); });
        ASSERT_TRUE(calllog::check_ring(*after).empty()) << calllog::describe(calllog::check_ring(*after));
        ASSERT_EQ(ring::mark_word(after->header), 0u);

        const Segment work = copy_of(*before);
        const Segment stopped = copy_of(*before);
        const Segment twice = copy_of(*before);
        for (long stop = 1; stop <= steps; ++stop) {
            copy_into(*work, *before);
            ASSERT_TRUE(run_stopped([&] { (void)ring::rebuild_ring(*work, own_lock_held()); }, stop));
            copy_into(*stopped, *work);
            ring::repair_interrupted_change(*work, own_lock_held());
            ASSERT_EQ(rebuild_problems(*work, *before, *after, damaged), "")
                << "stopped at step " << stop << " of " << steps;

            // The repair stopped in turn, and run again.
            if (damaged.may_lose_one || stop % 97 != 1) continue;
            const long repair_steps = steps_of([&] {
                copy_into(*twice, *stopped);
                ring::repair_interrupted_change(*twice, own_lock_held());
            });
            for (long repair_stop = 1; repair_stop <= repair_steps; repair_stop += 7) {
                copy_into(*twice, *stopped);
                ASSERT_TRUE(
                    run_stopped([&] { ring::repair_interrupted_change(*twice, own_lock_held()); }, repair_stop));
                ring::repair_interrupted_change(*twice, own_lock_held());
                ASSERT_EQ(rebuild_problems(*twice, *before, *after, damaged), "")
                    << "stopped at step " << stop << ", its repair at step " << repair_stop;
            }
        }
    }
}

// What the rebuild keeps, drops and counts.
TEST(InterruptedChangeTest, RebuildKeepsEachCallOnceAndSaysWhatItDropped) {
    const Segment shm = segment_with(0, {});
    arrange(*shm, 398, calls_dated({30, 10, 20}));  // slots 398, 399, 0
    shm->entries[50] = shm->entries[399];           // a second copy
    shm->entries[60] = make_call(0, 5);             // free
    shm->entries[70] = make_call(9, 0);             // no date
    shm->header.nextid = 2;                         // below the ids kept
    const uint32_t changes = shm->header.change_count;

    const ring::RebuildCount count = ring::rebuild_ring(*shm, own_lock_held());
    EXPECT_TRUE(count.rebuilt);
    EXPECT_EQ(count.kept, 3u);
    EXPECT_EQ(count.dropped, 1u);
    EXPECT_EQ(count.doubles, 1u);
    EXPECT_TRUE(calllog::check_ring(*shm).empty()) << calllog::describe(calllog::check_ring(*shm));
    EXPECT_EQ(calllog::test::ids_from_oldest(*shm), (std::vector<uint32_t>{2, 3, 1}));
    EXPECT_EQ(shm->header.oldest_index, 0u);
    EXPECT_EQ(shm->header.nextid, 4u);
    EXPECT_EQ(shm->header.change_count, changes + 1);
}

}  // namespace
