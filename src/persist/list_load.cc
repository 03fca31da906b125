// The load on segments it is given; see list_load.h.
//
// Lock rule: build_list needs none (it works on its own segment);
// put_in_place requires it for the shared segment.
#include "persist/list_load.h"

#include <calllog.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "list/caller_record.h"
#include "list/ring.h"
#include "list/ring_replace.h"
#include "persist/document_reader.h"
#include "persist/document_writer.h"

namespace calllog::persist {
namespace {

// Which call of the document each slot of the built list holds, so that a
// call a full list pushes out can be named by its position. Mirrors the
// insert's move: the calls from the new call's slot to the old newest moved
// up one slot.
class Positions {
public:
    void stored(const call_log_shm &list, const ring::Placement &placed, uint32_t position) {
        for (uint32_t slot = list.header.newest_index; slot != placed.slot; slot = prev_slot(slot)) {
            of_slot_[slot] = of_slot_[prev_slot(slot)];
        }
        of_slot_[placed.slot] = position;
    }
    uint32_t at(uint32_t slot) const { return of_slot_[slot]; }

private:
    uint32_t of_slot_[kSlots] = {};
};

void drop(LoadReport *report, uint32_t position, uint32_t id, int64_t date, DropReason reason) {
    if (report != nullptr) report->dropped.push_back({position, id, date, reason});
}

// Inserts every record that next_record hands out into list, as the
// exported insert with keep-id would: a call without a date, and every call
// of an inactive list, is refused before the ring sees it. next_record
// fills its argument and answers true while records remain.
template <typename NextRecord>
void insert_records(NextRecord &&next_record, BuiltList &built, LoadReport *report) {
    call_log_shm &list = *built.list;
    ring::OrderKnowledge order{true};  // the cleared ring is in order
    Positions positions;
    uint32_t position = 0;
    call_log_entry given;
    while (next_record(given)) {
        ++position;
        call_log_entry record;
        take_caller_record(given, record);
        if (record.date == 0) {
            drop(report, position, record.id, record.date, DropReason::no_date);
            continue;
        }
        if ((list.header.active & 1) == 0) {
            drop(report, position, record.id, record.date, DropReason::list_inactive);
            continue;
        }
        const bool full = list.header.entry_count == kSlots;
        const call_log_entry &oldest = list.entries[list.header.oldest_index];
        const uint32_t oldest_position = positions.at(list.header.oldest_index);
        const uint32_t oldest_id = oldest.id;
        const int64_t oldest_date = oldest.date;
        ring::Placement placed;
        (void)ring::insert(list, record, true, order, placed);  // the built header is always in bounds
        if (!placed.stored) {
            drop(report, position, record.id, record.date, DropReason::older_than_full);
            continue;
        }
        if (full) drop(report, oldest_position, oldest_id, oldest_date, DropReason::pushed_out);
        if (placed.id_handed_out) built.ids_handed_out = true;
        positions.stored(list, placed, position);
    }
    if (report != nullptr) report->calls_read = position;
}

// An empty list to build into, from the list's current header: nextid and
// the bits of the active byte other than bit 0 come from current. False
// when memory runs out.
bool start_build(const call_log_header &current, BuiltList &built, LoadReport *report) {
    if (!built.list) built.list = new_segment();
    if (!built.list) return false;
    call_log_shm &list = *built.list;
    call_log_header &header = list.header;
    header = call_log_header{};
    header.magic = kSegmentMagic;
    header.nextid = current.nextid;
    header.active = current.active;
    for (call_log_entry &slot : list.entries) slot.id = 0;
    built.nextid_before = current.nextid;
    built.ids_handed_out = false;
    built.nextid_given = false;
    built.values_kept = false;
    if (report != nullptr) *report = LoadReport{};
    return true;
}

// The load's last step: firstsave, when still 0, becomes the date of the oldest call.
void end_build(BuiltList &built, LoadReport *report) {
    call_log_header &header = built.list->header;
    if (header.firstsave == 0 && header.entry_count != 0)
        header.firstsave = built.list->entries[header.oldest_index].date;
    if (report != nullptr) report->kept = header.entry_count;
}

bool acceptable_time(const std::optional<int64_t> &time) { return !time || (*time >= 0 && *time < INT64_MAX); }

}  // namespace

const char *drop_reason_text(DropReason reason) {
    switch (reason) {
        case DropReason::no_date:
            return "no date";
        case DropReason::list_inactive:
            return "the list is inactive";
        case DropReason::older_than_full:
            return "older than every call of a full list";
        case DropReason::pushed_out:
            return "pushed out of a full list by a later call";
    }
    return "dropped";
}

std::unique_ptr<call_log_shm> new_segment() {
    std::unique_ptr<call_log_shm> shm(new (std::nothrow) call_log_shm);
    if (shm) std::memset(shm.get(), 0, sizeof *shm);
    return shm;
}

bool values_acceptable(const ListValues &values) {
    return (!values.nextid || *values.nextid <= ring::kLargestId) && acceptable_time(values.lastsave) &&
           acceptable_time(values.firstsave);
}

bool build_list(mxml_node_t *doc, const call_log_header &current, BuiltList &built, LoadReport *report) {
    mxml_node_t *root = find_calllog(doc);
    if (root == nullptr) return false;
    if (!start_build(current, built, report)) return false;
    // The flag is set before any call is inserted: an inactive file restores
    // the header values but no calls.
    built.nextid_given = read_header(root, built.list->header);
    mxml_node_t *call = first_call(root);
    insert_records(
        [&](call_log_entry &record) {
            if (call == nullptr) return false;
            record = read_call(call);
            call = next_call(call, root);
            return true;
        },
        built, report);
    end_build(built, report);
    return true;
}

bool build_list_of(const call_log_entry *records, uint32_t count, const ListValues *values,
                   const call_log_header &current, BuiltList &built, LoadReport *report) {
    if (!start_build(current, built, report)) return false;
    call_log_header &header = built.list->header;
    if (values == nullptr) {
        built.values_kept = true;
        header.lastsave = current.lastsave;
        header.firstsave = current.firstsave;
    } else {
        built.nextid_given = values->nextid.has_value();
        if (values->nextid) header.nextid = *values->nextid;
        const uint8_t bit = values->active.value_or(true) ? 1 : 0;
        header.active = static_cast<uint8_t>((header.active & ~1u) | bit);
        header.lastsave = values->lastsave.value_or(0);
        header.firstsave = values->firstsave.value_or(0);
    }
    uint32_t next = 0;
    insert_records(
        [&](call_log_entry &record) {
            if (next == count) return false;
            record = records[next++];
            return true;
        },
        built, report);
    end_build(built, report);
    return true;
}

int put_in_place(call_log_shm &shm, BuiltList &built) {
    call_log_header &header = built.list->header;
    if (!built.nextid_given) {
        // The build's own new ids came from the nextid it started from: when
        // that has moved on meanwhile, they may be in use now.
        if (built.ids_handed_out && shm.header.nextid != built.nextid_before) return CALL_LOG_ERR_BUSY;
        if (!built.ids_handed_out) header.nextid = shm.header.nextid;
    }
    header.active = static_cast<uint8_t>((shm.header.active & ~1u) | (header.active & 1u));
    if (built.values_kept) {
        header.active = shm.header.active;
        header.lastsave = shm.header.lastsave;
        header.firstsave = shm.header.firstsave;
        if (header.firstsave == 0 && header.entry_count != 0) {
            header.firstsave = built.list->entries[header.oldest_index].date;
        }
    }
    return ring::replace_all(shm, *built.list);
}

}  // namespace calllog::persist
