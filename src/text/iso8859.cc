// ISO-8859-1 to UTF-8 into a bounded buffer: every byte is the code point of
// the same value, so ASCII stays one byte and 0x80-0xFF become two. Cuts only
// between characters, as the C library's converter does when room runs out.
// Pure; no heap; needs no lock.
#include "text/text.h"

namespace calllog::text {

void put_iso8859_into_utf8(const char *src, std::size_t length, char *dst, std::size_t size) {
    if (src == nullptr || dst == nullptr || size == 0) return;
    const std::size_t room = size - 1;
    const auto *in = reinterpret_cast<const unsigned char *>(src);
    std::size_t written = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char byte = in[i];
        if (byte < 0x80) {
            if (written == room) break;
            dst[written++] = static_cast<char>(byte);
        } else {
            if (room - written < 2) break;
            dst[written++] = static_cast<char>(0xC0u | (byte >> 6));
            dst[written++] = static_cast<char>(0x80u | (byte & 0x3Fu));
        }
    }
    dst[written] = '\0';
}

void put_iso8859_into_utf8(const char *src, char *dst, std::size_t size) {
    if (src == nullptr || dst == nullptr || size == 0) return;
    // Each byte yields at least one, so no more of src than size - 1 bytes can
    // ever fit; the rest need not be read.
    std::size_t length = 0;
    while (length < size - 1 && src[length] != '\0') ++length;
    put_iso8859_into_utf8(src, length, dst, size);
}

}  // namespace calllog::text
