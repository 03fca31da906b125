// The changes as core operations on a list's store: rewrite, remove, clear,
// clear by type and fill. Each tests the segment, then its arguments, takes
// the lock and runs the ring change with the process's knowledge of the
// ring's order; fill_with_newer takes no lock (its caller holds it).
#pragma once

#include <calllog.h>

#include <cstdint>

#include "list/list_store.h"

namespace calllog::list {

// Results as the exported calls of the same names (calllog.h).
int write_entry(const ListStore &store, const call_log_entry *entry);
int remove_entry(const ListStore &store, uint32_t id);
int clear(const ListStore &store);
int clear_by_type(const ListStore &store, uint32_t calltype);
// The caller holds the lock; moves calls without raising change_count, and
// keeps their order.
int fill_with_newer(const ListStore &store, uint32_t pos);

}  // namespace calllog::list
