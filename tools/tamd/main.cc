// tamd: a stand-in for the device's answering-machine service, for tests,
// demonstrations and development on a workstation. Options, start-up
// (table, socket, optional detaching, ready report) and shutdown on
// SIGTERM, SIGINT or SIGHUP, which removes the socket. See README.md.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/fd.h"
#include "common/interrupted.h"
#include "listener.h"
#include "recordings.h"
#include "server.h"
#include "tam/tam_protocol.h"
#include "version.h"

using namespace calllog::tamd;

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: tamd [OPTIONS]\n"
    "Stand-in answering-machine service: answers delete and set-flag requests\n"
    "for a table of recorded messages.\n"
    "\n"
    "  -s, --socket PATH     listen on PATH (default /var/tmp/tamlua)\n"
    "  -t, --table FILE      load recorded messages from FILE (lines: UID PARAM1 PARAM2 [FLAGS])\n"
    "  -m, --message M       add a recorded message, M = UID:PARAM1:PARAM2[:FLAGS] (repeatable)\n"
    "  -o, --save FILE       write the table to FILE at start and after every change\n"
    "  -d, --daemon          run in the background; the command returns once the socket accepts\n"
    "  -p, --pid-file FILE   write the service's process id to FILE (removed at exit)\n"
    "  -r, --ready-fd N      write \"ready\\n\" to descriptor N and close it once the socket accepts\n"
    "  -v, --verbose         log connections, requests and answers to stderr\n"
    "  -V, --version         print the version and exit\n"
    "  -h, --help            show this text\n";

struct Options {
    std::string socket_path = calllog::tam::kSocketPath;
    std::vector<std::string> tables;
    std::vector<std::string> messages;
    std::string save_path;
    std::string pid_file;
    bool daemon = false;
    int ready_fd = -1;
    bool verbose = false;
};

