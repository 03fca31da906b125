// The text cases the rest of the library relies on: which names count as
// UTF-8, what the ISO-8859-1 conversion writes into a bounded field, where a
// field's size cuts a text, and how the three name fields of a record
// entering the ring are fixed up. Pure pieces on local records; no lock, no
// segment.
#include "text/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using calllog::text::convert_entry_names;
using calllog::text::is_valid_utf8;
using calllog::text::put_iso8859_into_utf8;

struct CheckCase {
    const char *label;
    std::string text;
    int valid;
};

TEST(Utf8Check, TableOfCases) {
    const std::vector<CheckCase> cases = {
        {"empty", "", 1},
        {"ascii", "Anna Meier", 1},
        {"two-byte umlaut", "M\xC3\xBCller", 1},
        {"latin-1 u-umlaut between ascii", "M\xFCller", 0},
        {"trailing lone C3", "Caf\xC3", 0},
        {"lone continuation byte",
         "a\x80"
         "b",
         0},
        {"256 ascii bytes", std::string(256, 'a'), 1},
        {"257 ascii bytes", std::string(257, 'a'), 0},
        {"256 bytes ending in a two-byte character", std::string(254, 'a') + "\xC3\xBC", 1},
        {"257 bytes ending in a two-byte character", std::string(255, 'a') + "\xC3\xBC", 0},
        {"four-byte character", "\xF0\x9F\x93\x9E", 1},
        {"overlong two-byte NUL", "\xC0\x80", 0},
        {"overlong three-byte", "\xE0\x9F\xBF", 0},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0},
        {"surrogate U+D800", "\xED\xA0\x80", 0},
        {"surrogate U+DFFF", "\xED\xBF\xBF", 0},
        {"U+FFFE and U+FFFF pass", "\xEF\xBF\xBE\xEF\xBF\xBF", 1},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", 1},
        {"U+110000 passes the decoder", "\xF4\x90\x80\x80", 1},
        {"lead F7 passes the decoder", "\xF7\xBF\xBF\xBF", 1},
        {"five-byte form passes the decoder", "\xF8\x88\x80\x80\x80", 1},
        {"six-byte form up to U+7FFFFFFF passes", "\xFD\xBF\xBF\xBF\xBF\xBF", 1},
        {"overlong five-byte form", "\xF8\x87\xBF\xBF\xBF", 0},
        {"overlong six-byte form", "\xFC\x83\xBF\xBF\xBF\xBF", 0},
        {"FE", "\xFE", 0},
        {"FF", "\xFF", 0},
        {"four-byte character cut by the end", "ab\xF0\x90\x80", 0},
    };
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(is_valid_utf8(c.text.c_str()), c.valid) << c.label;
        EXPECT_EQ(is_valid_utf8(c.text.data(), c.text.size()), c.valid) << c.label;
    }
}

TEST(Utf8Check, LengthVariantReadsOnlyItsBytes) {
    // With the length, the bytes after it do not count, NUL or not.
    EXPECT_EQ(is_valid_utf8("ab\xFF", 2), 1);
    EXPECT_EQ(is_valid_utf8("a\xC3\xBC", 2), 0);
}

struct ConvertCase {
    const char *label;
    std::string src;
    std::size_t size;
    std::string expected;
};

TEST(Iso8859Conversion, TableOfCases) {
    const std::vector<ConvertCase> cases = {
        {"empty text", "", 8, ""},
        {"u-umlaut between ascii", "M\xFCller", 96, "M\xC3\xBCller"},
        {"trailing C3 becomes C3 83", "Caf\xC3", 96, "Caf\xC3\x83"},
        {"every high byte has two bytes", "\x80\xBF\xC0\xFF", 96, "\xC2\x80\xC2\xBF\xC3\x80\xC3\xBF"},
        {"20 high bytes into 21 keep ten", std::string(20, '\xE9'), 21,
         [] {
             std::string ten;
             for (int i = 0; i < 10; ++i) ten += "\xC3\xA9";
             return ten;
         }()},
        {"ascii exactly filling the room", "abcd", 5, "abcd"},
        {"ascii cut at the room", "abcdef", 5, "abcd"},
        {"high byte that does not fit whole is dropped", "abc\xFC", 5, "abc"},
        {"conversion stops, ascii after it is not squeezed in",
         "ab\xFC"
         "d",
         4, "ab"},
        {"size 1 stores only the NUL", "abc", 1, ""},
    };
    for (const ConvertCase &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<char> dst(c.size + 8, '\x5A');
        put_iso8859_into_utf8(c.src.c_str(), dst.data(), c.size);
        EXPECT_EQ(std::string(dst.data()), c.expected) << c.label;
        for (std::size_t i = c.expected.size() + 1; i < dst.size(); ++i) {
            EXPECT_EQ(dst[i], '\x5A') << c.label << ": byte " << i << " after the NUL was touched";
        }
    }
}

TEST(Iso8859Conversion, NullPointersAndSizeZeroLeaveDstAlone) {
    char dst[4] = {'k', 'e', 'e', 'p'};
    put_iso8859_into_utf8("abc", dst, 0);
    put_iso8859_into_utf8(nullptr, dst, sizeof dst);
    EXPECT_EQ(std::string(dst, 4), "keep");
    put_iso8859_into_utf8("abc", nullptr, 4);  // must not crash
    put_iso8859_into_utf8("abc", 3, nullptr, 4);
}

