// Writing the call list into a Mini-XML document: the list-wide header values
// as attributes of "calllog", and one "call" element per stored call. Works on
// the header and ring it is given (the shared segment or any other memory);
// for the shared segment the caller holds the lock.
#pragma once

#include <mxml.h>

#include <cstdint>

#include "list/list_store.h"
#include "lock/list_lock.h"
#include "persist/xml_tree.h"
#include "segment/segment.h"

namespace calllog::persist {

// Sets "nextid", "active", "lastsave" and "firstsave" on root from header;
// first stores now into header.firstsave when it is 0. Requires the lock.
void write_header(mxml_node_t *root, call_log_header &header, int64_t now);

// Appends one "call" for each slot from oldest_index to newest_index whose id
// is not 0 and whose calltype is at most 4. Every text field is written as
// its XML-clean form (text::xml_text); the ring is not changed. Requires the lock.
void append_calls(mxml_node_t *root, const call_log_shm &shm);

// Appends the "call" element of one record. Needs no lock for a private record.
void append_call(mxml_node_t *root, const call_log_entry &entry);

// Moves lastsave forward to now (never back), sets firstsave to now when it
// is 0, and returns the document; null when Mini-XML cannot make it.
// Requires the lock.
XmlTree build_list_document(call_log_shm &shm, int64_t now, const ListLockHeld &held);

// Sets the header attributes of doc's "calllog" from the store's header
// (firstsave becomes now first when it is 0). Nothing without a segment or
// without "calllog". Requires the lock.
void save_meta(const ListStore &store, mxml_node_t *doc);
// Appends one "call" per saved call to doc's "calllog". Requires the lock.
void append_list(const ListStore &store, mxml_node_t *doc);

}  // namespace calllog::persist
