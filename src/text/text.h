// Text services of the library: the UTF-8 check and the ISO-8859-1 to UTF-8
// conversion into bounded fields, and the rule that fixes up the three name
// fields of a record entering the ring. Stateless and reentrant; no lock.
#pragma once

#include <calllog.h>

#include <cstddef>

namespace calllog::text {

// 1 when the NUL-terminated text is accepted as UTF-8 by the C library's
// UTF-8 decoder and fits the 256-byte check buffer, else 0. The empty text is valid.
int is_valid_utf8(const char *text);

// Converts NUL-terminated ISO-8859-1 src into dst as UTF-8: at most size - 1
// bytes of whole characters, then a NUL. Does nothing for null pointers or
// size 0; bytes of dst after the NUL are left alone.
void put_iso8859_into_utf8(const char *src, char *dst, std::size_t size);

// After the caller's record was copied into slot: each of name, port_name and
// msn_name whose text in the caller's record is not valid UTF-8 is filled
// anew in the slot, converted from ISO-8859-1. Reads only caller; the caller
// must hold the lock when slot lies in the shared segment.
void convert_entry_names(const call_log_entry &caller, call_log_entry &slot);

}  // namespace calllog::text
