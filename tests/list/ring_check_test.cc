// The ring-rule checker catches each rule it knows, alone, and passes sound
// rings: the list tests rely on it to see a broken ring.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "call_records.h"
#include "list/ring_check.h"
#include "ring_layout.h"

namespace {

using calllog::RingRule;
using calllog::test::arrange;
using calllog::test::calls_dated;
using calllog::test::date_series;

// Rings are built in ordinary heap memory and handed to check_ring, which lists broken rules, and
// to ring_warnings, which lists shared ids that break none. Every case starts from a fresh ring
// made by sound_ring, so what is reported comes from the one change the case makes. The first test
// shows that the starting rings are themselves free of faults; the other two rely on that.
std::unique_ptr<call_log_shm> sound_ring(uint32_t oldest, std::size_t count) {
    auto shm = std::make_unique<call_log_shm>();
    // Zeroed slots count as free, since their id is 0, and a zeroed change mark means that no
    // change is under way.
    std::memset(shm.get(), 0, sizeof *shm);
    shm->header.magic = calllog::kSegmentMagic;
    shm->header.nextid = 1;
    arrange(*shm, oldest, calls_dated(date_series(count, 10, 10)));
    return shm;
}

TEST(RingCheckTest, SoundRingsPass) {
    struct Case {
        const char *name;
        uint32_t oldest;
        std::size_t count;
    };
    // An empty ring may rest at any slot, such as 17, as long as both indexes agree. The full ring
    // from slot 250 has its newest call in slot 249.
    const Case cases[] = {{"empty", 0, 0},     {"empty at 17", 17, 0}, {"one", 399, 1},
                          {"wrapped", 398, 4}, {"full", 0, 400},       {"full wrapped", 250, 400}};
    for (const Case &c : cases) {
        auto shm = sound_ring(c.oldest, c.count);
        // Comparing the description instead of the number of faults makes a failure print which
        // rules were reported.
        EXPECT_EQ(calllog::describe(calllog::check_ring(*shm)), "") << c.name;
    }
}

TEST(RingCheckTest, EachBrokenRuleIsReported) {
    struct Case {
        const char *name;
        uint32_t oldest;
        std::size_t count;
        // A plain function pointer, so the lambdas in the table cannot capture anything and work
        // only on the ring they are given.
        void (*breakage)(call_log_shm &);
        RingRule rule;
        // The slot the fault must name, or kSlots where the fault lies in the header and no single
        // slot is to blame.
        uint32_t slot;
    };
    // Header values out of bounds must be reported alone, although an index of 400 would not match
    // the count of 3 either. Rings from 398 with four calls fill slots 398, 399, 0 and 1, so 399
    // lies inside the range and 2 just outside. Date 5 in slot 0 is below its predecessor's but
    // not above its successor's, which gives one fault, at slot 0.
    const Case cases[] = {
        {"no magic", 0, 3, [](call_log_shm &s) { s.header.magic = 0; }, RingRule::magic, calllog::kSlots},
        {"oldest_index 400", 0, 3, [](call_log_shm &s) { s.header.oldest_index = 400; }, RingRule::index_bounds,
         calllog::kSlots},
        {"newest_index 400", 0, 3, [](call_log_shm &s) { s.header.newest_index = 400; }, RingRule::index_bounds,
         calllog::kSlots},
        {"entry_count 401", 0, 400, [](call_log_shm &s) { s.header.entry_count = 401; }, RingRule::count_bounds,
         calllog::kSlots},
        {"empty, indexes apart", 5, 0, [](call_log_shm &s) { s.header.newest_index = 6; }, RingRule::empty_ring,
         calllog::kSlots},
        {"empty, its slot holds a call", 5, 0, [](call_log_shm &s) { s.entries[5].id = 9; }, RingRule::empty_ring, 5},
        {"count does not match the indexes", 0, 3, [](call_log_shm &s) { s.header.entry_count = 2; },
         RingRule::count_matches, calllog::kSlots},
        {"free slot inside", 398, 4, [](call_log_shm &s) { s.entries[399].id = 0; }, RingRule::occupied_inside, 399},
        {"call outside", 398, 4, [](call_log_shm &s) { s.entries[2].id = 9; }, RingRule::free_outside, 2},
        {"date out of order", 398, 4, [](call_log_shm &s) { s.entries[0].date = 5; }, RingRule::date_order, 0},
        {"name without NUL", 398, 4, [](call_log_shm &s) { std::memset(s.entries[1].name, 'x', 96); },
         RingRule::text_terminated, 1},
        {"city without NUL", 0, 1, [](call_log_shm &s) { std::memset(s.entries[0].city, 'x', 64); },
         RingRule::text_terminated, 0},
        // What a move stopped halfway leaves: the newest call's slot taken by
        // the call before it, which is then in two neighbouring slots.
        {"call stored twice across the wrap", 398, 4, [](call_log_shm &s) { s.entries[0] = s.entries[399]; },
         RingRule::stored_twice, 0},
        {"change left marked", 0, 3, [](call_log_shm &s) { s.header.change_mark[0] = 3; }, RingRule::change_marked,
         calllog::kSlots},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto shm = sound_ring(c.oldest, c.count);
        c.breakage(*shm);
        const std::vector<calllog::RingFault> faults = calllog::check_ring(*shm);
        // Exactly one fault shows that the breakage trips no second rule, and stopping here on a
        // mismatch keeps faults[0] from being read in an empty list.
        ASSERT_EQ(faults.size(), 1u) << calllog::describe(faults);
        EXPECT_EQ(faults[0].rule, c.rule) << calllog::describe(faults);
        EXPECT_EQ(faults[0].slot, c.slot);
    }
}

// Two different calls may share an id (a hand-made list file): a warning,
// never a broken rule; the same call in neighbouring slots is a fault and no
// warning.
TEST(RingCheckTest, SharedIdsAreWarnings) {
    struct Case {
        const char *name;
        void (*change)(call_log_shm &);
        std::size_t faults;
        // Slots to be warned about. The first holder of an id in ring order is not among them,
        // only later ones: an id shared by slots 398 and 1 warns at 1, though 1 is the smaller
        // slot number.
        std::vector<uint32_t> warned_slots;
    };
    const Case cases[] = {
        {"sound", [](call_log_shm &) {}, 0, {}},
        {"neighbours share an id", [](call_log_shm &s) { s.entries[399].id = s.entries[398].id; }, 0, {399}},
        {"calls apart share an id", [](call_log_shm &s) { s.entries[1].id = s.entries[398].id; }, 0, {1}},
        {"three calls share an id",
         [](call_log_shm &s) {
             // Only the ids are made equal; dates stay different, so these remain separate calls
             // and no fault is expected.
             s.entries[0].id = s.entries[398].id;
             s.entries[1].id = s.entries[398].id;
         },
         0,
         {0, 1}},
        {"a call in two neighbouring slots", [](call_log_shm &s) { s.entries[0] = s.entries[399]; }, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto shm = sound_ring(398, 4);
        c.change(*shm);
        EXPECT_EQ(calllog::check_ring(*shm).size(), c.faults) << calllog::describe(calllog::check_ring(*shm));
        std::vector<uint32_t> warned;
        // The slots are compared in the order the warnings come, so for three calls sharing an id,
        // slot 0 must be listed before slot 1.
        for (const calllog::RingWarning &warning : calllog::ring_warnings(*shm)) warned.push_back(warning.slot);
        EXPECT_EQ(warned, c.warned_slots);
    }
}

}  // namespace
