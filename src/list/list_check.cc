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

namespace {

template <typename T>
T load_once(const T &field) {
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

}  // namespace

bool peek_header(const ListStore &store, call_log_header &header) {
    if (store.shm == nullptr) return false;
    const call_log_header &h = store.shm->header;
    header = call_log_header{};
    header.magic = load_once(h.magic);
    header.nextid = load_once(h.nextid);
    header.change_count = load_once(h.change_count);
    header.entry_count = load_once(h.entry_count);
    header.oldest_index = load_once(h.oldest_index);
    header.newest_index = load_once(h.newest_index);
    header.active = load_once(h.active);
    for (std::size_t i = 0; i < sizeof h.change_mark; ++i) header.change_mark[i] = load_once(h.change_mark[i]);
    header.lastsave = load_once(h.lastsave);
    header.firstsave = load_once(h.firstsave);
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
