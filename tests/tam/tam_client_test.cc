// The answering-machine client against scripted services forked inside the
// test's sandbox: the bytes of each request, the wait for the awaited reply,
// the limits of one received message, failures that must end a request at
// once, SIGPIPE, and many clients at the same time.
#include <calllog.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "common/fd.h"
#include "fake_service.h"
#include "wire.h"

namespace {

using calllog::Fd;
using namespace calllog::test;

// The four requests, with the codes they must send and await.
struct RequestKind {
    const char *name;
    std::function<int()> call;
    std::uint32_t awaited;
};

// Each awaited code is one above the code the request sends: 3 awaits 4, 10 awaits 11, 6 awaits 7
// and 12 awaits 13. The failure tests run through this list so that they cover both the pair and
// the uid forms.
const std::vector<RequestKind> &request_kinds() {
    static const std::vector<RequestKind> kinds = {
        {"tam_delete_tam_call", [] { return tam_delete_tam_call(5, 6); }, 4},
        {"tam_delete_tam_call_by_uid", [] { return tam_delete_tam_call_by_uid(7); }, 11},
        {"tam_set_flag_on_tam_call", [] { return tam_set_flag_on_tam_call(5, 6, 1); }, 7},
        {"tam_set_flag_on_tam_call_by_uid", [] { return tam_set_flag_on_tam_call_by_uid(7, 1); }, 13},
    };
    return kinds;
}

// A connected pair lets the socket helpers be tested without a service. The check is an EXPECT
// because an ASSERT cannot return from a function with a result; after a failure both ends hold
// -1.
std::pair<Fd, Fd> seqpacket_pair() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    return {Fd(fds[0]), Fd(fds[1])};
}

