// The library's one UTF-8 decoder. Each rule that asks whether bytes are
// UTF-8 (the check of names, the list file's strict filter, where a cut may
// fall) decodes with it, in the form that rule needs. Inline, so that each
// of those loops runs it without a call per character. Pure; no lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace calllog::text {

enum class Utf8Form : std::uint8_t {
    // RFC 3629: one to four bytes, nothing above U+10FFFF.
    strict,
    // What the C library's decoder accepts: also leads F5-F7 (up to U+1FFFFF)
    // and the five- and six-byte forms (leads F8-FD, up to U+7FFFFFFF).
    wide,
};

enum class Utf8Result : std::uint8_t {
    whole,      // a character of the form
    cut_short,  // the bytes end inside a character that more bytes could complete
    invalid,    // no character of the form starts here
};

struct Utf8Char {
    Utf8Result result;
    std::size_t length;  // whole: the character's bytes; cut_short: the bytes there are
    std::uint32_t code;  // whole only
};

namespace utf8_detail {

inline constexpr std::uint32_t kStrictMax = 0x10FFFF;
inline constexpr std::uint32_t kSurrogateFirst = 0xD800;
inline constexpr std::uint32_t kSurrogateLast = 0xDFFF;

// Facts per lead byte of a multi-byte character: how many bytes the
// character has, the bits the lead carries, and the smallest code point that
// may use that many bytes (below it the form is overlong).
struct Lead {
    std::uint8_t count;
    std::uint8_t payload_mask;
    std::uint32_t min;
};

constexpr Lead lead_of(unsigned char byte, Utf8Form form) {
    if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x1F, 0x80};
    if (byte >= 0xE0 && byte <= 0xEF) return {3, 0x0F, 0x800};
    if (byte >= 0xF0 && byte <= (form == Utf8Form::strict ? 0xF4 : 0xF7)) return {4, 0x07, 0x10000};
    if (form == Utf8Form::strict) return {0, 0, 0};
    if (byte >= 0xF8 && byte <= 0xFB) return {5, 0x03, 0x200000};
    if (byte >= 0xFC && byte <= 0xFD) return {6, 0x01, 0x4000000};
    return {0, 0, 0};
}

// Whether some code point from first to last (the values the bytes so far
// leave open) is one the form accepts for a character of this lead.
inline bool acceptable(std::uint32_t first, std::uint32_t last, const Lead &lead, Utf8Form form) {
    if (first < lead.min) first = lead.min;
    if (form == Utf8Form::strict && last > kStrictMax) last = kStrictMax;
    if (first > last) return false;
    return first < kSurrogateFirst || last > kSurrogateLast;
}

}  // namespace utf8_detail

// Decodes the character that starts the left bytes at text. Both forms
// refuse overlong forms, surrogates (U+D800-U+DFFF), stray continuation
// bytes and the leads C0, C1, FE and FF; cut_short is answered only when some
// continuation would make a character the form accepts. left 0 is invalid.
// Reads at most left bytes. Needs no lock.
inline Utf8Char decode_utf8(const char *text, std::size_t left, Utf8Form form) {
    if (left == 0) return {Utf8Result::invalid, 0, 0};
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    if (s[0] < 0x80) return {Utf8Result::whole, 1, s[0]};
    const utf8_detail::Lead lead = utf8_detail::lead_of(s[0], form);
    if (lead.count == 0) return {Utf8Result::invalid, 0, 0};
    const std::size_t have = left < lead.count ? left : lead.count;
    std::uint32_t code = s[0] & lead.payload_mask;
    for (std::size_t k = 1; k < have; ++k) {
        if ((s[k] & 0xC0u) != 0x80u) return {Utf8Result::invalid, 0, 0};
        code = (code << 6) | (s[k] & 0x3Fu);
    }
    if (have == lead.count) {
        if (!utf8_detail::acceptable(code, code, lead, form)) return {Utf8Result::invalid, 0, 0};
        return {Utf8Result::whole, have, code};
    }
    // Cut short: the missing continuation bytes could carry any 6 bits each.
    const unsigned missing_bits = 6 * static_cast<unsigned>(lead.count - have);
    const std::uint32_t first = code << missing_bits;
    const std::uint32_t last = first | ((std::uint32_t{1} << missing_bits) - 1);
    if (!utf8_detail::acceptable(first, last, lead, form)) return {Utf8Result::invalid, 0, 0};
    return {Utf8Result::cut_short, have, 0};
}

}  // namespace calllog::text
