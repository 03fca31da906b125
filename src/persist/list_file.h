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

// The last of the size bytes other than white space, or -1 when there is
// none. Needs no lock.
int last_non_white(const unsigned char *bytes, std::size_t size);

// Whether the last of the size bytes other than white space is '>', as in
// every whole XML document. Needs no lock.
inline bool ends_with_markup(const unsigned char *bytes, std::size_t size) {
    return last_non_white(bytes, size) == '>';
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
