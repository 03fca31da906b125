// The list's header, check and rebuild for the tools; see list_check.h.
//
// Lock rule: each function holds the list lock only while it copies or
// changes the segment.
#include "list/list_check.h"

#include <cstring>
#include <memory>

#include "lock/list_lock_hold.h"
#include "segment/segment.h"

namespace calllog {

bool copy_header(const ListStore &store, call_log_header &header) {
    if (store.shm == nullptr) return false;
    ListLockHold lock(store.lock);
    if (!lock) return false;
    header = store.shm->header;
    return true;
}

bool peek_header(const ListStore &store, call_log_header &header) {
    if (store.shm == nullptr) return false;
    const call_log_header &h = store.shm->header;
    header = call_log_header{};
    header.magic = load_shared(h.magic);
    header.nextid = load_shared(h.nextid);
    header.change_count = load_shared(h.change_count);
    header.entry_count = load_shared(h.entry_count);
    header.oldest_index = load_shared(h.oldest_index);
    header.newest_index = load_shared(h.newest_index);
    header.active = load_shared(h.active);
    for (std::size_t i = 0; i < sizeof h.change_mark; ++i) header.change_mark[i] = load_shared(h.change_mark[i]);
    header.lastsave = load_shared(h.lastsave);
    header.firstsave = load_shared(h.firstsave);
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
