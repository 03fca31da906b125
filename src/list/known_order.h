// What a process knows about the order of a list's ring between its own
// operations, so that an append to an ordered ring need not walk all 400
// slots to prove that no call is later than the new one.
//
// The knowledge is tied to change_count: every change of the stored calls, in
// any process, raises it, so a count other than the one this process left
// behind means another process (or a tool) changed the calls, and the
// knowledge is dropped. A record that lies in the segment itself may have
// been changed in place, without raising the count: operations on such a
// record start from no knowledge.
//
// Lock rule: requires the list lock (the holding thread alone reads and
// writes it).
#pragma once

#include <cstdint>

#include "list/ring.h"
#include "segment/segment.h"

namespace calllog {

class KnownOrder {
public:
    // What is known about the ring as it is now. Requires the lock.
    ring::OrderKnowledge known(const call_log_shm &shm) const {
        return {ordered_ && change_count_ == shm.header.change_count};
    }
    // Records what an operation left behind. Requires the lock.
    void remember(const call_log_shm &shm, ring::OrderKnowledge order) {
        ordered_ = order.ordered;
        change_count_ = shm.header.change_count;
    }

private:
    bool ordered_ = false;
    std::uint32_t change_count_ = 0;
};

}  // namespace calllog
