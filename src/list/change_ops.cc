// The changes; see change_ops.h.
//
// Lock rule: the first four take the lock after the segment and argument
// tests; fill_with_newer runs under its caller's, which it takes once more
// (nested) for the proof the ring asks for.
#include "list/change_ops.h"

#include "list/caller_record.h"
#include "list/ring.h"
#include "lock/list_lock_hold.h"

namespace calllog::list {
namespace {

// Runs one ring change under the lock, carrying the process's knowledge of
// the ring's order through it; change(order, held) runs under it. Takes the
// lock.
template <typename Change>
int change_locked(const ListStore &store, bool forget_order, Change &&change) {
    ListLockHold lock(store.lock);
    if (!lock) return CALL_LOG_ERR_FAIL;
    ring::OrderKnowledge order = forget_order ? ring::OrderKnowledge{} : store.order.known(*store.shm);
    const int result = change(order, lock.held());
    if (result == CALL_LOG_OK) store.order.remember(*store.shm, order);
    return result;
}

}  // namespace

int write_entry(const ListStore &store, const call_log_entry *entry) {
    call_log_shm *shm = store.shm;
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    if (entry == nullptr) return CALL_LOG_ERR_INVALID;
    call_log_entry record;
    take_caller_record(*entry, record);
    if (record.id == 0) return CALL_LOG_ERR_INVALID;
    // A record in the segment was changed in place, where no count saw it.
    const bool in_segment = lies_in_segment(entry, shm);
    return change_locked(store, in_segment, [&](ring::OrderKnowledge &order, const ListLockHeld &held) {
        return ring::rewrite(*shm, record, order, held);
    });
}

int remove_entry(const ListStore &store, uint32_t id) {
    call_log_shm *shm = store.shm;
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    if (id == 0) return CALL_LOG_ERR_INVALID;
    return change_locked(store, false, [&](ring::OrderKnowledge &order, const ListLockHeld &held) {
        return ring::remove(*shm, id, order, held);
    });
}

int clear(const ListStore &store) {
    call_log_shm *shm = store.shm;
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    return change_locked(store, false, [&](ring::OrderKnowledge &order, const ListLockHeld &held) {
        return ring::clear(*shm, order, held);
    });
}

int clear_by_type(const ListStore &store, uint32_t calltype) {
    call_log_shm *shm = store.shm;
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    return change_locked(store, false, [&](ring::OrderKnowledge &order, const ListLockHeld &held) {
        return ring::clear_by_type(*shm, calltype, order, held);
    });
}

int fill_with_newer(const ListStore &store, uint32_t pos) {
    if (store.shm == nullptr) return CALL_LOG_ERR_FAIL;
    // The caller holds the lock, so this hold only nests (no wait, no
    // system call); it is what proves the hold to the ring.
    ListLockHold lock(store.lock);
    if (!lock) return CALL_LOG_ERR_FAIL;
    return ring::fill_with_newer(*store.shm, pos, lock.held());
}

}  // namespace calllog::list
