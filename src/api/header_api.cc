// The exported lock entry points and header accessors.
//
// Read without the lock (one load each, possibly stale by the time the
// caller uses it): active, oldest_index, newest_index, lastsave, firstsave.
// Read or changed under the lock: nextid, change_count.
#include <calllog.h>

#include "common/export.h"
#include "segment/attachment.h"
#include "lock/list_lock_hold.h"

using calllog::attached_segment;
using calllog::ListLockHold;

namespace {

// A single load of a field that other processes change under the lock.
template <typename T>
T read_once(const T &field) {
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

}  // namespace

extern "C" {

CALL_LOG_API int call_log_lock(void) { return calllog::list_lock::lock(); }

CALL_LOG_API int call_log_trylock(void) { return calllog::list_lock::trylock(); }

CALL_LOG_API void call_log_unlock(void) { calllog::list_lock::unlock(); }

CALL_LOG_API int call_log_get_active(void) {
    const call_log_shm *shm = attached_segment();
    return shm == nullptr ? 0 : read_once(shm->header.active) & 1;
}

CALL_LOG_API uint32_t call_log_get_oldest_index(void) {
    const call_log_shm *shm = attached_segment();
    return shm == nullptr ? 0 : read_once(shm->header.oldest_index);
}

CALL_LOG_API uint32_t call_log_get_newest_index(void) {
    const call_log_shm *shm = attached_segment();
    return shm == nullptr ? 0 : read_once(shm->header.newest_index);
}

CALL_LOG_API int64_t call_log_get_lastsave(void) {
    const call_log_shm *shm = attached_segment();
    return shm == nullptr ? 0 : read_once(shm->header.lastsave);
}

CALL_LOG_API int64_t call_log_get_firstsave(void) {
    const call_log_shm *shm = attached_segment();
    return shm == nullptr ? 0 : read_once(shm->header.firstsave);
}

CALL_LOG_API uint32_t call_log_get_next_id(void) {
    const call_log_shm *shm = attached_segment();
    if (shm == nullptr) return 0;
    ListLockHold lock;
    return lock ? shm->header.nextid : 0;
}

CALL_LOG_API uint32_t call_log_get_change_count(void) {
    const call_log_shm *shm = attached_segment();
    if (shm == nullptr) return 0;
    ListLockHold lock;
    return lock ? shm->header.change_count : 0;
}

CALL_LOG_API int call_log_increment_change_counter(void) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    ListLockHold lock;
    if (!lock) return CALL_LOG_ERR_FAIL;
    ++shm->header.change_count;
    return CALL_LOG_OK;
}

}  // extern "C"
