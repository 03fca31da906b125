// The load; see load.h.
#include "persist/load.h"

#include <calllog.h>

#include <string>
#include <utility>

#include "list/ring.h"
#include "lock/list_lock_hold.h"
#include "persist/document_writer.h"
#include "persist/list_file.h"
#include "persist/xml_tree.h"

namespace calllog::persist {
namespace {

// Builds of a load without the lock before one under it. A build takes a
// few hundred µs, so a recorder that inserts a call every millisecond makes
// many builds that hand out ids lose; one under the lock held it for up to
// 0.7 ms.
constexpr int kUnlockedBuilds = 4;

// What a build made of the new list.
enum class Build { list, no_list, no_memory };

// Builds the new list outside the lock and puts it in place under it; see
// place_document. build(current, built) makes the list from the header
// current.
template <typename MakeList>
int build_and_place(const ListStore &store, Counted counted, MakeList &&build) {
    call_log_shm *shm = store.shm;
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    call_log_header current;
    {
        ListLockHold lock(store.lock);
        if (!lock) return CALL_LOG_ERR_FAIL;
        current = shm->header;
    }
    BuiltList built;
    for (int tries = 1;; ++tries) {
        const Build made = build(current, built);
        if (made == Build::no_memory) return CALL_LOG_ERR_FAIL;

        ListLockHold lock(store.lock);
        if (!lock) return CALL_LOG_ERR_FAIL;
        if (!ring::header_in_bounds(shm->header)) return CALL_LOG_ERR_FAIL;  // the ring cannot be replaced
        if (made == Build::list) {
            int placed = put_in_place(*shm, built);
            if (placed == CALL_LOG_ERR_BUSY) {
                current = shm->header;
                if (tries < kUnlockedBuilds) continue;
                (void)build(current, built);
                placed = put_in_place(*shm, built);
            }
            if (placed != CALL_LOG_OK) return placed;
        }
        if (counted == Counted::as_load) ++shm->header.change_count;
        return CALL_LOG_OK;
    }
}

}  // namespace

int place_document(const ListStore &store, mxml_node_t *doc, Counted counted, LoadReport *report) {
    const bool is_list = find_calllog(doc) != nullptr;
    return build_and_place(store, counted, [&](const call_log_header &current, BuiltList &built) {
        if (!is_list) return Build::no_list;
        const bool made = build_list(doc, current, built, report);
        if (report != nullptr) report->document = report->list = true;
        return made ? Build::list : Build::no_memory;
    });
}

int load_list(const ListStore &store, const char *path, LoadReport *report, bool require_list) {
    if (store.shm == nullptr) return CALL_LOG_ERR_FAIL;
    XmlTree doc;
    std::string problem;
    const int parsed = read_list_file(store.sys, path, doc, report == nullptr ? nullptr : &problem);
    if (parsed != CALL_LOG_OK) {
        if (report != nullptr) {
            *report = LoadReport{};
            report->problem = std::move(problem);
        }
        return parsed;  // the list is untouched
    }
    const bool is_list = find_calllog(doc.get()) != nullptr;
    if (!is_list && report != nullptr) {
        *report = LoadReport{};
        report->document = true;
    }
    if (!is_list && require_list) return CALL_LOG_ERR_FAIL;
    return place_document(store, doc.get(), Counted::as_load, report);
}

int place_records(const ListStore &store, const call_log_entry *records, uint32_t count, const ListValues *values,
                  LoadReport *report) {
    if (values != nullptr && !values_acceptable(*values)) return CALL_LOG_ERR_INVALID;
    return build_and_place(store, Counted::as_load, [&](const call_log_header &current, BuiltList &built) {
        const bool made = build_list_of(records, count, values, current, built, report);
        if (report != nullptr) report->document = report->list = true;
        return made ? Build::list : Build::no_memory;
    });
}

int check_list_file(const Syscalls &sys, const char *path, LoadReport &report) {
    XmlTree doc;
    std::string problem;
    const int parsed = read_list_file(sys, path, doc, &problem);
    report = LoadReport{};
    report.document = parsed == CALL_LOG_OK;
    report.problem = std::move(problem);
    if (parsed != CALL_LOG_OK) return parsed;
    report.list = find_calllog(doc.get()) != nullptr;
    if (!report.list) return CALL_LOG_ERR_FAIL;
    call_log_header fresh{};
    fresh.magic = kSegmentMagic;
    BuiltList built;
    LoadReport found;
    if (!build_list(doc.get(), fresh, built, &found)) return CALL_LOG_ERR_FAIL;
    found.document = true;
    found.list = true;
    report = std::move(found);
    return CALL_LOG_OK;
}

}  // namespace calllog::persist
