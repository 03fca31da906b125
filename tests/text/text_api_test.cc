// The exported text functions and tables through the built library. The
// device language comes from this program's own cpeenv_language, which takes
// the place of the platform's for the library, as the device's would.
#include <calllog.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
// Checks what a caller of the library sees: the text a language code selects, how the tables end,
// and where a conversion stops. The name test sets g_language, which the library reads through
// cpeenv_language, so each case sets it before asking for the name.
const char *g_language = "de";
}  // namespace

// Stands outside the unnamed namespace, which would hide the symbol from the library.
extern "C" const char *cpeenv_language(void) { return g_language; }

namespace {

struct LanguageCase {
    const char *label;
    const char *language;
    const char *expected;
    // Index into unknown_string of the row the text must come from.
    int entry;
};

TEST(UnknownName, FollowsTheDeviceLanguage) {
    const std::vector<LanguageCase> cases = {
        {"de", "de", "Unbekannt", 1},
        {"it", "it", "Sconosciuto", 2},
        {"es", "es", "Desconocido", 3},
        {"fr", "fr", "Inconnu", 4},
        {"code not in the table", "en", "Unknown", 0},
        {"no case folding", "DE", "Unknown", 0},
        {"empty language", "", "Unknown", 0},
        {"null language", nullptr, "Unknown", 0},
        {"longer code", "de_DE", "Unknown", 0},
    };
    for (const LanguageCase &c : cases) {
        SCOPED_TRACE(c.label);
        // Changes between calls in one process, so an answer kept from an earlier call would fail
        // the next case.
        g_language = c.language;
        const char *text = call_log_get_unknown_name();
        ASSERT_NE(text, nullptr) << c.label;
        EXPECT_STREQ(text, c.expected) << c.label;
        // Compares addresses: the caller gets the table's own text, not a copy.
        EXPECT_EQ(text, unknown_string[c.entry].text) << c.label << ": not the table's own text";
    }
}

TEST(ExportedTables, UnknownStringEndsWithAnEmptyLanguage) {
    EXPECT_STREQ(unknown_string[0].language, "");
    EXPECT_STREQ(unknown_string[0].text, "Unknown");
    // Rows 0 and 5 both have an empty language, so a search that stops at one has to start after
    // row 0.
    ASSERT_NE(unknown_string[5].language, nullptr);
    EXPECT_STREQ(unknown_string[5].language, "");
    EXPECT_STREQ(unknown_string[5].text, "");
}

TEST(ExportedTables, MsnTypeNamesEndWithNull) {
    EXPECT_STREQ(msn_type_names[0], "POTS");
    EXPECT_STREQ(msn_type_names[1], "ISDN");
    EXPECT_STREQ(msn_type_names[2], "SIP");
    EXPECT_STREQ(msn_type_names[3], "UMTS");
    EXPECT_EQ(msn_type_names[4], nullptr);
    int names = 0;
    for (const char *const *name = msn_type_names; *name != nullptr; ++name) ++names;
    EXPECT_EQ(names, 4);
}

TEST(PutIso8859, ConvertsThroughTheLibrary) {
    char dst[8];
    // The fill makes a write past the given size visible.
    std::memset(dst, 'x', sizeof dst);
    // The result C3 BC, b and NUL takes exactly the 4 bytes allowed. The literal is split because
    // b would otherwise be read as another hex digit.
    call_log_put_iso8859_string_into_utf8(
        "\xFC"
        "b",
        dst, 4);
    EXPECT_STREQ(dst,
                 "\xC3\xBC"
                 "b");
    EXPECT_EQ(std::string(dst + 4, 4), "xxxx");
    // Size 0 and a null source must leave the earlier result in dst; a null destination must
    // simply return.
    call_log_put_iso8859_string_into_utf8("abc", dst, 0);
    call_log_put_iso8859_string_into_utf8(nullptr, dst, sizeof dst);
    call_log_put_iso8859_string_into_utf8("abc", nullptr, sizeof dst);
    EXPECT_STREQ(dst,
                 "\xC3\xBC"
                 "b");
}

}  // namespace
