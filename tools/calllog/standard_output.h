// Standard output as the tool writes it: whether it is a terminal, how wide
// that is, and whether everything written reached it. A command whose output
// is lost (`calllog list > /dev/full`) must fail, not end as done.
#pragma once

#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>

namespace calllog::cli {

// Puts std::cout on a buffer of its own over descriptor 1, which keeps the
// system's reason of the first write that failed; gives the old buffer back
// when it goes. One, in main.
class StandardOutput {
public:
    StandardOutput();
    ~StandardOutput();
    StandardOutput(const StandardOutput &) = delete;
    StandardOutput &operator=(const StandardOutput &) = delete;

    // Writes what is still buffered. "" when every byte was written, else
    // the reason of the first failure ("No space left on device").
    std::string finish();

private:
    class Buffer;
    std::unique_ptr<Buffer> buffer_;
    std::streambuf *previous_;
};

// Whether standard output is a terminal.
bool output_is_terminal();

// The width to fit: the terminal's columns (TIOCGWINSZ), else COLUMNS, else
// 80, as a serial line reports 0 columns.
std::size_t output_width();

}  // namespace calllog::cli
