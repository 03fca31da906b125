// The type callback Mini-XML consults while it parses the list file: which
// elements hold an integer and which hold text. Pure; no lock.
#pragma once

#include <mxml.h>

namespace calllog::persist {

// MXML_IGNORE for no node or an element without a name; MXML_INTEGER for
// "port", "chargeunits", "duration" and "calltype"; MXML_OPAQUE (the whole
// text as one node) for every other element, "date" among them: Mini-XML's
// integer node holds only an int and reads "010" as octal, so the reader
// converts the date text itself. Needs no lock.
mxml_type_t call_log_xml_type_cb(mxml_node_t *node);

}  // namespace calllog::persist
