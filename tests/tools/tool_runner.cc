// Spawning programs with pipes for the tool tests. Uses posix_spawn, and
// poll() to drain standard output and error together.
#include "tool_runner.h"
#include "build_path.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace calllog::test {
namespace {

// Starts from the test's own environment and applies the changes in order, so a later entry for
// the same name wins. An old value is taken out before the new one is added, as a name standing
// twice would leave it to the program which one it sees.
std::vector<std::string> environment_with(const std::vector<std::string> &extra) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    for (const auto &change : extra) {
        const bool remove = !change.empty() && change[0] == '-';
        const std::string name = remove ? change.substr(1) : change.substr(0, change.find('='));
        for (auto it = env.begin(); it != env.end();) {
            // The "=" is part of the comparison, so COLUMNS does not also hit a longer name that
            // begins with it. erase returns the entry after the removed one, hence no step forward
            // in that case.
            it = it->compare(0, name.size() + 1, name + "=") == 0 ? env.erase(it) : it + 1;
        }
        if (!remove) env.push_back(change);
    }
    return env;
}

// The argv and envp form that exec wants, closed by a null pointer. The pointers lead into the
// strings themselves, so the vector must outlive their use and not change meanwhile.
std::vector<char *> pointers(std::vector<std::string> &strings) {
    std::vector<char *> p;
    for (auto &s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// As a shell reports it: exit 3 gives 3, an end by SIGTERM (15) gives 143.
int decode(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// Starts the program with the three descriptors as its standard input, output and error. They stay
// open in the caller, who must close its copies and reap the returned pid.
pid_t spawn(const std::string &program, const std::vector<std::string> &args, const std::vector<std::string> &extra_env,
            int in, int out, int err) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = environment_with(extra_env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry the close-on-exec flag, so the program keeps 0, 1 and 2
    // while the O_CLOEXEC originals close when it starts.
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = -1;
    auto argv_p = pointers(argv);
    auto env_p = pointers(env);
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv_p.data(), env_p.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so the message is built from rc and not from
    // errno.
    if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    return pid;
}

}  // namespace

Result run_program(const std::string &program, const std::vector<std::string> &args,
                   const std::vector<std::string> &extra_env, const std::string &input) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t pid = spawn(program, args, extra_env, in[0], out[1], err[1]);
    // The program holds its own copies of these ends. If the write ends of output and error stayed
    // open here, the reads below would never see the end and the loop would hang.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The inputs of the tests are small: they fit the pipe at once.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) throw std::runtime_error("write");
    // Gives the program the end of its input; one that reads to the end would otherwise wait
    // forever.
    close(in[1]);
    Result result;
    // Both pipes are read as data comes. Reading one to its end first could deadlock, with the
    // program blocked on the other pipe once it is full.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_fds = 2;
    while (open_fds > 0) {
        // No timeout: the loop lasts until both pipes end. A poll broken off by a signal is simply
        // repeated.
        if (poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not only POLLIN: a closed pipe may report just POLLHUP,
            // and the read then returns 0 and retires it.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so the finished pipe stays in its place and the
                // index still fits its sink.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int raw = 0;
    // Reaped only after the output has been drained, as a program with a full pipe could not end.
    waitpid(pid, &raw, 0);
    result.status = decode(raw);
    return result;
}

Result calllog(const std::vector<std::string> &args, const std::vector<std::string> &extra_env) {
    return run_program(calllog::test::built(CALLLOG_TOOL), args, extra_env);
}

Background::Background(const std::string &program, const std::vector<std::string> &args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // The program reads an empty input rather than the test's own; its standard error goes where
    // the test's does.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = spawn(program, args, {}, null, out[1], 2);
    close(null);
    close(out[1]);
    out_ = out[0];
}

Background::~Background() {
    // After wait() the pid is no longer ours and may have been given to another process, so it
    // must not be signalled.
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGTERM);
        int raw = 0;
        waitpid(pid_, &raw, 0);
    }
    if (out_ >= 0) close(out_);
}

bool Background::read_line(std::string &line, int timeout_ms) {
    while (true) {
        // Looks at what is left over first: one read may have brought several lines, and these are
        // handed out without touching the pipe again.
        const std::size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return true;
        }
        pollfd fd{out_, POLLIN, 0};
        if (poll(&fd, 1, timeout_ms) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        // A last line without a line end is not returned here; it stays in buffer_ and comes out
        // through wait().
        if (n <= 0) return false;
        buffer_.append(buffer, static_cast<std::size_t>(n));
    }
}

int Background::wait(std::string &rest) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(out_, buffer, sizeof buffer)) > 0) buffer_.append(buffer, static_cast<std::size_t>(n));
    // Begins with what read_line had read but not handed out, so no output is lost between the
    // two.
    rest += buffer_;
    buffer_.clear();
    int raw = 0;
    waitpid(pid_, &raw, 0);
    reaped_ = true;
    return decode(raw);
}

Terminal::Terminal(const std::string &program, const std::vector<std::string> &args, unsigned short columns,
                   const std::vector<std::string> &extra_env) {
    // All strings and pointers are ready before the fork, so the child has nothing left to do but
    // exec.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = environment_with(extra_env);
    auto argv_p = pointers(argv);
    auto env_p = pointers(env);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    // In the child the new terminal becomes standard input, output and error; the parent keeps the
    // master side, which reads what is written and takes what is typed.
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    if (pid_ == 0) {
        execvpe(program.c_str(), argv_p.data(), env_p.data());
        // Reached only if the exec failed; 127 is what a shell gives for a command not found.
        // _exit keeps the child from running the test's exit handlers and flushing its buffers a
        // second time.
        _exit(127);
    }
}

Terminal::~Terminal() {
    if (!reaped_ && pid_ > 0) {
        // SIGKILL, as a program on a terminal may catch or ignore gentler signals and the waitpid
        // below would then block.
        kill(pid_, SIGKILL);
        int raw = 0;
        waitpid(pid_, &raw, 0);
    }
    if (master_ >= 0) close(master_);
}

void Terminal::type(const std::string &keys) const {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
        throw std::runtime_error("cannot type to the terminal");
    }
}

bool Terminal::read_some(int timeout_ms) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO once the program and its children closed the terminal
    for (const char c : std::string_view(buffer, static_cast<std::size_t>(n))) {
        // The terminal turns "\n" into "\r\n"; without the "\r" tests can search for a text and
        // its line end as written.
        if (c != '\r') output_ += c;
    }
    return true;
}

bool Terminal::wait_for(const std::string &text, int timeout_ms) {
    // Searches all output since the start, so a text that has already appeared returns true at
    // once, without reading.
    while (output_.find(text) == std::string::npos) {
        if (!read_some(timeout_ms)) return false;
    }
    return true;
}

int Terminal::wait() {
    while (read_some(30000)) {
    }
    int raw = 0;
    waitpid(pid_, &raw, 0);
    reaped_ = true;
    return decode(raw);
}

Result run_in_terminal(const std::string &program, const std::vector<std::string> &args, unsigned short columns,
                       const std::vector<std::string> &extra_env) {
    Terminal terminal(program, args, columns, extra_env);
    Result result;
    // Standard error goes to the same terminal, so its text arrives mixed into out and err stays
    // empty.
    result.status = terminal.wait();
    result.out = terminal.output();
    return result;
}

}  // namespace calllog::test
