// Randomized model test: thousands of random operations applied both to the
// library and to a plain model of the list (a vector of at most 400 calls,
// oldest first, placing a new call after every stored call whose date is not
// later), compared slot by slot after every step. The seed is printed; set
// CALLLOG_MODEL_SEED to replay a failure.
#include <gtest/gtest.h>

#include <calllog.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "call_records.h"
#include "ipc_view.h"
#include "list/ring_check.h"

// The device's country: not "DE", so no new call gets a city.
extern "C" const char *cpeenv_country_iso(void) { return "AT"; }

namespace {

using calllog::kSlots;
using calllog::next_slot;

// One below the largest signed 32-bit value, so the nextid that follows it, 2147483647, still fits
// a signed 32-bit integer.
constexpr uint32_t kLargestId = 2147483646;

// Keeps the calls without gaps in ring order, so their slots follow from oldest alone: erasing or
// inserting in the vector moves the later calls by one slot, as the ring must do. Ids need not be
// unique, since an insert may keep an id already held.
struct Model {
    std::vector<call_log_entry> calls;  // oldest first
    uint32_t oldest = 0;                // slot of calls[0], or of the empty ring
    uint32_t nextid = 1;
    uint32_t change_count = 0;
    bool active = true;

    // Wraps at the end of the ring: with 400 slots and oldest 398, index 3 lies in slot 1.
    uint32_t slot_of(std::size_t k) const { return (oldest + uint32_t(k)) % kSlots; }
    uint32_t newest() const { return calls.empty() ? oldest : slot_of(calls.size() - 1); }

    // Index of the call in the lowest slot holding id, or -1.
    long find(uint32_t id) const {
        long best = -1;
        for (std::size_t k = 0; k < calls.size(); ++k) {
            // The lowest slot is not always the oldest call. If the ring wraps and indexes 0 and 3
            // share an id in slots 398 and 1, index 3 wins.
            if (calls[k].id == id && (best < 0 || slot_of(k) < slot_of(std::size_t(best)))) best = long(k);
        }
        return best;
    }

    // Returns the id written back, or 0.
    uint32_t insert(call_log_entry record, bool keep_id) {
        if (!active) return 0;
        // A full ring drops a call dated before its oldest one. An equal date still gets in and
        // pushes that oldest call out.
        if (calls.size() == kSlots && record.date < calls.front().date) return 0;
        // nextid lies above every id held; past the largest id, a new call
        // takes the lowest id no call holds (the oldest of a full ring still
        // among them), and nextid then comes back above every id held.
        const bool past_largest = nextid == 0 || nextid > kLargestId;
        uint32_t handed_out = 0;
        if (!keep_id || record.id == 0) {
            // Must run before the eviction below, so that the id of the call about to be dropped
            // is not handed out again.
            handed_out = past_largest ? lowest_free_id() : nextid;
            record.id = handed_out;
            if (!keep_id) record.city[0] = '\0';
        }
        if (calls.size() == kSlots) {
            calls.erase(calls.begin());
            // Erasing index 0 lowers the index of the remaining calls by one; moving oldest on by
            // one keeps them in their slots.
            oldest = next_slot(oldest);
        }
        // Searches from the oldest end and stops at the first later date, which matters once
        // rewrites have broken the date order: a call dated 30 put into 10, 50, 20 goes before the
        // 50, not after the 20.
        std::size_t p = 0;
        while (p < calls.size() && calls[p].id != 0 && calls[p].date <= record.date) ++p;
        calls.insert(calls.begin() + long(p), record);
        if (past_largest) {
            // Counts the call just inserted, so it must come after the insertion. While the
            // largest id is still held, the result is past the largest again and the next insert
            // takes this path too.
            nextid = above_every_id();
        } else if (record.id >= nextid && record.id <= kLargestId) {
            // Covers both a new id and a kept one that is ahead: with nextid 40, keeping id 5050
            // gives 5051. A kept id below nextid leaves it alone.
            nextid = record.id + 1;
        }
        ++change_count;
        return handed_out;
    }

    uint32_t lowest_free_id() const {
        // Ends because at most kSlots calls are held, so one of the ids 1 to kSlots + 1 is free.
        for (uint32_t id = 1;; ++id) {
            if (find(id) < 0) return id;
        }
    }

    uint32_t above_every_id() const {
        uint32_t largest = 0;
        for (const call_log_entry &call : calls) {
            if (call.id <= kLargestId) largest = std::max(largest, call.id);
        }
        return largest + 1;
    }

    int write(const call_log_entry &record) {
        const long k = find(record.id);
        if (k < 0) return CALL_LOG_ERR_NOT_FOUND;
        // The call stays in its slot even if its date changed, so a rewrite can leave the list out
        // of date order.
        calls[std::size_t(k)] = record;
        ++change_count;
        return CALL_LOG_OK;
    }

