// Opening a list file, with the checks that keep a damaged or unusual file
// from passing as a list: only a regular file is read (a FIFO would block
// the reader for ever, a directory has no document), and a file must end
// with markup. What was opened is read through the system-call seam by the
// list file reader (list_reader.h). Works on the path it is given; touches
// no segment and needs no lock.
#pragma once

#include <cstddef>
#include <string>

#include "common/fd.h"
#include "common/syscalls.h"
#include "persist/list_reader.h"

namespace calllog::persist {

// Why a file that does not end with markup is refused.
inline constexpr char kNoMarkupAtEnd[] = "the file does not end with markup ('>'): it is empty, cut short or no XML";

// How the text of a list file is encoded, as the reader decodes it: UTF-8,
// or UTF-16 after a byte order mark at its start (behind any UTF-8 marks).
struct TextStart {
    enum class Encoding : unsigned char { utf8, utf16be, utf16le } encoding = Encoding::utf8;
    std::size_t units_from = 0;  // UTF-16: the offset of the first unit after the mark
};

// The encoding that the first size bytes of a text (its first 64, or all)
// show. Needs no lock.
TextStart text_start(const unsigned char *head, std::size_t size);

// The last character other than white space of the bytes from offset end -
// size to end of a text that starts as start says (for UTF-16, the last whole
// unit; a byte left over at the end belongs to no character): the character,
// -1 when there is none among them, or -2 when the bytes hold the end of
// none (too few of them). Needs no lock.
int last_non_white(const TextStart &start, const unsigned char *bytes, std::size_t size, std::size_t end);

// Whether the last character of the size bytes other than white space is
// '>', as in every whole XML document, decoded as the reader decodes the
// text (a UTF-16 file ends in 3E 00 or 00 3E, and may end in a line feed of
// two bytes). Needs no lock.
inline bool ends_with_markup(const unsigned char *bytes, std::size_t size) {
    return last_non_white(text_start(bytes, size < 64 ? size : 64), bytes, size, size) == '>';
}

// Opens the list file at path for reading, at its start: CALL_LOG_OK and
// file; CALL_LOG_ERR_FILE when it cannot be opened or is not a regular file,
// or its end cannot be read, with errno set (the failed call's error, EISDIR
// for a directory, EINVAL for anything else that is not a regular file);
// CALL_LOG_ERR_FAIL when it does not end with markup, and then problem (may
// be null) says so. Needs no lock.
int open_list_file(const Syscalls &sys, const char *path, Fd &file, std::string *problem);

// The bytes of an open file, read through the seam from where it stands.
class FdSource final : public ByteSource {
public:
    FdSource(const Syscalls &sys, int fd) : sys_(sys), fd_(fd) {}
    long fill(unsigned char *buffer, std::size_t capacity) override;

private:
    const Syscalls &sys_;
    int fd_;
};

}  // namespace calllog::persist
