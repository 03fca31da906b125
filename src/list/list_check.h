// The list as a whole for the tools: its header values, the check of every
// ring rule on a copy, and the rebuild of a ring that breaks one. Each works
// on the list's store it is given and answers false without a segment.
//
// Lock rule: each takes the list lock itself (see each).
#pragma once

#include <vector>

#include "list/list_store.h"
#include "list/ring_check.h"
#include "list/ring_rebuild.h"
#include "segment/segment.h"

namespace calllog {

// The header, copied under one hold of the lock. False when the lock fails.
bool copy_header(const ListStore &store, call_log_header &header);
// The header, each field by one load without the lock: never waits, but
// the fields may come from different moments (a change under way, or one a
// dead holder left for the next holder to repair). False without a segment.
bool peek_header(const ListStore &store, call_log_header &header);

struct ListCheck {
    call_log_header header{};       // of the copy checked
    std::vector<RingFault> faults;  // every broken rule
    std::vector<RingWarning> warnings;
};

// Checks a copy of the list taken under the lock; the check itself runs
// after the lock is released. False when the lock fails. Throws
// std::bad_alloc when memory runs out. Takes the lock.
bool check_list(const ListStore &store, ListCheck &check);

// When a ring rule is broken, rebuilds the ring (ring::rebuild_ring) under
// the lock; count.rebuilt says whether it did. False when the lock fails.
// Throws std::bad_alloc when memory runs out (before anything changed).
// Takes the lock.
bool rebuild_list(const ListStore &store, ring::RebuildCount &count);

}  // namespace calllog
