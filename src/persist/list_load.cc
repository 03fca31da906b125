// The load on segments it is given; see list_load.h.
//
// Lock rule: the builds need none (they work on their own segment);
// put_in_place and load_list_file require it for the shared segment.
#include "persist/list_load.h"

#include <calllog.h>

#include <cstring>
#include <new>

#include "common/fd.h"
#include "list/ring.h"
#include "list/ring_replace.h"
#include "persist/call_selection.h"
#include "persist/document_reader.h"
#include "persist/document_writer.h"
#include "persist/list_file.h"
#include "persist/list_reader.h"

namespace calllog::persist {
namespace {

// A build starts from the header it is given: nextid and the bits of the
// active byte other than bit 0 from current, everything else empty.
void start_build(const call_log_header &current, BuiltList &built, LoadReport *report) {
    call_log_shm &list = *built.list;
    call_log_header &header = list.header;
    header = call_log_header{};
    header.magic = kSegmentMagic;
    header.nextid = current.nextid;
    header.active = current.active;
    for (call_log_entry &slot : list.entries) slot.id = 0;
    built.nextid_before = current.nextid;
    built.nextid_given = false;
    if (report != nullptr) *report = LoadReport{};
}

// firstsave, when the file gave none, is the date of the oldest call.
void finish_build(BuiltList &built) {
    call_log_header &header = built.list->header;
    if (header.firstsave == 0 && header.entry_count != 0)
        header.firstsave = built.list->entries[header.oldest_index].date;
}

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

// Reads source into built. CALL_LOG_OK (is_list set), or CALL_LOG_ERR_FAIL.
int build_from(ByteSource &source, const call_log_header &current, BuiltList &built, LoadReport *report, bool &is_list,
               std::string *problem) {
    is_list = false;
    if (!built.list) built.list = new_segment();
    if (!built.list) {
        if (problem != nullptr) *problem = "no memory for the list";
        return CALL_LOG_ERR_FAIL;
    }
    start_build(current, built, report);
    FileBuild build(built, report);
    const ListRead read = read_list(source, build);
    if (read.outcome != ReadOutcome::list && read.outcome != ReadOutcome::no_list) {
        if (problem != nullptr) *problem = read.problem;
        if (report != nullptr) *report = LoadReport{};
        return CALL_LOG_ERR_FAIL;
    }
    is_list = read.outcome == ReadOutcome::list;
    build.finish();
    finish_build(built);
    return CALL_LOG_OK;
}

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

bool build_list(mxml_node_t *doc, const call_log_header &current, BuiltList &built, LoadReport *report) {
    mxml_node_t *root = find_calllog(doc);
    if (root == nullptr) return false;
    if (!built.list) built.list = new_segment();
    if (!built.list) return false;
    start_build(current, built, report);
    // The flag is set before any call is chosen: an inactive file restores
    // the header values but no calls.
    built.nextid_given = read_header(root, built.list->header);
    CallSelection selection(built, report);
    for (mxml_node_t *call = first_call(root); call != nullptr; call = next_call(call, root)) {
        selection.add(read_call(call));
    }
    selection.finish();
    finish_build(built);
    return true;
}

int build_list_file(const char *path, const call_log_header &current, BuiltList &built, LoadReport *report,
                    bool &is_list, std::string *problem) {
    is_list = false;
    Fd file;
    const int opened = open_list_file(path, file, problem);
    if (opened != CALL_LOG_OK) return opened;
    FdSource source(file.get());
    return build_from(source, current, built, report, is_list, problem);
}

int build_list_bytes(const void *bytes, std::size_t size, const call_log_header &current, BuiltList &built,
                     LoadReport *report, bool &is_list, std::string *problem) {
    is_list = false;
    if (!ends_with_markup(static_cast<const unsigned char *>(bytes), size)) {
        if (problem != nullptr) *problem = kNoMarkupAtEnd;
        return CALL_LOG_ERR_FAIL;
    }
    MemorySource source(bytes, size);
    return build_from(source, current, built, report, is_list, problem);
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
    return ring::replace_all(shm, *built.list);
}

int load_list_file(const char *path, call_log_shm &shm, LoadReport *report) {
    BuiltList built;
    bool is_list = false;
    const int read = build_list_file(path, shm.header, built, report, is_list);
    if (read != CALL_LOG_OK) return read;  // the list is untouched
    if (!ring::header_in_bounds(shm.header)) return CALL_LOG_ERR_FAIL;
    if (is_list) {
        const int placed = put_in_place(shm, built);
        if (placed != CALL_LOG_OK) return placed;
    }
    ++shm.header.change_count;
    return CALL_LOG_OK;
}

}  // namespace calllog::persist
