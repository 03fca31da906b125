// The list file reader against its reference, for the differential fuzz
// target and the tests that feed both generated files: the same file loaded
// through Mini-XML's tree (read_list_file) with each call inserted in turn
// by the ring's own insert, as the load was made before the reader, and
// through the reader with the heap selection (build_list_file), and from
// the bytes in memory (build_list_bytes). The results are what a load
// shows: the result code and errno, whether the file holds a list, every
// kept call byte for byte in ring order with the header values, and every
// dropped call with its reason.
//
// Lock rule: none; the built lists are this process's own memory.
#pragma once

#include <calllog.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "list/caller_record.h"
#include "list/ring.h"
#include "persist/document_reader.h"
#include "persist/document_writer.h"
#include "persist/list_file.h"
#include "persist/list_load.h"

namespace calllog::fuzz {

struct LoadOutcome {
    int result = CALL_LOG_OK;
    int error = 0;  // errno of CALL_LOG_ERR_FILE
    bool is_list = false;
    bool nextid_given = false;
    bool ids_handed_out = false;
    call_log_header header{};           // nextid, active, lastsave, firstsave, entry_count
    std::vector<call_log_entry> calls;  // in ring order
    persist::LoadReport report;
};

// The header a fuzzed load starts from: some calls' ids come from its nextid.
inline call_log_header start_header() {
    call_log_header header{};
    header.magic = kSegmentMagic;
    header.nextid = 7;
    header.active = 0x81;  // bits other than bit 0 stay the list's own
    return header;
}

inline void take_built(const persist::BuiltList &built, LoadOutcome &out) {
    const call_log_header &h = built.list->header;
    out.nextid_given = built.nextid_given;
    out.ids_handed_out = built.ids_handed_out;
    out.header.nextid = h.nextid;
    out.header.active = h.active;
    out.header.lastsave = h.lastsave;
    out.header.firstsave = h.firstsave;
    out.header.entry_count = h.entry_count;
    for (uint32_t k = 0; k < h.entry_count && k < kSlots; ++k) {
        out.calls.push_back(built.list->entries[(h.oldest_index + k) % kSlots]);
    }
}

// Today's build before the reader: every call inserted in turn by the ring's
// insert into the cleared list, a call without a date and every call of an
// inactive list refused before it, and the slot each call of the file holds
// followed as the insert moves the newer calls up.
inline void insert_in_turn(mxml_node_t *root, persist::BuiltList &built, persist::LoadReport &report) {
    call_log_shm &list = *built.list;
    ring::OrderKnowledge order{true};
    uint32_t of_slot[kSlots] = {};
    uint32_t position = 0;
    auto drop = [&](uint32_t at, uint32_t id, int64_t date, persist::DropReason reason) {
        report.dropped.push_back({at, id, date, reason});
    };
    for (mxml_node_t *call = persist::first_call(root); call != nullptr; call = persist::next_call(call, root)) {
        ++position;
        call_log_entry record;
        take_caller_record(persist::read_call(call), record);
        if (record.date == 0) {
            drop(position, record.id, record.date, persist::DropReason::no_date);
            continue;
        }
        if ((list.header.active & 1) == 0) {
            drop(position, record.id, record.date, persist::DropReason::list_inactive);
            continue;
        }
        const bool full = list.header.entry_count == kSlots;
        const call_log_entry oldest = list.entries[list.header.oldest_index];
        const uint32_t oldest_position = of_slot[list.header.oldest_index];
        ring::Placement placed;
        (void)ring::insert(list, record, true, order, placed);
        if (!placed.stored) {
            drop(position, record.id, record.date, persist::DropReason::older_than_full);
            continue;
        }
        if (full) drop(oldest_position, oldest.id, oldest.date, persist::DropReason::pushed_out);
        if (placed.id_handed_out) built.ids_handed_out = true;
        for (uint32_t slot = list.header.newest_index; slot != placed.slot; slot = prev_slot(slot)) {
            of_slot[slot] = of_slot[prev_slot(slot)];
        }
        of_slot[placed.slot] = position;
    }
    report.calls_read = position;
}

inline LoadOutcome reference_load(const char *path, const call_log_header &current) {
    LoadOutcome out;
    persist::XmlTree doc;
    errno = 0;
    out.result = persist::read_list_file(path, doc);
    out.error = out.result == CALL_LOG_ERR_FILE ? errno : 0;
    if (out.result != CALL_LOG_OK) return out;
    mxml_node_t *root = persist::find_calllog(doc.get());
    out.is_list = root != nullptr;
    if (root == nullptr) return out;
    persist::BuiltList built;
    built.list = persist::new_segment();
    call_log_header &header = built.list->header;
    header.magic = kSegmentMagic;
    header.nextid = current.nextid;
    header.active = current.active;
    built.nextid_given = persist::read_header(root, header);
    insert_in_turn(root, built, out.report);
    if (header.firstsave == 0 && header.entry_count != 0)
        header.firstsave = built.list->entries[header.oldest_index].date;
    take_built(built, out);
    return out;
}

inline LoadOutcome reader_load(const char *path, const call_log_header &current) {
    LoadOutcome out;
    persist::BuiltList built;
    errno = 0;
    out.result = persist::build_list_file(path, current, built, &out.report, out.is_list);
    out.error = out.result == CALL_LOG_ERR_FILE ? errno : 0;
    if (out.result != CALL_LOG_OK || !out.is_list) {
        out.report = persist::LoadReport{};
        return out;
    }
    take_built(built, out);
    return out;
}

inline LoadOutcome reader_bytes(const void *bytes, std::size_t size, const call_log_header &current) {
    LoadOutcome out;
    persist::BuiltList built;
    out.result = persist::build_list_bytes(bytes, size, current, built, &out.report, out.is_list);
    if (out.result != CALL_LOG_OK || !out.is_list) {
        out.report = persist::LoadReport{};
        return out;
    }
    take_built(built, out);
    return out;
}

inline std::string describe_call(const call_log_entry &e) {
    return "id " + std::to_string(e.id) + " date " + std::to_string(e.date) + " port " + std::to_string(e.port) +
           " number '" + e.number + "' name '" + e.name + "' msn '" + e.msn + "' type " + std::to_string(e.msn_type);
}

// "" when a and b show the same load, else the first difference.
inline std::string difference(const LoadOutcome &a, const LoadOutcome &b) {
    if (a.result != b.result) return "result " + std::to_string(a.result) + " against " + std::to_string(b.result);
    if (a.error != b.error) return "errno " + std::to_string(a.error) + " against " + std::to_string(b.error);
    if (a.is_list != b.is_list)
        return std::string("holds a list: ") + (a.is_list ? "yes" : "no") + " against " + (b.is_list ? "yes" : "no");
    if (a.nextid_given != b.nextid_given) return "nextid given differs";
    if (a.ids_handed_out != b.ids_handed_out) return "ids handed out differs";
    const call_log_header &x = a.header;
    const call_log_header &y = b.header;
    if (x.nextid != y.nextid) return "nextid " + std::to_string(x.nextid) + " against " + std::to_string(y.nextid);
    if (x.active != y.active) return "active " + std::to_string(x.active) + " against " + std::to_string(y.active);
    if (x.lastsave != y.lastsave)
        return "lastsave " + std::to_string(x.lastsave) + " against " + std::to_string(y.lastsave);
    if (x.firstsave != y.firstsave) return "firstsave differs";
    if (x.entry_count != y.entry_count)
        return "calls " + std::to_string(x.entry_count) + " against " + std::to_string(y.entry_count);
    for (std::size_t k = 0; k < a.calls.size(); ++k) {
        if (std::memcmp(&a.calls[k], &b.calls[k], sizeof(call_log_entry)) != 0) {
            return "call " + std::to_string(k) + ": " + describe_call(a.calls[k]) + " against " +
                   describe_call(b.calls[k]);
        }
    }
    if (a.report.calls_read != b.report.calls_read) {
        return "calls read " + std::to_string(a.report.calls_read) + " against " + std::to_string(b.report.calls_read);
    }
    if (a.report.dropped.size() != b.report.dropped.size()) return "number of dropped calls differs";
    for (std::size_t k = 0; k < a.report.dropped.size(); ++k) {
        const persist::DroppedCall &p = a.report.dropped[k];
        const persist::DroppedCall &q = b.report.dropped[k];
        if (p.position != q.position || p.id != q.id || p.date != q.date || p.reason != q.reason) {
            return "dropped call " + std::to_string(k) + " differs";
        }
    }
    return "";
}

}  // namespace calllog::fuzz
