// The ring rules of the shared segment, checked on a copy: header values in
// range, the calls in consecutive slots from oldest_index to newest_index,
// entry_count matching that range, every slot outside it free, and dates
// not decreasing from the oldest call to the newest. No lock: works on the
// segment it is given (check copies it under the lock first).
#pragma once

#include <string>
#include <vector>

#include "list/segment.h"

namespace calllog::cli {

// One line per broken rule, naming slots and values; empty when all hold.
std::vector<std::string> broken_ring_rules(const call_log_shm &shm);

}  // namespace calllog::cli
