// Naming an object the call list depends on that the library refuses to use
// because another user owns or made it, or may write to it: the token
// directory and file under /var/tmp/csem, the two semaphore sets of the
// token file and the segment. So that an administrator can remove it. Only
// reads statuses; takes no lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace calllog::cli {

// The first such object, its owner and how to remove it; nothing when every
// object is the process's own or root's, or missing.
std::optional<std::string> describe_foreign_object();

// For a call the library refused with errno EPERM (a save whose save lock is
// another user's): throws Failure, "<what>: <why>: another user owns or may
// change <the object> ... (<NAME>, <code>)". Returns when errno is another
// or no such object is found (removed meanwhile), for the caller's own
// message.
void fail_if_foreign_object(std::string_view what, std::string_view why, int code, int error);

}  // namespace calllog::cli
