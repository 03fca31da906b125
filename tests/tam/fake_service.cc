// Scripted services in forked children (see fake_service.h).
#include "fake_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace calllog::test {

namespace {

// Larger than any message a test sends, so the real length is always seen.
constexpr std::size_t kReceiveBuffer = 1 << 17;

Fd accept_within_guard(int listener) {
    if (!wait_readable(listener)) return Fd();
    return Fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

// One whole message: its bytes (as many as fit) and its real length.
std::optional<Bytes> receive_within_guard(int fd) {
    if (!wait_readable(fd)) return std::nullopt;
    Bytes buf(kReceiveBuffer);
    // MSG_TRUNC makes recv answer the message's real length even when the buffer was too small. An
    // empty message and end of stream both answer 0 and so give empty Bytes.
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_TRUNC);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

bool send_bytes(int fd, const Bytes &bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Waits until the client closes its end (receives until end of stream).
void wait_for_close(int fd) {
    for (;;) {
        const std::optional<Bytes> m = receive_within_guard(fd);
        if (!m || m->empty()) return;
    }
}

bool write_report(int fd, const Bytes &bytes) {
    // A pipe keeps no message boundaries, so the length goes ahead of the bytes; next_request
    // reads the two in the same order.
    const std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
    return ::write(fd, &length, sizeof length) == sizeof length &&
           ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool read_exact(int fd, void *data, std::size_t size) {
    auto *p = static_cast<unsigned char *>(data);
    while (size > 0) {
        if (!wait_readable(fd)) return false;
        const ssize_t n = ::read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

FakeService::FakeService(Script script, int connections) {
    Fd listener = listen_at_service_path();
    int fds[2];
    // On failure child_ stays empty, so finished() answers false and next_request() nothing.
    if (!listener || ::pipe(fds) != 0) return;
    reports_.reset(fds[0]);
    Fd report_end(fds[1]);
    // The parent's copies of listener and report_end close when the constructor returns. After
    // that only the child holds them, so its end closes the report pipe and next_request() does
    // not wait out the guard.
    child_ = Child([&] {
        reports_.reset();
        for (int i = 0; i < connections; ++i) {
            Fd conn = accept_within_guard(listener.get());
            if (!conn) return 2;
            if (script.read_request) {
                const std::optional<Bytes> request = receive_within_guard(conn.get());
                if (!request || !write_report(report_end.get(), *request)) return 3;
            }
            // The result is ignored on purpose: a client that has already given up may have closed
            // its end, and that is no failure of the service.
            for (const Bytes &r : script.replies) send_bytes(conn.get(), r);
            if (script.hold) wait_for_close(conn.get());
        }
        return 0;
    });
}

std::optional<Bytes> FakeService::next_request() {
    std::uint32_t length = 0;
    if (!reports_ || !read_exact(reports_.get(), &length, sizeof length)) return std::nullopt;
    Bytes bytes(length);
    if (!read_exact(reports_.get(), bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
}

bool FakeService::finished() {
    const std::optional<int> status = child_.wait();
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

Child gather_service(int clients) {
    Fd listener = listen_at_service_path();
    if (!listener) return Child();
    return Child([&] {
        // Keeping each Fd here holds its connection open while later clients arrive, so no client
        // is answered before the last request is in.
        std::vector<std::pair<Fd, Bytes>> gathered;
        for (int i = 0; i < clients; ++i) {
            Fd conn = accept_within_guard(listener.get());
            if (!conn) return 2;
            std::optional<Bytes> request = receive_within_guard(conn.get());
            if (!request || request->size() != kMessageBytes) return 3;
            gathered.emplace_back(std::move(conn), std::move(*request));
        }
        for (auto it = gathered.rbegin(); it != gathered.rend(); ++it) {
            // The first 20 bytes hold code, param1, param2, flag and uid in that order. A request
            // with code 3 and the pair 997, 3 gives the sum 1000, answered under code 4.
            std::uint32_t field[5];
            std::memcpy(field, it->second.data(), sizeof field);
            const std::uint32_t sum = field[1] + field[2] + field[3] + field[4];
            send_bytes(it->first.get(), reply(field[0] + 1, static_cast<std::int32_t>(sum)));
        }
        for (auto &[conn, request] : gathered) wait_for_close(conn.get());
        return 0;
    });
}

// bind fails while a file stands at the path, so whatever an earlier case left there goes first.
Fd listen_at_service_path(int type, int backlog) {
    ::unlink(kServicePath);
    Fd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr *>(&service_address()), sizeof(sockaddr_un)) != 0 ||
        ::listen(fd.get(), backlog) != 0)
        return Fd();
    return fd;
}

const sockaddr_un &service_address() {
    static const sockaddr_un addr = [] {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, kServicePath, sizeof kServicePath);
        return a;
    }();
    return addr;
}

void make_stale_socket() {
    // The Fd closes on return, but closing a bound socket leaves its file in place, so a later
    // connect finds the file and is refused.
    Fd listener = listen_at_service_path();  // closed again without removing its file
}

}  // namespace calllog::test
