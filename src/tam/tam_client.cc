// The answering-machine exchange over an AF_UNIX SOCK_SEQPACKET socket.
// Every function opens, uses and closes its own descriptor and keeps no
// state, so threads and processes may run requests at the same time. No lock.
#include "tam/tam_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/interrupted.h"
#include "common/trusted_owner.h"
#include "tam/tam_protocol.h"

namespace calllog::tam {
namespace {

// A signal that interrupts a send or a receive has moved no message, so the
// call is simply made again (retry_interrupted): a program with signal
// handlers must not see a request fail that the service carries out.

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: a change of the date moves no deadline

// Time left until deadline, rounded up so a wait never ends just short of
// it; zero once it has passed.
std::chrono::microseconds left_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::microseconds(0);
}

// Bounds the connect and the sends on fd by what is left until deadline: a
// service that stops accepting leaves a connect waiting for room in its
// queue. The kernel's timer restarts after a signal, so each retry sets it
// anew from the deadline. false (ETIMEDOUT) once the deadline has passed.
bool bound_sends_by(const Syscalls &sys, int fd, Clock::time_point deadline) {
    const std::chrono::microseconds left = left_until(deadline);
    if (left.count() == 0) {
        errno = ETIMEDOUT;
        return false;
    }
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(left.count() / 1000000);
    limit.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
    return sys.setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

// Whether fd has something to receive (a message, its end, an error) before
// deadline. A signal only makes the wait go on for the time still left.
bool readable_before(const Syscalls &sys, int fd, Clock::time_point deadline) {
    for (;;) {
        const std::chrono::microseconds left = left_until(deadline);
        if (left.count() == 0) return false;
        pollfd ready{fd, POLLIN, 0};
        const int rc =
            sys.poll(&ready, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return true;  // the receive reports the error
    }
}

// Whether the service at the other end runs as root or as this process's
// user, by the credentials the kernel recorded at its listen(). /var/tmp is
// writable by everyone: while the service is down, any process could bind
// its path and take the requests. false with errno (EPERM for another user).
bool peer_is_trusted(const Syscalls &sys, int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (sys.getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    if (trusted_user(peer.uid)) return true;
    errno = EPERM;
    return false;
}

// The socket file at the service's path, opened as a path only (O_PATH: no
// access to it, no open of what it is), when it is one the service made: no
// symbolic link (a connect would follow it to whatever socket it names, and
// the peer check would see another root service as root), a socket of one
// link (where fs.protected_hardlinks is 0, anyone may link another's socket
// to the path, and only the count shows it), owned by root or this
// process's user. An empty Fd with errno: ELOOP for a link, ECONNREFUSED
// for no socket (as a connect to it would answer), EPERM for a second link
// or another owner, or open's error (ENOENT: no service).
Fd checked_socket_file(const Syscalls &sys) {
    Fd path(retry_interrupted([&] { return sys.open(kSocketPath, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0); }), sys);
    if (!path) return path;
    struct stat status {};
    if (retry_interrupted([&] { return sys.fstat(path.get(), &status); }) != 0) return Fd();
    int refusal = 0;
    if (S_ISLNK(status.st_mode)) {
        refusal = ELOOP;
    } else if (!S_ISSOCK(status.st_mode)) {
        refusal = ECONNREFUSED;
    } else if (status.st_nlink != 1 || !trusted_user(status.st_uid)) {
        refusal = EPERM;
    }
    if (refusal == 0) return path;
    errno = refusal;
    return Fd();
}

// The address of the checked socket file: /proc/self/fd/N names exactly the
// file behind descriptor N, so the connect reaches the socket that was
// checked, whatever has been put at the service's path since. Without /proc
// the connect answers ENOENT and the request is refused: connecting by the
// path instead would undo the check.
sockaddr_un address_of(int path_fd) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    (void)std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d", path_fd);
    return addr;
}

Fd connect_once(const Syscalls &sys, const Clock::time_point *deadline) {
    const Fd socket_file = checked_socket_file(sys);
    if (!socket_file) return Fd();
    // Close-on-exec so a request running while another thread starts a
    // program never hands that program the connection.
    Fd fd(sys.socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0), sys);
    if (!fd) return fd;

    const sockaddr_un addr = address_of(socket_file.get());
    if (deadline != nullptr && !bound_sends_by(sys, fd.get(), *deadline)) return Fd();
    // The whole address structure, not just the path in use: the path area is
    // zero-filled, so the kernel finds the same name either way.
    if (sys.connect(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) return Fd();
    if (!peer_is_trusted(sys, fd.get())) return Fd();
    return fd;
}

// After an interrupted connect the socket's state is unclear; a new one is
// made rather than connecting the old one again.
Fd connect_retrying(const Syscalls &sys, const Clock::time_point *deadline) {
    for (;;) {
        Fd fd = connect_once(sys, deadline);
        if (fd || errno != EINTR) return fd;
    }
}

}  // namespace

Fd connect_service(const Syscalls &sys) { return connect_retrying(sys, nullptr); }

namespace {

// One send, -1 with EINTR when a signal came first. MSG_NOSIGNAL: a service
// that has closed its end answers EPIPE here instead of a SIGPIPE that would
// end the calling program; the library never touches the program's signal
// handling.
int send_message_once(const Syscalls &sys, int fd, const tam_msg &msg) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    return static_cast<int>(sys.send(fd, &msg, kMessageSize, MSG_NOSIGNAL));
}

}  // namespace

int send_message(const Syscalls &sys, int fd, const tam_msg &msg) {
    return static_cast<int>(retry_interrupted([&] { return send_message_once(sys, fd, msg); }));
}

int receive_message(const Syscalls &sys, int fd, tam_msg &buf) {
    // Look first: with MSG_TRUNC the peek answers the full length of the
    // waiting message, so one longer than a tam_msg is seen and left queued
    // instead of being taken cut short.
    const ssize_t waiting = retry_interrupted([&] { return sys.recv(fd, &buf, kMessageSize, MSG_PEEK | MSG_TRUNC); });
    if (waiting == 0) return 0;
    if (waiting < 0) return errno == EAGAIN ? -1 : 0;
    if (static_cast<std::size_t>(waiting) > kMessageSize) return 0;
    return static_cast<int>(retry_interrupted([&] { return sys.recv(fd, &buf, kMessageSize, 0); }));
}

tam_msg make_request(std::uint32_t code) {
    tam_msg msg;
    std::memset(&msg, 0, sizeof msg);
    msg.code = code;
    return msg;
}

int exchange(const Syscalls &sys, tam_msg &msg, std::uint32_t awaited_reply, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    Fd fd = connect_retrying(sys, &deadline);
    if (!fd) return CALL_LOG_ERR_FAIL;

    int got = -1;
    // A send interrupted by a signal sent nothing; it is made again with the
    // time that is left.
    do {
        if (!bound_sends_by(sys, fd.get(), deadline)) return CALL_LOG_ERR_FAIL;
        got = send_message_once(sys, fd.get(), msg);
    } while (got < 0 && errno == EINTR);
    // The request's own code is never the awaited one, so at least one
    // message is always received. A receive that takes nothing (0) ends the
    // request: nothing new can have arrived, and receiving again would
    // answer the same at once, forever. Messages with other codes do not
    // extend the wait.
    while (got > 0) {
        if (!readable_before(sys, fd.get(), deadline)) return CALL_LOG_ERR_FAIL;
        got = receive_message(sys, fd.get(), msg);
        // Only a message that reaches past param1 is a reply: a shorter one
        // overwrote only the front of the buffer, and its code or result
        // would come partly from the message before. It is dropped like any
        // message with another code.
        if (got >= static_cast<int>(kResultEnd) && msg.code == awaited_reply) return msg.param1;
    }
    return CALL_LOG_ERR_FAIL;
}

}  // namespace calllog::tam
