// The exported save, load and switch of the active flag (persist/save.h,
// persist/load.h), bound to the shared list and the list file in the flash
// store.
#include <calllog.h>

#include "api/process.h"
#include "common/export.h"
#include "persist/load.h"
#include "persist/save.h"

using calllog::api::list_file;
using calllog::api::store;
namespace persist = calllog::persist;

extern "C" {

CALL_LOG_API int call_log_save(void) { return persist::save_list(store(), calllog::api::g_save_lock, list_file()); }

CALL_LOG_API int call_log_load(void) { return persist::load_list(store(), list_file().file, nullptr); }

CALL_LOG_API int call_log_set_active(int active) {
    return persist::set_active(store(), calllog::api::g_save_lock, list_file(), active);
}

}  // extern "C"
