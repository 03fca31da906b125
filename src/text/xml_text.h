// The text of a record field as the call list file may hold it: strictly valid
// UTF-8 made only of characters that XML 1.0 allows. The writer of the file
// passes every text field through this. Pure function on its arguments; no lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace calllog::text {

// Reads field only within field_size bytes; a field without a NUL there is
// cut as kept_length (text.h) says. Text that is strictly valid UTF-8
// (no overlong forms, surrogates, 5- or 6-byte forms, nothing above U+10FFFF)
// is copied; any other text is taken as ISO-8859-1 and converted into at most
// field_size - 1 bytes of whole characters. Either way the characters XML 1.0
// forbids (C0 controls other than tab, LF and CR; U+FFFE, U+FFFF) are left
// out. out, with room for field_size bytes, receives the text and a NUL; the
// result is its length. The output passed in again comes back unchanged.
// With field_size 0 or a null out nothing is written and the result is 0; a
// null field gives the empty text. Needs no lock.
std::size_t xml_text(const char *field, std::size_t field_size, char *out);

// The length in bytes of the strictly valid UTF-8 character that starts the
// left bytes at text, its code point in code; 0 when none starts there.
// Needs no lock.
std::size_t strict_utf8_char(const char *text, std::size_t left, std::uint32_t &code);

// True when the length bytes at text are strictly valid UTF-8 (RFC 3629: no
// overlong forms, surrogates, 5- or 6-byte forms, nothing above U+10FFFF),
// the test by which xml_text keeps a text as it is. Stricter than
// is_valid_utf8 of text.h, the rule by which the ring keeps a name as given.
// Needs no lock.
bool is_strict_utf8(const char *text, std::size_t length);

// True when the length bytes at text are strictly valid UTF-8 made only of
// characters XML 1.0 allows: the text xml_text keeps as it is. Needs no lock.
bool is_file_text(const char *text, std::size_t length);

// True when the code point is a character XML 1.0 allows (tab, LF, CR and
// everything from U+0020 but U+FFFE and U+FFFF, among what strict UTF-8
// carries). Needs no lock.
bool is_xml_char(std::uint32_t code);

}  // namespace calllog::text
