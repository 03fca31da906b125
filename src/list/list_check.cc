// The list's header, check and rebuild for the tools; see list_check.h.
//
// Lock rule: each function holds the list lock only while it copies or
// changes the segment.
#include "list/list_check.h"

#include <cstring>

#include "lock/list_lock_hold.h"

namespace calllog {

bool copy_header(const call_log_shm &shm, call_log_header &header) {
    ListLockHold lock;
    if (!lock) return false;
    header = shm.header;
    return true;
}

bool check_list(const call_log_shm &shm, ListCheck &check) {
    // Made (and its pages touched) before the lock, so that the copy under
    // it takes no page faults.
    const auto copy = std::make_unique<call_log_shm>();
    {
        ListLockHold lock;
        if (!lock) return false;
        std::memcpy(copy.get(), &shm, sizeof shm);
    }
    check.header = copy->header;
    check.faults = check_ring(*copy);
    check.warnings = ring_warnings(*copy);
    return true;
}

bool rebuild_list(call_log_shm &shm, ring::RebuildCount &count) {
    ListLockHold lock;
    if (!lock) return false;
    count = check_ring(shm).empty() ? ring::RebuildCount{} : ring::rebuild_ring(shm);
    return true;
}

}  // namespace calllog