// Peeking leaves a waiting message where it is. End of stream answers 0 rather than EAGAIN, so
// this is true only while the other end is still open.
bool queue_empty(int fd) {
    char c;
    return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

// ---- The request on the wire ---------------------------------------------

struct WireCase {
    const char *name;
    std::function<int()> call;
    Bytes expected;
    std::uint32_t awaited;
};

// The expected bytes are written as offset and value pairs, and bytes not named are expected to be
// zero. A value such as 0x01020304 has four different bytes, so a wrong byte order would show.
TEST(TamRequest, SendsExactly195BytesWithOnlyItsFieldsSet) {
    // Negative arguments travel as their two's complement bits: -2 is expected as 0xfffffffe.
    const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    const WireCase cases[] = {
        {"delete by pair", [] { return tam_delete_tam_call(0x01020304, -2); },
         wire({{0, 3}, {4, 0x01020304}, {8, u(-2)}}), 4},
        {"delete by uid", [] { return tam_delete_tam_call_by_uid(0x7fffffff); }, wire({{0, 10}, {16, 0x7fffffff}}), 11},
        {"set flag by pair", [] { return tam_set_flag_on_tam_call(-1, 5, 0x40); },
         wire({{0, 6}, {4, u(-1)}, {8, 5}, {12, 0x40}}), 7},
        {"set flag by uid", [] { return tam_set_flag_on_tam_call_by_uid(123456, INT_MIN); },
         wire({{0, 12}, {12, u(INT_MIN)}, {16, 123456}}), 13},
        {"zero arguments", [] { return tam_set_flag_on_tam_call(0, 0, 0); }, wire({{0, 6}}), 7},
    };
    for (const WireCase &c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service({true, {reply(c.awaited, 0x5a5a)}, false});
        const Guarded g = run_guarded(c.call);
        // Checked before the result, because a run that did not finish leaves result at 0, which
        // says nothing about the call.
        ASSERT_TRUE(g.finished);
        EXPECT_EQ(g.result, 0x5a5a);
        EXPECT_TRUE(g.fds_balanced);
        // The service writes its report before it replies, so after an answered call the request
        // is already in the pipe.
        const std::optional<Bytes> request = service.next_request();
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(hex(*request), hex(c.expected));
        EXPECT_TRUE(service.finished());
    }
}

// ---- Waiting for the awaited reply ---------------------------------------

struct WaitCase {
    const char *name;
    std::function<int()> call;
    std::vector<Bytes> messages;  // what the service sends, in order
    int expected;
};

TEST(TamRequest, DropsOtherMessagesUntilTheAwaitedReply) {
    const auto by_uid = [] { return tam_delete_tam_call_by_uid(7); };
    // Every decoy carries a result other than the expected one, so accepting it would show: in the
    // first row a client that took code 10 would answer 99 instead of 42. The code fills bytes 0
    // to 3 and param1 bytes 4 to 7, so lengths 1, 4 and 7 are too short and 8 is the shortest that
    // counts.
    const WaitCase cases[] = {
        {"its own request code echoed", by_uid, {reply(10, 99), reply(11, 42)}, 42},
        {"the other requests' reply codes", by_uid, {reply(4, 1), reply(7, 2), reply(13, 3), reply(11, 42)}, 42},
        {"codes 0 and all ones", by_uid, {reply(0, 1), reply(0xffffffff, 2), reply(11, 42)}, 42},
        {"result passed through unchanged", by_uid, {reply(12, 0), reply(11, -123456)}, -123456},
        {"result 1 from the service", by_uid, {reply(11, 1)}, 1},
        {"set flag awaits 7",
         [] { return tam_set_flag_on_tam_call(1, 2, 3); },
         {reply(4, 1), reply(6, 2), reply(11, 3), reply(13, 4), reply(7, 77)},
         77},
        {"delete awaits 4", [] { return tam_delete_tam_call(1, 2); }, {reply(3, 1), reply(7, 2), reply(4, 8)}, 8},
        {"set flag by uid awaits 13",
         [] { return tam_set_flag_on_tam_call_by_uid(1, 2); },
         {reply(11, 1), reply(12, 2), reply(13, 9)},
         9},
        // Messages too short to carry a result: code or param1 would be left
        // over from the message before, so they are dropped like decoys.
        {"short messages bearing the awaited code",
         by_uid,
         {reply(11, 5, 1), reply(11, 5, 4), reply(11, 5, 7), reply(11, 42)},
         42},
        {"a reply reaching just past param1 counts", by_uid, {reply(11, 42, 8)}, 42},
        {"a reply of 194 bytes counts", by_uid, {reply(11, 42, 194)}, 42},
    };
    for (const WaitCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The service holds the connection after its last message, so the answer must come from
        // the awaited reply and not from the service closing.
        FakeService service({true, c.messages, true});
        const Guarded g = run_guarded(c.call);
        ASSERT_TRUE(g.finished);
        EXPECT_EQ(g.result, c.expected);
        EXPECT_TRUE(g.fds_balanced);
        EXPECT_TRUE(service.finished());
    }
}

// The service is forked by hand because a Script cannot pause between taking the request and
// answering it.
TEST(TamRequest, SignalsDuringTheExchangeDoNotFailIt) {
    // A service that answers only after a while, and a program whose signal
    // handler does not restart system calls: the interrupted wait goes on.
    unlink(kServicePath);
    Fd listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/var/tmp/tamlua");
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener.get(), 1), 0);
    const pid_t service = fork();
    ASSERT_GE(service, 0);
    if (service == 0) {
        Fd client(accept(listener.get(), nullptr, nullptr));
        unsigned char request[kMessageBytes];
        if (recv(client.get(), request, sizeof request, 0) != static_cast<ssize_t>(sizeof request)) _exit(1);
        // With a signal every 20 ms, this pause lets about 15 of them interrupt the client's wait.
        // The service itself is not disturbed: the timer starts after the fork, in the parent
        // only.
        usleep(300'000);
        const Bytes answer = reply(11, 0);
        _exit(send(client.get(), answer.data(), answer.size(), 0) == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    // With the parent's copy closed, a service that dies early takes the listening socket with it,
    // and the client is not left waiting in a queue nobody serves.
    listener.reset();

    struct sigaction action {};
    // An empty handler and not SIG_IGN, since an ignored signal would not interrupt a system call
    // at all.
    action.sa_handler = [](int) {};
    struct sigaction previous {};
    sigaction(SIGALRM, &action, &previous);  // no SA_RESTART
    itimerval every_20ms{{0, 20'000}, {0, 20'000}};
    setitimer(ITIMER_REAL, &every_20ms, nullptr);
    const int result = tam_delete_tam_call_by_uid(7);
    itimerval off{};
    // The timer stops before the old action returns; with SIGALRM back at its default action, one
    // more tick would end the test program.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);

    // The service answers 0 because a failed request answers 1, so the two cannot be confused.
    EXPECT_EQ(result, 0) << "the service carried the request out and said so";
    int status = 0;
    waitpid(service, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The service takes the request, sends nothing and stays connected, so only the client's own time
// limit can end the exchange. The lower bound is checked here; the upper one is the 20 seconds of
// kGuard, after which run_guarded reports the call as not finished.
TEST(TamRequest, ServiceThatNeverRepliesEndsTheRequestWithOneAfterTenSeconds) {
    FakeService service({true, {}, true});
    const auto start = std::chrono::steady_clock::now();
    const Guarded g = run_guarded([] { return tam_set_flag_on_tam_call_by_uid(7, 1); });
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(g.finished) << "the request must end by itself";
    EXPECT_EQ(g.result, 1);
    EXPECT_GE(took, std::chrono::seconds(10));
    EXPECT_TRUE(service.finished());
}

// ---- Requests that must end at once with 1 --------------------------------

TEST(TamRequest, NothingListeningFailsEveryRequest) {
    struct Situation {
        const char *name;
        std::function<void()> make;
    };
    // Each entry replaces what the one before left at the path, so connecting fails for a
    // different reason each time.
    const Situation situations[] = {
        {"no socket file", [] { unlink(kServicePath); }},
        {"a socket file nothing listens on", [] { make_stale_socket(); }},
        {"a regular file",
         [] {
             // A socket file left by the previous situation cannot be opened with open, so it is
             // removed before the regular file is created.
             unlink(kServicePath);
             // cppcheck-suppress leakReturnValNotUsed ; the Fd owns and closes it
             Fd file(open(kServicePath, O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
         }},
    };
    for (const Situation &s : situations) {
        s.make();
        SCOPED_TRACE(s.name);
        EXPECT_EQ(call_log_open_tam(), -1);
        for (const RequestKind &k : request_kinds()) {
            SCOPED_TRACE(k.name);
            const Guarded g = run_guarded(k.call);
            ASSERT_TRUE(g.finished);
            EXPECT_EQ(g.result, 1);
            // A connect that fails comes after the socket was created, so this shows that the
            // failure path closes it too.
            EXPECT_TRUE(g.fds_balanced);
        }
    }
}

// Something is listening here, but with the wrong socket type, so connecting a SOCK_SEQPACKET
// socket must fail. The listener has to stay open through the loop; once closed, it would only
// repeat the case of a file nothing listens on.
TEST(TamRequest, StreamSocketAtThePathFailsEveryRequest) {
    const Fd stream = listen_at_service_path(SOCK_STREAM, 8);
    ASSERT_TRUE(stream);
    EXPECT_EQ(call_log_open_tam(), -1);
    for (const RequestKind &k : request_kinds()) {
        SCOPED_TRACE(k.name);
        const Guarded g = run_guarded(k.call);
        ASSERT_TRUE(g.finished);
        EXPECT_EQ(g.result, 1);
    }
}

TEST(TamRequest, ServiceThatEndsTheExchangeFailsPromptly) {
    struct EndCase {
        const char *name;
        Script script;
    };
    // Code 11 is awaited only by the delete by uid; for the other three kinds the 196-byte message
    // is a decoy, and its length must end the request all the same. In the two rows that stay
    // connected the client has to give up by itself, since the service does not close first.
    const EndCase cases[] = {
        {"closes without reading", {false, {}, false}},
        {"reads and closes without replying", {true, {}, false}},
        {"sends a decoy and closes", {true, {reply(99, 0)}, false}},
        {"sends a short decoy and closes", {true, {reply(11, 0, 3)}, false}},
        // A message longer than 195 bytes stays queued: receiving again
        // would see it again at once, so the request gives up.
        {"sends an awaited reply of 196 bytes and stays", {true, {reply(11, 0, 196)}, true}},
        {"sends an empty message and stays", {true, {Bytes{}}, true}},
    };
    for (const EndCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (const RequestKind &k : request_kinds()) {
            SCOPED_TRACE(k.name);
            // A service serves a single connection here, so each request kind gets a fresh one.
            FakeService service(c.script);
            const Guarded g = run_guarded(k.call);
            ASSERT_TRUE(g.finished);
            EXPECT_EQ(g.signal, 0);
            EXPECT_EQ(g.result, 1);
            EXPECT_TRUE(g.fds_balanced);
            EXPECT_TRUE(service.finished());
        }
    }
}

// run_guarded puts SIGPIPE back to its default action in the child, so a send that raised it would
// kill the child: the run would count as unfinished and the signal number would appear in the
// message.
TEST(TamRequest, ServiceGoneBeforeTheSendRaisesNoSigpipe) {
    // Whether the service's close lands before or after the request's send
    // varies from run to run; both must end in 1 with the caller alive.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        FakeService service({false, {}, false});
        const Guarded g = run_guarded([] { return tam_delete_tam_call_by_uid(7); });
        ASSERT_TRUE(g.finished) << "signal " << g.signal;
        EXPECT_EQ(g.result, 1);
    }
}

// ---- Many clients at once ---------------------------------------------------

// Client i sends request kind i % 4 with arguments summing to 1000 + 7 i (the
// gather service answers that sum), so each reply is told apart.
int client_request(int i) {
    // The split differs by kind but adds up to the sum again. For i = 2 the sum is 1014, sent as
    // 984, 20 and 10; for i = 3 it is 1021, sent as uid 1020 and flag 1.
    const std::int32_t sum = 1000 + 7 * i;
    switch (i % 4) {
        case 0:
            return tam_delete_tam_call(sum - 3, 3);
        case 1:
            return tam_delete_tam_call_by_uid(sum);
        case 2:
            return tam_set_flag_on_tam_call(sum - 30, 20, 10);
        default:
            return tam_set_flag_on_tam_call_by_uid(sum - 1, 1);
    }
}

// Clients 0 to 15 are processes and 16 to 31 are threads of this program, expecting sums from 1000
// to 1217. Since no two sums are equal, a reply delivered to the wrong client shows up as a wrong
// result.
TEST(TamRequest, ManyClientsAtOnceEachGetTheirOwnReply) {
    constexpr int kProcesses = 16, kThreads = 16;
    // The service answers only once every client is connected and waiting,
    // in reverse order, so the exchanges overlap fully.
    Child service = gather_service(kProcesses + kThreads);
    std::vector<Child> processes;
    // The processes are forked before this test starts its threads: a fork copies only the calling
    // thread, and a lock held by another thread would stay locked in the child.
    for (int i = 0; i < kProcesses; ++i) {
        // The child compares its own result and reports it as exit status. When the vector grows,
        // its elements are moved, and a moved-from Child holds pid -1, so destroying it kills
        // nothing.
        processes.emplace_back([i] { return client_request(i) == 1000 + 7 * i ? 0 : 1; });
    }
    // Sized before the threads start and not resized afterwards, so each thread can write its own
    // element without a lock. The -1 is no expected sum, so a slot left unwritten fails.
    std::vector<int> results(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &results] { results[t] = client_request(kProcesses + t); });
    }
    // Joining comes before the results are read; until then a thread may still be writing its
    // element.
    for (std::thread &t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t], 1000 + 7 * (kProcesses + t)) << "thread " << t;
    }
    for (int i = 0; i < kProcesses; ++i) {
        const std::optional<int> status = processes[i].wait();
        ASSERT_TRUE(status.has_value()) << "process " << i;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "process " << i;
    }
    // Waited for last, because the service goes on until its clients have closed their
    // connections.
    const std::optional<int> status = service.wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// ---- The three socket helpers ---------------------------------------------

TEST(TamOpen, ConnectsToTheServiceCloseOnExec) {
    // The service waits for a message before it closes, so the connection stays up while its flags
    // and type are examined.
    FakeService service({true, {}, false});
    const int fd = call_log_open_tam();
    ASSERT_GE(fd, 0);
    // Without the flag, a program the caller starts with exec would inherit the connection.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    int type = 0;
    socklen_t len = sizeof type;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len), 0);
    EXPECT_EQ(type, SOCK_SEQPACKET);
    tam_msg msg{};
    // Code 99 belongs to none of the four requests, which shows that the helper sends the message
    // as given, without looking at the code.
    msg.code = 99;
    EXPECT_EQ(call_log_send_tam_msg(fd, &msg), 195);
    const std::optional<Bytes> request = service.next_request();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(hex(*request), hex(wire({{0, 99}})));
    close(fd);
    EXPECT_TRUE(service.finished());
}

