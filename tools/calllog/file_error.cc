// File errors in words; see file_error.h.
#include "file_error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace calllog::cli {

// Builds the message in two steps, errno to reason and reason to sentence, so a caller can also
// pass a reason of its own. The error is a parameter because later calls may overwrite errno.
std::string file_error_reason(int error) {
    switch (error) {
        case EISDIR:
            return "it is a directory";
        case EINVAL:
            return "it is not a regular file";
        case ELOOP:
            return "it is a symbolic link";
        default:
            return std::strerror(error);
    }
}

std::string cannot_read(std::string_view file, std::string_view reason) {
    return fmt::format("cannot read {}: {}", file, reason);
}

std::string cannot_write(std::string_view file, std::string_view reason) {
    return fmt::format("cannot write {}: {}", file, reason);
}

}  // namespace calllog::cli
