// Input read up to the tool's bound; see bounded_input.h. No lock.
#include "bounded_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "cli_support.h"
#include "file_error.h"

namespace calllog::cli {
namespace {

std::string source_of(const std::string &path) { return path == "-" ? "standard input" : path; }

[[noreturn]] void fail_too_long(const std::string &path) {
    throw Failure(
        cannot_read(source_of(path), fmt::format("it is longer than {} MiB, the most calllog reads (an "
                                                 "export of 400 calls takes under 2 MiB); nothing was changed",
                                                 kInputBound >> 20)));
}

class Input {
public:
    explicit Input(const std::string &path)
        : fd_(path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC)), owned_(path != "-") {}
    ~Input() {
        if (owned_ && fd_ >= 0) close(fd_);
    }
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
    bool owned_;
};

}  // namespace

std::string read_bounded(const std::string &path) {
    const Input input(path);
    if (input.fd() < 0) throw Failure(cannot_read(path, file_error_reason(errno)));
    struct stat st {};
    std::size_t expected = std::size_t{64} * 1024;
    if (fstat(input.fd(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (static_cast<std::size_t>(st.st_size) > kInputBound) fail_too_long(path);
        expected = static_cast<std::size_t>(st.st_size);
    }
    // Room for the bound and one byte more, reserved once: the text is never
    // copied as it grows, and pages not reached are never touched.
    std::string text;
    text.reserve(std::min(expected, kInputBound) + 1);
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = read(input.fd(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure(cannot_read(source_of(path), file_error_reason(errno)));
        if (n == 0) return text;
        if (text.size() + static_cast<std::size_t>(n) > kInputBound) fail_too_long(path);
        if (text.capacity() < text.size() + static_cast<std::size_t>(n)) text.reserve(kInputBound + 1);
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

void refuse_oversized_file(const std::string &path) {
    struct stat st {};
    if (path != "-" && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) > kInputBound) {
        fail_too_long(path);
    }
}

}  // namespace calllog::cli
