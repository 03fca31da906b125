// Counting today's calls; the walk, the selection rule and the lookups are
// inline in ring.h.
//
// Lock rule: none taken; the caller holds the lock (its ListLockHeld).
#include "list/ring.h"

namespace calllog::ring {

void count_today(call_log_shm &shm, int64_t start_of_today, int mask, const TodayCounters &counters,
                 const ListLockHeld &held) {
    walk(shm, held, [&](const call_log_entry &entry) {
        int32_t *counter = counters.other_calls;
        if (entry.port == 5) {
            counter = counters.port5_calls;
        } else if (entry.port >= 40 && entry.port <= 49 && entry.path[0] != '\0') {
            counter = counters.path_calls;
        }
        // A call whose counter was not asked for is not counted as type 3 either.
        if (counter == nullptr || entry.date < start_of_today || !matches_filter(entry.calltype, mask)) return;
        ++*counter;
        if (entry.calltype == 3 && counters.type3_calls != nullptr) ++*counters.type3_calls;
    });
}

}  // namespace calllog::ring
