// A buffer for std::cout that remembers why a write failed, and the width of
// the terminal. No lock.
#include "standard_output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

namespace calllog::cli {

// Collects what std::cout prints in a fixed array and passes it to descriptor 1 when the array
// fills or the stream is flushed. The first write error stays in error_, which finish() turns into
// text after a last flush. The buffer must outlive its use by std::cout, so the destructor flushes
// and puts the old one back before the members go.
class StandardOutput::Buffer : public std::streambuf {
public:
    Buffer() { setp(space_.data(), space_.data() + space_.size()); }

    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override {
        if (!write_out()) return traits_type::eof();
        // The character that did not fit goes into the space write_out has just emptied; an eof
        // argument asks for the flush alone.
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return write_out() ? 0 : -1; }

private:
    // Writes the buffered bytes; after a failure nothing more is written,
    // and the buffer is emptied so that writing goes on harmlessly.
    bool write_out() {
        const char *from = pbase();
        const char *const end = pptr();
        while (error_ == 0 && from < end) {
            const ssize_t n = ::write(STDOUT_FILENO, from, static_cast<std::size_t>(end - from));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write of 0 bytes sets no errno, so EIO stands in; otherwise error_ would stay
                // 0 and the loss would go unnoticed.
                error_ = n < 0 ? errno : EIO;
                break;
            }
            // write may take fewer bytes than offered; the loop goes on with the rest.
            from += n;
        }
        setp(space_.data(), space_.data() + space_.size());
        return error_ == 0;
    }

    std::array<char, 8192> space_{};
    int error_ = 0;
};

StandardOutput::StandardOutput() : buffer_(std::make_unique<Buffer>()), previous_(std::cout.rdbuf(buffer_.get())) {}

StandardOutput::~StandardOutput() {
    std::cout.flush();
    std::cout.rdbuf(previous_);
}

std::string StandardOutput::finish() {
    std::cout.flush();
    const int error = buffer_->error();
    return error == 0 ? std::string() : std::string(std::strerror(error));
}

bool output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

std::size_t output_width() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    const char *columns = std::getenv("COLUMNS");
    if (columns != nullptr) {
        const std::string_view text = columns;
        std::size_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be a number above 0: "120" is taken, while "120x" and "0" fall
        // through to 80.
        if (error == std::errc() && end == text.data() + text.size() && value > 0) return value;
    }
    return 80;
}

}  // namespace calllog::cli
