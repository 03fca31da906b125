// The stand-in answering-machine service against arbitrary requests: its
// loop runs in a thread of this process, listening on a path of its own;
// each input is one client's messages, sent on one connection.
//
// Input: bytes 0-1 give the length of a table text (its text form, see
// tools/tamd/recordings.h) that the service starts from for this input;
// then messages, each a two-byte length (any, so 0, 194, 195, 196 and
// large ones occur) followed by that many bytes (zeros where the input ends);
// a length of 0xFFFF ends the client at once, without reading the replies.
//
// Properties: the service answers exactly the messages of 195 bytes that
// carry one of the four request codes, each with its reply code and a
// result of 0 or 2, in order; and it answers a well-formed request from the
// next client, so no input takes it down.
//
// Does not load the library; binds a socket in /var/tmp: runs in the
// sandbox. Lock rule: none; the service is single-threaded.
#include <calllog.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/fd.h"
#include "common/interrupted.h"
#include "listener.h"
#include "recordings.h"
#include "server.h"
#include "tam/tam_protocol.h"

namespace {

constexpr const char *kPath = "/var/tmp/tamd-fuzz";
calllog::tamd::Table *g_table = nullptr;

[[noreturn]] void broken(const std::string &what) {
    std::fprintf(stderr, "fuzz: %s\n", what.c_str());
    std::abort();
}

calllog::Fd connect_service() {
    calllog::Fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, kPath, sizeof addr.sun_path - 1);
    if (!fd || connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) broken("the service is gone");
    timeval limit{5, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// libFuzzer's SIGALRM (its -timeout check) interrupts a receive that has a
// timeout even under SA_RESTART: the reply is still on its way, so ask again.
ssize_t receive_reply(int fd, tam_msg &reply) {
    return calllog::retry_interrupted([&] { return recv(fd, &reply, sizeof reply, 0); });
}

ssize_t send_message(int fd, const void *data, std::size_t size) {
    return calllog::retry_interrupted([&] { return send(fd, data, size, MSG_NOSIGNAL); });
}

bool is_request(uint32_t code) {
    return code == calllog::tam::kDeleteCall || code == calllog::tam::kSetFlag ||
           code == calllog::tam::kDeleteCallByUid || code == calllog::tam::kSetFlagByUid;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
    if (std::getenv("CALLLOG_SANDBOXED") == nullptr) {  // NOLINT(concurrency-mt-unsafe): before any thread
        std::fprintf(stderr, "fuzz: run this target in the sandbox: tests/sandbox/run-sandboxed TARGET ...\n");
        std::_Exit(2);
    }
    // The service's loop stops on a signal read from a signalfd; none is ever sent.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    static calllog::Fd signal_fd(signalfd(-1, &stop, SFD_CLOEXEC));
    std::string why;
    static std::optional<calllog::tamd::Listener> listener = calllog::tamd::Listener::open(kPath, why);
    if (!listener || !signal_fd) broken("cannot start the service: " + why);
    static calllog::tamd::Table table;
    g_table = &table;
    std::thread([] {
        calllog::tamd::serve(*listener, table, calllog::tamd::ServerOptions{}, signal_fd.get());
    }).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    std::size_t at = 2;
    const std::size_t table_length = std::min<std::size_t>(data[0] | (data[1] << 8), size - at);
    // The table is the service's own, read and changed only by its thread
    // while it answers a message; between two inputs (the previous probe was
    // answered) that thread waits in poll(), so the table can be replaced.
    {
        calllog::tamd::Table fresh;
        std::istringstream text(std::string(reinterpret_cast<const char *>(data + at), table_length));
        std::string why;
        (void)calllog::tamd::load_table(text, "input", fresh, why);  // a bad line keeps the lines before it
        *g_table = std::move(fresh);
    }
    at += table_length;

    std::vector<tam_msg> wanted;
    {
        const calllog::Fd client = connect_service();
        bool vanished = false;
        while (at + 2 <= size) {
            const std::size_t length = data[at] | (data[at + 1] << 8);
            at += 2;
            if (length == 0xFFFF) {
                vanished = true;
                break;
            }
            std::vector<uint8_t> message(length, 0);
            const std::size_t have = std::min(length, size - at);
            if (have > 0) std::memcpy(message.data(), data + at, have);
            at += have;
            if (send_message(client.get(), message.data(), message.size()) < 0) break;
            if (message.size() == calllog::tam::kMessageSize) {
                tam_msg request;
                std::memcpy(&request, message.data(), sizeof request);
                if (is_request(request.code)) wanted.push_back(request);
            }
        }
        if (!vanished) {
            for (const tam_msg &request : wanted) {
                tam_msg reply{};
                if (receive_reply(client.get(), reply) != static_cast<ssize_t>(sizeof reply)) {
                    broken("no reply to request code " + std::to_string(request.code));
                }
                if (reply.code != request.code + 1 || (reply.param1 != 0 && reply.param1 != 2)) {
                    broken("reply code " + std::to_string(reply.code) + " result " + std::to_string(reply.param1) +
                           " to request code " + std::to_string(request.code));
                }
            }
        }
    }

    // The next client is served as ever.
    const calllog::Fd probe = connect_service();
    tam_msg request{};
    request.code = calllog::tam::kDeleteCallByUid;
    request.uid = 123456789;
    tam_msg reply{};
    if (send_message(probe.get(), &request, sizeof request) != static_cast<ssize_t>(sizeof request) ||
        receive_reply(probe.get(), reply) != static_cast<ssize_t>(sizeof reply) ||
        reply.code != calllog::tam::kDeleteCallByUidReply) {
        broken("the service no longer answers");
    }
    return 0;
}
