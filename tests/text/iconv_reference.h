// The text services as first written, literally through the C library's iconv:
// the reference the direct code in src/text is measured against. Test and
// benchmark use only; each call opens and closes its converters, needs no lock.
#pragma once

#include <cstddef>

namespace calllog::reference {

// 1 when a UTF-8 to UTF-8 iconv of all of text into a 256-byte buffer reports
// no error and consumes every byte, else 0 (also when no converter opens).
int iconv_is_valid_utf8(const char *text);

// One ISO-8859-1 to UTF-8 iconv of all of src into dst with room size - 1,
// then a NUL after the last byte written; nothing for null pointers, size 0
// or a converter that does not open.
void iconv_put_iso8859_into_utf8(const char *src, char *dst, std::size_t size);

}  // namespace calllog::reference
