// A system-call seam (common/syscalls.h) that numbers the file calls of an
// operation in the order they are made, records what each did (its path,
// descriptor, flags, the bytes a write took, its result and errno), and can
// fail the N-th of them with a chosen errno or let it take only half of its
// bytes (a short write or read). Every other call goes to the real one.
//
//   calllog::test::FileOpSeam seam;
//   seam.fail_at(3, EIO);            // the third file call fails
//   save_list(ListStore{shm, lock, seam.table(), order}, ...);
//   seam.ops()[2].kind               // "fsync", say
//
// The record is process-wide: one FileOpSeam at a time.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "common/syscalls.h"

namespace calllog::test {

struct FileOp {
    std::string kind;  // "open", "write", "fsync", "close", "rename", ...
    std::string path;  // the path called, or the path the descriptor was opened with
    std::string to;    // rename's new name
    int fd = -1;       // the descriptor called, or the one open made
    int flags = 0;     // open's flags, flock's operation
    std::string data;  // the bytes a write took
    long result = 0;
    int error = 0;  // errno of a failed call
    bool injected = false;
};

class FileOpSeam {
public:
    FileOpSeam() {
        state() = State{};
        table_ = kSystemCalls;
        table_.open = [](const char *path, int flags, mode_t mode) {
            return static_cast<int>(call(
                "open", path, -1, flags, [&] { return static_cast<long>(::open(path, flags, mode)); }, true));
        };
        // Named by the directory's path and the name, when the directory's
        // descriptor came through this seam.
        table_.openat = [](int directory, const char *name, int flags, mode_t mode) {
            const auto known = state().paths.find(directory);
            const std::string path = known == state().paths.end() ? name : known->second + "/" + name;
            return static_cast<int>(call(
                "openat", path.c_str(), -1, flags,
                [&] { return static_cast<long>(::openat(directory, name, flags, mode)); }, true));
        };
        table_.read = [](int fd, void *buffer, std::size_t size) -> ssize_t {
            return call("read", nullptr, fd, 0, [&] { return static_cast<long>(::read(fd, buffer, shortened(size))); });
        };
        table_.write = [](int fd, const void *data, std::size_t size) -> ssize_t {
            return call("write", nullptr, fd, 0, [&] {
                const ssize_t written = ::write(fd, data, shortened(size));
                if (written > 0) state().pending_data.assign(static_cast<const char *>(data), written);
                return static_cast<long>(written);
            });
        };
        table_.lseek = [](int fd, off_t offset, int whence) -> off_t {
            return call("lseek", nullptr, fd, whence, [&] { return static_cast<long>(::lseek(fd, offset, whence)); });
        };
        table_.fstat = [](int fd, struct stat *status) {
            return static_cast<int>(
                call("fstat", nullptr, fd, 0, [&] { return static_cast<long>(::fstat(fd, status)); }));
        };
        table_.fsync = [](int fd) {
            return static_cast<int>(call("fsync", nullptr, fd, 0, [&] { return static_cast<long>(::fsync(fd)); }));
        };
        table_.fchmod = [](int fd, mode_t mode) {
            return static_cast<int>(
                call("fchmod", nullptr, fd, 0, [&] { return static_cast<long>(::fchmod(fd, mode)); }));
        };
        table_.fcntl = [](int fd, int command, int argument) {
            return static_cast<int>(
                call("fcntl", nullptr, fd, command, [&] { return static_cast<long>(::fcntl(fd, command, argument)); }));
        };
        table_.flock = [](int fd, int operation) {
            return static_cast<int>(
                call("flock", nullptr, fd, operation, [&] { return static_cast<long>(::flock(fd, operation)); }));
        };
        // A close that fails has closed the descriptor all the same, as on Linux.
        table_.close = [](int fd) {
            return static_cast<int>(call(
                "close", nullptr, fd, 0, [&] { return static_cast<long>(::close(fd)); }, false, true));
        };
        table_.rename = [](const char *from, const char *to) {
            return static_cast<int>(call("rename", from, -1, 0, [&] {
                state().pending_to = to;
                return static_cast<long>(::rename(from, to));
            }));
        };
        table_.unlink = [](const char *path) {
            return static_cast<int>(call("unlink", path, -1, 0, [&] { return static_cast<long>(::unlink(path)); }));
        };
        table_.mkdir = [](const char *path, mode_t mode) {
            return static_cast<int>(call("mkdir", path, -1, 0, [&] { return static_cast<long>(::mkdir(path, mode)); }));
        };
    }
    FileOpSeam(const FileOpSeam &) = delete;
    FileOpSeam &operator=(const FileOpSeam &) = delete;

    // The nth file call from now on fails with error instead of being made
    // (a close is made all the same); nth 0 fails none. Clears the record.
    void fail_at(int nth, int error) { restart(nth, error, false); }
    // The nth file call from now on, a read or write, takes half its bytes.
    void shorten_at(int nth) { restart(nth, 0, true); }
    // The calls since the last fail_at or shorten_at (or the start).
    const std::vector<FileOp> &ops() const { return state().ops; }
    const Syscalls &table() const { return table_; }

private:
    struct State {
        int nth = 0;
        int error = 0;
        bool shorten = false;
        std::vector<FileOp> ops;
        std::map<int, std::string> paths;  // open descriptors and the paths they were opened with
        std::string pending_data;
        std::string pending_to;
    };
    static State &state() {
        static State s;
        return s;
    }

    static std::size_t shortened(std::size_t size) {
        const State &s = state();
        return s.shorten && static_cast<int>(s.ops.size()) + 1 == s.nth && size > 1 ? size / 2 : size;
    }

    template <typename Real>
    static long call(const char *kind, const char *path, int fd, int flags, Real real, bool opens = false,
                     bool closes = false) {
        State &s = state();
        FileOp op;
        op.kind = kind;
        op.fd = fd;
        op.flags = flags;
        if (path != nullptr) {
            op.path = path;
        } else if (auto known = s.paths.find(fd); known != s.paths.end()) {
            op.path = known->second;
        }
        s.pending_data.clear();
        s.pending_to.clear();
        const bool fails = !s.shorten && static_cast<int>(s.ops.size()) + 1 == s.nth;
        long result = -1;
        int error = 0;
        if (fails) {
            if (closes) (void)real();
            error = s.error;
        } else {
            result = real();
            if (result < 0) error = errno;
        }
        op.result = result;
        op.error = error;
        op.injected = fails;
        op.data = s.pending_data;
        op.to = s.pending_to;
        if (opens && result >= 0) {
            op.fd = static_cast<int>(result);
            s.paths[op.fd] = op.path;
        }
        if (closes) s.paths.erase(fd);
        s.ops.push_back(op);
        if (result < 0) errno = error;  // a call that succeeds leaves errno alone
        return result;
    }

    void restart(int nth, int error, bool shorten) {
        State &s = state();
        s.nth = nth;
        s.error = error;
        s.shorten = shorten;
        s.ops.clear();
    }

    Syscalls table_{};
};

}  // namespace calllog::test
