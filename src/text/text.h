// Text services of the library: the UTF-8 check and the ISO-8859-1 to UTF-8
// conversion into bounded fields, and the rule that fixes up the three name
// fields of a record entering the ring. Direct code: no converter, no heap,
// stateless and reentrant; none of them takes or needs the lock, except that
// convert_entry_names requires it when its slot lies in the shared segment.
#pragma once

#include <calllog.h>

#include <cstddef>

namespace calllog::text {

// The longest text the check accepts: it is defined as a conversion into a
// 256-byte buffer, and UTF-8 copied to UTF-8 needs as many bytes as it reads.
inline constexpr std::size_t kCheckLimit = 256;

// 1 when the NUL-terminated text is UTF-8 as the C library's decoder accepts
// it and is at most kCheckLimit bytes long, else 0. The empty text is valid.
// The accepted forms are wider than RFC 3629: besides the usual one- to
// four-byte characters, lead bytes F5-F7 (up to U+1FFFFF) and the five- and
// six-byte forms (leads F8-FD, up to U+7FFFFFFF) count, as long as they are
// not overlong; surrogates (U+D800-U+DFFF), overlong forms, stray
// continuation bytes, C0, C1, FE, FF and a character cut by the end do not.
// Reads at most kCheckLimit + 1 bytes. Needs no lock.
int is_valid_utf8(const char *text);

// The same answer for the length bytes at text (no NUL needed among them).
int is_valid_utf8(const char *text, std::size_t length);

// Converts NUL-terminated ISO-8859-1 src into dst as UTF-8: at most size - 1
// bytes of whole characters (ASCII one byte, 0x80-0xFF two), stopping before
// the first character that does not fit, then a NUL. Does nothing for null
// pointers or size 0; bytes of dst after the NUL are left alone. dst must not
// overlap src. Needs no lock.
void put_iso8859_into_utf8(const char *src, char *dst, std::size_t size);

// The same for the length bytes at src (taken as the whole text).
void put_iso8859_into_utf8(const char *src, std::size_t length, char *dst, std::size_t size);

// How many bytes of text a field of size bytes (at least 1) keeps: the text
// up to its NUL when that lies within size - 1 bytes; a longer text is cut at
// size - 1 bytes. When the text is UTF-8 up to that cut (the form
// is_valid_utf8 accepts) and the cut splits a character, one whose next byte
// is the one at the cut, the cut moves back to that character's start, so the
// kept text stays UTF-8. A text that is not UTF-8 before the cut is cut at
// size - 1 bytes. Reads at most size bytes of text, never past its NUL.
// Needs no lock.
std::size_t kept_length(const char *text, std::size_t size);

// After the caller's record was copied into slot: each of name, port_name and
// msn_name whose text in the caller's record is not valid UTF-8 is filled
// anew in the slot, converted from ISO-8859-1. Reads only caller, each field
// only within its size (a field without NUL is cut as kept_length says, and
// its copy in the slot is cleared from the cut to its last byte). The caller
// must hold the lock when slot lies in the shared segment.
void convert_entry_names(const call_log_entry &caller, call_log_entry &slot);

// The text for an unknown caller in language (a code such as "de"): the
// entry of unknown_string for it, or the default entry for an unknown or
// null language. Needs no lock.
const char *unknown_name(const char *language);

}  // namespace calllog::text
