// The answering-machine client against replies of odd sizes and a service
// that vanishes in the middle of a request. A stand-in service in a thread
// of the test listens on the service's path; each case says what it does
// after it accepted the connection, and what the request must answer.
//
// Runs in the sandbox (the service's path is under /var/tmp). Lock rule:
// none; the call list is not touched.
#include <gtest/gtest.h>

#include <calllog.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr const char *kServicePath = "/var/tmp/tamlua";
constexpr uint32_t kByUidReply = 11;

std::vector<char> message(uint32_t code, int32_t param1, std::size_t size) {
    std::vector<char> bytes(std::max<std::size_t>(size, sizeof(tam_msg)), 0);
    std::memcpy(bytes.data(), &code, sizeof code);
    std::memcpy(bytes.data() + 4, &param1, sizeof param1);
    bytes.resize(size);
    return bytes;
}

int listen_on_service_path() {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, kServicePath, sizeof addr.sun_path - 1);
    unlink(kServicePath);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) return -1;
    return fd;
}

struct ReplyCase {
    const char *name;
    bool read_request;                    // false: the service closes before it reads the request
    std::vector<std::vector<char>> sent;  // then sends these and closes
    int expected;
};

TEST(TamBadReplies, EachRequestEndsWithAClearResult) {
    const ReplyCase cases[] = {
        {"reply of 0 bytes", true, {message(0, 0, 0)}, 1},
        {"reply of 194 bytes", true, {message(kByUidReply, 5, 194)}, 5},
        {"reply of 195 bytes", true, {message(kByUidReply, 5, 195)}, 5},
        {"reply of 196 bytes", true, {message(kByUidReply, 5, 196)}, 1},
        {"reply of 7 bytes, cut inside param1", true, {message(kByUidReply, 5, 7)}, 1},
        {"other code, then the reply", true, {message(99, 8, 195), message(kByUidReply, 6, 195)}, 6},
        {"vanishes after reading the request", true, {}, 1},
        {"vanishes before reading the request", false, {}, 1},
        {"vanishes after another code", true, {message(4, 9, 195)}, 1},
    };
    const int listener = listen_on_service_path();
    ASSERT_GE(listener, 0);
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::thread service([&] {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            tam_msg request{};
            if (c.read_request) (void)recv(client, &request, sizeof request, 0);
            for (const auto &bytes : c.sent) (void)send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            close(client);
        });
        EXPECT_EQ(tam_delete_tam_call_by_uid(42), c.expected) << c.name;
        service.join();
    }
    close(listener);
}

// call_log_recv_msg_from_tam on its own: a message of up to 195 bytes is
// taken, a longer one stays first in the queue.
TEST(TamBadReplies, ReceiveTakesUpTo195BytesAndLeavesALongerMessage) {
    struct Case {
        std::size_t size;
        int expected;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{194, 194}, Case{195, 195}, Case{196, 0}, Case{4096, 0}}) {
        SCOPED_TRACE(c.size);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        const std::vector<char> bytes = message(kByUidReply, 3, c.size);
        ASSERT_EQ(send(pair[1], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(c.size));
        tam_msg buf{};
        EXPECT_EQ(call_log_recv_msg_from_tam(pair[0], &buf), c.expected) << c.size;
        if (c.size > sizeof(tam_msg)) {
            char peek[8];
            EXPECT_EQ(recv(pair[0], peek, sizeof peek, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT),
                      static_cast<ssize_t>(c.size))
                << "still queued";
        }
        close(pair[0]);
        close(pair[1]);
    }
}

}  // namespace
