// The stand-in service tamd run from its build path inside the test's
// sandbox: start it and wait for its ready report, talk to it over raw
// connections, stop it with a signal. Output goes to files under /var/tmp.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "child.h"
#include "common/fd.h"
#include "file_text.h"
#include "wire.h"

namespace calllog::test {

class Tamd {
public:
    // Starts tamd with args plus --ready-fd and waits for it to report ready.
    explicit Tamd(std::vector<std::string> args);
    ~Tamd() { stop(); }  // SIGTERM first, so the socket file goes too

    bool ready() const { return ready_; }
    pid_t pid() { return child_.pid(); }
    // Sends sig (once) and waits for the end: the wait status, or nothing on a hang.
    std::optional<int> stop(int sig = SIGTERM);
    // What it wrote to stdout and stderr so far.
    std::string out() const;
    std::string err() const;

private:
    Child child_;
    bool ready_ = false;
    bool stopped_ = false;
    std::string out_path_, err_path_;
};

// Runs tamd with args to its end (a start that must fail, or --daemon):
// the wait status, or nothing when it did not end in time; its stderr in err.
std::optional<int> run_tamd(const std::vector<std::string> &args, std::string *err = nullptr);

// A raw client connection to the service path, or an empty Fd.
Fd connect_raw();
// Sends bytes as one message; true when all went.
bool send_raw(int fd, const Bytes &bytes);
// The next message within the guard time, in full, or nothing.
std::optional<Bytes> receive_raw(int fd);

}  // namespace calllog::test
