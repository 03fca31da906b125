// The header accessors as core operations on a list's store.
//
// Read without the lock (one load each, possibly stale by the time the
// caller uses it): every field. A read without the lock never waits for a
// holder, also not for one that is stopped; it may come before the next
// holder has repaired a change that a dead holder left half made. Changed
// under the lock: change_count. Each answers 0 (or CALL_LOG_ERR_FAIL) when
// the store has no segment.
#pragma once

#include <cstdint>

#include "list/list_store.h"

namespace calllog::list {

int active(const ListStore &store);  // bit 0 of the active byte
uint32_t oldest_index(const ListStore &store);
uint32_t newest_index(const ListStore &store);
int64_t lastsave(const ListStore &store);
int64_t firstsave(const ListStore &store);
uint32_t next_id(const ListStore &store);
uint32_t change_count(const ListStore &store);
// Raises change_count by one under the lock: CALL_LOG_OK, or
// CALL_LOG_ERR_FAIL without a segment or the lock.
int increment_change_count(const ListStore &store);

}  // namespace calllog::list
