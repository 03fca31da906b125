// The exported calls beyond the base interface, bound to the attached
// segment: each tests for a segment and its arguments, runs one core
// operation and hands its report over (reports.h).
//
// Lock rule: the core operations take the list lock themselves, each only
// for its copy or its change; call_log_check_file and the text rule need
// none. Every report reaches the caller after the lock is released.
#include <calllog.h>

#include "api/reports.h"
#include "common/export.h"
#include "list/list_check.h"
#include "lock/attachment.h"
#include "persist/file_replace.h"
#include "persist/list_load.h"
#include "persist/list_ops.h"

using calllog::attached_segment;
namespace api = calllog::api;
namespace persist = calllog::persist;

namespace {

const char *file_or_flash(const char *path) { return path == nullptr ? persist::kListFilePaths.file : path; }

}  // namespace

extern "C" {

CALL_LOG_API int call_log_load_file(const char *path, call_log_load_report *report) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    persist::LoadReport found;
    return api::guarded(CALL_LOG_ERR_FAIL, [&] {
        return api::deliver(persist::load_list(*shm, file_or_flash(path), &found, true), found, report);
    });
}

CALL_LOG_API int call_log_check_file(const char *path, call_log_load_report *report) {
    persist::LoadReport found;
    return api::guarded(CALL_LOG_ERR_FAIL, [&] {
        return api::deliver(persist::check_list_file(file_or_flash(path), found), found, report);
    });
}

CALL_LOG_API int call_log_place_calls(const call_log_entry *calls, uint32_t count, const call_log_list_values *values,
                                      call_log_load_report *report) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    if (calls == nullptr && count > 0) return CALL_LOG_ERR_INVALID;
    return api::guarded(CALL_LOG_ERR_FAIL, [&] {
        persist::LoadReport found;
        const persist::ListValues given = values == nullptr ? persist::ListValues{} : api::values_of(*values);
        return api::deliver(persist::place_records(*shm, calls, count, values == nullptr ? nullptr : &given, &found),
                            found, report);
    });
}

CALL_LOG_API int call_log_save_file(const char *path, call_log_save_report *report) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    if (path == nullptr || *path == '\0') return CALL_LOG_ERR_INVALID;
    persist::SavedCount count;
    return api::guarded(CALL_LOG_ERR_XML,
                        [&] { return api::deliver(persist::save_copy_to_path(*shm, path, count), count, report); });
}

CALL_LOG_API int call_log_save_fd(int fd, call_log_save_report *report) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    if (fd < 0) return CALL_LOG_ERR_INVALID;
    persist::SavedCount count;
    return api::guarded(CALL_LOG_ERR_XML,
                        [&] { return api::deliver(persist::save_copy_to_fd(*shm, fd, count), count, report); });
}

CALL_LOG_API int call_log_get_state(call_log_state *state) {
    const call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    if (state == nullptr) return CALL_LOG_ERR_INVALID;
    call_log_header header;
    return api::deliver(calllog::copy_header(*shm, header), header, *state);
}

CALL_LOG_API int call_log_check(call_log_check_report *report) {
    const call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    calllog::ListCheck check;
    return api::guarded(CALL_LOG_ERR_FAIL,
                        [&] { return api::deliver(calllog::check_list(*shm, check), check, report); });
}

CALL_LOG_API int call_log_rebuild(call_log_rebuild_report *report) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    calllog::ring::RebuildCount count;
    return api::guarded(CALL_LOG_ERR_FAIL,
                        [&] { return api::deliver(calllog::rebuild_list(*shm, count), count, report); });
}

CALL_LOG_API int call_log_utf8_check(const char *text, size_t length, int rule) {
    if (text == nullptr && length > 0) return 0;
    return api::utf8_follows(text, length, rule) ? 1 : 0;
}

}  // extern "C"
