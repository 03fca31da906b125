// Writing a copy of the list to a file: the document rendered straight from
// the copy (text_rendering.h), then the atomic, durable replacement of the
// file (file_replace.h) and the flush of its directory entry. Works on the
// copy and the paths it is given, so the library's save and the project's
// tools write any snapshot to any path (or descriptor) the same way.
//
// Lock rule: needs no lock (it reads only the copy); callers that write the
// device's list file hold the save lock (save_lock.h).
#pragma once

#include "common/syscalls.h"
#include "persist/file_replace.h"
#include "segment/segment.h"

namespace calllog::persist {

// Writes the document of copy to paths.file, replacing it whole, and syncs
// its directory. CALL_LOG_OK once the new list survives a power cut;
// CALL_LOG_ERR_XML when memory for the text runs out (the file untouched);
// CALL_LOG_ERR_FILE when a step fails, with errno set: before the rename the
// file is untouched (see replace_file), after it (the directory's sync) the
// file holds the old list or the new one. Needs no lock.
int save_snapshot(const call_log_shm &copy, const FilePaths &paths, const Syscalls &sys);

// Writes the document of copy to the open descriptor fd, from its current
// position: CALL_LOG_OK; CALL_LOG_ERR_XML when memory for the text runs out
// (nothing written); CALL_LOG_ERR_FILE when a write fails, with errno set
// (ENOSPC for a write that reports 0). Neither syncs nor closes fd. Needs no
// lock.
int write_snapshot(const call_log_shm &copy, int fd, const Syscalls &sys);

}  // namespace calllog::persist
