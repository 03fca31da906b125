// Wrapping of the help text. Pure apart from reading the output's width.
#include "help_format.h"

#include <sstream>
#include <string_view>

#include "display_width.h"
#include "standard_output.h"

namespace calllog::cli {
namespace {

// Where a wrapped line goes on: under the first word after the gap of two
// or more spaces that ends an option's or a command's name, else under the
// line's own first word.
std::size_t continuation_column(std::string_view line) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos) return 0;
    if (first > 0) {
        const std::size_t gap = line.find("  ", first);
        if (gap != std::string_view::npos) {
            const std::size_t text = line.find_first_not_of(' ', gap);
            if (text != std::string_view::npos) return text;
        }
    }
    return first;
}

std::string wrapped_line(std::string_view line, std::size_t width) {
    if (display_width(line) <= width) return std::string(line);
    std::size_t indent = continuation_column(line);
    if (indent * 2 > width) indent = 4;  // a narrow terminal keeps more room for the words
    std::string out;
    std::string current(line.substr(0, line.find_first_not_of(' ')));
    const std::size_t lead = current.size();
    std::size_t at = lead;
    bool first_word = true;
    while (at < line.size()) {
        const std::size_t space = line.find(' ', at);
        const std::size_t end = space == std::string_view::npos ? line.size() : space;
        const std::string_view word = line.substr(at, end - at);
        // The spaces before this word, as the line had them (the gap of a column).
        std::size_t next = line.find_first_not_of(' ', end);
        if (next == std::string_view::npos) next = line.size();
        const std::string_view after = line.substr(end, next - end);
        if (!first_word && display_width(current) + display_width(word) > width) {
            while (!current.empty() && current.back() == ' ') current.pop_back();
            out += current + '\n';
            current = std::string(indent, ' ');
        }
        current += std::string(word);
        current += std::string(after);
        first_word = false;
        at = next;
    }
    while (!current.empty() && current.back() == ' ') current.pop_back();
    return out + current;
}

}  // namespace

std::string wrapped(const std::string &text, std::size_t width) {
    std::istringstream lines(text);
    std::string line, out;
    while (std::getline(lines, line)) out += wrapped_line(line, width) + '\n';
    if (!text.empty() && text.back() != '\n' && !out.empty()) out.pop_back();
    return out;
}

std::string WrappingFormatter::make_help(const CLI::App *app, std::string name, CLI::AppFormatMode mode) const {
    return wrapped(CLI::Formatter::make_help(app, std::move(name), mode), output_width());
}

}  // namespace calllog::cli
