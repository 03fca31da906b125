// Copies of a list's store written to a path of the caller's choosing or
// to a descriptor: the document of a copy taken under the lock, by the
// save's own writer. No save of the list: its save times stay, and the
// device's list file is never the target (the save lock orders only saves).
//
// Lock rule: each takes the list lock only for its copy.
#pragma once

#include <cstdint>

#include "list/list_store.h"

namespace calllog::persist {

// How many calls a copy's document holds, and how many it leaves out.
struct SavedCount {
    uint32_t saved = 0;
    uint32_t left_out = 0;  // calls of call types a list file does not keep
};

// Writes the document of a copy of store's list to path, replaced
// atomically through a temporary file of a unique name beside it (synced,
// renamed over it, the directory synced; mode 0600). An existing path that
// is a symbolic link (ELOOP), a directory (EISDIR) or anything else but a
// regular file (EINVAL) is refused with CALL_LOG_ERR_FILE and left alone.
// CALL_LOG_OK; CALL_LOG_ERR_FAIL without a segment or the lock, or for a
// header out of bounds; CALL_LOG_ERR_FILE with errno set; CALL_LOG_ERR_XML
// when memory runs out. Takes the lock for the copy.
int save_copy_to_path(const ListStore &store, const char *path, SavedCount &count);

// The same document written to fd from where it stands; fd stays open.
// Takes the lock for the copy.
int save_copy_to_fd(const ListStore &store, int fd, SavedCount &count);

}  // namespace calllog::persist
