// The document of a whole list, as a save builds it: the template both
// writers start from and what a save marks in the header. Works on the header
// it is given; for the shared header the caller holds the lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "lock/list_lock.h"
#include "segment/segment.h"

namespace calllog::persist {

// The empty document every save starts from, and its declaration.
inline constexpr char kDocumentTemplate[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><calllog></calllog>";
inline constexpr char kDocumentDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
static_assert(std::string_view(kDocumentTemplate).starts_with(kDocumentDeclaration));

// What every save does to the header before it writes: lastsave moves
// forward to now (never back), and firstsave becomes now when it is 0.
// Requires the lock.
inline void mark_saved(call_log_header &header, int64_t now, const ListLockHeld & /*held*/) {
    if (header.lastsave < now) store_shared(header.lastsave, now);
    if (header.firstsave == 0) store_shared(header.firstsave, now);
}

}  // namespace calllog::persist