TEST(TamSend, SendsOneMessageOf195Bytes) {
    auto [mine, peer] = seqpacket_pair();
    tam_msg msg;
    // Filling every byte with a non-zero value makes a byte that was cleared or not sent show in
    // the comparison.
    std::memset(&msg, 0xa5, sizeof msg);
    EXPECT_EQ(call_log_send_tam_msg(mine.get(), &msg), 195);
    // Larger than 195 bytes, so a message that was too long would show its greater length instead
    // of being cut to fit.
    unsigned char buf[512];
    ASSERT_EQ(recv(peer.get(), buf, sizeof buf, MSG_DONTWAIT), 195);
    EXPECT_EQ(std::memcmp(buf, &msg, 195), 0);
    EXPECT_TRUE(queue_empty(peer.get()));
}

TEST(TamSend, NegativeDescriptorOrNullMessageSendsNothing) {
    tam_msg msg{};
    msg.code = 3;
    for (const int fd : {-1, -2, INT_MIN}) {
        SCOPED_TRACE(fd);
        EXPECT_EQ(call_log_send_tam_msg(fd, &msg), -1);
    }
    // The descriptor is good this time, so the -1 can only come from the null message, and the
    // peer's empty queue shows that nothing was sent.
    auto [mine, peer] = seqpacket_pair();
    EXPECT_EQ(call_log_send_tam_msg(mine.get(), nullptr), -1);
    EXPECT_TRUE(queue_empty(peer.get()));
}

