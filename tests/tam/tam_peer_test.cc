// The answering-machine client talks only to a service of root or of its own
// user: /var/tmp is writable by everyone, so while the service is down a
// neighbour can bind its path. Such a listener must get no request, and
// every request answers 1 as with no service at all.
#include <calllog.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/fd.h"
#include "fake_service.h"
#include "neighbour.h"
#include "wire.h"

namespace calllog::test {
namespace {

// A listener of the neighbour's on the service's path that answers every
// request with the awaited code and result 0, and writes one 'R' to its
// report for each request it took.
class NeighbourService {
public:
    NeighbourService() {
        int ready[2];
        int report[2];
        if (pipe(ready) != 0 || pipe(report) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(report[0]);
            if (!become_neighbour()) _exit(2);
            const Fd listener = listen_at_service_path();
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
    ~NeighbourService() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    NeighbourService(const NeighbourService &) = delete;
    NeighbourService &operator=(const NeighbourService &) = delete;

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

TEST(TamPeer, ServiceOfAnotherUserGetsNoRequestAndEveryRequestAnswersOne) {
    if (!neighbour_possible()) GTEST_SKIP() << kNoNeighbour;
    const NeighbourService neighbour;
    ASSERT_TRUE(neighbour.listening());
    const std::function<int()> requests[] = {
        [] { return tam_delete_tam_call(5, 6); },
        [] { return tam_delete_tam_call_by_uid(42); },
        [] { return tam_set_flag_on_tam_call(5, 6, 1); },
        [] { return tam_set_flag_on_tam_call_by_uid(42, 1); },
    };
    for (const auto &request : requests) EXPECT_EQ(request(), 1);
    EXPECT_EQ(call_log_open_tam(), -1);
    EXPECT_EQ(neighbour.requests_taken(), 0);
}

}  // namespace
}  // namespace calllog::test