    int remove(uint32_t id) {
        const long k = find(id);
        if (k < 0) return CALL_LOG_ERR_NOT_FOUND;
        // The later calls close the gap by moving down one slot. oldest stays put even when the
        // oldest call goes, or the last one.
        calls.erase(calls.begin() + k);
        ++change_count;
        return CALL_LOG_OK;
    }

    void clear() {
        calls.clear();
        // An empty ring restarts at slot 0, but nextid carries on, so clearing does not restart
        // the ids.
        oldest = 0;
        ++change_count;
    }

    void clear_by_type(uint32_t calltype) {
        auto matches = [&](const call_log_entry &c) { return c.id != 0 && c.calltype == calltype; };
        std::size_t leading = 0;
        while (leading < calls.size() && matches(calls[leading])) ++leading;
        // Taken before the erase, because newest() depends on the number of calls.
        const uint32_t old_newest = newest();
        const std::size_t before = calls.size();
        calls.erase(std::remove_if(calls.begin(), calls.end(), matches), calls.end());
        // Without a match the change count stays as it is, unlike clear(), which raises it even on
        // an empty list.
        if (calls.size() == before) return;
        // The first survivor keeps its slot and the others close up behind it. With oldest 10 and
        // types 2, 2, 5, 2, 5, clearing type 2 leaves calls in slots 12 and 13. If none survive,
        // the empty ring stays at the former newest slot, here 14.
        oldest = calls.empty() ? old_newest : slot_of(leading);
        ++change_count;
    }

    bool ordered() const {
        for (std::size_t k = 1; k < calls.size(); ++k) {
            if (calls[k - 1].date > calls[k].date) return false;
        }
        return true;
    }
};

// The library's segment against the model; empty when they agree.
std::string compare(const call_log_shm &shm, const Model &model) {
    const call_log_header &h = shm.header;
    std::string diff;
    auto field = [&](const char *name, uint64_t got, uint64_t want) {
        if (got != want)
            diff += std::string(name) + " " + std::to_string(got) + ", model " + std::to_string(want) + "\n";
    };
    field("entry_count", h.entry_count, model.calls.size());
    field("oldest_index", h.oldest_index, model.oldest);
    field("newest_index", h.newest_index, model.newest());
    field("nextid", h.nextid, model.nextid);
    field("change_count", h.change_count, model.change_count);
    field("active", h.active & 1, model.active ? 1 : 0);
    // The slot checks below rely on the header agreeing with the model, so they would only repeat
    // a header difference many times over.
    if (!diff.empty()) return diff;
    std::vector<bool> inside(kSlots, false);
    for (std::size_t k = 0; k < model.calls.size(); ++k) {
        const uint32_t slot = model.slot_of(k);
        inside[slot] = true;
        if (std::memcmp(&shm.entries[slot], &model.calls[k], sizeof(call_log_entry)) != 0) {
            diff += "slot " + std::to_string(slot) + " holds id " + std::to_string(shm.entries[slot].id) +
                    ", model id " + std::to_string(model.calls[k].id) + "\n";
        }
    }
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        // A slot outside the list counts as free when its id is 0; its other bytes are not
        // compared.
        if (!inside[slot] && shm.entries[slot].id != 0) diff += "slot " + std::to_string(slot) + " not free\n";
    }
    for (const calllog::RingFault &fault : calllog::check_ring(shm)) {
        if (fault.rule == calllog::RingRule::date_order && !model.ordered()) continue;  // rewritten dates
        diff += std::string("ring rule ") + calllog::rule_name(fault.rule) + ": " + fault.what + "\n";
    }
    return diff;
}

