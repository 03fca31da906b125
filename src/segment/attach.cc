// Getting the shared segment into this process; see attach.h.
//
// Lock rule: none taken; initialise_header's caller holds the list lock.
#include "segment/attach.h"

#include <cerrno>
#include <cstring>

#include "common/trusted_owner.h"

namespace calllog {

// The check comes before the attach: a segment made by someone else is
// never mapped, so nothing of this process's reaches it. Its owner and
// creator are root or this user, so nobody else can open it up afterwards.
call_log_shm *attach_or_create_segment(const Syscalls &sys, int &shm_id) {
    shm_id = sys.shmget(CALL_LOG_SHM_KEY, kSegmentSize, 0);
    if (shm_id == -1 && errno == ENOENT) shm_id = sys.shmget(CALL_LOG_SHM_KEY, kSegmentSize, IPC_CREAT);
    if (shm_id == -1) return nullptr;
    shmid_ds status{};
    const bool asked = sys.shmctl(shm_id, IPC_STAT, &status) == 0;
    if (!asked || !trusted_ipc(status.shm_perm)) {
        if (asked) errno = EPERM;
        shm_id = -1;
        return nullptr;
    }
    void *address = sys.shmat(shm_id, nullptr, 0);
    return address == reinterpret_cast<void *>(-1) ? nullptr : static_cast<call_log_shm *>(address);
}

bool has_magic(const call_log_shm &shm) {
    return __atomic_load_n(&shm.header.magic, __ATOMIC_ACQUIRE) == kSegmentMagic;
}

// magic is stored last, so a process that sees it without the lock finds
// the rest of the header in place.
void initialise_header(call_log_shm &shm) {
    std::memset(&shm, 0, sizeof shm);
    shm.header.nextid = 1;
    shm.header.entry_count = 0;
    shm.header.active = 1;
    shm.header.oldest_index = 0;
    shm.header.newest_index = 0;
    __atomic_store_n(&shm.header.magic, kSegmentMagic, __ATOMIC_RELEASE);
}

}  // namespace calllog
