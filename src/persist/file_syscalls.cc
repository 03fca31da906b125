// The real system calls behind the save's seam. Stateless; no lock.
#include "persist/file_syscalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace calllog::persist {

// Captureless lambdas converted to function pointers: constant-initialised,
// nothing here can throw (the check cannot see through the conversions).
// NOLINTNEXTLINE(cert-err58-cpp)
const FileSyscalls kSystemFileSyscalls = {
    [](const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int fd, const void *data, std::size_t size) { return ::write(fd, data, size); },
    [](int fd) { return ::fsync(fd); },
    [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
    [](int fd) { return ::close(fd); },
    [](const char *from, const char *to) { return ::rename(from, to); },
    [](const char *path) { return ::unlink(path); },
};

}  // namespace calllog::persist
