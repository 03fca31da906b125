// Attaching the shared segment directly, as another process sees it, without
// the library's load-time constructor: for the project's tests, tools and
// fuzz support, which look at (or damage on purpose) what the library keeps.
// The library itself attaches with segment/attach.h, which may also create
// the segment.
#pragma once

#include <cerrno>
#include <cstddef>

#include "common/syscalls.h"
#include "segment/segment.h"

namespace calllog {

enum class SegmentAccess { read_write, read_only };

// The existing segment of the list's key, attached at an address of its own,
// or null with errno set: ENOENT when there is none, EINVAL when it is
// smaller than a call list (its size then in *segment_size), or what shmget,
// shmctl or shmat answered (EACCES, EPERM: no right to attach). Never
// creates a segment. The caller detaches with shmdt, or leaves it to exit.
inline call_log_shm *attach_existing_segment(SegmentAccess access, std::size_t *segment_size = nullptr,
                                             const Syscalls &sys = kSystemCalls) {
    const int id = sys.shmget(CALL_LOG_SHM_KEY, 0, 0);
    if (id == -1) return nullptr;
    shmid_ds status{};
    if (sys.shmctl(id, IPC_STAT, &status) != 0) return nullptr;
    if (segment_size != nullptr) *segment_size = status.shm_segsz;
    if (status.shm_segsz < kSegmentSize) {
        errno = EINVAL;
        return nullptr;
    }
    void *address = sys.shmat(id, nullptr, access == SegmentAccess::read_only ? SHM_RDONLY : 0);
    return address == reinterpret_cast<void *>(-1) ? nullptr : static_cast<call_log_shm *>(address);
}

}  // namespace calllog
