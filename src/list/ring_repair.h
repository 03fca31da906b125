// The repair of a change whose process died while it held the lock: run by
// the next holder that takes the lock from the kernel, before its
// acquisition returns, so that every holder sees a whole list.
//
// Lock rule: requires the lock.
#pragma once

#include <cstdint>

#include "list/change_mark.h"
#include "lock/list_lock.h"
#include "segment/segment.h"

namespace calllog::ring {

enum class Repair {
    none,      // no change was under way
    stale,     // a mark the list had moved on from (or not this library's): cleared
    undone,    // the list is as before the change
    finished,  // the list is as after the change
};

Repair repair_marked(call_log_shm &shm, uint32_t mark_bits, const ListLockHeld &held);

// One load when nothing is to be done. Requires the lock.
inline Repair repair_interrupted_change(call_log_shm &shm, const ListLockHeld &held) {
    const uint32_t mark = mark_word(shm.header);
    return mark == 0 ? Repair::none : repair_marked(shm, mark, held);
}

// The repair as the list lock's context holds it: the lock runs it after
// every outermost acquisition it took from the kernel.
class RingRepair final : public ChangeRepair {
public:
    constexpr RingRepair() = default;
    void repair(call_log_shm &shm, const ListLockHeld &held) const override {
        (void)repair_interrupted_change(shm, held);
    }
};

}  // namespace calllog::ring