TEST(ModelTest, RandomOperationsMatchTheModel) {
    uint32_t seed = 20240611;
    if (const char *text = std::getenv("CALLLOG_MODEL_SEED")) seed = uint32_t(std::strtoul(text, nullptr, 10));
    std::printf("model test seed %u (replay with CALLLOG_MODEL_SEED=%u)\n", seed, seed);
    std::mt19937 random(seed);
    auto pick = [&](uint32_t below) { return uint32_t(random() % below); };

    call_log_shm *shm = calllog::attach_existing_segment(calllog::SegmentAccess::read_write);
    ASSERT_NE(shm, nullptr);
    Model model;
    // Needs a segment no one has used yet: empty at slot 0, nextid 1, change count 0 and active.
    ASSERT_EQ(compare(*shm, model), "") << "fresh segment";

    const uint8_t ports[] = {1, 5, 39, 40, 45, 49, 50};
    auto random_call = [&](uint32_t id) {
        // Dates from a narrow range, so equal dates are common; some negative.
        call_log_entry call =
            calllog::test::make_call(id, int64_t(pick(600)) - 100, pick(8), ports[pick(7)], pick(2) != 0 ? "/rec" : "");
        if (call.date == 0) call.date = 1;
        call.chargeunits = uint16_t(pick(100));
        std::snprintf(call.city, sizeof call.city, "c%u", pick(1000));
        return call;
    };
    auto random_stored_id = [&]() -> uint32_t {
        // With no calls stored, this id is sure to be missing, which exercises the not-found
        // answers.
        if (model.calls.empty()) return 1 + pick(5);
        return model.calls[pick(uint32_t(model.calls.size()))].id;
    };

    const int steps = 30000;
    int full_steps = 0;
    for (int step = 0; step < steps; ++step) {
        if (model.calls.size() == kSlots) ++full_steps;
        // An inactive list drops inserts; it does not stay so for long.
        uint32_t dice = !model.active && pick(50) == 0 ? 907 : pick(1000);
        // Leaves about one clear in 10000 steps, so around three in a run; the other rolls of 909
        // become inserts.
        if (dice == 909 && pick(10) != 0) dice = 0;  // clearing is rare: the ring must fill up
        std::string op;
        if (dice < 520 || dice >= 910) {
            op = "insert";
            call_log_entry record = random_call(4242);
            const uint32_t written = model.insert(record, false);
            ASSERT_EQ(call_log_create_new_entry(&record), CALL_LOG_OK) << "step " << step;
            // A dropped insert also answers CALL_LOG_OK, so the untouched 4242 is what shows that
            // no id was handed out.
            ASSERT_EQ(record.id, written != 0 ? written : 4242u) << "step " << step;
        } else if (dice < 580) {
            op = "insert keeping the id";
            // A quarter ask for a new id with 0, three eighths repeat a stored id to create
            // duplicates, and three eighths use 5000 to 5099.
            const uint32_t id = pick(4) == 0 ? 0 : pick(2) == 0 ? random_stored_id() : 5000 + pick(100);
            call_log_entry record = random_call(id);
            const uint32_t written = model.insert(record, true);
            ASSERT_EQ(call_log_create_new_entry_and_id(&record, 1 + int(pick(5))), CALL_LOG_OK) << "step " << step;
            ASSERT_EQ(record.id, written != 0 ? written : id) << "step " << step;
        } else if (dice < 600 && !model.calls.empty()) {
            op = "insert of a record lying in the segment";
            const std::size_t k = pick(uint32_t(model.calls.size()));
            call_log_entry *in_place = call_log_get_entry_by_pos_fast(model.slot_of(k));
            ASSERT_NE(in_place, nullptr) << "step " << step;
            // The model must copy the record first: the library call may shift the entries, after
            // which in_place can point at another call. For the same reason no id is checked
            // through it afterwards.
            model.insert(*in_place, false);
            ASSERT_EQ(call_log_create_new_entry(in_place), CALL_LOG_OK) << "step " << step;
        } else if (dice < 680) {
            op = "rewrite";
            call_log_entry record = random_call(random_stored_id());
            if (pick(3) != 0 && model.find(record.id) >= 0) {
                // find() picks the same call that write() will replace, which matters when the id
                // is held twice.
                record.date = model.calls[std::size_t(model.find(record.id))].date;  // mostly the same date
            }
            const int expected = model.write(record);
            ASSERT_EQ(call_log_write_entry(&record), expected) << "step " << step;
        } else if (dice < 880) {
            op = "remove";
            const uint32_t id = pick(5) == 0 ? 5000 + pick(200) : random_stored_id();
            const int expected = model.remove(id);
            ASSERT_EQ(call_log_remove_entry(id), expected) << "step " << step;
        } else if (dice < 885) {
            op = "clear by type";
            const uint32_t calltype = pick(8);
            model.clear_by_type(calltype);
            ASSERT_EQ(call_log_clear_by_type(calltype), CALL_LOG_OK) << "step " << step;
        } else if (dice < 905) {
            op = "change count raised elsewhere";
            ++model.change_count;
            ASSERT_EQ(call_log_increment_change_counter(), CALL_LOG_OK);
        } else if (dice < 909) {
            op = "active flag switched";
            model.active = !model.active;
            // Changes bit 0 and keeps the others. The flag is written straight into the segment,
            // so the change count must not move. A roll of 907 forced on an inactive list lands
            // here.
            shm->header.active = uint8_t((shm->header.active & ~1u) | (model.active ? 1u : 0u));
        } else {  // 909
            op = "clear";
            model.clear();
            ASSERT_EQ(call_log_clear(), CALL_LOG_OK) << "step " << step;
        }
        const std::string diff = compare(*shm, model);
        ASSERT_EQ(diff, "") << "after step " << step << " (" << op << "), seed " << seed;
    }
    std::printf("%d of %d steps began on a full ring\n", full_steps, steps);
    // At least 3001 of the 30000 steps must start on a full ring, or evictions and dropped old
    // calls would hardly be tested.
    EXPECT_GT(full_steps, steps / 10) << "the mix of operations no longer reaches a full ring";
}

}  // namespace
