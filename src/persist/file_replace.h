// Replacing the list file whole, atomically and durably: the text goes to a
// temporary file of one fixed name, is flushed to the medium, and is renamed
// over the list file, so any reader sees the old file or the new one, never
// part of either. Needs no lock itself; callers hold the save lock
// (save_lock.h) so that no two saves ever use the temporary file at once.
#pragma once

#include <cstddef>

#include "common/syscalls.h"

namespace calllog::persist {

struct FilePaths {
    const char *directory;  // holds both files; synced after the rename
    const char *file;       // the list file
    const char *temporary;  // in the same directory, so the rename is atomic
};

// One run of bytes of the text to write.
struct TextPiece {
    const char *data;
    std::size_t size;
};

// The device's list file in its flash store.
inline constexpr FilePaths kListFilePaths = {"/var/flash", "/var/flash/fx_cg", "/var/flash/fx_cg.tmp"};

// Writes size bytes of text to paths.temporary (created or truncated, mode
// 0600), fsyncs it and renames it over paths.file. CALL_LOG_OK, or
// CALL_LOG_ERR_FILE when any step fails: the temporary file is removed,
// paths.file is left as it was, and errno is the failed call's error
// (ENOSPC for a write that reports 0). A call interrupted by a signal is
// made again, except close (an interrupted close has closed). The rename is
// durable only once the directory is synced (sync_directory). Needs no lock
// (see above).
int replace_file(const Syscalls &sys, const FilePaths &paths, const char *text, std::size_t size);
// The same for a text in count pieces, written one after the other.
int replace_file(const Syscalls &sys, const FilePaths &paths, const TextPiece *pieces, std::size_t count);

// Writes the pieces one after the other to fd from its current position,
// continuing short writes and retrying interrupted ones. false with errno
// of the write that failed (ENOSPC for one that reports 0). Needs no lock.
bool write_pieces(const Syscalls &sys, int fd, const TextPiece *pieces, std::size_t count);

// Flushes the directory's entries, so that a rename into it survives a power
// cut. false with errno of the call that failed: the rename may then be lost
// with the power, and the directory holds the old file or the new one.
// Needs no lock.
bool sync_directory(const Syscalls &sys, const char *directory);

}  // namespace calllog::persist
