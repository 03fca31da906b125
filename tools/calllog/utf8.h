// Text as the tool reads, stores and shows it, by the library's own rules
// (its exported text calls): the strict UTF-8 test of the list file, the lenient one by
// which the ring keeps a name as given, the ISO-8859-1 reading of text that
// fails them, and the escaped form that is safe on a terminal. No lock needed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace calllog::cli {

// Strictly valid UTF-8, as the list file keeps text unchanged.
bool is_strict_utf8(std::string_view text);

// UTF-8 as the ring accepts a name (wider than strict: 5- and 6-byte forms).
bool is_name_utf8(std::string_view text);

// Each byte taken as an ISO-8859-1 character, written as UTF-8.
std::string iso8859_to_utf8(std::string_view text);

// The text itself when it is strictly valid UTF-8, else its ISO-8859-1
// reading: the text the list file would hold, before XML's character rule.
std::string as_utf8(std::string_view text);

// True when the text, once as_utf8, holds a character the list file cannot
// (a control character other than tab, LF and CR, U+FFFE or U+FFFF).
bool has_characters_xml_forbids(std::string_view text);

// as_utf8 for a terminal: control characters (C0, DEL, C1) and the backslash
// written as escapes, \e, \n, \t, \r, \\, \x7f, \u009b, so that no stored
// text can move the cursor, clear the screen or break a line of a table.
std::string shown(std::string_view text);

// The NUL-terminated text of a fixed-size field (never reads past it).
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
    std::size_t length = 0;
    while (length < N && field[length] != '\0') ++length;
    return {field, length};
}

}  // namespace calllog::cli
