// The document of a whole list, as a save builds it: the template, the header
// values and every stored call. Works on the segment it is given; for the
// shared segment the caller holds the lock.
#pragma once

#include <cstdint>

#include "list/segment.h"
#include "persist/xml_tree.h"

namespace calllog::persist {

// The empty document every save starts from.
inline constexpr char kDocumentTemplate[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><calllog></calllog>";

// Moves lastsave forward to now (never back), sets firstsave to now when it
// is 0, and returns the document; null when Mini-XML cannot make it.
// Requires the lock.
XmlTree build_list_document(call_log_shm &shm, int64_t now);

}  // namespace calllog::persist