TEST(TamSend, PeerGoneAnswersEpipeWithoutSigpipe) {
    signal(SIGPIPE, SIG_DFL);
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    // While blocked, a raised SIGPIPE stays pending instead of ending the program, so the test can
    // look for it after the send.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe_only, &old), 0);

    auto [mine, peer] = seqpacket_pair();
    peer.reset();
    tam_msg msg{};
    // Cleared first, so that EPIPE below is known to come from this send.
    errno = 0;
    EXPECT_EQ(call_log_send_tam_msg(mine.get(), &msg), -1);
    EXPECT_EQ(errno, EPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(sigpending(&pending), 0);
    const bool raised = sigismember(&pending, SIGPIPE) == 1;
    EXPECT_FALSE(raised);
    if (raised) {
        // Take the pending signal so unblocking does not end the test run.
        int sig = 0;
        sigwait(&pipe_only, &sig);
    }
    // The mask is restored only after a pending signal has been taken; unblocking it earlier would
    // deliver it.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// The helper answers even a single byte with its length. Dropping messages too short for a result
// is left to the requests built on it.
TEST(TamReceive, TakesAMessageOfUpTo195Bytes) {
    for (const std::size_t length : {std::size_t{1}, std::size_t{8}, std::size_t{194}, std::size_t{195}}) {
        SCOPED_TRACE("length " + std::to_string(length));
        auto [mine, peer] = seqpacket_pair();
        Bytes sent(length);
        // The bytes run 1, 8, 15 and so on, and do not repeat within 256 bytes, so a shifted or
        // misplaced copy fails the comparison.
        for (std::size_t i = 0; i < length; ++i) sent[i] = static_cast<unsigned char>(i * 7 + 1);
        ASSERT_EQ(send(peer.get(), sent.data(), sent.size(), 0), static_cast<ssize_t>(length));
        tam_msg buf;
        std::memset(&buf, 0, sizeof buf);
        EXPECT_EQ(call_log_recv_msg_from_tam(mine.get(), &buf), static_cast<int>(length));
        EXPECT_EQ(std::memcmp(&buf, sent.data(), length), 0);
        EXPECT_TRUE(queue_empty(mine.get()));
    }
}

// 196 is the first length over the limit. Two receives in a row must answer 0, which shows that
// the first did not take the message; a plain recv then gets it whole, and only after that does
// the helper reach the one behind it.
TEST(TamReceive, LeavesALongerMessageFirstInTheQueue) {
    for (const std::size_t length : {std::size_t{196}, std::size_t{4096}}) {
        SCOPED_TRACE("length " + std::to_string(length));
        auto [mine, peer] = seqpacket_pair();
        const Bytes longer = reply(11, 42, length);
        // Its param1 is 43 against 42 in the longer message, so the last check tells which of the
        // two was received.
        const Bytes next = reply(11, 43);
        ASSERT_EQ(send(peer.get(), longer.data(), longer.size(), 0), static_cast<ssize_t>(length));
        ASSERT_EQ(send(peer.get(), next.data(), next.size(), 0), 195);
        tam_msg buf;
        EXPECT_EQ(call_log_recv_msg_from_tam(mine.get(), &buf), 0);
        EXPECT_EQ(call_log_recv_msg_from_tam(mine.get(), &buf), 0);
        Bytes raw(8192);
        EXPECT_EQ(recv(mine.get(), raw.data(), raw.size(), MSG_DONTWAIT), static_cast<ssize_t>(length));
        raw.resize(length);
        EXPECT_EQ(raw, longer);
        EXPECT_EQ(call_log_recv_msg_from_tam(mine.get(), &buf), 195);
        EXPECT_EQ(buf.param1, 43);
    }
}

// End of stream, an empty message and a negative descriptor all answer 0, so a caller cannot tell
// them apart by the result.
TEST(TamReceive, AnswersZeroWhenNothingCanBeTaken) {
    tam_msg buf;
    {
        SCOPED_TRACE("peer closed");
        auto [mine, peer] = seqpacket_pair();
        peer.reset();
        EXPECT_EQ(call_log_recv_msg_from_tam(mine.get(), &buf), 0);
    }
    {
        SCOPED_TRACE("empty message");
        auto [mine, peer] = seqpacket_pair();
        // On a SOCK_SEQPACKET socket a send of zero bytes queues a real message, so the receive
        // returns although the peer is still open.
        ASSERT_EQ(send(peer.get(), "", 0, 0), 0);
        EXPECT_EQ(call_log_recv_msg_from_tam(mine.get(), &buf), 0);
    }
    {
        SCOPED_TRACE("not a descriptor");
        EXPECT_EQ(call_log_recv_msg_from_tam(-1, &buf), 0);
    }
}

TEST(TamReceive, AnswersMinusOneOnEagainOrNullBuffer) {
    auto [mine, peer] = seqpacket_pair();
    // With O_NONBLOCK an empty queue fails with EAGAIN at once, where a blocking receive would
    // wait for a message.
    ASSERT_EQ(fcntl(mine.get(), F_SETFL, O_NONBLOCK), 0);
    tam_msg buf;
    errno = 0;
    EXPECT_EQ(call_log_recv_msg_from_tam(mine.get(), &buf), -1);
    EXPECT_EQ(errno, EAGAIN);

    const Bytes m = reply(11, 1);
    ASSERT_EQ(send(peer.get(), m.data(), m.size(), 0), 195);
    // A message is waiting now, so this -1 comes from the null buffer and not from an empty queue;
    // the next receive finds the message still there.
    EXPECT_EQ(call_log_recv_msg_from_tam(mine.get(), nullptr), -1);
    EXPECT_EQ(call_log_recv_msg_from_tam(mine.get(), &buf), 195) << "a null buffer takes nothing";
}

}  // namespace
