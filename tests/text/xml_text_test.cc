// The writer-side text filter: what it keeps, what it converts, where it cuts,
// and the properties the file relies on (valid, XML-clean, stable from save to
// save). Pure function; no lock, no segment.
#include "text/xml_text.h"
#include "text/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "utf8_oracle.h"

namespace {

using calllog::text::xml_text;

// Runs xml_text on field (given as its raw bytes, placed in a buffer of exactly
// field_size bytes with nothing after it) and returns the output text.
std::string run(const std::string &field, std::size_t field_size) {
    std::vector<char> in(field.begin(), field.end());
    in.resize(field_size, '\0');  // also truncates: a field may arrive without NUL
    std::vector<char> out(field_size, '\x5A');
    const std::size_t length = xml_text(in.data(), field_size, out.data());
    EXPECT_LT(length, field_size);
    EXPECT_EQ(out[length], '\0');
    EXPECT_EQ(std::strlen(out.data()), length);
    return std::string(out.data(), length);
}

struct Case {
    const char *label;
    std::string field;
    std::size_t field_size;
    std::string expected;
};

TEST(XmlText, TableOfCases) {
    const std::vector<Case> cases = {
        {"empty", "", 96, ""},
        {"plain ascii is copied", "Anna Meier", 96, "Anna Meier"},
        {"valid two-byte text is copied", "M\xC3\xBCller", 96, "M\xC3\xBCller"},
        {"valid four-byte and U+10FFFF kept", "\xF0\x9F\x93\x9E\xF4\x8F\xBF\xBF", 96,
         "\xF0\x9F\x93\x9E\xF4\x8F\xBF\xBF"},
        {"U+FFFD kept", "\xEF\xBF\xBD", 96, "\xEF\xBF\xBD"},
        {"latin-1 u-umlaut converted", "M\xFCller", 96, "M\xC3\xBCller"},
        {"C0 controls dropped from valid text",
         "a\x01"
         "b\tc\nd\re\x1F"
         "f",
         96, "ab\tc\nd\ref"},
        {"DEL and C1 stay", "\x7F\xC2\x80", 96, "\x7F\xC2\x80"},
        {"U+FFFE and U+FFFF dropped",
         "a\xEF\xBF\xBE"
         "b\xEF\xBF\xBF"
         "c",
         96, "abc"},
        {"C0 controls dropped from latin-1 text",
         "\x02\xFC\x1B"
         "x",
         96, "\xC3\xBCx"},
        {"lone lead byte at the end is latin-1", "ab\xC3", 96, "ab\xC3\x83"},
        {"overlong NUL is latin-1", "\xC0\x80", 96, "\xC3\x80\xC2\x80"},
        {"overlong three-byte is latin-1", "\xE0\x80\xAF", 96, "\xC3\xA0\xC2\x80\xC2\xAF"},
        {"surrogate is latin-1", "\xED\xA0\x80", 96, "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"above U+10FFFF is latin-1", "\xF4\x90\x80\x80", 96, "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
        {"five-byte form is latin-1", "\xF8\x88\x80\x80\x80", 96, "\xC3\xB8\xC2\x88\xC2\x80\xC2\x80\xC2\x80"},
        {"six-byte form is latin-1", "\xFC\x84\x80\x80\x80\x80", 96,
         "\xC3\xBC\xC2\x84\xC2\x80\xC2\x80\xC2\x80\xC2\x80"},
        {"field without NUL is cut at size - 1", "abcd", 4, "abc"},
        {"cut inside a character makes it latin-1, then whole chars only", "ab\xC3\xBC", 4, "ab"},
        {"conversion stops before a character that does not fit", "\xFC\xFC", 4, "\xC3\xBC"},
        {"conversion stops, later ASCII is not squeezed in",
         "a\xFC"
         "b",
         3, "a"},
        {"msn_name of 20 high bytes gives ten characters", std::string(20, '\xE4'), 21,
         "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"},
        {"size 1 gives the empty text", "abc", 1, ""},
        {"valid text filling the field", std::string(95, 'x'), 96, std::string(95, 'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(run(c.field, c.field_size), c.expected) << c.label;
    }
}

TEST(XmlText, ReadsOnlyWithinTheField) {
    // The byte after the field is a valid continuation that would make the
    // cut character whole; it must not be looked at.
    const char bytes[] = {'a', '\xC3', '\xBC', 'z'};
    char out[3] = {'?', '?', '?'};
    EXPECT_EQ(xml_text(bytes, 3, out), 1u);
    EXPECT_STREQ(out, "a");
}

TEST(XmlText, SizeZeroAndNullPointers) {
    char out[4] = {'k', 'e', 'e', 'p'};
    EXPECT_EQ(xml_text("abc", 0, out), 0u);
    EXPECT_EQ(std::string(out, 4), "keep");
    EXPECT_EQ(xml_text("abc", 4, nullptr), 0u);
    EXPECT_EQ(xml_text(nullptr, 4, out), 0u);
    EXPECT_EQ(out[0], '\0');
}

// Random fields of several kinds, random sizes: the output is always valid,
// XML-clean and bounded; feeding it back is the identity; clean input that
// fits is kept byte for byte.
TEST(XmlText, PropertiesOverRandomFields) {
    const unsigned seed = 20240611;
    std::mt19937 rng(seed);
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    auto random_code_point = [&]() -> std::uint32_t {
        switch (pick(5)) {
            case 0:
                return pick(0x80);
            case 1:
                return 0x80 + pick(0x780);
            case 2:
                return 0x800 + pick(0xF800);
            case 3:
                return 0x10000 + pick(0x100000);
            default:
                return pick(2) ? 0xFFFE + pick(2) : pick(0x20);
        }
    };
    auto append_utf8 = [](std::string &s, std::uint32_t c) {
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (c >> 18));
            s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    for (int round = 0; round < 20000; ++round) {
        std::string field;
        const unsigned kind = pick(3);
        const unsigned length = pick(120);
        if (kind == 0) {
            for (unsigned i = 0; i < length; ++i) field += static_cast<char>(1 + pick(255));
        } else {
            while (field.size() < length) append_utf8(field, random_code_point());
            if (kind == 2 && !field.empty()) field[pick(static_cast<unsigned>(field.size()))] = '\xFF';
        }
        for (char &ch : field) {
            if (ch == '\0') ch = ' ';
        }
        const std::size_t size = 1 + pick(130);
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        const std::string once = run(field, size);
        ASSERT_TRUE(calllog::test::xml_clean_utf8(once)) << "round " << round;
        ASSERT_LE(once.size(), size - 1) << "round " << round;
        ASSERT_EQ(run(once, size), once) << "round " << round;
        if (field.size() < size && calllog::test::xml_clean_utf8(field)) {
            ASSERT_EQ(once, field) << "round " << round;
        }
    }
}

// The two UTF-8 tests under their names: the strict one keeps a text in the
// list file, the lenient one keeps a name in the ring as given. The calllog
// tool uses both, so the texts where they differ must stay apart.
TEST(XmlText, StrictAndLenientUtf8DifferWhereTheRingIsWider) {
    struct Check {
        const char *label;
        std::string text;
        bool strict;
        bool lenient;
    };
    const std::vector<Check> cases = {
        {"ASCII", "Anna", true, true},
        {"two bytes", "J\xC3\xBCrgen", true, true},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true, true},
        {"lead F5, above U+10FFFF", "\xF5\x80\x80\x80", false, true},
        {"five bytes", "\xF8\x88\x80\x80\x80", false, true},
        {"six bytes", "\xFC\x84\x80\x80\x80\x80", false, true},
        {"ISO-8859-1", "J\xFCrgen", false, false},
        {"surrogate", "\xED\xA0\x80", false, false},
        {"overlong", "\xC0\xAF", false, false},
        {"cut", "\xC3", false, false},
        {"control characters are UTF-8", "a\x1b[2J\x7f", true, true},
    };
    for (const Check &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(calllog::text::is_strict_utf8(c.text.data(), c.text.size()), c.strict);
        EXPECT_EQ(calllog::text::is_valid_utf8(c.text.data(), c.text.size()) != 0, c.lenient);
    }
}

}  // namespace