// 0 to go on, else the exit code.
int parse_options(int argc, char **argv, Options &options) {
    static const option kLong[] = {
        {"socket", required_argument, nullptr, 's'},
        {"table", required_argument, nullptr, 't'},
        {"message", required_argument, nullptr, 'm'},
        {"save", required_argument, nullptr, 'o'},
        {"daemon", no_argument, nullptr, 'd'},
        {"pid-file", required_argument, nullptr, 'p'},
        {"ready-fd", required_argument, nullptr, 'r'},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    for (;;) {
        const int c = getopt_long(argc, argv, "s:t:m:o:dp:r:vhV", kLong, nullptr);
        if (c == -1) break;
        switch (c) {
            case 's':
                options.socket_path = optarg;
                break;
            case 't':
                options.tables.emplace_back(optarg);
                break;
            case 'm':
                options.messages.emplace_back(optarg);
                break;
            case 'o':
                options.save_path = optarg;
                break;
            case 'd':
                options.daemon = true;
                break;
            case 'p':
                options.pid_file = optarg;
                break;
            case 'r': {
                const char *end = optarg + std::strlen(optarg);
                auto [stop, ec] = std::from_chars(optarg, end, options.ready_fd);
                if (ec != std::errc() || stop != end || options.ready_fd < 0) {
                    std::fprintf(stderr, "tamd: bad descriptor '%s' for --ready-fd\n", optarg);
                    return kExitUsage;
                }
                break;
            }
            case 'v':
                options.verbose = true;
                break;
            case 'h':
                std::fputs(kUsage, stdout);
                return -1;
            case 'V':
                std::printf("tamd %s\n", calllog::kProgramVersion);
                return -1;
            default:
                std::fputs(kUsage, stderr);
                return kExitUsage;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "tamd: unexpected argument '%s'\n%s", argv[optind], kUsage);
        return kExitUsage;
    }
    return 0;
}

bool build_table(const Options &options, Table &table, std::string &why) {
    for (const std::string &path : options.tables) {
        std::ifstream in(path);
        if (!in) {
            why = "cannot open table " + path;
            return false;
        }
        if (!load_table(in, path, table, why)) return false;
    }
    for (const std::string &text : options.messages) {
        Recording r;
        if (!parse_message_option(text, r, why) || !table.add(r, why)) return false;
    }
    return true;
}

// Writes "ready\n" to fd and closes it; a reader that has gone changes nothing.
void report_ready(int fd) {
    if (fd < 0) return;
    static const char kReady[] = "ready\n";
    ssize_t ignored = ::write(fd, kReady, sizeof kReady - 1);
    (void)ignored;
    ::close(fd);
}

bool write_pid_file(const std::string &path, std::string &why) {
    std::ofstream out(path, std::ios::trunc);
    out << ::getpid() << '\n';
    out.flush();
    if (!out) why = "cannot write pid file " + path;
    return static_cast<bool>(out);
}

// Detaches from the terminal and the starting process. In the starting
// process this returns only on failure; the detached one gets back the write
// end of a pipe on which it reports ready, which ends the starting process
// with status 0 (or 1 if the detached one fails before that).
int detach(Listener &listener) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid > 0) {
        ::close(pipe_fds[1]);
        listener.forget();  // the socket is the detached process's now
        char c = 0;
        const ssize_t n = calllog::retry_interrupted([&] { return ::read(pipe_fds[0], &c, 1); });
        ::_exit(n == 1 ? 0 : kExitFailure);
    }
    ::close(pipe_fds[0]);
    ::setsid();
    const int null_fd = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (null_fd >= 0) {
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        if (null_fd > STDERR_FILENO) ::close(null_fd);
    }
    return pipe_fds[1];
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (const int code = parse_options(argc, argv, options); code != 0) return code < 0 ? 0 : code;

    // The stopping signals are taken through a signalfd inside the loop, so
    // one arriving at any moment after this still removes the socket.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
    // Replies go out with MSG_NOSIGNAL; this also covers writes to a closed log pipe.
    signal(SIGPIPE, SIG_IGN);

    std::string why;
    Table table;
    if (!build_table(options, table, why)) {
        std::fprintf(stderr, "tamd: %s\n", why.c_str());
        return kExitUsage;
    }
    std::optional<Listener> listener = Listener::open(options.socket_path, why);
    if (!listener) {
        std::fprintf(stderr, "tamd: %s\n", why.c_str());
        return kExitFailure;
    }
    if (!options.save_path.empty() && !save_table(options.save_path, table, why)) {
        std::fprintf(stderr, "tamd: %s\n", why.c_str());
        return kExitFailure;
    }

    int daemon_ready_fd = -1;
    if (options.daemon) {
        daemon_ready_fd = detach(*listener);
        if (daemon_ready_fd < 0) {
            std::fprintf(stderr, "tamd: cannot detach: %s\n", std::strerror(errno));
            return kExitFailure;
        }
    }
    if (!options.pid_file.empty() && !write_pid_file(options.pid_file, why)) {
        std::fprintf(stderr, "tamd: %s\n", why.c_str());
        return kExitFailure;
    }
    calllog::Fd signal_fd(::signalfd(-1, &stop_signals, SFD_CLOEXEC));
    if (!signal_fd) {
        std::fprintf(stderr, "tamd: signalfd: %s\n", std::strerror(errno));
        if (!options.pid_file.empty()) ::unlink(options.pid_file.c_str());
        return kExitFailure;
    }

    if (options.verbose) {
        std::fprintf(stderr, "tamd: listening on %s with %zu recorded messages\n", listener->path().c_str(),
                     table.rows().size());
    }
    report_ready(options.ready_fd);
    if (options.daemon) {
        // Quiet from here on unless logging was asked for, and then to the stderr given.
        if (!options.verbose) {
            const int null_fd = ::open("/dev/null", O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (null_fd >= 0) {
                ::dup2(null_fd, STDERR_FILENO);
                ::close(null_fd);
            }
        }
        report_ready(daemon_ready_fd);
    }

    const int status = serve(*listener, table, ServerOptions{options.verbose, options.save_path}, signal_fd.get());
    listener->remove();
    if (!options.pid_file.empty()) ::unlink(options.pid_file.c_str());
    return status;
}
