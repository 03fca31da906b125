// The tool's text helpers over the library's text rules (calllog_text).
// Pure; no lock.
#include "utf8.h"

#include <fmt/format.h>

#include <cstdint>
#include <vector>

#include "text/text.h"
#include "text/xml_text.h"

namespace calllog::cli {

bool is_strict_utf8(std::string_view text) { return text::is_strict_utf8(text.data(), text.size()); }

bool is_name_utf8(std::string_view text) { return text::is_valid_utf8(text.data(), text.size()) != 0; }

std::string iso8859_to_utf8(std::string_view text) {
    std::vector<char> out(text.size() * 2 + 1);
    text::put_iso8859_into_utf8(text.data(), text.size(), out.data(), out.size());
    return std::string(out.data());
}

std::string as_utf8(std::string_view text) { return is_strict_utf8(text) ? std::string(text) : iso8859_to_utf8(text); }

bool has_characters_xml_forbids(std::string_view text) {
    const std::string utf8 = as_utf8(text);
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = text::strict_utf8_char(utf8.data() + i, utf8.size() - i, code);
        if (n == 0 || !text::is_xml_char(code)) return true;
        i += n;
    }
    return false;
}

std::string shown(std::string_view text) {
    const std::string utf8 = as_utf8(text);
    std::string out;
    out.reserve(utf8.size());
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t n = text::strict_utf8_char(utf8.data() + i, utf8.size() - i, code);
        if (n == 0) {  // cannot happen after as_utf8; shown as a byte all the same
            n = 1;
            code = static_cast<unsigned char>(utf8[i]);
        }
        switch (code) {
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
                if (code < 0x20 || code == 0x7F) {
                    out += fmt::format("\\x{:02x}", code);
                } else if (code >= 0x80 && code <= 0x9F) {
                    out += fmt::format("\\u{:04x}", code);
                } else {
                    out.append(utf8, i, n);
                }
        }
        i += n;
    }
    return out;
}

}  // namespace calllog::cli
