// Why the library refused a change, in words: a header the library cannot
// repair (an index of 400 or more, more than 400 calls) makes it refuse
// every change (add, clear, load, save), so the tool says so and names the
// way out, `calllog check --reset`, which rebuilds the list from the calls
// in its slots.
//
// Lock rule: reads the header through the library, which copies it under
// its lock.
#pragma once

#include <cstdint>
#include <string_view>

namespace calllog::cli {

// Throws Failure for a library result that is not CALL_LOG_OK: when the
// header is beyond the library's repair, the message says so and how to
// recover; else "<why> (<NAME>, <code>)".
[[noreturn]] void fail_with_refusal(std::string_view what, std::string_view why, int code);

// Whether the header's indexes and count lie where the library works on them.
bool header_in_bounds(uint32_t oldest_index, uint32_t newest_index, uint32_t entry_count);

}  // namespace calllog::cli
