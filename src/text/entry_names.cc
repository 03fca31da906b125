// The fix-up of the three name fields of a record entering the ring: a field
// whose text the caller gave in something other than UTF-8 is taken as
// ISO-8859-1 and converted. Reads the caller's record, writes only the slot;
// the caller holds the lock when the slot is in the shared segment.
#include <cstring>

#include "text/text.h"

namespace calllog::text {
namespace {

// Requires the caller's lock when to lies in the segment.
template <std::size_t N>
void convert_name_field(const char (&from)[N], char (&to)[N]) {
    // The caller's text ends at its NUL or where the field cuts it.
    const std::size_t length = kept_length(from, N);
    if (from[length] != '\0') std::memset(to + length, 0, N - length);
    if (is_valid_utf8(from, length) == 0) put_iso8859_into_utf8(from, length, to, N);
}

}  // namespace

void convert_entry_names(const call_log_entry &caller, call_log_entry &slot) {
    convert_name_field(caller.name, slot.name);
    convert_name_field(caller.port_name, slot.port_name);
    convert_name_field(caller.msn_name, slot.msn_name);
}

}  // namespace calllog::text
