// The operations on the shared list and a list file at any path that the
// exported calls run: the load of a file with its report, the placement of
// a set of records as a load places a file's, and the copies of the list
// written to a path or a descriptor. Each works on the segment it is given.
//
// Lock rule: each takes the list lock itself, and only for its copy or its
// put-in-place step (see each).
#pragma once

#include <cstdint>

#include "list/segment.h"
#include "persist/list_load.h"

namespace calllog::persist {

// The load of the list file at path over shm, as call_log_load makes it
// (read and build outside the lock, put in place under it), with report
// (may be null) of the build put in place. require_list refuses a document
// without "calllog" with CALL_LOG_ERR_FAIL and changes nothing; otherwise
// such a document raises only change_count. Results as call_log_load. Takes
// the lock.
int load_list(call_log_shm &shm, const char *path, LoadReport *report, bool require_list);

// Replaces shm's list with the count records, as a load of a file that held
// them in this order (build_list_of). CALL_LOG_OK, CALL_LOG_ERR_INVALID for
// values out of their range, CALL_LOG_ERR_FAIL as the load. Takes the lock.
int place_records(call_log_shm &shm, const call_log_entry *records, uint32_t count, const ListValues *values,
                  LoadReport *report);

// How many calls a copy's document holds, and how many it leaves out.
struct SavedCount {
    uint32_t saved = 0;
    uint32_t left_out = 0;
};

// Writes the document of a copy of shm, taken under the lock, to path:
// replaced atomically through a temporary file of a unique name beside it.
// An existing path that is a symbolic link (ELOOP), a directory (EISDIR)
// or anything else but a regular file (EINVAL) is refused with
// CALL_LOG_ERR_FILE. CALL_LOG_OK, CALL_LOG_ERR_FAIL (a header out of bounds,
// the lock failed), CALL_LOG_ERR_FILE (errno set), CALL_LOG_ERR_XML (no
// memory). The list's save times stay. Takes the lock for the copy.
int save_copy_to_path(call_log_shm &shm, const char *path, SavedCount &count);

// The same document written to fd from where it stands. Takes the lock for
// the copy.
int save_copy_to_fd(call_log_shm &shm, int fd, SavedCount &count);

}  // namespace calllog::persist
