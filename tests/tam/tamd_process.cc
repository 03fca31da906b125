// Starting, talking to and stopping tamd (see tamd_process.h).
#include "tamd_process.h"
#include "build_path.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace calllog::test {

namespace {

// Tamd and run_tamd draw from this one counter, so two runs in the same test program get different
// output files. The process id in the name keeps separate test programs apart.
std::atomic<int> g_instance{0};

// Replaces this (forked) process with tamd, output to the two files.
[[noreturn]] void exec_tamd(const char *program, const std::vector<std::string> &args, const std::string &out,
                            const std::string &err) {
    // This runs in the child, so a failure can only be told through the exit status: 126 when an
    // output file cannot be opened, 127 when execv returns.
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out_fd < 0 || err_fd < 0) ::_exit(126);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    // The pointers borrow the strings in args, which must stay unchanged until execv. The closing
    // null pointer marks the end of the list.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    ::_exit(127);
}

std::string output_path(const char *stream, int instance) {
    return "/var/tmp/tamd-" + std::to_string(::getpid()) + "-" + std::to_string(instance) + "." + stream;
}

}  // namespace

Tamd::Tamd(std::vector<std::string> args) {
    const int instance = g_instance++;
    out_path_ = output_path("out", instance);
    err_path_ = output_path("err", instance);
    int fds[2];
    if (::pipe(fds) != 0) return;
    Fd read_end(fds[0]), write_end(fds[1]);
    // Both arguments must be in place before the fork, as the child execs with this vector. The
    // descriptor comes from plain pipe(), without close-on-exec, so its number still holds in
    // tamd.
    args.push_back("--ready-fd");
    args.push_back(std::to_string(write_end.get()));
    const char *program = built(TAMD_PATH);
    child_ = Child([&]() -> int {
        read_end.reset();
        exec_tamd(program, args, out_path_, err_path_);
    });
    // While the parent kept its own write end, a tamd that died before reporting would never show
    // as end of file on the pipe.
    write_end.reset();
    char buf[16] = {};
    // "ready\n" is 6 bytes, and the zeroed buffer supplies the terminator strcmp needs. End of
    // file or a different length leaves ready_ false.
    ready_ = wait_readable(read_end.get()) && ::read(read_end.get(), buf, sizeof buf) == 6 &&
             std::strcmp(buf, "ready\n") == 0;
}

std::optional<int> Tamd::stop(int sig) {
    // The pid test matters because kill() with 0 or -1 addresses many processes. A second stop,
    // such as the destructor's after an explicit one, sends no signal and just waits.
    if (child_.pid() > 0 && !stopped_) ::kill(child_.pid(), sig);
    stopped_ = true;
    return child_.wait();
}

std::string Tamd::out() const { return read_file(out_path_); }
std::string Tamd::err() const { return read_file(err_path_); }

std::optional<int> run_tamd(const std::vector<std::string> &args, std::string *err) {
    const int instance = g_instance++;
    const std::string out_path = output_path("out", instance), err_path = output_path("err", instance);
    const char *program = built(TAMD_PATH);
    Child child([&]() -> int { exec_tamd(program, args, out_path, err_path); });
    const std::optional<int> status = child.wait();
    // Read after the wait, so that what the process wrote before its end is included.
    if (err != nullptr) *err = read_file(err_path);
    return status;
}

Fd connect_raw() {
    Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, kServicePath, sizeof kServicePath);
    if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return Fd();
    return fd;
}

bool send_raw(int fd, const Bytes &bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::optional<Bytes> receive_raw(int fd) {
    if (!wait_readable(fd)) return std::nullopt;
    Bytes buf(1 << 16);
    // MSG_TRUNC returns the message's real length even when it exceeds the buffer, and
    // MSG_DONTWAIT prevents blocking after the poll. A length of 0, as when the peer has closed,
    // gives an empty Bytes rather than nothing.
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

}  // namespace calllog::test
