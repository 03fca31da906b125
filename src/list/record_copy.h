// Copying one whole record. A plain assignment of the 624-byte record makes
// GCC emit a string instruction (rep movsq) whose start-up costs about as much
// as two vector copies of the record on current x86 cores; copying in 64-byte
// pieces of fixed size lets the compiler use plain vector moves on any target.
//
// Lock rule: none taken; the caller holds the lock when either record lies in
// the shared segment.
#pragma once

#include <calllog.h>

#include <cstddef>
#include <cstring>

namespace calllog {

inline void copy_record(call_log_entry &dst, const call_log_entry &src) {
    constexpr std::size_t kPiece = 64;
    constexpr std::size_t kWhole = sizeof(call_log_entry) / kPiece;
    auto *to = reinterpret_cast<unsigned char *>(&dst);
    const auto *from = reinterpret_cast<const unsigned char *>(&src);
    for (std::size_t k = 0; k < kWhole; ++k) std::memcpy(to + k * kPiece, from + k * kPiece, kPiece);
    std::memcpy(to + kWhole * kPiece, from + kWhole * kPiece, sizeof(call_log_entry) - kWhole * kPiece);
}

}  // namespace calllog
