// Strict UTF-8 and XML character filtering for the text the file writer emits,
// so that what is saved always loads back, and saving it again changes nothing.
// Works only on its arguments, without heap; needs no lock.
#include "text/xml_text.h"

#include <cstdint>

namespace calllog::text {

std::size_t strict_utf8_char(const char *text, std::size_t left, std::uint32_t &code) {
    if (left == 0) return 0;
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    const unsigned char lead = s[0];
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    std::size_t count = 0;
    std::uint32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 2;
        code = lead & 0x1Fu;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 3;
        code = lead & 0x0Fu;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 4;
        code = lead & 0x07u;
        min = 0x10000;
    } else {
        return 0;
    }
    if (left < count) return 0;
    for (std::size_t k = 1; k < count; ++k) {
        if ((s[k] & 0xC0u) != 0x80u) return 0;
        code = (code << 6) | (s[k] & 0x3Fu);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return count;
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
    std::size_t length = 0;
    if (field != nullptr) {
        while (length < room && field[length] != '\0') ++length;
    }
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
