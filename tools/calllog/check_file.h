// check --file: checks a list file without loading it, by the library's
// check of a list file (list_file_read.h), which reads it and builds its
// list in the library's memory; the check says where the file is damaged
// (the reader's own words, such as the line Mini-XML names) and which calls
// a load would drop and why. Touches no call list: it runs without one.
#pragma once

#include <string>

namespace calllog::cli {

// Exit 1 (Failure) when the file cannot be loaded or a load would drop a call.
void run_check_file(const std::string &path, bool json);

}  // namespace calllog::cli
