// The help of calllog and of each command, wrapped to the width of the
// terminal (or COLUMNS, or 80), so that it reads on an 80-column serial
// console. No lock: nothing here touches the call list.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>

namespace calllog::cli {

// CLI11's help, each line that is too wide broken between words; the rest
// of a line goes on under its description's first column.
class WrappingFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App *app, std::string name, CLI::AppFormatMode mode) const override;
};

// Breaks every line of text wider than width between words (see above).
std::string wrapped(const std::string &text, std::size_t width);

}  // namespace calllog::cli
