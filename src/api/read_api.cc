// The exported reads (list/read_ops.h).
#include <calllog.h>

#include "api/process.h"
#include "common/export.h"
#include "list/read_ops.h"

using calllog::api::store;
namespace list = calllog::list;

extern "C" {

// Each read forwards its arguments unchecked to the core over the shared list. The _fast pair
// returns pointers into the segment itself, so a caller must not free them, and what they show can
// change with the list. The pair that takes dst works with the caller's own record and reports
// through its return code.
CALL_LOG_API call_log_entry *call_log_get_entry_by_pos_fast(uint32_t pos) {
    return list::entry_by_pos_fast(store(), pos);
}

CALL_LOG_API call_log_entry *call_log_get_entry_by_id_fast(uint32_t id) { return list::entry_by_id_fast(store(), id); }

CALL_LOG_API int call_log_get_entry_by_pos(uint32_t pos, call_log_entry *dst) {
    return list::entry_by_pos(store(), pos, dst);
}

CALL_LOG_API int call_log_get_entry_by_id(uint32_t id, call_log_entry *dst) {
    return list::entry_by_id(store(), id, dst);
}

CALL_LOG_API void call_log_iterate_entries(call_log_iterate_cb callback, int mask) {
    list::iterate_entries(store(), callback, mask);
}

CALL_LOG_API void call_log_get_calls_today(int mask, int32_t *other_calls, int32_t *path_calls, int32_t *port5_calls,
                                           int32_t *type3_calls) {
    list::calls_today(store(), mask, other_calls, path_calls, port5_calls, type3_calls);
}

}  // extern "C"
