// The direct UTF-8 check and ISO-8859-1 conversion against the C library's
// iconv, used the way the library first used it: same validity answer, same
// converted bytes, same stop for lack of room, same NUL, and the bytes after
// the NUL left alone. Biased generators plus exhaustive sweeps of short forms;
// the random ones use a fixed seed (CALLLOG_TEXT_SEED overrides it), printed
// with every failure. Pure pieces; no lock, no segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "iconv_reference.h"
#include "text/text.h"

namespace {

unsigned seed_from_environment() {
    const char *value = std::getenv("CALLLOG_TEXT_SEED");  // NOLINT(concurrency-mt-unsafe)
    return value != nullptr ? static_cast<unsigned>(std::strtoul(value, nullptr, 0)) : 0x7E57C0DEu;
}

std::string hex(const std::string &bytes) {
    std::string out;
    char piece[4];
    for (const char ch : bytes) {
        std::snprintf(piece, sizeof piece, "%02X ", static_cast<unsigned char>(ch));
        out += piece;
    }
    return out;
}

class TextDifferential : public ::testing::Test {
protected:
    const unsigned seed_ = seed_from_environment();
    std::mt19937 rng_{seed_};
    std::size_t compared_ = 0;
    std::size_t valid_ = 0;

    unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }
    char nonzero_byte() { return static_cast<char>(1 + pick(255)); }
    char continuation() { return static_cast<char>(0x80 + pick(0x40)); }

    void TearDown() override {
        RecordProperty("inputs", static_cast<int>(compared_));
        std::printf("[ inputs   ] %zu compared, %zu of them valid (seed 0x%X)\n", compared_, valid_, seed_);
    }

    // Compares the check on text and the conversion of text into a buffer of
    // each given size. text holds no NUL.
    ::testing::AssertionResult same(const std::string &text, const char *where, std::size_t index,
                                    std::initializer_list<std::size_t> sizes) {
        ++compared_;
        const auto failure = [&]() {
            return ::testing::AssertionFailure() << where << " #" << index << " seed 0x" << std::hex << seed_
                                                 << std::dec << " length " << text.size() << " bytes " << hex(text);
        };
        const int expected = calllog::reference::iconv_is_valid_utf8(text.c_str());
        valid_ += static_cast<std::size_t>(expected);
        if (calllog::text::is_valid_utf8(text.c_str()) != expected) {
            return failure() << ": check says " << calllog::text::is_valid_utf8(text.c_str()) << ", iconv " << expected;
        }
        if (calllog::text::is_valid_utf8(text.data(), text.size()) != expected) {
            return failure() << ": check with length disagrees with iconv " << expected;
        }
        for (const std::size_t size : sizes) {
            // Same random fill in both buffers, a guard region after size.
            std::array<char, 320> fill{};
            for (char &ch : fill) ch = static_cast<char>(rng_());
            std::array<char, 320> mine = fill, theirs = fill;
            calllog::text::put_iso8859_into_utf8(text.c_str(), mine.data(), size);
            calllog::reference::iconv_put_iso8859_into_utf8(text.c_str(), theirs.data(), size);
            if (mine != theirs) {
                std::size_t at = 0;
                while (mine[at] == theirs[at]) ++at;
                return failure() << ": conversion into size " << size << " differs at byte " << at;
            }
            // The length variant on a text that is not terminated at length.
            std::string unterminated = text + "\xFC\xFC";
            mine = fill;
            calllog::text::put_iso8859_into_utf8(unterminated.data(), text.size(), mine.data(), size);
            if (mine != theirs) return failure() << ": conversion with length into size " << size << " differs";
        }
        return ::testing::AssertionSuccess();
    }

    std::size_t random_size() { return pick(301); }
};

// Appends the code point c encoded in bytes bytes (1-6) the way the old
// generalised UTF-8 does it, whether or not that is a legal form for c:
// this makes overlongs, surrogates, > U+10FFFF and 5/6-byte forms.
void append_form(std::string &s, std::uint32_t c, int bytes) {
    if (bytes == 1) {
        s += static_cast<char>(c & 0x7F);
        return;
    }
    static constexpr unsigned char kLeadBits[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    const int payload = 6 - bytes + 1;  // bits in the lead byte
    s += static_cast<char>(kLeadBits[bytes] | ((c >> (6 * (bytes - 1))) & ((1u << payload) - 1)));
    for (int k = bytes - 2; k >= 0; --k) s += static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F));
}

int shortest_form(std::uint32_t c) {
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return 3;
    if (c < 0x200000) return 4;
    if (c < 0x4000000) return 5;
    return 6;
}

