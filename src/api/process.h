// The process's binding of the core: the attachment of the shared segment
// that the load-time constructor makes, the list lock over it, the save lock
// and the real system calls. Every exported function binds these with
// store() and calls one core operation.
//
// Lock rule: the objects are constant-initialised; the constructor writes
// the attachment once, before any operation can run, and nothing writes it
// afterwards.
#pragma once

#include "common/syscalls.h"
#include "list/known_order.h"
#include "list/list_store.h"
#include "lock/semaphore_lock.h"
#include "persist/file_replace.h"
#include "persist/save_lock.h"
#include "segment/attachment.h"

namespace calllog::api {

extern constinit Attachment g_attachment;
extern constinit SemaphoreLock g_list_lock;
extern constinit KnownOrder g_known_order;
extern constinit persist::SemaphoreSaveLock g_save_lock;

// The shared list as the core operations take it.
inline ListStore store() { return {g_attachment.shm, g_list_lock, kSystemCalls, g_known_order}; }

// The device's list file in its flash store.
inline const persist::FilePaths &list_file() { return persist::kListFilePaths; }

}  // namespace calllog::api
