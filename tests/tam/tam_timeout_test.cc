// The bounded wait of an answering-machine request: a service that stops
// answering (or never accepts) ends the request with 1 once the time is up,
// whatever it sends meanwhile, and signals neither end the wait early nor
// make it longer. Runs the exchange itself with a short limit; the exported
// requests' own limit is shown once in tam_client_test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "child.h"
#include "common/fd.h"
#include "fake_service.h"
#include "tam/tam_client.h"
#include "tam/tam_protocol.h"
#include "wire.h"

namespace {

using calllog::Fd;
using namespace calllog::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kLimit{400};

int delete_by_uid_within_limit() {
    tam_msg msg = calllog::tam::make_request(calllog::tam::kDeleteCallByUid);
    msg.uid = 7;
    return calllog::tam::exchange(calllog::kSystemCalls, msg, calllog::tam::kDeleteCallByUidReply, kLimit);
}

// A program whose signal handler does not restart system calls, hit every
// 20 ms for the whole request.
int delete_by_uid_under_signals() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigaction(SIGALRM, &action, nullptr);
    itimerval every_20ms{{0, 20'000}, {0, 20'000}};
    setitimer(ITIMER_REAL, &every_20ms, nullptr);
    const int result = delete_by_uid_within_limit();
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    return result;
}

struct SilentCase {
    const char *name;
    Script script;
    std::function<int()> request;
};

TEST(TamTimeout, ServiceThatStopsAnsweringEndsTheRequestWithOneWhenTheTimeIsUp) {
    const SilentCase cases[] = {
        {"reads the request and never replies", {true, {}, true}, delete_by_uid_within_limit},
        {"sends only other codes",
         {true, {reply(99, 1), reply(10, 2), reply(13, 3)}, true},
         delete_by_uid_within_limit},
        // Too short to carry a result: code or param1 would come partly from
        // the message before, so these do not count as the reply.
        {"sends the awaited code in 1 to 7 bytes",
         {true, {reply(11, 5, 1), reply(11, 5, 4), reply(11, 5, 7)}, true},
         delete_by_uid_within_limit},
        {"never replies, signals all the while", {true, {}, true}, delete_by_uid_under_signals},
    };
    for (const SilentCase &c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service(c.script);
        const auto start = Clock::now();
        const Guarded g = run_guarded(c.request);
        const auto took = Clock::now() - start;
        ASSERT_TRUE(g.finished) << "the request must end by itself";
        EXPECT_EQ(g.result, 1);
        EXPECT_GE(took, kLimit) << "the wait must not end early";
        EXPECT_TRUE(g.fds_balanced);
        EXPECT_TRUE(service.finished()) << "the request closed its connection";
    }
}

TEST(TamTimeout, AReplyWithinTheTimeIsTaken) {
    FakeService service({true, {reply(99, 1), reply(11, 42)}, true});
    const Guarded g = run_guarded(delete_by_uid_within_limit);
    ASSERT_TRUE(g.finished);
    EXPECT_EQ(g.result, 42);
    EXPECT_TRUE(service.finished());
}

TEST(TamTimeout, ServiceThatNeverAcceptsEndsTheRequestWithOne) {
    // Backlog 0 queues one connection; with it taken, a further connect
    // waits for room that never comes.
    const Fd listener = listen_at_service_path(SOCK_SEQPACKET, 0);
    ASSERT_TRUE(listener);
    Fd queued(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect(queued.get(), reinterpret_cast<const sockaddr *>(&service_address()), sizeof(sockaddr_un)), 0);

    const struct {
        const char *name;
        std::function<int()> request;
    } requests[] = {{"plain", delete_by_uid_within_limit}, {"signals all the while", delete_by_uid_under_signals}};
    for (const auto &[name, request] : requests) {
        SCOPED_TRACE(name);
        const auto start = Clock::now();
        const Guarded g = run_guarded(request);
        const auto took = Clock::now() - start;
        ASSERT_TRUE(g.finished) << "the connect must end by itself";
        EXPECT_EQ(g.result, 1);
        EXPECT_GE(took, kLimit);
        EXPECT_TRUE(g.fds_balanced);
    }
}

}  // namespace
