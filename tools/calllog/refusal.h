// Why the library refused a change, in words: a header the library cannot
// repair (an index of 400 or more, more than 400 calls) makes it refuse
// every change (add, clear, load, save) and hand out no call, so the tool
// says so and names the way out, `calllog check --reset`, which rebuilds the
// list from the calls in its slots. Whether the header is such a one is the
// library's verdict (its check of the ring), never a rule of the tool's own.
//
// Lock rule: asks the library, whose check copies the list under its lock;
// a caller holding the lock (Locked) gets the verdict on the list it reads.
#pragma once

#include <string_view>

namespace calllog::cli {

// Throws Failure for a library result that is not CALL_LOG_OK: when the
// header is beyond the library's repair, the message says so and how to
// recover; else "<why> (<NAME>, <code>)".
[[noreturn]] void fail_with_refusal(std::string_view what, std::string_view why, int code);

// Throws Failure when the header is beyond the library's repair: the
// library then reads no call from the list, which a reader would otherwise
// show as empty. Called by every command that reads the list.
void refuse_damaged_list();

}  // namespace calllog::cli
