// The load; see load.h.
#include "persist/load.h"

#include <calllog.h>

#include <string>
#include <utility>

#include "list/ring.h"
#include "lock/list_lock_hold.h"
#include "persist/call_selection.h"
#include "persist/xml_tree.h"
#include "segment/segment.h"

namespace calllog::persist {
namespace {

// Builds the new list outside the lock and puts it in place under it; see
// place_document. build(current, built, is_list) makes the list from the
// header current and answers CALL_LOG_OK (is_list: there is a list to put
// in place) or the load's result, which changes nothing.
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
    bool is_list = false;
    const int made = build(current, built, is_list);
    if (made != CALL_LOG_OK) return made;  // the list is untouched

    ListLockHold lock(store.lock);
    if (!lock) return CALL_LOG_ERR_FAIL;
    if (!ring::header_in_bounds(shm->header)) return CALL_LOG_ERR_FAIL;  // the ring cannot be replaced
    if (is_list) {
        Placement placed = put_in_place(*shm, built, lock.held());
        if (placed == Placement::build_again) {
            // Which calls the build keeps does not depend on nextid: only
            // the ids it handed out do, and those are handed out again. Near
            // the largest id they depend on the calls held at each step too:
            // then the list is built again, from the header as it is now.
            if (!hand_out_ids_again(built, shm->header.nextid)) {
                const call_log_header now = shm->header;
                const int again = build(now, built, is_list);
                if (again != CALL_LOG_OK) return again;
                if (!is_list) return CALL_LOG_ERR_FAIL;
            }
            placed = put_in_place(*shm, built, lock.held());
        }
        if (placed != Placement::placed) return CALL_LOG_ERR_FAIL;
    }
    // One whole store: waiters and the count's accessor read it without the lock.
    if (counted == Counted::as_load) store_shared(shm->header.change_count, shm->header.change_count + 1);
    return CALL_LOG_OK;
}

// Runs inside the build, before the second hold: a report can say document and list although the
// placement then failed, so callers must go by the result.
void mark_read(LoadReport *report, bool is_list) {
    if (report == nullptr) return;
    report->document = true;
    report->list = is_list;
}

}  // namespace

int place_document(const ListStore &store, mxml_node_t *doc, Counted counted, LoadReport *report) {
    return build_and_place(store, counted, [&](const call_log_header &current, BuiltList &built, bool &is_list) -> int {
        is_list = find_calllog(doc) != nullptr;
        // CALL_LOG_OK with is_list false skips the placement but still lets the count be raised.
        if (!is_list) return CALL_LOG_OK;
        if (!build_list(doc, current, built, report)) return CALL_LOG_ERR_FAIL;
        mark_read(report, true);
        return CALL_LOG_OK;
    });
}

int load_list(const ListStore &store, const char *path, LoadReport *report, bool require_list) {
    return build_and_place(store, Counted::as_load,
                           [&](const call_log_header &current, BuiltList &built, bool &is_list) -> int {
                               std::string problem;
                               const int read = build_list_file(store.sys, path, current, built, report, is_list,
                                                                report == nullptr ? nullptr : &problem);
                               if (report != nullptr) {
                                   // Moved before the result is looked at, so that a failed read
                                   // also hands its reason to the caller.
                                   report->problem = std::move(problem);
                                   if (read == CALL_LOG_OK) mark_read(report, is_list);
                               }
                               if (read != CALL_LOG_OK) return read;
                               // Refusing here, inside the build, ends the load before
                               // change_count is raised.
                               return !is_list && require_list ? CALL_LOG_ERR_FAIL : CALL_LOG_OK;
                           });
}

int place_records(const ListStore &store, const call_log_entry *records, uint32_t count, const ListValues *values,
                  LoadReport *report) {
    if (values != nullptr && !values_acceptable(*values)) return CALL_LOG_ERR_INVALID;
    return build_and_place(store, Counted::as_load,
                           [&](const call_log_header &current, BuiltList &built, bool &is_list) -> int {
                               // Set whatever count is, so zero records replace the list with an
                               // empty one.
                               is_list = true;
                               if (!build_list_of(records, count, values, current, built, report))
                                   return CALL_LOG_ERR_FAIL;
                               mark_read(report, true);
                               return CALL_LOG_OK;
                           });
}

int check_list_file(const Syscalls &sys, const char *path, LoadReport &report) {
    // This local header takes the place of the one copied from a segment, so no store or lock is
    // involved.
    call_log_header fresh{};
    fresh.magic = kSegmentMagic;
    BuiltList built;
    bool is_list = false;
    std::string problem;
    const int read = build_list_file(sys, path, fresh, built, &report, is_list, &problem);
    report.problem = std::move(problem);
    if (read != CALL_LOG_OK) return read;
    mark_read(&report, is_list);
    if (!is_list) {
        // The build may have noted calls before it was known that there is no list; those results
        // are wiped, while document and problem stay.
        report.dropped.clear();
        report.calls_read = 0;
        report.kept = 0;
        return CALL_LOG_ERR_FAIL;
    }
    return CALL_LOG_OK;
}

}  // namespace calllog::persist
