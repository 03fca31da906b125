// The UTF-8 check that decides whether a caller's name is kept as given or
// taken as ISO-8859-1. It answers exactly as the C library's UTF-8 decoder
// (glibc iconv, UTF-8 to UTF-8 into a 256-byte buffer) did, so that stored
// names do not change with the implementation: the decoder's wide form.
// Pure; no heap; needs no lock.
#include "text/text.h"
#include "text/utf8_decode.h"

namespace calllog::text {

int is_valid_utf8(const char *text, std::size_t length) {
    if (length > kCheckLimit) return 0;
    for (std::size_t i = 0; i < length;) {
        const Utf8Char c = decode_utf8(text + i, length - i, Utf8Form::wide);
        if (c.result != Utf8Result::whole) return 0;
        i += c.length;
    }
    return 1;
}

int is_valid_utf8(const char *text) {
    // Only whether the text exceeds the limit matters beyond it.
    std::size_t length = 0;
    while (length <= kCheckLimit && text[length] != '\0') ++length;
    return is_valid_utf8(text, length);
}

}  // namespace calllog::text
