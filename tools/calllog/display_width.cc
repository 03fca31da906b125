// Display widths by a table of code-point ranges. Pure; no lock.
#include "display_width.h"

#include <algorithm>
#include <iterator>

namespace calllog::cli {
namespace {

// Decodes UTF-8 one character at a time and looks each one's width up in tables of code-point
// ranges. Measuring and cutting step through the same next_character and character_width, and
// padding measures with display_width, so the three agree on every text. A range includes both its
// ends, and the binary search needs the rows sorted by first and free of overlaps. Malformed bytes
// raise no error, and each step moves on by at least one byte, so the loops end.
struct CodeRange {
    char32_t first;
    char32_t last;
};

#include "display_width_table.inc"

template <std::size_t N>
bool in_table(const CodeRange (&table)[N], char32_t code) {
    // Finds the first range that starts beyond the code, so only the range before it can hold the
    // code. When there is none before it, the code lies below the whole table.
    const CodeRange *after = std::upper_bound(std::begin(table), std::end(table), code,
                                              [](char32_t c, const CodeRange &range) { return c < range.first; });
    return after != std::begin(table) && code <= std::prev(after)->last;
}

// The character at the start of text and its length in bytes; a byte that
// begins no well-formed character is one character of its own.
std::size_t next_character(std::string_view text, char32_t &code) {
    const auto lead = static_cast<unsigned char>(text[0]);
    // Continuation bytes (0x80 to 0xBF) and bytes from 0xF8 up match no pattern and get 0.
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 0 || length > text.size()) {
        code = lead;
        return 1;
    }
    // The mask drops the length bits of the lead byte. For E2 80 A6 the length is 3 and the mask
    // 0x0F, so code starts as 0x2 and ends as 0x2026.
    code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) {
            // Only the lead byte is used up; the byte that broke the sequence is read again as a
            // start of its own.
            code = lead;
            return 1;
        }
        code = (code << 6) | (next & 0x3F);
    }
    return length;
}

}  // namespace

std::size_t character_width(char32_t code) {
    if (code < 0x300) return 1;  // ASCII and Latin-1 without a table look-up
    if (in_table(kZeroWidth, code)) return 0;
    return in_table(kDoubleWidth, code) ? 2 : 1;
}

std::size_t display_width(std::string_view utf8) {
    std::size_t width = 0;
    char32_t code = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        i += next_character(utf8.substr(i), code);
        width += character_width(code);
    }
    return width;
}

std::string shortened(std::string_view utf8, std::size_t columns) {
    if (display_width(utf8) <= columns) return std::string(utf8);
    // Must come before the loop: columns - 1 is unsigned and would wrap at 0.
    if (columns == 0) return {};
    std::size_t width = 0, end = 0;
    char32_t code = 0;
    while (end < utf8.size()) {
        const std::size_t length = next_character(utf8.substr(end), code);
        const std::size_t w = character_width(code);
        // One column is kept for the ellipsis. A combining mark adds 0, so it stays with the last
        // character that fits.
        if (width + w > columns - 1) break;
        width += w;
        end += length;
    }
    return std::string(utf8.substr(0, end)) + "\u2026";
}

std::string padded(std::string_view utf8, std::size_t columns, bool right) {
    const std::size_t width = display_width(utf8);
    if (width >= columns) return std::string(utf8);
    const std::string spaces(columns - width, ' ');
    return right ? spaces + std::string(utf8) : std::string(utf8) + spaces;
}

}  // namespace calllog::cli
