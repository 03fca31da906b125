// The save of a list's store to a list file, and the switch of the active
// flag that saves at once, as core operations. The library runs them on the
// shared list with the device's FilePaths (file_replace.h); the same protocol
// writes any other path.
//
// Lock rule: the list lock is held only to stamp the save times and, when
// needed, to copy. A save copies the header and the 400 slots without it and
// keeps the copy when nobody took the lock meanwhile
// (ListLock::untouched_since); otherwise it copies again, and after a few
// such tries under the lock. It renders, writes, syncs and renames the copy
// without the list lock, under the save lock (save_lock.h). A caller that
// holds the list lock gets its copy made under that hold.
#pragma once

#include "list/list_store.h"
#include "persist/file_replace.h"
#include "persist/save_lock.h"

namespace calllog::persist {

// Moves lastsave forward to now (never back), sets firstsave to now when it
// is 0, and writes the list to paths.file, replacing it whole. CALL_LOG_OK;
// CALL_LOG_ERR_FAIL without a segment or the lock, for a header out of
// bounds (the file keeps the last list that was whole), or when the save
// lock cannot be got (errno EPERM: its set or token file is another user's
// and is not used); CALL_LOG_ERR_XML when memory runs out; CALL_LOG_ERR_FILE
// when taking the save lock or a step of the file's replacement fails, with
// errno set. Takes both locks. With a
// deadline (CLOCK_MONOTONIC; null: no limit), every wait for either lock
// ends when it passes: CALL_LOG_ERR_BUSY, with the file as it was.
int save_list(const ListStore &store, SaveLock &save_lock, const FilePaths &paths, const timespec *deadline = nullptr);

// Sets bit 0 of the active byte to bit 0 of active under the lock, then
// saves as save_list does and answers its result; CALL_LOG_ERR_FAIL without
// a segment or the lock (the flag then stays as it was); CALL_LOG_ERR_BUSY
// when deadline passed first (the flag may be set, the file not yet saved).
int set_active(const ListStore &store, SaveLock &save_lock, const FilePaths &paths, int active,
               const timespec *deadline = nullptr);

}  // namespace calllog::persist
