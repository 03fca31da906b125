// Spawning programs with pipes for the tool tests. Uses posix_spawn, and
// poll() to drain standard output and error together.
#include "tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace calllog::test {
namespace {

std::vector<std::string> environment_with(const std::vector<std::string> &extra) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    for (const auto &change : extra) {
        const bool remove = !change.empty() && change[0] == '-';
        const std::string name = remove ? change.substr(1) : change.substr(0, change.find('='));
        for (auto it = env.begin(); it != env.end();) {
            it = it->compare(0, name.size() + 1, name + "=") == 0 ? env.erase(it) : it + 1;
        }
        if (!remove) env.push_back(change);
    }
    return env;
}

std::vector<char *> pointers(std::vector<std::string> &strings) {
    std::vector<char *> p;
    for (auto &s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

int decode(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

pid_t spawn(const std::string &program, const std::vector<std::string> &args, const std::vector<std::string> &extra_env,
            int in, int out, int err) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = environment_with(extra_env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = -1;
    auto argv_p = pointers(argv);
    auto env_p = pointers(env);
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv_p.data(), env_p.data());
    posix_spawn_file_actions_destroy(&actions);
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
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The inputs of the tests are small: they fit the pipe at once.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) throw std::runtime_error("write");
    close(in[1]);
    Result result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    result.status = decode(raw);
    return result;
}

Result calllog(const std::vector<std::string> &args, const std::vector<std::string> &extra_env) {
    return run_program(CALLLOG_TOOL, args, extra_env);
}

Background::Background(const std::string &program, const std::vector<std::string> &args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = spawn(program, args, {}, null, out[1], 2);
    close(null);
    close(out[1]);
    out_ = out[0];
}

Background::~Background() {
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGTERM);
        int raw = 0;
        waitpid(pid_, &raw, 0);
    }
    if (out_ >= 0) close(out_);
}

bool Background::read_line(std::string &line, int timeout_ms) {
    while (true) {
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
        if (n <= 0) return false;
        buffer_.append(buffer, static_cast<std::size_t>(n));
    }
}

int Background::wait(std::string &rest) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(out_, buffer, sizeof buffer)) > 0) buffer_.append(buffer, static_cast<std::size_t>(n));
    rest += buffer_;
    buffer_.clear();
    int raw = 0;
    waitpid(pid_, &raw, 0);
    reaped_ = true;
    return decode(raw);
}

}  // namespace calllog::test
