// Files the tool writes at a path a person names (export -o, save FILE). On
// the device /var/tmp is writable by every user, so whatever stands at the
// path may have been put there by another: a link to the flash file, a FIFO
// or a file whose owner would then read every call. The tool writes none of
// these and leaves each as it is; it writes a private temporary file beside
// the path and renames it over the old file once all is written and synced,
// so a failed write (a full disk) leaves the last whole file in place.
//
// Lock rule: none; these touch files only.
#pragma once

#include <string>
#include <string_view>

namespace calllog::cli {

// Throws Failure ("cannot write PATH: it is a symbolic link") when something
// stands at path that the tool does not replace: a symbolic link, anything
// but a regular file, or a file of another user.
void refuse_foreign_target(const std::string &path);

// Throws Failure ("cannot write PATH: it belongs to another user (uid N)")
// when a file of another user stands at path: the part of the rule above
// that the library's own writer of list files leaves to its caller.
void refuse_other_users_file(const std::string &path);

// Writes text to path as refuse_foreign_target allows: a temporary file of
// a unique name beside it (mode 0600), synced, renamed over it, the
// directory synced. Throws Failure ("cannot write PATH: REASON") and leaves
// path as it was, taking the temporary file away again.
void write_file_replacing(const std::string &path, std::string_view text);

}  // namespace calllog::cli
