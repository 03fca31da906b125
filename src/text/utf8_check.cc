// The UTF-8 check that decides whether a caller's name is kept as given or
// taken as ISO-8859-1. It answers exactly as the C library's UTF-8 decoder
// (glibc iconv, UTF-8 to UTF-8 into a 256-byte buffer) did, so that stored
// names do not change with the implementation. Pure; no heap; needs no lock.
#include <cstdint>

#include "text/text.h"

namespace calllog::text {
namespace {

// Decoder facts per lead byte of a multi-byte character: how many bytes the
// character has and the smallest code point that may use that many (below it
// the form is overlong). Leads 80-C1, FE and FF start no character.
struct Lead {
    std::uint8_t count;
    std::uint8_t payload_mask;
    std::uint32_t min;
};

constexpr Lead lead_of(unsigned char byte) {
    if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x1F, 0x80};
    if (byte >= 0xE0 && byte <= 0xEF) return {3, 0x0F, 0x800};
    if (byte >= 0xF0 && byte <= 0xF7) return {4, 0x07, 0x10000};
    if (byte >= 0xF8 && byte <= 0xFB) return {5, 0x03, 0x200000};
    if (byte >= 0xFC && byte <= 0xFD) return {6, 0x01, 0x4000000};
    return {0, 0, 0};
}

}  // namespace

int is_valid_utf8(const char *text, std::size_t length) {
    if (length > kCheckLimit) return 0;
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    std::size_t i = 0;
    while (i < length) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const Lead lead = lead_of(s[i]);
        if (lead.count == 0 || length - i < lead.count) return 0;
        std::uint32_t code = s[i] & lead.payload_mask;
        for (std::size_t k = 1; k < lead.count; ++k) {
            const unsigned char next = s[i + k];
            if ((next & 0xC0u) != 0x80u) return 0;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (code < lead.min || (code >= 0xD800 && code <= 0xDFFF)) return 0;
        i += lead.count;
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
