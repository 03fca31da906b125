// Strict UTF-8 and XML character filtering for the text the file writer emits,
// so that what is saved always loads back, and saving it again changes nothing.
// Works only on its arguments, without heap; needs no lock.
#include "text/xml_text.h"

#include <cstdint>

#include "text/text.h"
#include "text/utf8_decode.h"

namespace calllog::text {

std::size_t strict_utf8_char(const char *text, std::size_t left, std::uint32_t &code) {
    const Utf8Char c = decode_utf8(text, left, Utf8Form::strict);
    if (c.result != Utf8Result::whole) return 0;
    code = c.code;
    return c.length;
}

// Characters of XML 1.0 (production Char) among those strict UTF-8 can carry:
// surrogates never reach here, so only C0 controls and U+FFFE/U+FFFF remain out.
bool is_xml_char(std::uint32_t code) {
    if (code < 0x20) return code == 0x09 || code == 0x0A || code == 0x0D;
    return code != 0xFFFE && code != 0xFFFF;
}

bool is_strict_utf8(const char *text, std::size_t length) {
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < length;) {
        const std::size_t n = strict_utf8_char(text + i, length - i, code);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool is_file_text(const char *text, std::size_t length) {
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < length;) {
        const std::size_t n = strict_utf8_char(text + i, length - i, code);
        if (n == 0 || !is_xml_char(code)) return false;
        i += n;
    }
    return true;
}

std::size_t xml_text(const char *field, std::size_t field_size, char *out) {
    if (out == nullptr || field_size == 0) return 0;
    const std::size_t room = field_size - 1;
    const std::size_t length = field == nullptr ? 0 : kept_length(field, field_size);
    const auto *in = reinterpret_cast<const unsigned char *>(field);
    std::size_t written = 0;
    if (is_strict_utf8(field, length)) {
        // Dropping whole characters keeps the text valid and never longer.
        std::uint32_t code = 0;
        for (std::size_t i = 0; i < length;) {
            const std::size_t n = strict_utf8_char(field + i, length - i, code);
            if (is_xml_char(code)) {
                for (std::size_t k = 0; k < n; ++k) out[written++] = field[i + k];
            }
            i += n;
        }
    } else {
        for (std::size_t i = 0; i < length; ++i) {
            const unsigned char byte = in[i];
            if (byte < 0x80) {
                if (!is_xml_char(byte)) continue;
                if (written == room) break;
                out[written++] = static_cast<char>(byte);
            } else {
                if (room - written < 2) break;
                out[written++] = static_cast<char>(0xC0u | (byte >> 6));
                out[written++] = static_cast<char>(0x80u | (byte & 0x3Fu));
            }
        }
    }
    out[written] = '\0';
    return written;
}

}  // namespace calllog::text
