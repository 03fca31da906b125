// The service's listening socket: bound at a path, non-blocking, and removed
// from the file system again by the process that made it. Single-threaded;
// no lock.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "common/fd.h"

namespace calllog::tamd {

class Listener {
public:
    // Binds and listens at path. A socket file left by a service that is gone
    // is replaced; a path where a service still accepts, or that is not a
    // socket, is refused. Empty (and why) on failure.
    static std::optional<Listener> open(const std::string &path, std::string &why);

    Listener(Listener &&other) noexcept;
    Listener &operator=(Listener &&) = delete;
    Listener(const Listener &) = delete;
    ~Listener() { remove(); }

    int fd() const { return fd_.get(); }
    const std::string &path() const { return path_; }

    // Unlinks the socket file, but only while it is still the one this
    // listener made (another service may have replaced it since).
    void remove();
    // Forgets the socket file without removing it (for a process that keeps
    // running after this one has handed the socket on).
    void forget() { owned_ = false; }

private:
    Listener(Fd fd, std::string path, dev_t dev, ino_t ino);

    Fd fd_;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool owned_ = true;
};

}  // namespace calllog::tamd
