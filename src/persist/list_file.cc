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

// The last character of the file other than white space (list_file.h),
// read backwards from its end with pread, so the file's offset stays at its
// start for the reader; -1 when there is none. false with errno set when a
// read fails (a file that shrinks meanwhile is read as it is then: a save
// replaces the file by a rename, so that is never the list file).
bool last_character_of_file(const Syscalls &sys, int fd, int &last) {
    last = -1;
    struct stat status {};
    if (retry_interrupted([&] { return sys.fstat(fd, &status); }) != 0) return false;
    unsigned char window[64];
    const std::size_t size = static_cast<std::size_t>(status.st_size);
    const ssize_t head = retry_interrupted([&] { return sys.pread(fd, window, size < 64 ? size : 64, 0); });
    if (head < 0) return false;
    const TextStart start = text_start(window, static_cast<std::size_t>(head));
    // Windows of an even size from an end at an even distance from the first
    // unit hold whole units only.
    std::size_t end = size;
    if (start.encoding != TextStart::Encoding::utf8 && end > start.units_from) end -= (end - start.units_from) % 2;
    while (end > 0) {
        const std::size_t from = end > sizeof window ? end - sizeof window : 0;
        const ssize_t got =
            retry_interrupted([&] { return sys.pread(fd, window, end - from, static_cast<off_t>(from)); });
        if (got < 0) return false;
        last = last_non_white(start, window, static_cast<std::size_t>(got), from + static_cast<std::size_t>(got));
        if (last >= 0) return true;
        end = from;
    }
    last = -1;
    return true;
}

}  // namespace

TextStart text_start(const unsigned char *head, std::size_t size) {
    TextStart start;
    std::size_t at = 0;
    while (at + 3 <= size && head[at] == 0xef && head[at + 1] == 0xbb && head[at + 2] == 0xbf) at += 3;
    if (at + 2 <= size && head[at] == 0xfe && head[at + 1] == 0xff) {
        start.encoding = TextStart::Encoding::utf16be;
    } else if (at + 2 <= size && head[at] == 0xff && head[at + 1] == 0xfe) {
        start.encoding = TextStart::Encoding::utf16le;
    } else {
        return start;
    }
    start.units_from = at + 2;
    return start;
}

int last_non_white(const TextStart &start, const unsigned char *bytes, std::size_t size, std::size_t end) {
    if (start.encoding == TextStart::Encoding::utf8) {
        for (std::size_t i = size; i > 0; --i) {
            if (!is_white(bytes[i - 1])) return bytes[i - 1];
        }
        return -1;
    }
    // UTF-16: whole units from units_from on; a byte left over at the end
    // and the mark itself are no characters.
    const std::size_t first = end - size;
    if (end <= start.units_from) return -1;
    std::size_t unit_end = end - (end - start.units_from) % 2;
    const bool big = start.encoding == TextStart::Encoding::utf16be;
    while (unit_end >= first + 2 && unit_end >= start.units_from + 2) {
        const unsigned char *unit = bytes + (unit_end - 2 - first);
        const unsigned value = big ? (unsigned{unit[0]} << 8) | unit[1] : unit[0] | (unsigned{unit[1]} << 8);
        if (value > 0xff || !is_white(static_cast<unsigned char>(value))) return static_cast<int>(value);
        unit_end -= 2;
    }
    return unit_end <= start.units_from ? -1 : -2;
}

// Mini-XML 3.3 returns a document for a file that ends inside an element's
// name (the check decodes the last character, so that a UTF-16 file, whose
// last byte is 00 or a line feed's, is read as well): cut after "<calllog", the list file would load as an empty list
// and wipe the calls. The check comes before any read of the text, so the reader and the tree it is checked against
// refuse the same files.
int open_list_file(const Syscalls &sys, const char *path, Fd &file, std::string *problem) {
    Fd opened = open_regular_file(sys, path);
    if (!opened) return CALL_LOG_ERR_FILE;
    int last = -1;
    if (!last_character_of_file(sys, opened.get(), last)) return CALL_LOG_ERR_FILE;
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
