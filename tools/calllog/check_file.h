// check --file: checks a list file without loading it. The library's reader
// reads it and the library's build makes its list in the tool's memory
// (list_file_read.h); the check says where the file is damaged (the reader's
// own words, such as the line Mini-XML names) and which calls a load would
// drop and why. Touches no call list: it runs without one.
#pragma once

#include <string>

namespace calllog::cli {

// Exit 1 (Failure) when the file cannot be loaded or a load would drop a call.
void run_check_file(const std::string &path, bool json);

}  // namespace calllog::cli
