// The exported reads: the four accessors, the walk with its selection mask
// and the count of today's calls.
//
// Lock rule: the _fast accessors take no lock (their pointers are unlocked
// views); the copying accessors and both walks take it after the segment and
// argument tests. The walk's closing call runs after the lock is released.
#include <calllog.h>

#include <ctime>
#include <initializer_list>

#include "common/export.h"
#include "list/record_copy.h"
#include "list/ring.h"
#include "segment/attachment.h"
#include "lock/list_lock_hold.h"

using calllog::attached_segment;
using calllog::kSlots;
using calllog::ListLockHold;

namespace {

// Now minus the local time of day: midnight, or on a day the clock was put
// forward or back, midnight moved by that change. Needs no lock.
int64_t start_of_today() {
    const time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return static_cast<int64_t>(now);
    return static_cast<int64_t>(now) - (3600 * int64_t{local.tm_hour} + 60 * int64_t{local.tm_min} + local.tm_sec);
}

}  // namespace

extern "C" {

CALL_LOG_API call_log_entry *call_log_get_entry_by_pos_fast(uint32_t pos) {
    call_log_shm *shm = attached_segment();
    return shm == nullptr ? nullptr : calllog::ring::entry_at(*shm, pos);
}

CALL_LOG_API call_log_entry *call_log_get_entry_by_id_fast(uint32_t id) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return nullptr;
    const uint32_t slot = calllog::ring::find_slot(*shm, id);
    return slot == kSlots ? nullptr : &shm->entries[slot];
}

CALL_LOG_API int call_log_get_entry_by_pos(uint32_t pos, call_log_entry *dst) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    if (dst == nullptr || pos >= kSlots) return CALL_LOG_ERR_INVALID;
    ListLockHold lock;
    if (!lock) return CALL_LOG_ERR_FAIL;
    calllog::copy_record(*dst, shm->entries[pos]);
    return CALL_LOG_OK;
}

CALL_LOG_API int call_log_get_entry_by_id(uint32_t id, call_log_entry *dst) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    if (id == 0 || dst == nullptr) return CALL_LOG_ERR_INVALID;
    ListLockHold lock;
    if (!lock) return CALL_LOG_ERR_FAIL;
    const uint32_t slot = calllog::ring::find_slot(*shm, id);
    if (slot == kSlots) return CALL_LOG_ERR_NOT_FOUND;
    calllog::copy_record(*dst, shm->entries[slot]);
    return CALL_LOG_OK;
}

CALL_LOG_API void call_log_iterate_entries(call_log_iterate_cb callback, int mask) {
    if (callback == nullptr) return;
    if (call_log_shm *shm = attached_segment()) {
        ListLockHold lock;
        if (lock) {
            calllog::ring::walk(*shm, [&](const call_log_entry &entry) {
                if (calllog::ring::selected(entry.calltype, mask)) callback(&entry);
            });
        }
    }
    callback(nullptr);
}

CALL_LOG_API void call_log_get_calls_today(int mask, int32_t *other_calls, int32_t *path_calls, int32_t *port5_calls,
                                           int32_t *type3_calls) {
    const int64_t start = start_of_today();
    const calllog::ring::TodayCounters counters{other_calls, path_calls, port5_calls, type3_calls};
    for (int32_t *counter : {other_calls, path_calls, port5_calls, type3_calls}) {
        if (counter != nullptr) *counter = 0;
    }
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return;
    ListLockHold lock;
    if (!lock) return;
    calllog::ring::count_today(*shm, start, mask, counters);
}

}  // extern "C"
