// Forked children and bounded waits for the answering-machine tests.
#include "child.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/interrupted.h"

namespace calllog::test {

namespace {

// The descriptor becomes readable once the process ends, which lets poll put a limit on waiting
// for a process; -1 with errno set on failure.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// A hang-up also makes poll answer 1, so true can mean end of stream as well as data; run_guarded
// counts on that.
bool poll_in(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    return calllog::retry_interrupted([&] { return ::poll(&p, 1, static_cast<int>(limit.count())); }) == 1;
}

bool read_all(int fd, void *data, std::size_t size) {
    auto *p = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t n = calllog::retry_interrupted([&] { return ::read(fd, p, size); });
        // A pipe may hand over fewer bytes than asked for; 0 is end of stream, so a report cut
        // short counts as none.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

Child::Child(const std::function<int()> &body) {
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before the prctl took effect sends no death signal, so the child
        // compares parents itself.
        if (::getppid() != parent) ::_exit(127);
        ::_exit(body());
    }
    // Until it is reaped the child keeps its pid, so this cannot open some other process.
    if (pid_ > 0) pidfd_.reset(pidfd_open(pid_));
}

Child::Child(Child &&other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)), status_(other.status_) {}

Child &Child::operator=(Child &&other) noexcept {
    if (this != &other) {
        kill_and_reap();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        status_ = other.status_;
    }
    return *this;
}

Child::~Child() { kill_and_reap(); }

void Child::kill_and_reap() {
    // With a status recorded the pid is reaped and may already belong to another process, so it
    // must not be signalled again.
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    (void)calllog::retry_interrupted([&] { return ::waitpid(pid_, &status, 0); });
    status_ = status;
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
    if (status_ || pid_ <= 0) return status_;
    // The poll comes first so that waitpid, which has no limit, finds the child already ended.
    if (!pidfd_ || !poll_in(pidfd_.get(), limit)) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    status_ = status;
    return status_;
}

bool wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
    Fd fd(pidfd_open(pid));
    // ESRCH means the process has already ended; any other failure answers false.
    if (!fd) return errno == ESRCH;
    return poll_in(fd.get(), limit);
}

int count_open_fds() {
    DIR *dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count;
}

Guarded run_guarded(const std::function<int()> &call, std::chrono::milliseconds limit) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    Fd read_end(fds[0]), write_end(fds[1]);
    struct Report {
        int result;
        int balanced;
    };
    Child child([&] {
        read_end.reset();
        ::signal(SIGPIPE, SIG_DFL);
        const int before = count_open_fds();
        const int result = call();
        const Report report{result, count_open_fds() == before};
        return ::write(write_end.get(), &report, sizeof report) == sizeof report ? 0 : 1;
    });
    // Were this end kept open, a child killed before reporting would give no end of stream, and
    // the poll would last the whole limit.
    write_end.reset();

    Guarded g;
    Report report{};
    // Readable means a report or the child's end; either way it is done or about to be.
    const bool readable = poll_in(read_end.get(), limit);
    const bool reported = readable && read_all(read_end.get(), &report, sizeof report);
    // After a timeout nothing more is waited for; leaving the function destroys child, which kills
    // the hanging call.
    const std::optional<int> status = child.wait(readable ? limit : std::chrono::milliseconds(0));
    if (status && WIFSIGNALED(*status)) g.signal = WTERMSIG(*status);
    g.finished = reported && status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    g.result = report.result;
    g.fds_balanced = report.balanced != 0;
    return g;
}

bool wait_readable(int fd, std::chrono::milliseconds limit) { return poll_in(fd, limit); }

}  // namespace calllog::test
