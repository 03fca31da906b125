// Reading a list file into a Mini-XML document, with the checks that keep a
// damaged or unusual file from passing as a list: only a regular file is
// read (a FIFO would block the reader for ever, a directory has no
// document), and a file must end with markup. The file is read whole through
// the system-call seam before it is parsed. Works on the path it is given;
// touches no segment and needs no lock.
#pragma once

#include <string>

#include "common/syscalls.h"
#include "persist/xml_tree.h"

namespace calllog::persist {

// Mini-XML reports a bad file or a failed allocation through an error
// callback whose default prints to standard error, and the library prints
// nothing: installs a silent one for the calling thread. Needs no lock.
void silence_mxml_errors();

// Parses the file at path into doc. CALL_LOG_OK; CALL_LOG_ERR_FILE when it
// cannot be opened or read or is not a regular file, with errno set (the
// failed call's error, EISDIR for a directory, EINVAL for anything else that
// is not a regular file, ENOMEM when it does not fit in memory); CALL_LOG_ERR_FAIL when it holds no document, and then
// problem (may be null; for the tools that tell their users where a file is damaged) receives why: Mini-XML's own
// message, which names the line, or the check of this reader that refused the file. doc is set only on success.
// A call interrupted by a signal is made again, and a short read goes on.
// Silences Mini-XML's errors in the calling thread. Needs no lock.
int read_list_file(const Syscalls &sys, const char *path, XmlTree &doc, std::string *problem = nullptr);

}  // namespace calllog::persist
