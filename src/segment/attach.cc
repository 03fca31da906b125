// Getting the shared segment into this process; see attach.h.
//
// Lock rule: none taken; initialise_header's caller holds the list lock.
#include "segment/attach.h"

#include <cerrno>
#include <cstring>

namespace calllog {

call_log_shm *attach_or_create_segment(const Syscalls &sys, int &shm_id) {
    shm_id = sys.shmget(CALL_LOG_SHM_KEY, kSegmentSize, 0);
    if (shm_id == -1 && errno == ENOENT) shm_id = sys.shmget(CALL_LOG_SHM_KEY, kSegmentSize, IPC_CREAT);
    if (shm_id == -1) return nullptr;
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
