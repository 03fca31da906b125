// Direct access to the shared segment for tests: attaches the segment the
// library attached at load (key CALL_LOG_SHM_KEY) a second time, so a test
// reads and arranges the ring without going through the library. Only for
// programs that run in the test sandbox, where the process is privileged in
// its own IPC namespace.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>

#include <calllog.h>

#include "list/segment.h"

namespace calllog::test {

// The segment, or null when it cannot be attached.
inline call_log_shm *attach_segment_directly() {
    const int id = shmget(CALL_LOG_SHM_KEY, 0, 0);
    if (id == -1) return nullptr;
    void *address = shmat(id, nullptr, 0);
    return address == reinterpret_cast<void *>(-1) ? nullptr : static_cast<call_log_shm *>(address);
}

// Whether a pointer the library handed out (into its own attachment) leads
// to the slot that view shows in this test's attachment.
inline bool same_slot(const call_log_entry *library_pointer, call_log_entry &view) {
    if (library_pointer == nullptr) return false;
    const uint8_t saved = view.reserved3[1];
    view.reserved3[1] = uint8_t(saved ^ 0x5a);
    const bool same = library_pointer->reserved3[1] == view.reserved3[1];
    view.reserved3[1] = saved;
    return same;
}

}  // namespace calllog::test
