// The tool's text helpers over the library's exported text rules
// (call_log_utf8_check and the ISO-8859-1 conversion);
// what is left here is how text is shown. Pure; no lock.
#include "utf8.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "library.h"

namespace calllog::cli {

bool is_strict_utf8(std::string_view text) {
    return lib_without_list().utf8_check(text.data(), text.size(), CALL_LOG_UTF8_STRICT) != 0;
}

bool is_name_utf8(std::string_view text) {
    return lib_without_list().utf8_check(text.data(), text.size(), CALL_LOG_UTF8_NAME) != 0;
}

std::string iso8859_to_utf8(std::string_view text) {
    // The conversion reads a NUL-terminated text: the bytes up to a NUL.
    const std::string source(text.substr(0, text.find('\0')));
    std::string out(source.size() * 2 + 1, '\0');
    lib_without_list().put_iso8859_string_into_utf8(source.c_str(), out.data(), out.size());
    out.resize(out.find('\0'));
    return out;
}

std::string as_utf8(std::string_view text) { return is_strict_utf8(text) ? std::string(text) : iso8859_to_utf8(text); }

bool has_characters_xml_forbids(std::string_view text) {
    const std::string utf8 = as_utf8(text);
    return lib_without_list().utf8_check(utf8.data(), utf8.size(), CALL_LOG_UTF8_FILE) == 0;
}

// Escaping for a terminal is display only: it needs no character's value
// but the controls', which lie in one byte (C0, DEL) or in the two bytes
// C2 80 to C2 9F (C1). The other bytes of a multi-byte character are kept
// with their lead byte; a byte of 80 to BF without one (only in text not yet
// made UTF-8) is escaped as a byte. Text goes through as_utf8 first once the
// library is loaded; before that (a usage error) as it is, since loading the
// library attaches the list.
std::string shown(std::string_view text) {
    const std::string utf8 = library_loaded() ? as_utf8(text) : std::string(text);
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0u;
        std::size_t n = 1;
        switch (byte) {
            case 0x1B:
                out += "\\e";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte < 0xC0)) {
                    out += fmt::format("\\x{:02x}", byte);
                } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
                    out += fmt::format("\\u{:04x}", next);
                    n = 2;
                } else {
                    while (byte >= 0xC0 && i + n < utf8.size() && n < 4 &&
                           (static_cast<unsigned char>(utf8[i + n]) & 0xC0u) == 0x80u) {
                        ++n;
                    }
                    out.append(utf8, i, n);
                }
        }
        i += n;
    }
    return out;
}

}  // namespace calllog::cli
