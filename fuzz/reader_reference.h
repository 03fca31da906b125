// The shipped load against its reference, for the differential fuzz target
// and the tests that feed both generated files. The shipped load is the
// core operation of call_log_load (persist::load_list) on a segment in
// ordinary memory with a PrivateLock: the list file reader and the selection
// of the calls a file keeps. The reference reads the same file into
// Mini-XML's tree (persist::read_list_file, the archive calllog_list_tree)
// and inserts each call in turn with the ring's own insert, the plain way to
// load a list, then puts the list in place and counts the load as
// one change. A third load feeds the reader the file's bytes a few at a
// time, to reach every place where its buffer runs out. The results are what
// a load shows: the result code and errno, the whole segment after it, and
// the report (calls read, kept and dropped with their reasons, whether the
// file held a document and a list; not the message of a refused file).
//
// Lock rule: every segment is this process's own memory; what the ring
// asks for holds a PrivateLock of its own.
#pragma once

#include <calllog.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "list/caller_record.h"
#include "list/list_store.h"
#include "list/ring.h"
#include "lock/list_lock_hold.h"
#include "lock/private_lock.h"
#include "persist/document_reader.h"
#include "persist/list_file.h"
#include "persist/list_load.h"
#include "persist/list_reader.h"
#include "persist/list_tree.h"
#include "persist/load.h"
#include "persist/xml_tree.h"

