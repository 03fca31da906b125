// The process's binding (process.h) and its load-time attachment of the
// shared call list, kept to the process's end.
//
// The constructor runs in every process that loads the library, before main
// or inside dlopen. It never ends the process and prints nothing: whatever
// fails leaves the process without a segment (shm null), and every operation
// then answers CALL_LOG_ERR_FAIL, 0 or null.
//
// Lock rule: the first initialisation of the segment runs under the process
// lock, so two processes that start at the same moment never both do it; a
// segment that is already initialised is attached without the lock.
#include "api/process.h"

#include "list/ring_repair.h"
#include "lock/list_lock_hold.h"
#include "segment/attach.h"

namespace calllog::api {

constinit Attachment g_attachment;
constinit KnownOrder g_known_order;
constinit persist::SemaphoreSaveLock g_save_lock{kSystemCalls};

namespace {

constinit ring::RingRepair g_repair;

// A build with CALLLOG_CHANGE_NOTICE=0 (only the benchmark of the
// notification's cost makes one) wakes no waiter.
#if !defined(CALLLOG_CHANGE_NOTICE) || CALLLOG_CHANGE_NOTICE
constinit ChangeNotice g_change_notice{kSystemCalls};
constexpr const ChangeNotice *kChangeNotice = &g_change_notice;
#else
constexpr const ChangeNotice *kChangeNotice = nullptr;
#endif

}  // namespace

constinit SemaphoreLock g_list_lock{g_attachment, g_repair, kChangeNotice, kSystemCalls};

namespace {

// Once set, magic never changes, so a process that finds it goes on without
// the lock: starting a program never waits for a long save elsewhere. Only a
// segment without magic is initialised, under the lock, and checked again
// there, so of two processes that start at once only one initialises it.
bool ensure_initialised(call_log_shm &shm) {
    if (has_magic(shm)) return true;
    ListLockHold lock(g_list_lock);
    if (!lock) return false;
    if (!has_magic(shm)) initialise_header(shm);
    return true;
}

__attribute__((constructor)) void call_log_attach() {
    call_log_shm *shm = attach_or_create_segment(kSystemCalls, g_attachment.shm_id);
    if (!g_list_lock.open()) {
        if (shm != nullptr) kSystemCalls.shmdt(shm);
        return;
    }
    if (shm == nullptr) return;
    if (!ensure_initialised(*shm)) {
        kSystemCalls.shmdt(shm);
        return;
    }
    g_attachment.shm = shm;
}

// There is no detach. At exit other threads may still be inside the library
// or hold pointers into the segment from the _fast accessors, and a shmdt
// then would make them fault while the process ends; the kernel detaches
// when the process is gone. The library is linked nodelete, so dlclose never
// unloads it either: it stays attached, and a later dlopen finds the same
// attachment rather than mapping the segment once more.

}  // namespace
}  // namespace calllog::api
