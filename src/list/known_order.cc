// The process's knowledge of the ring's order; see known_order.h.
//
// Lock rule: requires the lock, which also keeps this process's threads apart.
#include "list/known_order.h"

#include <cstdint>

namespace calllog {
namespace {

struct Knowledge {
    bool ordered = false;
    uint32_t change_count = 0;
};

constinit Knowledge g_knowledge;

}  // namespace

ring::OrderKnowledge known_order(const call_log_shm &shm) {
    return {g_knowledge.ordered && g_knowledge.change_count == shm.header.change_count};
}

void remember_order(const call_log_shm &shm, ring::OrderKnowledge order) {
    g_knowledge.ordered = order.ordered;
    g_knowledge.change_count = shm.header.change_count;
}

}  // namespace calllog
