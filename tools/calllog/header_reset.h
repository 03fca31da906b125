// A header the library cannot repair: an index of 400 or more, more than 400
// calls. The library then refuses every change (add, clear, load, save), so
// the tool says so and names the way out, `calllog check --reset`, which
// rebuilds the header from the calls in the slots.
//
// Lock rule: explain_refusal reads a copy taken under the lock; reset_ring
// holds the library's lock while it writes the segment.
#pragma once

#include <cstddef>
#include <string_view>

namespace calllog::cli {

// Throws Failure for a library result that is not CALL_LOG_OK: when the
// header is beyond the library's repair, the message says so and how to
// recover; else "<why> (<NAME>, <code>)".
[[noreturn]] void fail_with_refusal(std::string_view what, std::string_view why, int code);

struct ResetReport {
    std::size_t kept = 0;     // calls kept, in date order
    std::size_t dropped = 0;  // slots holding what is no call the list could keep
};

// Rebuilds the ring from the slots: every slot holding a call (an id the list
// hands out, a date) is kept, the calls written oldest first into slots 0 to
// n - 1 (text fields ended inside their fields), the other slots freed, and
// the header set to match (indexes, count, a nextid above every id, the
// magic, change_count raised); active, lastsave and firstsave stay. With no
// such call the list is empty. Takes the library's lock; writes the segment
// directly, the one place the tool does.
ResetReport reset_ring();

}  // namespace calllog::cli
