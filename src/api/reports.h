// Handing the core's reports to a C caller: the public structs filled in,
// the caller's callbacks called item by item, and no exception let out.
//
// Lock rule: none taken; the callbacks run without the list lock (unless
// the caller holds it itself).
#pragma once

#include <calllog.h>

#include <cstddef>
#include <new>

#include "list/list_check.h"
#include "list/segment.h"
#include "persist/list_load.h"
#include "persist/list_ops.h"

namespace calllog::api {

// Runs an operation that may run out of memory: its result, or fail_code
// when std::bad_alloc ends it.
template <typename Operation>
int guarded(int fail_code, Operation &&operation) noexcept {
    try {
        return operation();
    } catch (const std::bad_alloc &) {
        return fail_code;
    }
}

// Fills out (may be null) from found and calls its on_dropped per call.
// Returns result.
int deliver(int result, const persist::LoadReport &found, call_log_load_report *out);

int deliver(int result, const persist::SavedCount &found, call_log_save_report *out);

// The public form of a header copied (copied false: CALL_LOG_ERR_FAIL).
int deliver(bool copied, const call_log_header &header, call_log_state &out);

// Fills out from found and calls its on_problem per fault and warning.
// CALL_LOG_OK, or CALL_LOG_ERR_FAIL when the check failed (checked false).
int deliver(bool checked, const ListCheck &found, call_log_check_report *out);

int deliver(bool done, const ring::RebuildCount &found, call_log_rebuild_report *out);

// The placement's values from the public struct.
persist::ListValues values_of(const call_log_list_values &values);

// Whether the length bytes at text follow the public rule (CALL_LOG_UTF8_*);
// false for an unknown rule.
bool utf8_follows(const char *text, std::size_t length, int rule);

}  // namespace calllog::api
