// The system-call seam: every system call that the library's own code makes
// goes through one table of function pointers, handed to each core operation
// with its context. kSystemCalls holds the real calls; a test passes a table
// of its own that records the calls, or fails the N-th call of a kind with a
// chosen errno (tests/support/syscall_faults.h), to reach every failure branch.
//
// Outside the seam, by design: what Mini-XML and the platform's libraries
// (libcpeenv, libphonebook, the device's Mini-XML variants) do inside their
// own functions, and the C library's services that fail in no way a caller
// could handle: the clocks and time (vDSO), localtime_r, sysconf, geteuid and
// the pthread calls of the thread gate.
//
// Stateless; no lock. The table is constant-initialised, so the load-time
// attach may use it before any dynamic initialiser has run.
#pragma once

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace calllog {

// The timespec of a 32-bit ABI's older time calls, field by field as the
// kernel reads it (seconds first, whatever the byte order).
struct Timespec32 {
    std::int32_t tv_sec;
    std::int32_t tv_nsec;
};
static_assert(sizeof(Timespec32) == 8, "two 32-bit fields, as the kernel reads them");

// The system-call numbers of the futex calls (see Syscalls::futex). A raw
// syscall() passes the timespec as it is, so the number must be the one whose
// kernel struct has the layout of the build's: the C library's wrappers
// choose for themselves, a raw call does not.
#if defined(SYS_futex_time64)
inline constexpr bool kFutexTime64 = sizeof(time_t) > sizeof(long);
inline constexpr long kFutexCall = kFutexTime64 ? SYS_futex_time64 : SYS_futex;
#else
inline constexpr bool kFutexTime64 = false;
inline constexpr long kFutexCall = SYS_futex;
#endif

struct Syscalls {
    // Files and directories. fcntl takes an int argument (F_GETFL, F_SETFL);
    // fcntl_lock a record lock (F_SETLK, F_SETLKW, F_GETLK).
    int (*open)(const char *path, int flags, mode_t mode);
    int (*openat)(int directory, const char *path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void *buffer, std::size_t size);
    ssize_t (*pread)(int fd, void *buffer, std::size_t size, off_t offset);
    ssize_t (*write)(int fd, const void *data, std::size_t size);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*fstat)(int fd, struct stat *status);
    int (*lstat)(const char *path, struct stat *status);
    int (*fsync)(int fd);
    int (*fchmod)(int fd, mode_t mode);
    int (*fcntl)(int fd, int command, int argument);
    int (*fcntl_lock)(int fd, int command, struct flock *lock);
    int (*flock)(int fd, int operation);
    int (*close)(int fd);
    int (*rename)(const char *from, const char *to);
    int (*unlink)(const char *path);
    int (*mkdir)(const char *path, mode_t mode);
    int (*access)(const char *path, int mode);
    // System V semaphores and shared memory. semctl's last argument is the
    // status of IPC_STAT, null for the commands that take none (GETPID,
    // GETVAL, IPC_RMID).
    int (*semget)(key_t key, int count, int flags);
    int (*semop)(int id, sembuf *operations, std::size_t count);
    int (*semtimedop)(int id, sembuf *operations, std::size_t count, const timespec *timeout);
    int (*semctl)(int id, int number, int command, semid_ds *status);
    int (*shmget)(key_t key, std::size_t size, int flags);
    void *(*shmat)(int id, const void *address, int flags);
    int (*shmdt)(const void *address);
    int (*shmctl)(int id, int command, shmid_ds *status);
    int (*madvise)(void *address, std::size_t size, int advice);
    pid_t (*getpid)();
    // A futex on a 32-bit word (FUTEX_WAIT, FUTEX_WAKE and their options),
    // in the call that reads the build's timespec: futex_time64 on a 32-bit
    // ABI, whose time_t is 64-bit here, futex on a 64-bit one. futex_time32
    // is the older call of a 32-bit ABI, which reads two 32-bit fields; the
    // kernels before 5.1 have only it. A 64-bit ABI has no such call: there
    // it answers ENOSYS. Callers go through common/futex.h, which chooses.
    long (*futex)(std::uint32_t *word, int operation, std::uint32_t value, const timespec *timeout);
    long (*futex_time32)(std::uint32_t *word, int operation, std::uint32_t value, const Timespec32 *timeout);
    // Sockets.
    int (*socket)(int domain, int type, int protocol);
    int (*connect)(int fd, const sockaddr *address, socklen_t size);
    ssize_t (*send)(int fd, const void *data, std::size_t size, int flags);
    ssize_t (*recv)(int fd, void *buffer, std::size_t size, int flags);
    int (*poll)(pollfd *fds, nfds_t count, int timeout_ms);
    int (*setsockopt)(int fd, int level, int name, const void *value, socklen_t size);
    int (*getsockopt)(int fd, int level, int name, void *value, socklen_t *size);
};

