// The insert as a core operation on a list's store: the tests of the segment
// and the record, the city of a new call's number from the platform, and the
// ring insert on a copy of the caller's record.
//
// Lock rule: takes the lock (after the segment, record and active tests and
// the city lookup). The platform calls run before it, so a phone book that
// is slow, or hangs (a forked child's copy of one caught mid-lookup), never
// keeps other processes from the list. The city depends only on the number
// and the device's country, so looking it up first gives the same call; a
// call that the full ring then drops has been looked up for nothing.
#pragma once

#include <calllog.h>

#include "list/list_store.h"

namespace calllog::list {

// call_log_create_new_entry_and_id: CALL_LOG_OK (also for a call the
// inactive list or a full ring drops), CALL_LOG_ERR_FAIL without a segment
// or the lock, CALL_LOG_ERR_INVALID for no record or a date of 0. A new id
// goes back into *entry when it lies outside the segment.
int insert_entry(const ListStore &store, call_log_entry *entry, int keep_id);

}  // namespace calllog::list
