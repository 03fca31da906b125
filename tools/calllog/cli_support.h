// What every command of the tool shares: the two kinds of failure that end a
// command (bad usage: exit 2; a failed operation: exit 1), the names of the
// library's result codes, and strict number parsing for option values.
// No lock: nothing here touches the call list.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace calllog::cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Bad input from the command line or a file: nothing was changed.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The operation was tried and failed (or found a fault, as check does).
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "CALL_LOG_ERR_NOT_FOUND" for 2, and so on; "result 17" for unknown codes.
std::string result_name(int code);
// The failure message for a library result: "<what>: <why> (<NAME>, <code>)".
[[noreturn]] void fail_with_result(std::string_view what, std::string_view why, int code);

// The name among names closest to word (a typing slip: at most two letters
// wrong, missing or extra, or word a prefix of it), or "" when none is.
std::string closest_name(std::string_view word, const std::vector<std::string> &names);

// Parses a whole decimal (or 0x hexadecimal) integer and checks its range;
// throws UsageError naming the option otherwise.
int64_t parse_integer(std::string_view option, std::string_view text, int64_t min, int64_t max);

// Seconds from "SECONDS", "M:SS" or "H:MM:SS".
uint32_t parse_duration(std::string_view option, std::string_view text);
// "1:02:03" from 3723.
std::string format_duration(uint32_t seconds);

}  // namespace calllog::cli