// Where a field of size bytes cuts a text. The text is handed over in a
// buffer of exactly size bytes (no NUL unless the case has one), so a read
// past the field shows under the sanitizers.
TEST(FieldCut, TableOfCases) {
    struct Case {
        const char *label;
        std::string field;  // the field's bytes, size = field.size()
        std::size_t kept;
    };
    const Case cases[] = {
        {"NUL inside the field", std::string("ab\0\xC3\xB6", 5), 2},
        {"text of size - 1 bytes and its NUL", std::string("ab\xC3\xB6\0", 5), 4},
        {"ascii cut at size - 1", "abcde", 4},
        {"cut between characters", "ab\xC3\xB6\xC3", 4},
        {"two-byte character split", "abc\xC3\xB6", 3},
        {"three-byte character split after one byte", "ab\xE2\x82", 2},
        {"three-byte character split after two bytes", "a\xE2\x82\xAC", 1},
        {"four-byte character split after one byte", "abc\xF0\x9F", 3},
        {"four-byte character split after three bytes", "a\xF0\x9F\x93\x9E", 1},
        {"six-byte form the names' check accepts, split", "a\xFC\x84\x80\x80\x80", 1},
        {"not UTF-8 before the cut", "\xFFxyz\xC3\xB6", 5},
        {"byte at the cut does not go on with the character", "abc\xC3x", 4},
        {"overlong start at the cut", "ab\xE0\x80\x80", 4},
        {"surrogate start at the cut", "ab\xED\xA0\x80", 4},
        {"lead ED split, the byte at the cut keeping it below the surrogates", "ab\xED\x9F", 2},
        {"size 1 keeps nothing", "x", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<char> field(c.field.begin(), c.field.end());
        EXPECT_EQ(calllog::text::kept_length(field.data(), field.size()), c.kept);
    }
}

// A caller's record and the slot that received a copy of it.
class EntryNames : public ::testing::Test {
protected:
    call_log_entry caller{};
    call_log_entry slot{};

    void SetUp() override {
        caller.id = 7;
        caller.date = 1700000000;
        std::strcpy(caller.number, "0301234567");
        std::strcpy(caller.name_type, "\xFFwork");  // not a name field: never converted
        std::strcpy(caller.path, "/var/\xE4");
    }
    void copy() { std::memcpy(&slot, &caller, sizeof slot); }
};

TEST_F(EntryNames, ConvertsOnlyTheInvalidNameFields) {
    std::strcpy(caller.name, "J\xFCrgen");
    std::strcpy(caller.port_name,
                "K\xC3\xBC"
                "che");
    std::strcpy(caller.msn_name, "B\xFCro");
    copy();
    convert_entry_names(caller, slot);
    EXPECT_STREQ(slot.name, "J\xC3\xBCrgen");
    EXPECT_STREQ(slot.port_name,
                 "K\xC3\xBC"
                 "che");
    EXPECT_STREQ(slot.msn_name, "B\xC3\xBCro");
    // Everything else is as copied.
    call_log_entry expected = caller;
    std::memcpy(expected.name, slot.name, sizeof slot.name);
    std::memcpy(expected.msn_name, slot.msn_name, sizeof slot.msn_name);
    EXPECT_EQ(std::memcmp(&expected, &slot, sizeof slot), 0);
}

TEST_F(EntryNames, EmptyNamesStayEmpty) {
    copy();
    convert_entry_names(caller, slot);
    EXPECT_EQ(std::memcmp(&caller, &slot, sizeof slot), 0);
}

TEST_F(EntryNames, DecidesOnTheCallersTextNotTheSlots) {
    std::strcpy(caller.name, "Anna");         // valid: the slot keeps what it holds
    std::strcpy(caller.port_name, "T\xE4l");  // invalid: converted from the caller's text
    copy();
    std::strcpy(slot.name, "\xFF\xFE");
    std::strcpy(slot.port_name, "garbage in the slot");
    convert_entry_names(caller, slot);
    EXPECT_STREQ(slot.name, "\xFF\xFE");
    EXPECT_STREQ(slot.port_name, "T\xC3\xA4l");
    EXPECT_STREQ(caller.port_name, "T\xE4l");  // the caller's record is not changed
}

TEST_F(EntryNames, TwentyHighBytesInMsnNameKeepTenCharacters) {
    std::memset(caller.msn_name, '\xC4', 20);
    copy();
    std::memset(slot.msn_name, '\x5A', sizeof slot.msn_name);
    convert_entry_names(caller, slot);
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += "\xC3\x84";
    EXPECT_EQ(std::string(slot.msn_name), ten);
    EXPECT_EQ(slot.msn_name[20], '\0');
}

TEST_F(EntryNames, FieldWithoutNulIsCutAtItsLastByte) {
    // msn_name fills all 21 bytes and is followed in the record by a text
    // that is not UTF-8; the check must not run on into it.
    std::memset(caller.msn_name, 'b', sizeof caller.msn_name);
    std::memset(caller.path, '\xFF', 8);
    // name: 96 high bytes without NUL, taken as 95 and converted.
    std::memset(caller.name, '\xE9', sizeof caller.name);
    copy();
    convert_entry_names(caller, slot);
    EXPECT_EQ(std::string(slot.msn_name), std::string(20, 'b'));
    EXPECT_EQ(slot.msn_name[20], '\0');
    EXPECT_EQ(std::strlen(slot.name), 94u);  // 47 two-byte characters fit in 95 bytes
    EXPECT_EQ(std::memcmp(slot.path, caller.path, sizeof slot.path), 0);
}

}  // namespace
