// The operations on a Mini-XML document of the call list, as core operations
// on a list's store: the header values written into a document, the calls
// appended to it, and a document's list put in place. The caller holds the
// lock for each; the parse takes it again (it nests), so a caller that forgot
// it never builds on a header that moves.
#pragma once

#include <mxml.h>

#include "list/list_store.h"

namespace calllog::persist {

// Sets the header attributes of doc's "calllog" from the store's header
// (firstsave becomes now first when it is 0). Nothing without a segment or
// without "calllog". Requires the lock.
void save_meta(const ListStore &store, mxml_node_t *doc);
// Appends one "call" per saved call to doc's "calllog". Requires the lock.
void append_list(const ListStore &store, mxml_node_t *doc);
// Puts doc's list in place (load.h, counted as a parse). Nothing without a
// segment, for a header out of bounds or a doc without "calllog".
void parse_document(const ListStore &store, mxml_node_t *doc);

}  // namespace calllog::persist
