// The answering-machine client talks only to a service of root or of its own
// user, through a socket file that is what it seems: /var/tmp is writable by
// everyone, so while the service is down a neighbour can bind its path, and
// at any time it can put there a link to another root service's socket. Such
// a listener must get no request, and every request answers 1 as with no
// service at all.
#include <calllog.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "child.h"
#include "common/fd.h"
#include "fake_service.h"
#include "neighbour.h"
#include "wire.h"

namespace calllog::test {
namespace {

// A SOCK_SEQPACKET socket bound to path (any file there removed first) and
// listening; an empty Fd on failure.
Fd listen_at(const char *path) {
    ::unlink(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 16) != 0)
        return Fd();
    return fd;
}

// A listener on path, of the neighbour's or (as_neighbour false) of root's,
// that answers every request with the awaited code and result 0, and writes
// one 'R' to its report for each request it took.
class CountingService {
public:
    CountingService(const char *path, bool as_neighbour) {
        int ready[2];
        int report[2];
        if (pipe(ready) != 0 || pipe(report) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(report[0]);
            if (as_neighbour && !become_neighbour()) _exit(2);
            const Fd listener = listen_at(path);
            (void)!write(ready[1], listener ? "L" : "-", 1);
            for (;;) serve_one(listener.get(), report[1]);
        }
        close(ready[1]);
        close(report[1]);
        char answer = 0;
        listening_ = read(ready[0], &answer, 1) == 1 && answer == 'L';
        close(ready[0]);
        report_ = Fd(report[0]);
    }
    ~CountingService() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    CountingService(const CountingService &) = delete;
    CountingService &operator=(const CountingService &) = delete;

    bool listening() const { return listening_; }
    // Requests it took so far, after a short look for late ones.
    int requests_taken() const {
        int taken = 0;
        pollfd more{report_.get(), POLLIN, 0};
        char r = 0;
        while (poll(&more, 1, 200) == 1 && read(report_.get(), &r, 1) == 1) ++taken;
        return taken;
    }

private:
    static void serve_one(int listener, int report) {
        const Fd connection(accept(listener, nullptr, nullptr));
        if (!connection) return;
        unsigned char request[kMessageBytes];
        if (recv(connection.get(), request, sizeof request, 0) != static_cast<ssize_t>(sizeof request)) return;
        (void)!write(report, "R", 1);
        std::uint32_t code = 0;
        std::memcpy(&code, request, sizeof code);
        const Bytes answer = reply(code + 1, 0);
        (void)send(connection.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    }

    pid_t pid_ = -1;
    bool listening_ = false;
    Fd report_;
};

// Every request of the interface, each of which must answer 1 when refused.
int refused_requests() {
    const std::function<int()> requests[] = {
        [] { return tam_delete_tam_call(5, 6); },
        [] { return tam_delete_tam_call_by_uid(42); },
        [] { return tam_set_flag_on_tam_call(5, 6, 1); },
        [] { return tam_set_flag_on_tam_call_by_uid(42, 1); },
    };
    int answered_one = 0;
    for (const auto &request : requests) answered_one += request() == 1 ? 1 : 0;
    const int fd = call_log_open_tam();
    if (fd >= 0) close(fd);
    return fd == -1 && answered_one == 4 ? 0 : 1;
}

TEST(TamPeer, ServiceOfAnotherUserGetsNoRequestAndEveryRequestAnswersOne) {
    if (!neighbour_possible()) GTEST_SKIP() << kNoNeighbour;
    const CountingService neighbour(kServicePath, true);
    ASSERT_TRUE(neighbour.listening());
    EXPECT_EQ(refused_requests(), 0);
    EXPECT_EQ(neighbour.requests_taken(), 0);
}

// Another root service (one that takes root's requests of its own kind)
// reached through the service's path: the peer is root, so only the socket
// file tells it apart. make turns the path into the way there; the other
// service listens at kOtherService, or at the path itself for a socket file
// that make hands to another owner.
constexpr const char *kOtherService = "/var/tmp/other-service";

struct Detour {
    const char *name;
    const char *listens_at;
    bool (*make)();
    bool needs_neighbour;
};

const Detour kDetours[] = {
    {"SymbolicLink", kOtherService, [] { return symlink(kOtherService, kServicePath) == 0; }, false},
    // Where fs.protected_hardlinks is 0 anyone may link another's socket;
    // the count of links is all that shows it.
    {"HardLink", kOtherService, [] { return link(kOtherService, kServicePath) == 0; }, false},
    {"SocketFileOfAnotherUser", kServicePath, [] { return chown(kServicePath, kNeighbour, kNeighbour) == 0; }, true},
};

class TamDetour : public testing::TestWithParam<Detour> {};

TEST_P(TamDetour, OtherRootServiceGetsNoRequestAndEveryRequestAnswersOne) {
    if (GetParam().needs_neighbour && !neighbour_possible()) GTEST_SKIP() << kNoNeighbour;
    const CountingService other(GetParam().listens_at, false);
    ASSERT_TRUE(other.listening());
    ASSERT_TRUE(GetParam().make());
    EXPECT_EQ(refused_requests(), 0);
    EXPECT_EQ(other.requests_taken(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TamDetour, testing::ValuesIn(kDetours),
                         [](const testing::TestParamInfo<Detour> &param) { return std::string(param.param.name); });

// The client reaches the socket it checked through /proc/self/fd; where no
// /proc is mounted it cannot, and refuses rather than connect by the path,
// which could have changed since the check. The service itself is root's
// and real: only the missing /proc stops the requests.
TEST(TamPeer, WithoutProcEveryRequestIsRefused) {
    const CountingService service(kServicePath, false);
    ASSERT_TRUE(service.listening());
    Child without_proc([] {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/proc", "tmpfs", 0, nullptr) != 0) return 2;
        return refused_requests();
    });
    const std::optional<int> status = without_proc.wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    EXPECT_EQ(service.requests_taken(), 0);
    // With /proc, the same service takes a request.
    EXPECT_EQ(tam_delete_tam_call_by_uid(42), 0);
    EXPECT_EQ(service.requests_taken(), 1);
}

}  // namespace
}  // namespace calllog::test
