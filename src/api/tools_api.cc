// The exported calls beyond the base interface, bound to the attached
// segment: each tests for a segment and its arguments, then runs its core
// operation, which hands its report over (reports.h).
//
// Lock rule: the core operations take the list lock themselves, each only
// for its copy or its change; call_log_check_file and the text rule need
// none. Every report reaches the caller after the lock is released.
#include <calllog.h>

#include "api/process.h"
#include "api/reports.h"
#include "common/export.h"

using calllog::api::store;
namespace api = calllog::api;

extern "C" {

CALL_LOG_API int call_log_load_file(const char *path, call_log_load_report *report) {
    return api::load_file(store(), path, report);
}

CALL_LOG_API int call_log_check_file(const char *path, call_log_load_report *report) {
    return api::check_file(calllog::kSystemCalls, path, report);
}

CALL_LOG_API int call_log_place_calls(const call_log_entry *calls, uint32_t count, const call_log_list_values *values,
                                      call_log_load_report *report) {
    if (store().shm == nullptr) return CALL_LOG_ERR_FAIL;
    if (calls == nullptr && count > 0) return CALL_LOG_ERR_INVALID;
    return api::place_calls(store(), calls, count, values, report);
}

CALL_LOG_API int call_log_save_file(const char *path, call_log_save_report *report) {
    if (store().shm == nullptr) return CALL_LOG_ERR_FAIL;
    if (path == nullptr || *path == '\0') return CALL_LOG_ERR_INVALID;
    return api::save_file(store(), path, report);
}

CALL_LOG_API int call_log_save_fd(int fd, call_log_save_report *report) {
    if (store().shm == nullptr) return CALL_LOG_ERR_FAIL;
    if (fd < 0) return CALL_LOG_ERR_INVALID;
    return api::save_fd(store(), fd, report);
}

CALL_LOG_API int call_log_get_state(call_log_state *state) {
    if (store().shm == nullptr) return CALL_LOG_ERR_FAIL;
    if (state == nullptr) return CALL_LOG_ERR_INVALID;
    return api::get_state(store(), *state);
}

CALL_LOG_API int call_log_get_state_fast(call_log_state *state) {
    if (store().shm == nullptr) return CALL_LOG_ERR_FAIL;
    if (state == nullptr) return CALL_LOG_ERR_INVALID;
    return api::get_state_fast(store(), *state);
}

CALL_LOG_API int call_log_check(call_log_check_report *report) { return api::check(store(), report); }

CALL_LOG_API int call_log_rebuild(call_log_rebuild_report *report) { return api::rebuild(store(), report); }

CALL_LOG_API int call_log_utf8_check(const char *text, size_t length, int rule) {
    if (text == nullptr && length > 0) return 0;
    return api::utf8_follows(text, length, rule) ? 1 : 0;
}

}  // extern "C"
