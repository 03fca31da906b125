// Load-time attachment of the shared call list, kept to the process's end.
//
// The constructor runs in every process that loads the library, before main
// or inside dlopen. It never ends the process and prints nothing: whatever
// fails leaves the process without a segment (shm null), and every operation
// then answers CALL_LOG_ERR_FAIL, 0 or null.
//
// Lock rule: the first initialisation of the segment runs under the process
// lock, so two processes that start at the same moment never both do it; a
// segment that is already initialised is attached without the lock.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>

#include "lock/attachment.h"
#include "lock/list_lock_hold.h"
#include "lock/semaphore.h"

namespace calllog {

constinit Attachment g_attachment;

namespace {

// Looks the segment up and creates it only when no segment has the key. A
// smaller segment of the key (EINVAL) is not replaced. Creation carries no
// permission bits: only processes allowed to override System V permissions
// attach it, as on the device.
call_log_shm *attach_segment() {
    g_attachment.shm_id = shmget(CALL_LOG_SHM_KEY, kSegmentSize, 0);
    if (g_attachment.shm_id == -1 && errno == ENOENT) {
        g_attachment.shm_id = shmget(CALL_LOG_SHM_KEY, kSegmentSize, IPC_CREAT);
    }
    if (g_attachment.shm_id == -1) return nullptr;
    void *address = shmat(g_attachment.shm_id, nullptr, 0);
    return address == reinterpret_cast<void *>(-1) ? nullptr : static_cast<call_log_shm *>(address);
}

bool has_magic(const call_log_shm &shm) {
    return __atomic_load_n(&shm.header.magic, __ATOMIC_ACQUIRE) == kSegmentMagic;
}

// The caller holds the lock. magic is stored last, so a process that sees it
// without the lock finds the rest of the header in place.
void initialise_header(call_log_shm &shm) {
    std::memset(&shm, 0, sizeof shm);
    shm.header.nextid = 1;
    shm.header.entry_count = 0;
    shm.header.active = 1;
    shm.header.oldest_index = 0;
    shm.header.newest_index = 0;
    __atomic_store_n(&shm.header.magic, kSegmentMagic, __ATOMIC_RELEASE);
}

// Once set, magic never changes, so a process that finds it goes on without
// the lock: starting a program never waits for a long save elsewhere. Only a
// segment without magic is initialised, under the lock, and checked again
// there, so of two processes that start at once only one initialises it.
bool ensure_initialised(call_log_shm &shm) {
    if (has_magic(shm)) return true;
    ListLockHold lock;
    if (!lock) return false;
    if (!has_magic(shm)) initialise_header(shm);
    return true;
}

__attribute__((constructor)) void call_log_attach() {
    g_attachment.shm_id = -1;
    call_log_shm *shm = attach_segment();

    const int sem_id = get_semaphore_set(kTokenName);
    if (sem_id < 0) {
        if (shm != nullptr) shmdt(shm);
        return;
    }
    g_attachment.sem_id = sem_id;
    list_lock::prepare();
    if (shm == nullptr) return;

    if (!ensure_initialised(*shm)) {
        shmdt(shm);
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
}  // namespace calllog
