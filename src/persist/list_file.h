// Opening a list file, with the checks that keep a damaged or unusual file
// from passing as a list: only a regular file is read (a FIFO would block
// the reader for ever, a directory has no document), and a file must end
// with markup. The load reads what it opened with the list file reader
// (list_reader.h); read_list_file reads it into a Mini-XML document instead,
// the reference the reader is checked against. Works on the path it is
// given; touches no segment and needs no lock.
#pragma once

#include <cstddef>
#include <string>

#include "common/fd.h"
#include "persist/list_reader.h"
#include "persist/xml_tree.h"

namespace calllog::persist {

// Why a file that does not end with markup is refused.
inline constexpr char kNoMarkupAtEnd[] = "the file does not end with markup ('>'): it is empty, cut short or no XML";

// Whether the last of the size bytes other than white space is '>', as in
// every whole XML document. Needs no lock.
bool ends_with_markup(const unsigned char *bytes, std::size_t size);

// Opens the list file at path for reading, at its start: CALL_LOG_OK and
// file; CALL_LOG_ERR_FILE when it cannot be opened or is not a regular file,
// with errno set (open's error, EISDIR for a directory, EINVAL for anything
// else that is not a regular file); CALL_LOG_ERR_FAIL when it does not end
// with markup, and then problem (may be null) says so. Needs no lock.
int open_list_file(const char *path, Fd &file, std::string *problem);

// The bytes of an open file, read from where it stands.
class FdSource final : public ByteSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    long fill(unsigned char *buffer, std::size_t capacity) override;

private:
    int fd_;
};

// Mini-XML reports a bad file or a failed allocation through an error
// callback whose default prints to standard error, and the library prints
// nothing: installs a silent one for the calling thread. Needs no lock.
void silence_mxml_errors();

// Parses the file at path into doc. Results as open_list_file, and
// CALL_LOG_ERR_FAIL too when it holds no document; then problem (may be
// null) receives why: Mini-XML's own message, which names the line, or the
// check of this reader that refused the file. doc is set only on success.
// Silences Mini-XML's errors in the calling thread. Needs no lock.
int read_list_file(const char *path, XmlTree &doc, std::string *problem = nullptr);

}  // namespace calllog::persist
