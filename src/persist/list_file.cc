// Opening a list file; see list_file.h.
//
// Lock rule: needs no lock; nothing here touches a segment.
#include "persist/list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <calllog.h>

#include <cerrno>
#include <utility>

#include "common/interrupted.h"

namespace calllog::persist {
namespace {

constexpr bool is_white(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Opens path for reading only when it is a regular file. The open does not
// wait (O_NONBLOCK: a FIFO without a writer would block it for ever, and a
// device may wait for a carrier); the flag is cleared again before any read.
// The descriptor, or none with errno set.
Fd open_regular_file(const Syscalls &sys, const char *path) {
    Fd file(retry_interrupted([&] { return sys.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0); }), sys);
    if (!file) return file;
    struct stat status {};
    if (retry_interrupted([&] { return sys.fstat(file.get(), &status); }) != 0) return Fd();
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return Fd();
    }
    const int flags = retry_interrupted([&] { return sys.fcntl(file.get(), F_GETFL, 0); });
    if (flags < 0 || retry_interrupted([&] { return sys.fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK); }) != 0) {
        return Fd();
    }
    return file;
}

// The last byte of the file other than white space, read backwards from its
// end with pread, so the file's offset stays at its start for the reader;
// -1 when there is none. false with errno set when a read fails (a file
// that shrinks meanwhile is read as it is then: a save replaces the file by
// a rename, so that is never the list file).
bool last_byte_of_file(const Syscalls &sys, int fd, int &last) {
    last = -1;
    struct stat status {};
    if (retry_interrupted([&] { return sys.fstat(fd, &status); }) != 0) return false;
    unsigned char window[64];
    for (off_t end = status.st_size; end > 0;) {
        const off_t start = end > static_cast<off_t>(sizeof window) ? end - static_cast<off_t>(sizeof window) : 0;
        const ssize_t got =
            retry_interrupted([&] { return sys.pread(fd, window, static_cast<std::size_t>(end - start), start); });
        if (got < 0) return false;
        last = last_non_white(window, static_cast<std::size_t>(got));
        if (last >= 0) return true;
        end = start;
    }
    return true;
}

}  // namespace

int last_non_white(const unsigned char *bytes, std::size_t size) {
    for (std::size_t i = size; i > 0; --i) {
        if (!is_white(bytes[i - 1])) return bytes[i - 1];
    }
    return -1;
}

// Mini-XML 3.3 returns a document for a file that ends inside an element's
// name: cut after "<calllog", the list file would load as an empty list and
// wipe the calls. The check comes before any read of the text, so the
// reader and the tree it is checked against refuse the same files.
int open_list_file(const Syscalls &sys, const char *path, Fd &file, std::string *problem) {
    Fd opened = open_regular_file(sys, path);
    if (!opened) return CALL_LOG_ERR_FILE;
    int last = -1;
    if (!last_byte_of_file(sys, opened.get(), last)) return CALL_LOG_ERR_FILE;
    if (last != '>') {
        if (problem != nullptr) *problem = kNoMarkupAtEnd;
        return CALL_LOG_ERR_FAIL;
    }
    file = std::move(opened);
    return CALL_LOG_OK;
}

long FdSource::fill(unsigned char *buffer, std::size_t capacity) {
    return static_cast<long>(retry_interrupted([&] { return sys_.read(fd_, buffer, capacity); }));
}

}  // namespace calllog::persist
