// The reads; see read_ops.h.
#include "list/read_ops.h"

#include <ctime>
#include <initializer_list>

#include "list/record_copy.h"
#include "list/ring.h"
#include "lock/list_lock_hold.h"

namespace calllog::list {
namespace {

// Now minus the local time of day: midnight, or on a day the clock was put
// forward or back, midnight moved by that change. Needs no lock.
int64_t start_of_today() {
    const time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return static_cast<int64_t>(now);
    return static_cast<int64_t>(now) - (3600 * int64_t{local.tm_hour} + 60 * int64_t{local.tm_min} + local.tm_sec);
}

// The id of a slot as a reader without the lock sees it: an acquire load,
// paired with the release store of a new call's id (ring_moves.h), so that a
// caller who finds a new call through a _fast pointer on another CPU reads
// its bytes as they were written. A call that another process moves, changes
// or frees meanwhile stays what the header says of these pointers.
uint32_t published_id(const call_log_entry &slot) { return __atomic_load_n(&slot.id, __ATOMIC_ACQUIRE); }

}  // namespace

call_log_entry *entry_by_pos_fast(const ListStore &store, uint32_t pos) {
    if (store.shm == nullptr || pos >= kSlots) return nullptr;
    call_log_entry &slot = store.shm->entries[pos];
    return published_id(slot) == 0 ? nullptr : &slot;
}

// The search reads the ids without order; the slot it finds is read once
// more with acquire. A slot whose call left it in between answers null: an
// unlocked lookup may miss a call that moves while it looks, as it may miss
// one that moves past it during the search.
call_log_entry *entry_by_id_fast(const ListStore &store, uint32_t id) {
    call_log_shm *shm = store.shm;
    if (shm == nullptr) return nullptr;
    const uint32_t slot = ring::find_slot(*shm, id);
    if (slot == kSlots || published_id(shm->entries[slot]) != id) return nullptr;
    return &shm->entries[slot];
}

int entry_by_pos(const ListStore &store, uint32_t pos, call_log_entry *dst) {
    call_log_shm *shm = store.shm;
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    if (dst == nullptr || pos >= kSlots) return CALL_LOG_ERR_INVALID;
    ListLockHold lock(store.lock);
    if (!lock) return CALL_LOG_ERR_FAIL;
    copy_record(*dst, shm->entries[pos]);
    return CALL_LOG_OK;
}

int entry_by_id(const ListStore &store, uint32_t id, call_log_entry *dst) {
    call_log_shm *shm = store.shm;
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    if (id == 0 || dst == nullptr) return CALL_LOG_ERR_INVALID;
    ListLockHold lock(store.lock);
    if (!lock) return CALL_LOG_ERR_FAIL;
    const uint32_t slot = ring::find_slot(*shm, id);
    if (slot == kSlots) return CALL_LOG_ERR_NOT_FOUND;
    copy_record(*dst, shm->entries[slot]);
    return CALL_LOG_OK;
}

void iterate_entries(const ListStore &store, call_log_iterate_cb callback, int mask) {
    if (callback == nullptr) return;
    if (call_log_shm *shm = store.shm) {
        ListLockHold lock(store.lock);
        if (lock) {
            ring::walk(*shm, lock.held(), [&](const call_log_entry &entry) {
                if (ring::matches_filter(entry.calltype, mask)) callback(&entry);
            });
        }
    }
    callback(nullptr);
}

void calls_today(const ListStore &store, int mask, int32_t *other_calls, int32_t *path_calls, int32_t *port5_calls,
                 int32_t *type3_calls) {
    const int64_t start = start_of_today();
    const ring::TodayCounters counters{other_calls, path_calls, port5_calls, type3_calls};
    for (int32_t *counter : {other_calls, path_calls, port5_calls, type3_calls}) {
        if (counter != nullptr) *counter = 0;
    }
    call_log_shm *shm = store.shm;
    if (shm == nullptr) return;
    ListLockHold lock(store.lock);
    if (!lock) return;
    ring::count_today(*shm, start, mask, counters, lock.held());
}

}  // namespace calllog::list
