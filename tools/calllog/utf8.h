// UTF-8 helpers of the tool: the validity test, the ISO-8859-1 reading of
// text that fails it (the rule the library applies to names), and the width
// of a text on a terminal for the table. No lock needed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace calllog::cli {

// True for well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Each byte taken as an ISO-8859-1 character, written as UTF-8.
std::string iso8859_to_utf8(std::string_view text);

// The text itself when it is valid UTF-8, else its ISO-8859-1 reading.
std::string as_utf8(std::string_view text);

// Columns the text takes: one per character.
std::size_t display_width(std::string_view utf8);

// The NUL-terminated text of a fixed-size field (never reads past it).
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
    std::size_t length = 0;
    while (length < N && field[length] != '\0') ++length;
    return {field, length};
}

}  // namespace calllog::cli