namespace calllog::fuzz {

struct LoadOutcome {
    int result = CALL_LOG_OK;
    int error = 0;                       // errno of CALL_LOG_ERR_FILE
    std::unique_ptr<call_log_shm> list;  // the segment after the load
    persist::LoadReport report;
};

// The segment a fuzzed load starts from: some calls' ids come from its
// nextid, the bits of the active byte other than bit 0 stay the list's own,
// and its one call is replaced.
inline std::unique_ptr<call_log_shm> start_segment() {
    auto shm = persist::new_segment();
    shm->header.magic = kSegmentMagic;
    shm->header.nextid = 7;
    shm->header.active = 0x81;
    shm->header.change_count = 40;
    shm->header.entry_count = 1;
    shm->entries[0].id = 3;
    shm->entries[0].date = 1000;
    return shm;
}

// The bytes of one buffer in memory, handed out in pieces of 1 to
// max_piece bytes (cycling), so that a text, name or character runs over
// the reader's buffer at every place.
class PieceSource final : public persist::ByteSource {
public:
    PieceSource(const void *bytes, std::size_t size, std::size_t max_piece)
        : next_(static_cast<const unsigned char *>(bytes)), left_(size), max_piece_(max_piece) {}
    long fill(unsigned char *buffer, std::size_t capacity) override {
        piece_ = piece_ % max_piece_ + 1;
        std::size_t take = left_ < piece_ ? left_ : piece_;
        if (take > capacity) take = capacity;
        std::memcpy(buffer, next_, take);
        next_ += take;
        left_ -= take;
        return static_cast<long>(take);
    }

private:
    const unsigned char *next_;
    std::size_t left_;
    std::size_t max_piece_;
    std::size_t piece_ = 0;
};

// The build before the reader: every call inserted in turn by the ring's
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
        PrivateLock lock;
        const ListLockHold hold(lock);
        (void)ring::insert(list, record, true, order, placed, hold.held());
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

// out's list after a load of a file that held built's list (is_list) or none.
inline void place_as_a_load(LoadOutcome &out, persist::BuiltList &built, bool is_list) {
    out.report.document = true;
    out.report.list = is_list;
    if (is_list) {
        out.report.kept = built.list->header.entry_count;
        PrivateLock lock;
        const ListLockHold hold(lock);
        if (persist::put_in_place(*out.list, built, hold.held()) != persist::Placement::placed) {
            out.result = CALL_LOG_ERR_FAIL;
            return;
        }
    }
    ++out.list->header.change_count;
}

inline LoadOutcome reference_load(const char *path) {
    LoadOutcome out;
    out.list = start_segment();
    persist::XmlTree doc;
    errno = 0;
    out.result = persist::read_list_file(kSystemCalls, path, doc);
    out.error = out.result == CALL_LOG_ERR_FILE ? errno : 0;
    if (out.result != CALL_LOG_OK) return out;
    mxml_node_t *root = persist::find_calllog(doc.get());
    persist::BuiltList built;
    if (root != nullptr) {
        built.list = persist::new_segment();
        call_log_header &header = built.list->header;
        header.magic = kSegmentMagic;
        header.nextid = out.list->header.nextid;
        header.active = out.list->header.active;
        built.nextid_before = header.nextid;
        built.nextid_given = persist::read_header(root, header);
        insert_in_turn(root, built, out.report);
        if (header.firstsave == 0 && header.entry_count != 0)
            header.firstsave = built.list->entries[header.oldest_index].date;
    }
    place_as_a_load(out, built, root != nullptr);
    return out;
}

// The shipped load, as call_log_load runs it.
inline LoadOutcome shipped_load(const char *path) {
    LoadOutcome out;
    out.list = start_segment();
    PrivateLock lock;
    KnownOrder order{};
    const ListStore store{out.list.get(), lock, kSystemCalls, order};
    errno = 0;
    out.result = persist::load_list(store, path, &out.report);
    out.error = out.result == CALL_LOG_ERR_FILE ? errno : 0;
    out.report.problem.clear();
    return out;
}

// The reader's build of the bytes handed out a few at a time, placed as a load.
inline LoadOutcome pieces_load(const void *bytes, std::size_t size, std::size_t max_piece) {
    LoadOutcome out;
    out.list = start_segment();
    if (!persist::ends_with_markup(static_cast<const unsigned char *>(bytes), size)) {
        out.result = CALL_LOG_ERR_FAIL;
        return out;
    }
    PieceSource source(bytes, size, max_piece);
    persist::BuiltList built;
    bool is_list = false;
    out.result = persist::build_list_from(source, out.list->header, built, &out.report, is_list, nullptr);
    if (out.result == CALL_LOG_OK) place_as_a_load(out, built, is_list);
    return out;
}

inline std::string describe_call(const call_log_entry &e) {
    return "id " + std::to_string(e.id) + " date " + std::to_string(e.date) + " port " + std::to_string(e.port) +
           " number '" + std::string(e.number, strnlen(e.number, sizeof e.number)) + "' name '" +
           std::string(e.name, strnlen(e.name, sizeof e.name)) + "' msn '" +
           std::string(e.msn, strnlen(e.msn, sizeof e.msn)) + "' type " + std::to_string(e.msn_type);
}

// "" when a and b show the same load, else the first difference.
inline std::string difference(const LoadOutcome &a, const LoadOutcome &b) {
    if (a.result != b.result) return "result " + std::to_string(a.result) + " against " + std::to_string(b.result);
    if (a.error != b.error) return "errno " + std::to_string(a.error) + " against " + std::to_string(b.error);
    if (a.report.document != b.report.document) return "holds a document differs";
    if (a.report.list != b.report.list)
        return std::string("holds a list: ") + (a.report.list ? "yes" : "no") + " against " +
               (b.report.list ? "yes" : "no");
    const call_log_header &x = a.list->header;
    const call_log_header &y = b.list->header;
    if (x.nextid != y.nextid) return "nextid " + std::to_string(x.nextid) + " against " + std::to_string(y.nextid);
    if (x.active != y.active) return "active " + std::to_string(x.active) + " against " + std::to_string(y.active);
    if (x.lastsave != y.lastsave)
        return "lastsave " + std::to_string(x.lastsave) + " against " + std::to_string(y.lastsave);
    if (x.firstsave != y.firstsave) return "firstsave differs";
    if (x.change_count != y.change_count)
        return "change_count " + std::to_string(x.change_count) + " against " + std::to_string(y.change_count);
    if (x.entry_count != y.entry_count)
        return "calls " + std::to_string(x.entry_count) + " against " + std::to_string(y.entry_count);
    for (uint32_t k = 0; k < kSlots; ++k) {
        if (std::memcmp(&a.list->entries[k], &b.list->entries[k], sizeof(call_log_entry)) != 0) {
            return "slot " + std::to_string(k) + ": " + describe_call(a.list->entries[k]) + " against " +
                   describe_call(b.list->entries[k]);
        }
    }
    if (std::memcmp(a.list.get(), b.list.get(), sizeof(call_log_shm)) != 0) return "the segments differ";
    if (a.report.calls_read != b.report.calls_read) {
        return "calls read " + std::to_string(a.report.calls_read) + " against " + std::to_string(b.report.calls_read);
    }
    if (a.report.kept != b.report.kept) return "kept calls differ";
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
