// The poll() loop of the stand-in service (see server.h). Every descriptor is
// non-blocking, so one slow or silent client never holds up another: replies
// a client does not read wait in its own queue, and while that queue is full
// the service stops reading that client's requests. No lock.
#include "server.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <vector>

#include "answer.h"
#include "common/fd.h"
#include "tam/tam_protocol.h"

namespace calllog::tamd {

namespace {

// Connections served at once; more wait in the listen queue.
constexpr std::size_t kMaxClients = 512;
// Replies held for a client that does not read them before its requests wait.
constexpr std::size_t kMaxQueuedReplies = 64;
// Messages taken from one client per turn, so a busy client cannot starve others.
constexpr int kMessagesPerTurn = 16;
// How long to wait before accepting again when the process is out of descriptors.
constexpr int kAcceptRetryMs = 100;

struct Client {
    Fd fd;
    unsigned long id = 0;
    std::deque<tam_msg> replies;
    bool read_closed = false;  // the client sent no more: close once its replies are out
    bool broken = false;       // close now
};

class Server {
public:
    Server(const Listener &listener, Table &table, const ServerOptions &options)
        : listener_(listener), table_(table), options_(options) {}

    int run(int signal_fd);

private:
    void log(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    // false when the process is out of descriptors and accepting must pause
    bool accept_clients();
    void read_requests(Client &client, short revents);
    void send_replies(Client &client);

    const Listener &listener_;
    Table &table_;
    const ServerOptions &options_;
    std::list<Client> clients_;
    unsigned long next_id_ = 1;
};

// printf-style, so that the compiler checks every format against its arguments.
void Server::log(const char *format, ...) const {  // NOLINT(cert-dcl50-cpp)
    if (!options_.verbose) return;
    std::va_list args;
    va_start(args, format);
    std::fputs("tamd: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

bool Server::accept_clients() {
    while (clients_.size() < kMaxClients) {
        Fd fd(::accept4(listener_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                log("out of descriptors or memory, accepting again shortly");
                return false;
            }
            return true;  // EAGAIN: none waiting; anything else concerns only that one connection
        }
        Client &client = clients_.emplace_back();
        client.fd = std::move(fd);
        client.id = next_id_++;
        log("client %lu connected", client.id);
    }
    return true;
}

void Server::read_requests(Client &client, short revents) {
    for (int turn = 0; turn < kMessagesPerTurn && client.replies.size() < kMaxQueuedReplies; ++turn) {
        tam_msg buf;
        // MSG_TRUNC answers the message's full length, so a long one is seen
        // as long (and ignored) rather than taken as its first 195 bytes.
        const ssize_t n = ::recv(client.fd.get(), &buf, sizeof buf, MSG_TRUNC | MSG_DONTWAIT);
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR) client.broken = true;
            return;
        }
        if (n == 0) {
            // End of the stream once the peer has shut down; otherwise a
            // message of no bytes, which is ignored like any short one.
            if ((revents & (POLLRDHUP | POLLHUP)) != 0) {
                client.read_closed = true;
                log("client %lu closed", client.id);
            } else {
                log("client %lu: ignored a message of 0 bytes", client.id);
            }
            return;
        }
        Outcome outcome = answer(table_, &buf, static_cast<std::size_t>(n));
        log("client %lu: %s", client.id, outcome.note.c_str());
        if (outcome.reply) client.replies.push_back(*outcome.reply);
        if (outcome.changed && !options_.save_path.empty()) {
            std::string why;
            if (!save_table(options_.save_path, table_, why)) std::fprintf(stderr, "tamd: %s\n", why.c_str());
        }
    }
}

void Server::send_replies(Client &client) {
    while (!client.replies.empty()) {
        const ssize_t n =
            ::send(client.fd.get(), &client.replies.front(), tam::kMessageSize, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) return;
            // EPIPE and the like: the client is gone and its replies with it.
            log("client %lu: reply not delivered: %s", client.id, std::strerror(errno));
            client.broken = true;
            return;
        }
        client.replies.pop_front();
    }
}

int Server::run(int signal_fd) {
    std::vector<pollfd> fds;
    std::vector<Client *> polled;
    bool accepting = true;
    for (;;) {
        fds.clear();
        polled.clear();
        fds.push_back({signal_fd, POLLIN, 0});
        const bool listen_now = accepting && clients_.size() < kMaxClients;
        fds.push_back({listen_now ? listener_.fd() : -1, POLLIN, 0});
        for (Client &client : clients_) {
            short events = 0;
            if (!client.read_closed && client.replies.size() < kMaxQueuedReplies) events |= POLLIN | POLLRDHUP;
            if (!client.replies.empty()) events |= POLLOUT;
            fds.push_back({client.fd.get(), events, 0});
            polled.push_back(&client);
        }

        if (::poll(fds.data(), fds.size(), accepting ? -1 : kAcceptRetryMs) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "tamd: poll: %s\n", std::strerror(errno));
            return 1;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            signalfd_siginfo info;
            if (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                log("%s, stopping", strsignal(static_cast<int>(info.ssi_signo)));
                return 0;
            }
        }
        accepting = (fds[1].revents & POLLIN) == 0 || accept_clients();

        for (std::size_t i = 0; i < polled.size(); ++i) {
            Client &client = *polled[i];
            const short revents = fds[i + 2].revents;
            if ((revents & (POLLERR | POLLNVAL)) != 0) client.broken = true;
            if (!client.broken && (revents & (POLLIN | POLLRDHUP | POLLHUP)) != 0) read_requests(client, revents);
            if (!client.broken) send_replies(client);
            // A peer that hung up with nothing left to read leaves no way to reply.
            if ((revents & POLLHUP) != 0 && (revents & POLLIN) == 0) client.read_closed = true;
        }
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (it->broken || (it->read_closed && it->replies.empty())) {
                log("client %lu done", it->id);
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

}  // namespace

int serve(const Listener &listener, Table &table, const ServerOptions &options, int signal_fd) {
    return Server(listener, table, options).run(signal_fd);
}

}  // namespace calllog::tamd
