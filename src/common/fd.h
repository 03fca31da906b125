// A file descriptor that closes itself. close() is never retried: on Linux the
// descriptor is gone after close() returns, even with EINTR, and retrying could
// close a descriptor another thread has just been given.
//
//   calllog::Fd fd(open(path, O_RDONLY | O_CLOEXEC));
//   if (!fd) return CALL_LOG_ERR_FILE;
//   read(fd.get(), ...);
#pragma once

#include <unistd.h>

#include <utility>

namespace calllog {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    explicit operator bool() const { return fd_ >= 0; }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and reports close()'s own result (0 or -1), for writers that
    // must know whether the data reached the file.
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_ = -1;
};

}  // namespace calllog
