// Bringing the segment's pages in before the lock; see segment_touch.h.
//
// Lock rule: needs no lock. MADV_POPULATE_WRITE (Linux 5.14) maps the pages
// writable without writing them; an older kernel or a read-only attachment
// refuses it, and then one relaxed atomic read a page maps them for reading.
#include "segment/segment_touch.h"

#include <unistd.h>

#include <cstdint>

namespace calllog {

void touch_segment(const Syscalls &sys, const call_log_shm &shm) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    if (page == 0 || page == static_cast<uintptr_t>(-1)) return;
#if defined(MADV_POPULATE_WRITE)
    const auto start = reinterpret_cast<uintptr_t>(&shm) & ~(page - 1);
    const auto end = reinterpret_cast<uintptr_t>(&shm) + sizeof shm;
    if (sys.madvise(reinterpret_cast<void *>(start), end - start, MADV_POPULATE_WRITE) == 0) return;
#endif
    const auto *bytes = reinterpret_cast<const unsigned char *>(&shm);
    for (uintptr_t at = 0; at < sizeof shm; at += page) (void)__atomic_load_n(bytes + at, __ATOMIC_RELAXED);
}

}  // namespace calllog
