// Writing a file at a path a person names; see output_file.h. No lock.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli_support.h"
#include "file_error.h"

namespace calllog::cli {
namespace {

// The directory of path, for the temporary file beside it and its sync.
std::string directory_of(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A temporary file beside the target: made here with O_EXCL (mkstemp), so
// it is never a file or link somebody else placed, and of mode 0600.
class Temporary {
public:
    explicit Temporary(const std::string &path) {
        const std::size_t slash = path.find_last_of('/');
        const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        std::string pattern = dir + "." + base + ".XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0) name_ = name.data();
    }
    ~Temporary() {
        if (fd_ >= 0) close(fd_);
        if (!name_.empty()) unlink(name_.c_str());
    }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    int fd() const { return fd_; }
    const std::string &name() const { return name_; }
    // The file has its place: nothing to take away any more.
    void placed() { name_.clear(); }
    int close_file() {
        const int rc = close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_ = -1;
    std::string name_;
};

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

[[noreturn]] void fail_writing(const std::string &path, int error) {
    throw Failure(cannot_write(path, file_error_reason(error)));
}

}  // namespace

void refuse_foreign_target(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;  // a new file: the directory's own answer comes with the write
        fail_writing(path, errno);
    }
    if (S_ISLNK(st.st_mode)) fail_writing(path, ELOOP);
    if (S_ISDIR(st.st_mode)) fail_writing(path, EISDIR);
    if (!S_ISREG(st.st_mode)) fail_writing(path, EINVAL);
    refuse_other_users_file(path);
}

void refuse_other_users_file(const std::string &path) {
    struct stat st {};
    // Only a regular file: what is none is refused for what it is, and so
    // named (a device belongs to root, which a user namespace shows as
    // another user).
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid != geteuid()) {
        throw Failure(cannot_write(path, fmt::format("it belongs to another user (uid {})", st.st_uid)));
    }
}

void write_file_replacing(const std::string &path, std::string_view text) {
    refuse_foreign_target(path);
    Temporary temporary(path);
    if (temporary.fd() < 0) fail_writing(path, errno);
    if (!write_all(temporary.fd(), text) || fsync(temporary.fd()) != 0 || temporary.close_file() != 0) {
        fail_writing(path, errno);
    }
    // What stands at the path was looked at above; rename replaces the name
    // itself, so should a link or FIFO have taken its place since, it is
    // replaced, never written through.
    if (rename(temporary.name().c_str(), path.c_str()) != 0) fail_writing(path, errno);
    temporary.placed();
    const int dir = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)fsync(dir);  // the file is whole either way; this makes the new name last
        close(dir);
    }
}

}  // namespace calllog::cli
