// Numbers in the call list document: the reader's conversions, which follow
// the C library's strtol/strtoll rules in base 10 (leading white space and a
// sign allowed, conversion stops at the first non-digit, no digits give 0, a
// number out of range gives the type's largest or smallest value). Pure; no lock.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace calllog::persist {

// The 64-bit conversion. Needs no lock.
inline int64_t parse_int64(const char *text) { return static_cast<int64_t>(std::strtoll(text, nullptr, 10)); }

// The 32-bit conversion: as strtol where long has 32 bits, so a number beyond
// the range gives INT32_MAX or INT32_MIN on every machine. Needs no lock.
inline int32_t parse_int32(const char *text) {
    const int64_t value = parse_int64(text);
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

}  // namespace calllog::persist
