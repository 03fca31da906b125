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

// Whether part stands anywhere in text.
inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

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

// A program on a terminal of its own (a pseudo-terminal COLUMNS wide; 0 as
// a serial line reports), as a person runs it: what it writes, with the
// terminal's line ends as "\n", and what is typed to it.
class Terminal {
public:
    Terminal(const std::string &program, const std::vector<std::string> &args, unsigned short columns,
             const std::vector<std::string> &extra_env = {});
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    void type(const std::string &keys) const;
    // Reads until the output so far holds text; false after timeout_ms or
    // at the end of the program's output.
    bool wait_for(const std::string &text, int timeout_ms);
    // Reads to the end; the exit status.
    int wait();
    const std::string &output() const { return output_; }

private:
    bool read_some(int timeout_ms);

    pid_t pid_ = -1;
    int master_ = -1;
    std::string output_;
    bool reaped_ = false;
};

// Runs a program on a terminal to its end (see Terminal).
Result run_in_terminal(const std::string &program, const std::vector<std::string> &args, unsigned short columns,
                       const std::vector<std::string> &extra_env = {});

}  // namespace calllog::test
