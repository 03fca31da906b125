// Making and removing the service's socket file (see listener.h). No lock.
#include "listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace calllog::tamd {

namespace {

// Creates a Unix socket file, listens on it and later removes it. open() binds first and looks at
// an existing file only if the address is in use, replacing it when it is a socket on which nobody
// accepts connections. It then records the file's device and inode, which remove() compares before
// deleting, while owned_ keeps the removal to one object and one time.
bool make_address(const std::string &path, sockaddr_un &addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when some process accepts connections at addr.
bool someone_listens(const sockaddr_un &addr) {
    Fd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    return probe && ::connect(probe.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
}

std::string error_text(const std::string &what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

Listener::Listener(Fd fd, std::string path, dev_t dev, ino_t ino)
    : fd_(std::move(fd)), path_(std::move(path)), dev_(dev), ino_(ino) {}

Listener::Listener(Listener &&other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      dev_(other.dev_),
      ino_(other.ino_),
      owned_(std::exchange(other.owned_, false)) {}

// On failure the result is empty and why holds the reason; on success why is left untouched.
std::optional<Listener> Listener::open(const std::string &path, std::string &why) {
    sockaddr_un addr;
    if (!make_address(path, addr)) {
        why =
            "socket path '" + path + "' is empty or longer than " + std::to_string(sizeof addr.sun_path - 1) + " bytes";
        return std::nullopt;
    }
    Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        why = error_text("socket", errno);
        return std::nullopt;
    }
    const auto *address = reinterpret_cast<const sockaddr *>(&addr);
    if (::bind(fd.get(), address, sizeof addr) != 0) {
        if (errno != EADDRINUSE) {
            why = error_text("bind " + path, errno);
            return std::nullopt;
        }
        struct stat st;
        // lstat judges the path itself, so a symbolic link is refused even when it points to a
        // socket.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            why = path + " exists and is not a socket";
            return std::nullopt;
        }
        // Must come before the unlink below, which would otherwise take the path away from a
        // running service.
        if (someone_listens(addr)) {
            why = "a service already listens on " + path;
            return std::nullopt;
        }
        // A socket file left behind by a service that ended without removing it.
        if (::unlink(path.c_str()) != 0 || ::bind(fd.get(), address, sizeof addr) != 0) {
            // The || stops at the first failure, so errno belongs to whichever of unlink and bind
            // failed.
            why = error_text("bind " + path, errno);
            return std::nullopt;
        }
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        why = error_text("stat " + path, errno);
        return std::nullopt;
    }
    // Built before listen, so that the file already has an owner if listen fails.
    Listener listener(std::move(fd), path, st.st_dev, st.st_ino);
    if (::listen(listener.fd(), SOMAXCONN) != 0) {
        why = error_text("listen " + path, errno);
        return std::nullopt;  // listener's destructor removes the file it made
    }
    return listener;
}

void Listener::remove() {
    if (!owned_) return;
    // Cleared before the file is looked at, so a second call does nothing whatever the outcome
    // here.
    owned_ = false;
    struct stat st;
    // Another service may have put its own socket at this path since; a different device or inode
    // leaves that file in place.
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_)
        ::unlink(path_.c_str());
}

}  // namespace calllog::tamd
