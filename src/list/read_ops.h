// The reads as core operations on a list's store: the four accessors, the
// walk with its selection mask and the count of today's calls.
//
// Lock rule: the _fast accessors take no lock (their pointers are unlocked
// views); the copying accessors and both walks take it after the segment and
// argument tests. The walk's closing call runs after the lock is released.
#pragma once

#include <calllog.h>

#include <cstdint>

#include "list/list_store.h"

namespace calllog::list {

// Results as the exported calls of the same names (calllog.h).
call_log_entry *entry_by_pos_fast(const ListStore &store, uint32_t pos);
call_log_entry *entry_by_id_fast(const ListStore &store, uint32_t id);
int entry_by_pos(const ListStore &store, uint32_t pos, call_log_entry *dst);
int entry_by_id(const ListStore &store, uint32_t id, call_log_entry *dst);
void iterate_entries(const ListStore &store, call_log_iterate_cb callback, int mask);
void calls_today(const ListStore &store, int mask, int32_t *other_calls, int32_t *path_calls, int32_t *port5_calls,
                 int32_t *type3_calls);

}  // namespace calllog::list
