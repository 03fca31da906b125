// The exported lock entry points and header accessors (list/header_ops.h).
#include <calllog.h>

#include "api/process.h"
#include "common/export.h"
#include "list/header_ops.h"

using calllog::api::store;
namespace list = calllog::list;

extern "C" {

// The lock calls go straight to the list lock that store() binds, and the rest pass the bound list
// to the core. A caller that needs several header values to belong together takes call_log_lock
// around the reads, and ends each successful lock or trylock with one call_log_unlock. Results
// pass through untranslated, so a failed trylock shows only in its return value.
CALL_LOG_API int call_log_lock(void) { return store().lock.lock(); }

CALL_LOG_API int call_log_trylock(void) { return store().lock.trylock(); }

CALL_LOG_API void call_log_unlock(void) { store().lock.unlock(); }

CALL_LOG_API int call_log_get_active(void) { return list::active(store()); }

CALL_LOG_API uint32_t call_log_get_oldest_index(void) { return list::oldest_index(store()); }

CALL_LOG_API uint32_t call_log_get_newest_index(void) { return list::newest_index(store()); }

CALL_LOG_API int64_t call_log_get_lastsave(void) { return list::lastsave(store()); }

CALL_LOG_API int64_t call_log_get_firstsave(void) { return list::firstsave(store()); }

CALL_LOG_API uint32_t call_log_get_next_id(void) { return list::next_id(store()); }

CALL_LOG_API uint32_t call_log_get_change_count(void) { return list::change_count(store()); }

CALL_LOG_API int call_log_increment_change_counter(void) { return list::increment_change_count(store()); }

}  // extern "C"
