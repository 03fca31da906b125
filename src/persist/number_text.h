// Numbers in the call list document: the reader's conversions, which follow
// the C library's strtol/strtoll rules in base 10 (leading white space and a
// sign allowed, conversion stops at the first non-digit, no digits give 0, a
// number out of range gives the type's largest or smallest value), the
// rules for which values are taken, and the same conversions made a byte at
// a time for a reader that never holds a whole text. Pure; no lock.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace calllog::persist {

// The 64-bit conversion. Needs no lock.
inline int64_t parse_int64(const char *text) { return static_cast<int64_t>(std::strtoll(text, nullptr, 10)); }

// The 32-bit conversion of a 64-bit one: as strtol where long has 32 bits,
// so a number beyond the range gives INT32_MAX or INT32_MIN on every machine.
// Needs no lock.
constexpr int32_t clamp_int32(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

inline int32_t parse_int32(const char *text) { return clamp_int32(parse_int64(text)); }

// Whether the 32-bit conversion of parsed is taken (0 <= v < INT32_MAX: the
// largest value is what an overflow gives, so it is refused too); value
// receives it either way. Needs no lock.
constexpr bool accepted_int32(int64_t parsed, int32_t &value) {
    value = clamp_int32(parsed);
    return value >= 0 && value < std::numeric_limits<int32_t>::max();
}

// parsed when 0 <= parsed < INT64_MAX, else 0. Needs no lock.
constexpr int64_t accepted_int64_or_zero(int64_t parsed) {
    return parsed >= 0 && parsed < std::numeric_limits<int64_t>::max() ? parsed : 0;
}

// strtoll(text, nullptr, 10) of the bytes fed to it, one at a time. Needs no lock.
class DecimalScan {
public:
    void feed(unsigned char c) {
        switch (phase_) {
            case Phase::leading:
                if (c == ' ' || (c >= '\t' && c <= '\r')) return;
                phase_ = Phase::sign;
                if (c == '-' || c == '+') {
                    negative_ = c == '-';
                    return;
                }
                [[fallthrough]];
            case Phase::sign:
            case Phase::digits:
                if (c < '0' || c > '9') {
                    phase_ = Phase::stopped;
                    return;
                }
                phase_ = Phase::digits;
                if (magnitude_ > (kLimit - (c - '0')) / 10) {
                    overflow_ = true;
                } else {
                    magnitude_ = magnitude_ * 10 + (c - '0');
                }
                return;
            case Phase::stopped:
                return;
        }
    }

    int64_t value() const {
        if (negative_) {
            if (overflow_ || magnitude_ > kLimit - 1) return std::numeric_limits<int64_t>::min();
            return -static_cast<int64_t>(magnitude_);
        }
        if (overflow_ || magnitude_ > kLimit - 1) return std::numeric_limits<int64_t>::max();
        return static_cast<int64_t>(magnitude_);
    }

private:
    enum class Phase : uint8_t { leading, sign, digits, stopped };
    // One more than INT64_MAX: the magnitude of INT64_MIN.
    static constexpr uint64_t kLimit = uint64_t{1} << 63;

    Phase phase_ = Phase::leading;
    bool negative_ = false;
    bool overflow_ = false;
    uint64_t magnitude_ = 0;
};

// strtol(text, &end, 0) of the bytes fed to it, and whether end would be the
// end of the text (an integer node of the XML library takes a text only
// then): a sign, then hexadecimal after "0x" or "0X", octal after a leading
// 0, decimal otherwise, in a long of this machine. Needs no lock.
class IntegerNodeScan {
public:
    void feed(unsigned char c) {
        switch (phase_) {
            case Phase::leading:
                if (c == ' ' || (c >= '\t' && c <= '\r')) return;
                if (c == '-' || c == '+') {
                    negative_ = c == '-';
                    phase_ = Phase::sign;
                    return;
                }
                [[fallthrough]];
            case Phase::sign:
                if (c == '0') {
                    phase_ = Phase::zero;
                } else if (c >= '1' && c <= '9') {
                    phase_ = Phase::number;
                    base_ = 10;
                    add(c - '0');
                } else {
                    phase_ = Phase::bad;
                }
                return;
            case Phase::zero:
                if (c == 'x' || c == 'X') {
                    phase_ = Phase::zero_x;
                } else if (c >= '0' && c <= '7') {
                    phase_ = Phase::number;
                    base_ = 8;
                    add(c - '0');
                } else {
                    phase_ = Phase::bad;
                }
                return;
            case Phase::zero_x:
            case Phase::number: {
                const int digit = digit_value(c);
                const unsigned base = phase_ == Phase::zero_x ? 16 : base_;
                if (digit < 0 || static_cast<unsigned>(digit) >= base) {
                    phase_ = Phase::bad;
                    return;
                }
                phase_ = Phase::number;
                base_ = base;
                add(static_cast<unsigned>(digit));
                return;
            }
            case Phase::bad:
                return;
        }
    }

    // Whether the whole text is one number.
    bool whole() const { return phase_ == Phase::zero || phase_ == Phase::number; }

    // The node's value: the long, cut to int as the XML library stores it.
    int32_t value() const {
        long converted = 0;
        if (negative_) {
            converted = overflow_ || magnitude_ > kLongMin ? std::numeric_limits<long>::min()
                                                           : static_cast<long>(0 - magnitude_);
        } else {
            converted = overflow_ || magnitude_ > kLongMin - 1 ? std::numeric_limits<long>::max()
                                                               : static_cast<long>(magnitude_);
        }
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(converted)));
    }

private:
    enum class Phase : uint8_t { leading, sign, zero, zero_x, number, bad };
    // The magnitude of LONG_MIN.
    static constexpr unsigned long kLongMin = static_cast<unsigned long>(std::numeric_limits<long>::max()) + 1;

    static int digit_value(unsigned char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    void add(unsigned digit) {
        if (magnitude_ > (kLongMin - digit) / base_) {
            overflow_ = true;
        } else {
            magnitude_ = magnitude_ * base_ + digit;
        }
    }

    Phase phase_ = Phase::leading;
    bool negative_ = false;
    bool overflow_ = false;
    unsigned base_ = 10;
    unsigned long magnitude_ = 0;
};

// strtol(text, nullptr, base), base 10 or 16, of a text that holds only
// ASCII letters, digits and '#' (the name of a numeric character reference:
// neither white space nor a sign), in a long of this machine. A file of
// nothing but references makes one conversion per 5 bytes, and the C
// library's took as long as the rest of the reference's reading. Needs no
// lock.
inline long parse_reference_number(const char *text, unsigned base) {
    constexpr unsigned long kLongMax = static_cast<unsigned long>(std::numeric_limits<long>::max());
    if (base == 16 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    unsigned long magnitude = 0;
    for (;; ++text) {
        const unsigned char c = static_cast<unsigned char>(*text);
        unsigned digit = base;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10u;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10u;
        }
        if (digit >= base) return static_cast<long>(magnitude);
        if (magnitude > (kLongMax - digit) / base) break;
        magnitude = magnitude * base + digit;
    }
    return std::numeric_limits<long>::max();
}

}  // namespace calllog::persist
