// The fix-up of the three name fields of a record entering the ring: a field
// whose text the caller gave in something other than UTF-8 is taken as
// ISO-8859-1 and converted. Reads the caller's record, writes only the slot;
// the caller holds the lock when the slot is in the shared segment.
#include "text/text.h"

namespace calllog::text {
namespace {

// Requires the caller's lock when to lies in the segment.
template <std::size_t N>
void fix(const char (&from)[N], char (&to)[N]) {
    // The caller's text ends at its NUL or, lacking one, at N - 1 bytes.
    std::size_t length = 0;
    while (length < N - 1 && from[length] != '\0') ++length;
    if (length == N - 1) to[N - 1] = '\0';
    if (is_valid_utf8(from, length) == 0) put_iso8859_into_utf8(from, length, to, N);
}

}  // namespace

void convert_entry_names(const call_log_entry &caller, call_log_entry &slot) {
    fix(caller.name, slot.name);
    fix(caller.port_name, slot.port_name);
    fix(caller.msn_name, slot.msn_name);
}

}  // namespace calllog::text
