// The exported calls beyond the base interface on the C++ side: the core
// operation each runs, and the conversion of its report into the public
// header's structs and callbacks.
//
// Lock rule: none taken; the callbacks run without the list lock (unless
// the caller holds it itself).
#pragma once

#include <calllog.h>

#include <cstddef>
#include <cstdint>

#include "common/syscalls.h"
#include "list/list_store.h"

namespace calllog::api {

// Each runs one core operation for an exported call of the same name and
// hands its report over: the public struct filled in, the caller's callback
// called item by item after the operation has released the lock, and the
// result code returned. No exception gets out: memory that runs out ends
// the call with CALL_LOG_ERR_FAIL (CALL_LOG_ERR_XML for the copies).

int load_file(const ListStore &store, const char *path, call_log_load_report *out) noexcept;
int check_file(const Syscalls &sys, const char *path, call_log_load_report *out) noexcept;
int place_calls(const ListStore &store, const call_log_entry *calls, uint32_t count, const call_log_list_values *values,
                call_log_load_report *out) noexcept;
int save_file(const ListStore &store, const char *path, call_log_save_report *out) noexcept;
int save_fd(const ListStore &store, int fd, call_log_save_report *out) noexcept;
int get_state(const ListStore &store, call_log_state &out) noexcept;
int get_state_fast(const ListStore &store, call_log_state &out) noexcept;
int check(const ListStore &store, call_log_check_report *out) noexcept;
int rebuild(const ListStore &store, call_log_rebuild_report *out) noexcept;

// Whether the length bytes at text follow the public rule (CALL_LOG_UTF8_*);
// false for an unknown rule.
bool utf8_follows(const char *text, std::size_t length, int rule);

}  // namespace calllog::api
