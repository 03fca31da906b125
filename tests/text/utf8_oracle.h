// Test-side judge of strict UTF-8, written from the table of well-formed byte
// sequences (one row per lead-byte range with the allowed range of the second
// byte) rather than from code-point arithmetic, so it does not share the
// library's reasoning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace calllog::test {

struct Utf8Row {
    unsigned char lead_lo, lead_hi, second_lo, second_hi;
    int length;
};

// Well-formed UTF-8 byte sequences (RFC 3629 section 4).
inline constexpr Utf8Row kWellFormed[] = {
    {0x00, 0x7F, 0x00, 0x00, 1}, {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
    {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
    {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
};

// Splits text into characters; calls each(code point) for every one. False at
// the first ill-formed byte.
template <typename Each>
bool for_each_strict_char(const std::string &text, Each each) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const Utf8Row *row = nullptr;
        for (const Utf8Row &r : kWellFormed) {
            if (lead >= r.lead_lo && lead <= r.lead_hi) row = &r;
        }
        if (row == nullptr) return false;
        const auto length = static_cast<std::size_t>(row->length);
        if (text.size() - i < length) return false;
        std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            const bool ok = k == 1 ? (b >= row->second_lo && b <= row->second_hi) : (b >= 0x80 && b <= 0xBF);
            if (!ok) return false;
            code = code << 6 | (b & 0x3Fu);
        }
        each(code);
        i += length;
    }
    return true;
}

inline bool strictly_valid_utf8(const std::string &text) {
    return for_each_strict_char(text, [](std::uint32_t) {});
}

// Strictly valid and made only of characters XML 1.0 allows.
inline bool xml_clean_utf8(const std::string &text) {
    bool clean = true;
    const bool valid = for_each_strict_char(text, [&](std::uint32_t c) {
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                             (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
        clean = clean && allowed;
    });
    return valid && clean;
}

}  // namespace calllog::test
