// The system calls a save makes on the flash store, as one table of function
// pointers: the library passes the real ones, and tests pass versions that
// fail the N-th call with a chosen errno to reach every failure branch.
// Stateless; no lock.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace calllog::persist {

struct FileSyscalls {
    int (*open)(const char *path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void *data, std::size_t size);
    int (*fsync)(int fd);
    int (*fchmod)(int fd, mode_t mode);
    int (*close)(int fd);
    int (*rename)(const char *from, const char *to);
    int (*unlink)(const char *path);
};

// The C library's own calls.
extern const FileSyscalls kSystemFileSyscalls;

}  // namespace calllog::persist