TEST_F(TextDifferential, EverySingleByteAndEveryPair) {
    for (unsigned a = 1; a < 256; ++a) {
        const std::string one(1, static_cast<char>(a));
        ASSERT_TRUE(same(one, "single byte", a, {0, 1, 2, 3}));
        for (unsigned b = 1; b < 256; ++b) {
            const std::string two{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_TRUE(same(two, "byte pair", a * 256 + b, {random_size(), 3, 4}));
        }
    }
}

// Every lead byte 0x80-0xFF followed by 0 to 6 continuation bytes (random
// values, or the extremes), alone, between ASCII, or followed by another lead.
TEST_F(TextDifferential, EveryLeadByteWithContinuations) {
    std::size_t index = 0;
    for (unsigned lead = 0x80; lead < 0x100; ++lead) {
        for (int tail = 0; tail <= 6; ++tail) {
            for (int variant = 0; variant < 24; ++variant) {
                std::string s;
                if (variant % 3 == 1) s += "ab";
                s += static_cast<char>(lead);
                for (int k = 0; k < tail; ++k) {
                    s += variant < 3 ? '\x80' : variant < 6 ? '\xBF' : continuation();
                }
                if (variant % 3 == 1) s += "cd";
                if (variant % 3 == 2) s += static_cast<char>(lead);
                ASSERT_TRUE(same(s, "lead with continuations", index++, {random_size(), s.size(), 2 * s.size()}));
            }
        }
    }
}

// Every lead byte C0-FD with every second byte, the rest of the form all
// 0x80 or all 0xBF: this hits each boundary that the second byte decides
// (overlong or not, surrogate or not, above U+10FFFF or not).
TEST_F(TextDifferential, EveryLeadAndSecondByteWithExtremeTails) {
    std::size_t index = 0;
    for (unsigned lead = 0xC0; lead <= 0xFD; ++lead) {
        const std::size_t width = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : lead < 0xFC ? 5 : 6;
        for (unsigned second = 1; second < 256; ++second) {
            for (const char tail : {'\x80', '\xBF'}) {
                std::string s{static_cast<char>(lead), static_cast<char>(second)};
                s.append(width - 2, tail);
                ASSERT_TRUE(same(s, "lead and second byte", index++, {random_size(), s.size()}));
            }
        }
    }
}

// The code points at the edges of each form (the last that needs fewer
// bytes, the first and last of each width, the surrogates and U+10FFFF),
// in every width from 2 to 6 bytes, whole, between ASCII, and cut short.
TEST_F(TextDifferential, CodePointsAtTheEdgesOfEachForm) {
    const std::uint32_t kEdges[] = {0x7F,     0x80,     0x7FF,    0x800,    0xD7FF,    0xD800,    0xDBFF,    0xDC00,
                                    0xDFFF,   0xE000,   0xFFFD,   0xFFFE,   0xFFFF,    0x10000,   0x10FFFF,  0x110000,
                                    0x13FFFF, 0x140000, 0x1FFFFF, 0x200000, 0x3FFFFFF, 0x4000000, 0x7FFFFFFF};
    std::size_t index = 0;
    for (const std::uint32_t c : kEdges) {
        for (int bytes = std::max(2, shortest_form(c)); bytes <= 6; ++bytes) {
            std::string form;
            append_form(form, c, bytes);
            for (std::size_t keep = 1; keep <= form.size(); ++keep) {
                const std::string part = form.substr(0, keep);
                ASSERT_TRUE(same(part, "edge form", index++, {random_size(), 2 * keep + 1}));
                ASSERT_TRUE(same("x" + part + "y", "edge form in text", index++, {random_size(), 2 * keep + 3}));
                ASSERT_TRUE(same(std::string(256 - keep, 'p') + part, "edge form at the limit", index++, {256}));
            }
        }
    }
}

TEST_F(TextDifferential, RandomBytes) {
    for (std::size_t i = 0; i < 30000; ++i) {
        std::string s(pick(301), ' ');
        // Half of them mostly ASCII with a few high bytes, half anything.
        const bool sparse = pick(2) == 0;
        for (char &ch : s) ch = sparse && pick(8) != 0 ? static_cast<char>(0x20 + pick(0x5F)) : nonzero_byte();
        ASSERT_TRUE(same(s, "random bytes", i, {random_size(), random_size()}));
    }
}

// Texts of random code points in their shortest form, including 4-byte ones
// and the 5/6-byte range, with a small share of overlong forms and surrogates.
TEST_F(TextDifferential, RandomCodePoints) {
    for (std::size_t i = 0; i < 30000; ++i) {
        std::string s;
        const unsigned target = pick(301);
        // Per text, how often a character is one of the doubtful kinds
        // (surrogate, overlong form): never in half of them, so that long
        // valid texts are common too.
        static constexpr unsigned kFlawOneIn[] = {0, 0, 400, 40};
        const unsigned flaw_one_in = kFlawOneIn[pick(4)];
        const bool flawed = flaw_one_in != 0;
        while (s.size() < target) {
            std::uint32_t c = 0;
            const bool flaw = flawed && pick(flaw_one_in) == 0;
            switch (flaw ? 4 : pick(7)) {
                case 0:
                    c = 1 + pick(0x7F);
                    break;
                case 1:
                    c = 0x80 + pick(0x780);
                    break;
                case 2:
                    c = 0x800 + pick(0xF800);
                    break;
                case 3:
                    c = 0x10000 + pick(0x100000);
                    break;
                case 4:
                    c = 0xD800 + pick(0x800);
                    break;
                case 5:
                    c = 0x10FFF0 + pick(0x20);
                    break;
                default:
                    c = static_cast<std::uint32_t>(rng_()) >> pick(32);
                    break;
            }
            if (c == 0) c = 1;
            if (!flaw && c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
            int bytes = shortest_form(c);
            if (flaw && pick(2) == 0) {
                c = 1 + pick(0x10FFFF);
                bytes = shortest_form(c);
                if (bytes < 6) bytes += 1 + static_cast<int>(pick(static_cast<unsigned>(6 - bytes)));
            }
            append_form(s, c, bytes);
        }
        ASSERT_TRUE(same(s, "random code points", i, {random_size(), random_size()}));
    }
}

// Lengths around the 256-byte limit of the check, with a multi-byte
// character placed across it, and conversion sizes around the text length.
TEST_F(TextDifferential, NearTheLimit) {
    std::size_t index = 0;
    const char *const kChars[] = {"\xC3\xBC",
                                  "\xE2\x82\xAC",
                                  "\xF0\x9F\x93\x9E",
                                  "\xF8\x88\x80\x80\x80",
                                  "\xFC\x84\x80\x80\x80\x80",
                                  "\xED\xA0\x80",
                                  "\xFF",
                                  "\xC3"};
    for (std::size_t length = 245; length <= 262; ++length) {
        for (const char *ch : kChars) {
            const std::size_t width = std::strlen(ch);
            for (std::size_t at = length >= 12 ? length - 12 : 0; at + width <= length; ++at) {
                std::string s(at, 'a');
                s += ch;
                s.append(length - s.size(), 'z');
                ASSERT_TRUE(same(s, "near the limit", index++, {length - 1, length, length + 1, random_size()}));
            }
        }
        const std::string ascii(length, 'q');
        ASSERT_TRUE(same(ascii, "ascii near the limit", index++, {length, length + 1, 257, 256}));
    }
}

// Valid texts cut inside their last character, or with one character cut in
// the middle, or with one byte changed.
TEST_F(TextDifferential, CutAndDamagedSequences) {
    for (std::size_t i = 0; i < 15000; ++i) {
        std::string s;
        const unsigned target = pick(270);
        while (s.size() < target) {
            const std::uint32_t c = 1 + static_cast<std::uint32_t>(rng_() % 0x10FFFF);
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            append_form(s, c, shortest_form(c));
        }
        if (s.empty()) s = "\xE2\x82\xAC";
        switch (i % 3) {
            case 0:
                s.resize(s.size() - 1 - pick(std::min<unsigned>(3, static_cast<unsigned>(s.size()))));
                break;
            case 1:
                s.erase(pick(static_cast<unsigned>(s.size())), 1);
                break;
            default:
                s[pick(static_cast<unsigned>(s.size()))] = nonzero_byte();
                break;
        }
        ASSERT_TRUE(same(s, "cut or damaged", i, {random_size(), random_size()}));
    }
}

// High bytes in every ratio and every small size, where the conversion must
// stop before a two-byte character that no longer fits.
TEST_F(TextDifferential, ConversionStopsForLackOfRoom) {
    std::size_t index = 0;
    for (std::size_t size = 0; size <= 40; ++size) {
        for (int round = 0; round < 60; ++round) {
            std::string s(pick(45), ' ');
            for (char &ch : s) ch = pick(2) ? static_cast<char>(0x80 + pick(0x80)) : static_cast<char>(1 + pick(0x7F));
            ASSERT_TRUE(same(s, "room stops", index++, {size}));
        }
    }
}

}  // namespace
