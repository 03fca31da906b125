// The answering-machine client against arbitrary replies. A stand-in
// service in a thread of this process accepts the client's connection on
// the service's path and sends the messages the input describes, then
// closes; the client's exchange must end and answer what the rules say.
//
// Input: byte 0 picks the request (bits 0-1) and whether the service closes
// at once without reading it (bit 2); bytes 1-12 are its arguments; then
// messages, each a length byte (0 to 255, so 194, 195 and 196 all occur)
// followed by that many bytes (zeros where the input ends).
//
// Properties: the exchange ends; its answer is param1 of the first message
// of 8 to 195 bytes whose code (after the shorter messages before it
// overwrote the front of the buffer) is the awaited reply, and 1 when the
// messages run out, a message is empty or longer than 195 bytes; no
// descriptor is left open.
//
// Links the core only (no segment), but binds /var/tmp/tamlua: runs in the
// sandbox. Lock rule: none; the list is not touched.
#include <calllog.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/fd.h"
#include "common/interrupted.h"
#include "tam/tam_client.h"
#include "tam/tam_protocol.h"

namespace {

int g_listener = -1;

[[noreturn]] void broken(const std::string &what) {
    std::fprintf(stderr, "fuzz: %s\n", what.c_str());
    std::abort();
}

int open_descriptors() {
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

struct Request {
    std::uint32_t code;
    std::uint32_t awaited;
};
constexpr Request kRequests[4] = {{calllog::tam::kDeleteCall, calllog::tam::kDeleteCallReply},
                                  {calllog::tam::kDeleteCallByUid, calllog::tam::kDeleteCallByUidReply},
                                  {calllog::tam::kSetFlag, calllog::tam::kSetFlagReply},
                                  {calllog::tam::kSetFlagByUid, calllog::tam::kSetFlagByUidReply}};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
    if (std::getenv("CALLLOG_SANDBOXED") == nullptr) {  // NOLINT(concurrency-mt-unsafe): before any thread
        std::fprintf(stderr, "fuzz: run this target in the sandbox: tests/sandbox/run-sandboxed TARGET ...\n");
        std::_Exit(2);
    }
    g_listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, calllog::tam::kSocketPath, sizeof calllog::tam::kSocketPath);
    unlink(calllog::tam::kSocketPath);
    if (g_listener < 0 || bind(g_listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(g_listener, 4) != 0) {
        broken("cannot listen on the service's path");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 13) return 0;
    const Request request = kRequests[data[0] & 3];
    const bool vanish = (data[0] & 4) != 0;

    std::vector<std::vector<uint8_t>> messages;
    for (std::size_t at = 13; at < size;) {
        const std::size_t length = data[at++];
        std::vector<uint8_t> message(length, 0);
        const std::size_t have = std::min(length, size - at);
        if (have > 0) std::memcpy(message.data(), data + at, have);
        at += have;
        messages.push_back(std::move(message));
    }

    // What the client must answer.
    int wanted = 1;
    if (!vanish) {
        tam_msg buffer = calllog::tam::make_request(request.code);
        std::memcpy(&buffer.param1, data + 1, 12);
        for (const auto &message : messages) {
            if (message.empty() || message.size() > calllog::tam::kMessageSize) break;
            std::memcpy(&buffer, message.data(), message.size());
            if (message.size() >= calllog::tam::kResultEnd && buffer.code == request.awaited) {
                wanted = buffer.param1;
                break;
            }
        }
    }

    const int descriptors = open_descriptors();
    std::thread service([&] {
        // libFuzzer's SIGALRM (its -timeout check) may land in this thread:
        // each call is made again rather than ending the exchange early.
        using calllog::retry_interrupted;
        const calllog::Fd client(retry_interrupted([] { return accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC); }));
        if (!client) return;
        if (vanish) return;  // gone before it read the request
        tam_msg got{};
        if (retry_interrupted([&] { return recv(client.get(), &got, sizeof got, 0); }) !=
            static_cast<ssize_t>(sizeof got)) {
            return;
        }
        for (const auto &message : messages) {
            if (retry_interrupted([&] { return send(client.get(), message.data(), message.size(), MSG_NOSIGNAL); }) <
                0) {
                return;
            }
        }
    });
    tam_msg msg = calllog::tam::make_request(request.code);
    std::memcpy(&msg.param1, data + 1, 12);
    const int answer = calllog::tam::exchange(calllog::kSystemCalls, msg, request.awaited);
    service.join();

    if (answer != wanted)
        broken("the exchange answered " + std::to_string(answer) + ", expected " + std::to_string(wanted));
    if (open_descriptors() != descriptors) broken("the exchange left a descriptor open");
    return 0;
}
