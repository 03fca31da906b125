// Direct access to the shared segment and the lock's semaphore, bypassing the
// library, so tests check what the kernel and other processes see.
#pragma once

#include <calllog.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include <stdexcept>

#include "segment/segment.h"
#include "segment/existing_segment.h"

namespace calllog::test {

inline constexpr const char *kTokenFile = "/var/tmp/csem/calllog";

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

// The segment attached read-write at an address of its own, once per process.
inline call_log_shm &segment() {
    static call_log_shm *shm = [] {
        call_log_shm *attached = attach_existing_segment(SegmentAccess::read_write);
        if (attached == nullptr) throw std::runtime_error("no segment");
        return attached;
    }();
    return *shm;
}

inline int semaphore_id() {
    const key_t key = ftok(kTokenFile, 'a');
    return key == -1 ? -1 : semget(key, 1, 0);
}

// Value of the lock's semaphore: 1 free, 0 held; -1 when there is no set.
inline int semaphore_value() {
    const int id = semaphore_id();
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

}  // namespace calllog::test