// The C library's own calls. Captureless lambdas: constant-initialised, and
// each names the C library's function once, whatever macro or redirect
// (64-bit offsets, fortified reads) stands behind its name.
inline constexpr Syscalls kSystemCalls = {
    .open = [](const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    .openat = [](int directory, const char *path, int flags,
                 mode_t mode) { return ::openat(directory, path, flags, mode); },
    .read = [](int fd, void *buffer, std::size_t size) { return ::read(fd, buffer, size); },
    .pread = [](int fd, void *buffer, std::size_t size, off_t offset) { return ::pread(fd, buffer, size, offset); },
    .write = [](int fd, const void *data, std::size_t size) { return ::write(fd, data, size); },
    .lseek = [](int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); },
    .fstat = [](int fd, struct stat *status) { return ::fstat(fd, status); },
    .lstat = [](const char *path, struct stat *status) { return ::lstat(path, status); },
    .fsync = [](int fd) { return ::fsync(fd); },
    .fchmod = [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
    .fcntl = [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    .fcntl_lock = [](int fd, int command, struct flock *lock) { return ::fcntl(fd, command, lock); },
    .flock = [](int fd, int operation) { return ::flock(fd, operation); },
    .close = [](int fd) { return ::close(fd); },
    .rename = [](const char *from, const char *to) { return ::rename(from, to); },
    .unlink = [](const char *path) { return ::unlink(path); },
    .mkdir = [](const char *path, mode_t mode) { return ::mkdir(path, mode); },
    .access = [](const char *path, int mode) { return ::access(path, mode); },
    .semget = [](key_t key, int count, int flags) { return ::semget(key, count, flags); },
    .semop = [](int id, sembuf *operations, std::size_t count) { return ::semop(id, operations, count); },
    .semtimedop = [](int id, sembuf *operations, std::size_t count,
                     const timespec *timeout) { return ::semtimedop(id, operations, count, timeout); },
    .semctl =
        [](int id, int number, int command, semid_ds *status) {
            return status == nullptr ? ::semctl(id, number, command) : ::semctl(id, number, command, status);
        },
    .shmget = [](key_t key, std::size_t size, int flags) { return ::shmget(key, size, flags); },
    .shmat = [](int id, const void *address, int flags) { return ::shmat(id, address, flags); },
    .shmdt = [](const void *address) { return ::shmdt(address); },
    .shmctl = [](int id, int command, shmid_ds *status) { return ::shmctl(id, command, status); },
    .madvise = [](void *address, std::size_t size, int advice) { return ::madvise(address, size, advice); },
    .getpid = []() { return ::getpid(); },
    .futex = [](std::uint32_t *word, int operation, std::uint32_t value,
                const timespec *timeout) { return ::syscall(kFutexCall, word, operation, value, timeout, nullptr, 0); },
    // A 64-bit ABI's futex reads the 64-bit timespec: it has no older call.
    .futex_time32 = []([[maybe_unused]] std::uint32_t *word, [[maybe_unused]] int operation,
                       [[maybe_unused]] std::uint32_t value, [[maybe_unused]] const Timespec32 *timeout) -> long {
        if constexpr (kFutexTime64) {
            return ::syscall(SYS_futex, word, operation, value, timeout, nullptr, 0);
        } else {
            errno = ENOSYS;
            return -1;
        }
    },
    .socket = [](int domain, int type, int protocol) { return ::socket(domain, type, protocol); },
    .connect = [](int fd, const sockaddr *address, socklen_t size) { return ::connect(fd, address, size); },
    .send = [](int fd, const void *data, std::size_t size, int flags) { return ::send(fd, data, size, flags); },
    .recv = [](int fd, void *buffer, std::size_t size, int flags) { return ::recv(fd, buffer, size, flags); },
    .poll = [](pollfd *fds, nfds_t count, int timeout_ms) { return ::poll(fds, count, timeout_ms); },
    .setsockopt = [](int fd, int level, int name, const void *value,
                     socklen_t size) { return ::setsockopt(fd, level, name, value, size); },
    .getsockopt = [](int fd, int level, int name, void *value,
                     socklen_t *size) { return ::getsockopt(fd, level, name, value, size); },
};

}  // namespace calllog
