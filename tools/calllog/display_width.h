// The columns a text takes on a terminal, from a width table built into the
// tool (wcwidth answers -1 for every character beyond ASCII in the C locale a
// device's console runs), and texts cut to a number of columns. No lock.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace calllog::cli {

// Columns the character takes: 0 for combining marks and format characters,
// 2 for East Asian wide and fullwidth ones, 1 for every other.
std::size_t character_width(char32_t code);

// Columns the UTF-8 text takes; a byte that begins no character counts one.
std::size_t display_width(std::string_view utf8);

// The text itself when it takes at most `columns`, else as many of its
// first characters as fit in columns - 1 and "…". Never splits a character.
std::string shortened(std::string_view utf8, std::size_t columns);

// The text followed by spaces up to `columns` (right-aligned: the spaces
// first); a text that takes more stays as it is.
std::string padded(std::string_view utf8, std::size_t columns, bool right = false);

}  // namespace calllog::cli
