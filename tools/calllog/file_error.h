// A file that could not be read or written, in one phrasing for every
// command: "cannot read FILE: REASON", "cannot write FILE: REASON", the
// reason being what is at the path when that is why ("it is a directory"),
// else the system's. No lock: nothing here touches the call list.
#pragma once

#include <string>
#include <string_view>

namespace calllog::cli {

// The reason for an errno of the library's file calls or of the system's:
// EISDIR, EINVAL (the library's answer for anything else that is no regular
// file) and ELOOP (a symbolic link, which the library neither follows nor
// replaces) say what is at the path; the rest are the system's words.
std::string file_error_reason(int error);

std::string cannot_read(std::string_view file, std::string_view reason);
std::string cannot_write(std::string_view file, std::string_view reason);

}  // namespace calllog::cli
