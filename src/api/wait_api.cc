// The exported waits with a bound: for a change of the list
// (lock/change_notice.h), for the list lock (lock/list_lock_hold.h), the
// locks' holders, and the save with a bound (persist/save.h).
#include <calllog.h>

#include "api/process.h"
#include "common/deadline.h"
#include "common/export.h"
#include "lock/change_notice.h"
#include "lock/list_lock_hold.h"
#include "persist/save.h"

using calllog::Bound;
using calllog::api::g_save_lock;
using calllog::api::list_file;
using calllog::api::store;
namespace persist = calllog::persist;

extern "C" {

CALL_LOG_API int call_log_wait_for_change(uint32_t seen, int timeout_ms, uint32_t *count) {
    const calllog::ListStore list = store();
    return calllog::wait_for_change(list.shm, list.lock, list.sys, seen, timeout_ms, count);
}

CALL_LOG_API int call_log_lock_timed(int timeout_ms) { return calllog::lock_within(store().lock, timeout_ms); }

CALL_LOG_API int32_t call_log_get_lock_holder(int lock) {
    if (lock == CALL_LOG_LOCK_LIST) return store().lock.holder();
    return lock == CALL_LOG_LOCK_SAVE ? g_save_lock.holder() : -1;
}

CALL_LOG_API int call_log_save_timed(int timeout_ms) {
    return persist::save_list(store(), g_save_lock, list_file(), Bound(timeout_ms).deadline());
}

CALL_LOG_API int call_log_set_active_timed(int active, int timeout_ms) {
    return persist::set_active(store(), g_save_lock, list_file(), active, Bound(timeout_ms).deadline());
}

}  // extern "C"
