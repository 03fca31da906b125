// The wire form of the answering-machine service: its socket, the size of a
// message and the request codes with the reply code each one awaits. Shared
// by the library's client and by the stand-in service under tools/tamd, so
// both speak from one definition. Constants only; no lock.
#pragma once

#include <calllog.h>

#include <cstddef>
#include <cstdint>

namespace calllog::tam {

// Where the service listens: an AF_UNIX SOCK_SEQPACKET socket.
inline constexpr char kSocketPath[] = "/var/tmp/tamlua";

// Every message in both directions is one tam_msg, sent whole.
inline constexpr std::size_t kMessageSize = sizeof(tam_msg);
static_assert(kMessageSize == 195);

// A reply must reach past param1 to carry its result: a shorter message
// would leave code or param1 of the buffer as the previous message left it.
inline constexpr std::size_t kResultEnd = offsetof(tam_msg, param1) + sizeof(int32_t);

// Request codes, each followed by the reply code the client waits for.
inline constexpr std::uint32_t kDeleteCall = 3;
inline constexpr std::uint32_t kDeleteCallReply = 4;
inline constexpr std::uint32_t kSetFlag = 6;
inline constexpr std::uint32_t kSetFlagReply = 7;
inline constexpr std::uint32_t kDeleteCallByUid = 10;
inline constexpr std::uint32_t kDeleteCallByUidReply = 11;
inline constexpr std::uint32_t kSetFlagByUid = 12;
inline constexpr std::uint32_t kSetFlagByUidReply = 13;

}  // namespace calllog::tam
