// The list file read into a Mini-XML document tree, as the format was read
// before the list file reader: the reference that reader is checked against
// (the differential fuzz target and the reader's tests), built into an
// archive of its own for them, not into the library. The same checks as the
// load's (open_list_file, list_file.h) come first. Works on the path it is
// given; touches no segment and needs no lock.
#pragma once

#include <string>

#include "common/syscalls.h"
#include "persist/xml_tree.h"

namespace calllog::persist {

// Mini-XML reports a bad file or a failed allocation through an error
// callback whose default prints to standard error: installs a silent one
// for the calling thread. Needs no lock.
void silence_mxml_errors();

// Parses the file at path into doc. Results as open_list_file, and
// CALL_LOG_ERR_FAIL too when it holds no document; then problem (may be
// null) receives why: Mini-XML's own message, which names the line, or the
// check that refused the file. doc is set only on success. Silences
// Mini-XML's errors in the calling thread. Needs no lock.
int read_list_file(const Syscalls &sys, const char *path, XmlTree &doc, std::string *problem = nullptr);

}  // namespace calllog::persist
