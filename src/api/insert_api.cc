// The exported insert (list/insert_op.h).
#include <calllog.h>

#include "api/process.h"
#include "common/export.h"
#include "list/insert_op.h"

using calllog::api::store;

extern "C" {

// Both exports run the same core insert and differ only in its last argument, so this one equals
// the second with keep_id 0.
CALL_LOG_API int call_log_create_new_entry(call_log_entry *entry) {
    return calllog::list::insert_entry(store(), entry, 0);
}

CALL_LOG_API int call_log_create_new_entry_and_id(call_log_entry *entry, int keep_id) {
    return calllog::list::insert_entry(store(), entry, keep_id);
}

}  // extern "C"
