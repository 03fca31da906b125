// Running a helper program of the tests with one argument and waiting for it.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace calllog::test {

// The program's exit status as waitpid reports it, or -1 when it cannot be
// started.
inline int run_program(const char *path, const std::string &argument) {
    std::vector<char *> argv{const_cast<char *>(path), const_cast<char *>(argument.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

}  // namespace calllog::test
