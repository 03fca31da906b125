// Running the calllog binary (and other programs) from a test as a user would
// from a shell: arguments, optional standard input, captured standard output
// and error, and the exit status. Runs inside the test's own sandbox.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace calllog::test {

struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs program with args to its end. extra_env entries ("NAME=value") are
// added; "-NAME" removes NAME from the environment.
Result run_program(const std::string &program, const std::vector<std::string> &args,
                   const std::vector<std::string> &extra_env = {}, const std::string &input = {});

// calllog ARGS...
Result calllog(const std::vector<std::string> &args, const std::vector<std::string> &extra_env = {});

// A program left running: its standard output can be read line by line, and
// it is ended (SIGTERM) and reaped when the object goes.
class Background {
public:
    Background(const std::string &program, const std::vector<std::string> &args);
    ~Background();
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;

    // Reads one line of standard output; waits at most timeout_ms. False at
    // its end or on the timeout.
    bool read_line(std::string &line, int timeout_ms);
    // Waits for the end; returns the exit status and appends the rest of the
    // output to rest.
    int wait(std::string &rest);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool reaped_ = false;
};

}  // namespace calllog::test
