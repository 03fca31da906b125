// The document of a whole list, as a save builds it: the template, the header
// values and every stored call. Works on the segment it is given; for the
// shared segment the caller holds the lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "lock/list_lock.h"
#include "persist/xml_tree.h"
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

// Moves lastsave forward to now (never back), sets firstsave to now when it
// is 0, and returns the document; null when Mini-XML cannot make it.
// Requires the lock.
XmlTree build_list_document(call_log_shm &shm, int64_t now, const ListLockHeld &held);

}  // namespace calllog::persist
