// The iconv reference: the check and the conversion done the way the library
// first did them, one converter per call. Test and benchmark use only; no lock.
#include "iconv_reference.h"

#include <iconv.h>

#include <cstring>

namespace calllog::reference {
namespace {

const auto kNoConverter = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)

// Closes the converter when the call ends.
class Converter {
public:
    Converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (cd_ != kNoConverter) iconv_close(cd_);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    bool ok() const { return cd_ != kNoConverter; }
    std::size_t convert(const char *in, std::size_t &in_left, char *&out, std::size_t &out_left) const {
        char *cursor = const_cast<char *>(in);
        return iconv(cd_, &cursor, &in_left, &out, &out_left);
    }

private:
    iconv_t cd_;
};

}  // namespace

int iconv_is_valid_utf8(const char *text) {
    std::size_t in_left = std::strlen(text);
    const Converter converter("UTF-8", "UTF-8");
    if (!converter.ok()) return 0;
    char scratch[256];
    char *out = scratch;
    std::size_t out_left = sizeof scratch;
    const std::size_t rc = converter.convert(text, in_left, out, out_left);
    return rc != static_cast<std::size_t>(-1) && in_left == 0 ? 1 : 0;
}

void iconv_put_iso8859_into_utf8(const char *src, char *dst, std::size_t size) {
    if (src == nullptr || dst == nullptr || size == 0) return;
    std::size_t in_left = std::strlen(src);
    const Converter converter("UTF-8", "ISO-8859-1");
    if (!converter.ok()) return;
    char *out = dst;
    std::size_t out_left = size - 1;
    (void)converter.convert(src, in_left, out, out_left);
    *out = '\0';
}

}  // namespace calllog::reference
