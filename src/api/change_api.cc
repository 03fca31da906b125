// The exported changes: call_log_write_entry, call_log_remove_entry,
// call_log_clear, call_log_clear_by_type and call_log_fill_with_newer.
//
// Lock rule: the first four take the lock after the segment and argument
// tests; call_log_fill_with_newer takes none (its caller holds it).
#include <calllog.h>

#include "common/export.h"
#include "list/caller_record.h"
#include "list/known_order.h"
#include "list/ring.h"
#include "segment/attachment.h"
#include "lock/list_lock_hold.h"

using calllog::attached_segment;
using calllog::ListLockHold;

namespace {

// Runs one ring change under the lock, carrying the process's knowledge of
// the ring's order through it. Takes the lock.
template <typename Change>
int change_locked(call_log_shm &shm, bool forget_order, Change &&change) {
    ListLockHold lock;
    if (!lock) return CALL_LOG_ERR_FAIL;
    calllog::ring::OrderKnowledge order = forget_order ? calllog::ring::OrderKnowledge{} : calllog::known_order(shm);
    const int result = change(order);
    if (result == CALL_LOG_OK) calllog::remember_order(shm, order);
    return result;
}

}  // namespace

extern "C" {

CALL_LOG_API int call_log_write_entry(const call_log_entry *entry) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    if (entry == nullptr) return CALL_LOG_ERR_INVALID;
    call_log_entry record;
    calllog::take_caller_record(*entry, record);
    if (record.id == 0) return CALL_LOG_ERR_INVALID;
    // A record in the segment was changed in place, where no count saw it.
    const bool in_segment = calllog::lies_in_segment(entry, shm);
    return change_locked(*shm, in_segment, [&](calllog::ring::OrderKnowledge &order) {
        return calllog::ring::rewrite(*shm, record, order);
    });
}

CALL_LOG_API int call_log_remove_entry(uint32_t id) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    if (id == 0) return CALL_LOG_ERR_INVALID;
    return change_locked(*shm, false,
                         [&](calllog::ring::OrderKnowledge &order) { return calllog::ring::remove(*shm, id, order); });
}

CALL_LOG_API int call_log_clear(void) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    return change_locked(*shm, false,
                         [&](calllog::ring::OrderKnowledge &order) { return calllog::ring::clear(*shm, order); });
}

CALL_LOG_API int call_log_clear_by_type(uint32_t calltype) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    return change_locked(*shm, false, [&](calllog::ring::OrderKnowledge &order) {
        return calllog::ring::clear_by_type(*shm, calltype, order);
    });
}

// The caller holds the lock; this moves calls without raising change_count,
// and keeps their order.
CALL_LOG_API int call_log_fill_with_newer(uint32_t pos) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    return calllog::ring::fill_with_newer(*shm, pos);
}

}  // extern "C"
