// The load on segments it is given; see list_load.h.
//
// Lock rule: the builds need none (they work on their own segment);
// put_in_place requires it.
#include "persist/list_load.h"

#include <calllog.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "common/fd.h"
#include "list/ring.h"
#include "list/ring_replace.h"
#include "persist/call_selection.h"
#include "persist/document_reader.h"
#include "persist/list_file.h"
#include "persist/xml_tree.h"

namespace calllog::persist {
namespace {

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

// The list of the file's reader, built as it reads: the header values come
// before any call, so the flag is set before any call is chosen and an
// inactive file restores the header values but no calls.
class FileBuild final : public ListSink {
public:
    FileBuild(BuiltList &built, LoadReport *report) : built_(built), selection_(built, report) {}

    void header(const HeaderValues &values) override {
        built_.nextid_given = values.nextid_given;
        apply_header(values, built_.list->header);
    }
    void call(const call_log_entry &record) override { selection_.add(record); }
    void finish() { selection_.finish(); }

private:
    BuiltList &built_;
    CallSelection selection_;
};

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
    CallSelection selection(built, report);
    for (mxml_node_t *call = first_call(root); call != nullptr; call = next_call(call, root)) {
        selection.add(read_call(call));
    }
    selection.finish();
    end_build(built, report);
    return true;
}

int build_list_from(ByteSource &source, const call_log_header &current, BuiltList &built, LoadReport *report,
                    bool &is_list, std::string *problem, ReadWork *work) {
    is_list = false;
    if (!start_build(current, built, report)) {
        if (problem != nullptr) *problem = "no memory for the list";
        return CALL_LOG_ERR_FAIL;
    }
    FileBuild build(built, report);
    ListRead read = read_list(source, build);
    if (work != nullptr) *work = read.work;
    if (read.outcome != ReadOutcome::list && read.outcome != ReadOutcome::no_list) {
        if (problem != nullptr) *problem = std::move(read.problem);
        if (report != nullptr) *report = LoadReport{};
        if (read.outcome == ReadOutcome::read_error) errno = read.error;
        return read.outcome == ReadOutcome::read_error ? CALL_LOG_ERR_FILE : CALL_LOG_ERR_FAIL;
    }
    if (problem != nullptr) problem->clear();
    is_list = read.outcome == ReadOutcome::list;
    build.finish();
    end_build(built, report);
    return CALL_LOG_OK;
}

int build_list_file(const Syscalls &sys, const char *path, const call_log_header &current, BuiltList &built,
                    LoadReport *report, bool &is_list, std::string *problem) {
    is_list = false;
    if (report != nullptr) *report = LoadReport{};
    if (problem != nullptr) problem->clear();
    Fd file;
    const int opened = open_list_file(sys, path, file, problem);
    if (opened != CALL_LOG_OK) return opened;
    FdSource source(sys, file.get());
    return build_list_from(source, current, built, report, is_list, problem);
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
    CallSelection selection(built, report);
    for (uint32_t next = 0; next < count; ++next) selection.add(records[next]);
    selection.finish();
    end_build(built, report);
    return true;
}

Placement put_in_place(call_log_shm &shm, BuiltList &built, const ListLockHeld &held) {
    call_log_header &header = built.list->header;
    if (!built.nextid_given) {
        // The build's own new ids came from the nextid it started from: when
        // that has moved on meanwhile, they may be in use now.
        if (built.ids_handed_out && shm.header.nextid != built.nextid_before) return Placement::build_again;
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
    return ring::replace_all(shm, *built.list, held) == CALL_LOG_OK ? Placement::placed : Placement::refused;
}

}  // namespace calllog::persist
