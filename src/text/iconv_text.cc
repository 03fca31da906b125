// First version of the text services, through the C library's iconv.
#include <iconv.h>

#include <cstring>

#include "common/export.h"
#include "text/text.h"

namespace calllog::text {

// Tells whether a text is UTF-8 by converting it to itself with iconv, and rewrites a record's
// names from ISO-8859-1 where that check answers 0. Each call opens and closes its own descriptor,
// so calls share no state.
int is_valid_utf8(const char *text) {
    std::size_t in_left = std::strlen(text);
    iconv_t cd = iconv_open("UTF-8", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
    // Caps the accepted length: 257 ASCII bytes overfill it, iconv returns -1 and the answer is 0.
    char scratch[256];
    char *in = const_cast<char *>(text);
    char *out = scratch;
    std::size_t out_left = sizeof scratch;
    const std::size_t rc = iconv(cd, &in, &in_left, &out, &out_left);
    iconv_close(cd);
    return rc != static_cast<std::size_t>(-1) && in_left == 0 ? 1 : 0;
}

void put_iso8859_into_utf8(const char *src, char *dst, std::size_t size) {
    if (src == nullptr || dst == nullptr || size == 0) return;
    std::size_t in_left = std::strlen(src);
    iconv_t cd = iconv_open("UTF-8", "ISO-8859-1");
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    char *in = const_cast<char *>(src);
    char *out = dst;
    // Leaves a byte for the NUL: with size 4, "a" and one 0xE9 fill the 3 bytes, and a second 0xE9
    // is dropped whole.
    std::size_t out_left = size - 1;
    (void)iconv(cd, &in, &in_left, &out, &out_left);
    *out = '\0';
    iconv_close(cd);
}

void convert_entry_names(const call_log_entry &caller, call_log_entry &slot) {
    auto fix = [](const char *from, char *to, std::size_t size) {
        if (is_valid_utf8(from) == 0) put_iso8859_into_utf8(from, to, size);
    };
    fix(caller.name, slot.name, sizeof slot.name);
    fix(caller.port_name, slot.port_name, sizeof slot.port_name);
    fix(caller.msn_name, slot.msn_name, sizeof slot.msn_name);
}

}  // namespace calllog::text

