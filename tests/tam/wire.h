// Messages of the answering-machine socket as raw bytes, built from offsets
// and native-order 32-bit values, so tests state the wire form directly
// rather than through the library's own struct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace calllog::test {

using Bytes = std::vector<unsigned char>;

inline constexpr char kServicePath[] = "/var/tmp/tamlua";
inline constexpr std::size_t kMessageBytes = 195;

// length bytes, all zero but the 32-bit values at their offsets (those that fit).
inline Bytes wire(std::initializer_list<std::pair<std::size_t, std::uint32_t>> fields,
                  std::size_t length = kMessageBytes) {
    Bytes bytes(length, 0);
    for (const auto &[offset, value] : fields) {
        for (std::size_t i = 0; i < 4 && offset + i < length; ++i) {
            unsigned char b[4];
            std::memcpy(b, &value, 4);
            bytes[offset + i] = b[i];
        }
    }
    return bytes;
}

// A message with code and param1, length bytes long.
inline Bytes reply(std::uint32_t code, std::int32_t param1, std::size_t length = kMessageBytes) {
    return wire({{0, code}, {4, static_cast<std::uint32_t>(param1)}}, length);
}

inline std::string hex(const Bytes &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0 && i % 4 == 0) text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

}  // namespace calllog::test
