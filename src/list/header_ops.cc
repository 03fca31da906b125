// The header accessors; see header_ops.h.
#include "list/header_ops.h"

#include <calllog.h>

#include "lock/list_lock_hold.h"
#include "segment/segment.h"

namespace calllog::list {

int active(const ListStore &store) { return store.shm == nullptr ? 0 : load_shared(store.shm->header.active) & 1; }

uint32_t oldest_index(const ListStore &store) {
    return store.shm == nullptr ? 0 : load_shared(store.shm->header.oldest_index);
}

uint32_t newest_index(const ListStore &store) {
    return store.shm == nullptr ? 0 : load_shared(store.shm->header.newest_index);
}

int64_t lastsave(const ListStore &store) { return store.shm == nullptr ? 0 : load_shared(store.shm->header.lastsave); }

int64_t firstsave(const ListStore &store) {
    return store.shm == nullptr ? 0 : load_shared(store.shm->header.firstsave);
}

uint32_t next_id(const ListStore &store) { return store.shm == nullptr ? 0 : load_shared(store.shm->header.nextid); }

// Acquire: a caller that reads the list after it saw a count (under the
// lock, or through the wait for the next change) sees that change's stores.
uint32_t change_count(const ListStore &store) {
    return store.shm == nullptr ? 0 : __atomic_load_n(&store.shm->header.change_count, __ATOMIC_ACQUIRE);
}

int increment_change_count(const ListStore &store) {
    if (store.shm == nullptr) return CALL_LOG_ERR_FAIL;
    ListLockHold lock(store.lock);
    if (!lock) return CALL_LOG_ERR_FAIL;
    // One whole store: waiters and the accessor read the count without the lock.
    store_shared(store.shm->header.change_count, store.shm->header.change_count + 1);
    return CALL_LOG_OK;
}

}  // namespace calllog::list
