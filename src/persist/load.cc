// The load; see load.h.
#include "persist/load.h"

#include <calllog.h>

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

}  // namespace

int place_document(const ListStore &store, mxml_node_t *doc, Counted counted, LoadReport *report) {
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
        const bool is_list = build_list(doc, current, built, report);
        if (!is_list && find_calllog(doc) != nullptr) return CALL_LOG_ERR_FAIL;  // no memory for the new list

        ListLockHold lock(store.lock);
        if (!lock) return CALL_LOG_ERR_FAIL;
        if (!ring::header_in_bounds(shm->header)) return CALL_LOG_ERR_FAIL;  // the ring cannot be replaced
        if (is_list) {
            int placed = put_in_place(*shm, built);
            if (placed == CALL_LOG_ERR_BUSY) {
                current = shm->header;
                if (tries < kUnlockedBuilds) continue;
                (void)build_list(doc, current, built, report);
                placed = put_in_place(*shm, built);
            }
            if (placed != CALL_LOG_OK) return placed;
        }
        if (counted == Counted::as_load) ++shm->header.change_count;
        return CALL_LOG_OK;
    }
}

int load_list(const ListStore &store, const char *path, LoadReport *report) {
    if (store.shm == nullptr) return CALL_LOG_ERR_FAIL;
    XmlTree doc;
    const int parsed = read_list_file(store.sys, path, doc);
    if (parsed != CALL_LOG_OK) return parsed;  // the list is untouched
    return place_document(store, doc.get(), Counted::as_load, report);
}

}  // namespace calllog::persist
