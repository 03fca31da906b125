// The list's header, check and rebuild for the tools; see list_check.h.
//
// Lock rule: each function holds the list lock only while it copies or
// changes the segment.
#include "list/list_check.h"

#include <cstring>
#include <memory>

#include "lock/list_lock_hold.h"

namespace calllog {

bool copy_header(const ListStore &store, call_log_header &header) {
    if (store.shm == nullptr) return false;
    ListLockHold lock(store.lock);
    if (!lock) return false;
    header = store.shm->header;
    return true;
}

bool check_list(const ListStore &store, ListCheck &check) {
    if (store.shm == nullptr) return false;
    // Made (and its pages touched) before the lock, so that the copy under
    // it takes no page faults.
    const auto copy = std::make_unique<call_log_shm>();
    {
        ListLockHold lock(store.lock);
        if (!lock) return false;
        std::memcpy(copy.get(), store.shm, sizeof *copy);
    }
    check.header = copy->header;
    check.faults = check_ring(*copy);
    check.warnings = ring_warnings(*copy);
    return true;
}

bool rebuild_list(const ListStore &store, ring::RebuildCount &count) {
    if (store.shm == nullptr) return false;
    ListLockHold lock(store.lock);
    if (!lock) return false;
    count = check_ring(*store.shm).empty() ? ring::RebuildCount{} : ring::rebuild_ring(*store.shm, lock.held());
    return true;
}

}  // namespace calllog
