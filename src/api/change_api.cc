// The exported changes (list/change_ops.h).
#include <calllog.h>

#include "api/process.h"
#include "common/export.h"
#include "list/change_ops.h"

using calllog::api::store;
namespace list = calllog::list;

extern "C" {

// Each call binds the shared list afresh with store() and hands back the core's result unchanged.
// No state is kept between calls, and arguments, null or out of range included, reach the core as
// they came.
CALL_LOG_API int call_log_write_entry(const call_log_entry *entry) { return list::write_entry(store(), entry); }

CALL_LOG_API int call_log_remove_entry(uint32_t id) { return list::remove_entry(store(), id); }

CALL_LOG_API int call_log_clear(void) { return list::clear(store()); }

CALL_LOG_API int call_log_clear_by_type(uint32_t calltype) { return list::clear_by_type(store(), calltype); }

CALL_LOG_API int call_log_fill_with_newer(uint32_t pos) { return list::fill_with_newer(store(), pos); }

}  // extern "C"
