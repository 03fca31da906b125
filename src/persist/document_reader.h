// Reading the call list document: the list-wide header values from the
// attributes of "calllog", and one record from each "call" element. Never
// fails: missing, refused or unparsable values take their defaults.
// Works on the header it is given; for the shared segment the caller holds the lock.
#pragma once

#include <mxml.h>

#include "segment/segment.h"

namespace calllog::persist {

// Sets nextid (when accepted), bit 0 of active (1 unless accepted otherwise),
// lastsave and firstsave (0 unless accepted) from root's attributes. The other
// bits of the active byte and the other fields stay. True when nextid was
// taken from the document. Requires the lock for the shared header.
bool read_header(mxml_node_t *root, call_log_header &header);

// The first "call" below root in document order, and the next sibling
// element "call" after call; null when there is none. Needs no lock.
mxml_node_t *first_call(mxml_node_t *root);
mxml_node_t *next_call(mxml_node_t *call, mxml_node_t *root);

// The record a "call" element describes, starting from all zero. Needs no lock.
call_log_entry read_call(mxml_node_t *call);

}  // namespace calllog::persist
