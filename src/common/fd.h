// A file descriptor that closes itself, through the system-call seam it was
// opened with. close() is never retried: on Linux the descriptor is gone
// after close() returns, even with EINTR, and retrying could close a
// descriptor another thread has just been given.
//
//   calllog::Fd fd(sys.open(path, O_RDONLY | O_CLOEXEC, 0), sys);
//   if (!fd) return CALL_LOG_ERR_FILE;
//   sys.read(fd.get(), ...);
#pragma once

#include <utility>

#include "common/syscalls.h"

namespace calllog {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd, const Syscalls &sys = kSystemCalls) : fd_(fd), sys_(&sys) {}
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)), sys_(other.sys_) {}
    Fd &operator=(Fd &&other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
            sys_ = other.sys_;
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    explicit operator bool() const { return fd_ >= 0; }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) sys_->close(fd_);
        fd_ = fd;
    }
    // Closes now and reports close()'s own result (0 or -1), for writers that
    // must know whether the data reached the file.
    int close() { return sys_->close(std::exchange(fd_, -1)); }

private:
    int fd_ = -1;
    const Syscalls *sys_ = &kSystemCalls;
};

}  // namespace calllog
