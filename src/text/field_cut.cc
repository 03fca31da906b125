// Where a field's size cuts a text. A cut inside a character would leave the
// field ending in a piece of it: the text would no longer be UTF-8, and the
// next rule that looks at it (the insert's name check, the list file's
// filter) would take the whole text as ISO-8859-1 and store it converted
// again. So a cut that splits a character moves back to its start. Pure; no
// heap; needs no lock.
#include "text/text.h"
#include "text/utf8_decode.h"

namespace calllog::text {

std::size_t kept_length(const char *text, std::size_t size) {
    const std::size_t room = size - 1;
    std::size_t length = 0;
    while (length < room && text[length] != '\0') ++length;
    if (length < room || text[room] == '\0') return length;  // it fits
    for (std::size_t i = 0; i < room;) {
        const Utf8Char c = decode_utf8(text + i, room - i, Utf8Form::wide);
        if (c.result == Utf8Result::whole) {
            i += c.length;
            continue;
        }
        if (c.result == Utf8Result::invalid) return room;  // not UTF-8 before the cut
        // The character reaches over the cut; it is one the cut splits only
        // when the byte at the cut goes on with it.
        const bool split = decode_utf8(text + i, room + 1 - i, Utf8Form::wide).result != Utf8Result::invalid;
        return split ? i : room;
    }
    return room;  // the cut falls between characters
}

}  // namespace calllog::text
