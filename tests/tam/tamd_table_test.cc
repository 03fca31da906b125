// The stand-in service's table, its text form and its answer to one
// message, without a socket: the parsing limits, the file format round trip,
// and which messages get which reply.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include "answer.h"
#include "recordings.h"
#include "wire.h"

namespace {

using namespace calllog::tamd;
using calllog::test::Bytes;
using calllog::test::reply;
using calllog::test::wire;

// Joins the four fields into one string, so a single comparison checks a whole row and a failure
// prints it. Numbers come out in decimal whatever form they were read in: flags of 0x3 show as 3.
std::string describe(const Recording &r) {
    return std::to_string(r.uid) + " " + std::to_string(r.param1) + " " + std::to_string(r.param2) + " " +
           std::to_string(r.flags);
}

TEST(TamdTable, ParsesMessageOptions) {
    struct Case {
        const char *text;
        bool ok;
        const char *parsed;  // uid param1 param2 flags, in decimal
    };
    // The uid and both params are signed 32-bit values, flags unsigned. Hex may use all 32 bits
    // and wraps, so 0xffffffff reads as -1, while decimal 2147483648 is refused for a uid. Flags
    // reach 4294967295 but take no minus sign. Three or four fields are needed, none of them
    // empty, and spaces, a plus sign or a bare 0x are refused.
    const Case cases[] = {
        {"1:2:3", true, "1 2 3 0"},
        {"-1:-2:-3:4", true, "-1 -2 -3 4"},
        {"0x10:0xffffffff:0X7fffffff:0x80000000", true, "16 -1 2147483647 2147483648"},
        {"2147483647:-2147483648:0:4294967295", true, "2147483647 -2147483648 0 4294967295"},
        {"", false, ""},
        {"1:2", false, ""},
        {"1:2:3:4:5", false, ""},
        {"1::3", false, ""},
        {"1:2:3:", false, ""},
        {"a:2:3", false, ""},
        {"1 :2:3", false, ""},
        {"+1:2:3", false, ""},
        {"2147483648:0:0", false, ""},
        {"0:-2147483649:0", false, ""},
        {"1:2:3:-1", false, ""},
        {"1:2:3:4294967296", false, ""},
        {"0x:1:2", false, ""},
        {"0x100000000:1:2", false, ""},
    };
    for (const Case &c : cases) {
        // The recording and the reason are new for each case, so a reason left by an earlier
        // refusal cannot satisfy the check below.
        Recording r;
        std::string why;
        EXPECT_EQ(parse_message_option(c.text, r, why), c.ok) << "'" << c.text << "': " << why;
        if (c.ok) {
            EXPECT_EQ(describe(r), c.parsed) << "'" << c.text << "'";
        } else {
            EXPECT_NE(why, "") << "'" << c.text << "'";
        }
    }
}

TEST(TamdTable, LoadsTheTextForm) {
    // Besides plain rows, the text has leading blanks, a tab between fields, a trailing comment, a
    // CRLF ending and a line of blanks only. Three rows must remain, in the order of the lines,
    // with missing flags read as 0.
    std::istringstream in(
        "# a comment line\n"
        "\n"
        "1 10 100\n"
        "  2\t20 200 0x3   # trailing comment\n"
        "3 30 300 7\r\n"
        "   \t\n");
    Table table;
    std::string why;
    ASSERT_TRUE(load_table(in, "t", table, why)) << why;
    ASSERT_EQ(table.rows().size(), 3u);
    EXPECT_EQ(describe(table.rows()[0]), "1 10 100 0");
    EXPECT_EQ(describe(table.rows()[1]), "2 20 200 3");
    EXPECT_EQ(describe(table.rows()[2]), "3 30 300 7");

    std::ostringstream out;
    write_table(out, table);
    // The writer puts flags in hex and always includes them, so the first row gains 0x0. Its
    // heading starts with #, which lets the loader skip it when the text is read back.
    EXPECT_EQ(out.str(), "# uid param1 param2 flags\n1 10 100 0x0\n2 20 200 0x3\n3 30 300 0x7\n");
    std::istringstream again(out.str());
    Table reloaded;
    ASSERT_TRUE(load_table(again, "again", reloaded, why)) << why;
    ASSERT_EQ(reloaded.rows().size(), 3u);
    // Rows are compared by position, so the round trip must keep their order too. The size
    // assertion before this keeps the indexing in range.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(describe(reloaded.rows()[i]), describe(table.rows()[i])) << i;
}

TEST(TamdTable, NamesTheFirstBadLine) {
    struct Case {
        const char *name;
        const char *text;
        const char *why;
    };
    const Case cases[] = {
        {"too few fields", "1 2 3\n\n4 5\n", "t:3: expected UID PARAM1 PARAM2 [FLAGS], got 2 fields"},
        {"too many fields", "1 2 3 4 5\n", "t:1: expected UID PARAM1 PARAM2 [FLAGS], got 5 fields"},
        {"bad number", "1 2 3\n4 5 six\n", "t:2: bad param2 'six'"},
        {"duplicate uid", "1 2 3\n1 4 5\n", "t:2: uid 1 is already recorded"},
        {"duplicate pair", "1 2 3\n4 2 3\n", "t:2: pair 2 3 is already recorded"},
        {"colon form in a file", "1:2:3\n", "t:1: expected UID PARAM1 PARAM2 [FLAGS], got 1 fields"},
    };
    for (const Case &c : cases) {
        std::istringstream in(c.text);
        Table table;
        std::string why;
        EXPECT_FALSE(load_table(in, "t", table, why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

struct AnswerCase {
    const char *name;
    Bytes message;
    std::optional<Bytes> expected;  // the reply; none when ignored
    bool changed;
    std::size_t rows_after;  // of the table that held one message: uid 1, pair 10 100
};

TEST(TamdAnswer, AnswersOnlyTheFourRequestsOfExactly195Bytes) {
    // In wire(), each entry is an offset and a value: the code at 0, the pair at 4 and 8, the
    // flags at 12 and the uid at 16. A reply carries the request's code plus one, with result 0 on
    // success and 2 when no row matches. Pair 10 101 therefore gets reply(4, 2), since both halves
    // must match.
    const AnswerCase cases[] = {
        {"delete by pair", wire({{0, 3}, {4, 10}, {8, 100}}), reply(4, 0), true, 0},
        {"delete by pair, wrong second half", wire({{0, 3}, {4, 10}, {8, 101}}), reply(4, 2), false, 1},
        {"delete by uid", wire({{0, 10}, {16, 1}}), reply(11, 0), true, 0},
        {"delete by uid, missing", wire({{0, 10}, {16, 9}}), reply(11, 2), false, 1},
        {"set flag by pair", wire({{0, 6}, {4, 10}, {8, 100}, {12, 4}}), reply(7, 0), true, 1},
        {"set flag by uid", wire({{0, 12}, {12, 4}, {16, 1}}), reply(13, 0), true, 1},
        {"set flag by uid, missing", wire({{0, 12}, {12, 4}, {16, 9}}), reply(13, 2), false, 1},
        {"uid field ignored by a pair request", wire({{0, 3}, {4, 9}, {8, 9}, {16, 1}}), reply(4, 2), false, 1},
        {"194 bytes", wire({{0, 10}, {16, 1}}, 194), std::nullopt, false, 1},
        {"196 bytes", wire({{0, 10}, {16, 1}}, 196), std::nullopt, false, 1},
        {"reply code", wire({{0, 11}, {16, 1}}), std::nullopt, false, 1},
        {"unknown code", wire({{0, 5}, {16, 1}}), std::nullopt, false, 1},
    };
    for (const AnswerCase &c : cases) {
        // Each case starts from its own one-row table, as a delete would otherwise leave nothing
        // for the next case to match.
        Table table;
        std::string why;
        ASSERT_TRUE(table.add({1, 10, 100, 0}, why));
        const Outcome outcome = answer(table, c.message.data(), c.message.size());
        // This has to be an assertion that stops the test, because the reply is dereferenced below
        // when one is expected.
        ASSERT_EQ(outcome.reply.has_value(), c.expected.has_value()) << c.name;
        if (c.expected) {
            // The reply is compared as raw bytes, so all 195 of them must match, not just the code
            // and the result.
            Bytes got(195);
            std::memcpy(got.data(), &*outcome.reply, got.size());
            EXPECT_EQ(got, *c.expected) << c.name;
        }
        EXPECT_EQ(outcome.changed, c.changed) << c.name;
        // The row count adds to the changed flag: setting a flag reports a change yet keeps the
        // row, while a delete leaves 0 rows.
        EXPECT_EQ(table.rows().size(), c.rows_after) << c.name;
        // Ignored messages must produce a note as well.
        EXPECT_NE(outcome.note, "") << c.name;
    }
}

TEST(TamdAnswer, SettingFlagsAddsBitsAndDeletingRemoves) {
    Table table;
    std::string why;
    ASSERT_TRUE(table.add({1, 10, 100, 0x1}, why));
    ASSERT_TRUE(table.add({2, 20, 200, 0}, why));
    // The first two steps reach the same row by different keys, uid 1 and then pair 10 100. The
    // third deletes uid 2, leaving that row alone in the table.
    const Bytes steps[] = {
        wire({{0, 12}, {12, 0x6}, {16, 1}}),
        wire({{0, 6}, {4, 10}, {8, 100}, {12, 0x10}}),
        wire({{0, 10}, {16, 2}}),
    };
    // All steps act on the same table, so each builds on the result of the one before.
    for (const Bytes &m : steps) ASSERT_TRUE(answer(table, m.data(), m.size()).changed);
    ASSERT_EQ(table.rows().size(), 1u);
    // New bits are ORed into the old ones: 0x1 with 0x6 gives 0x7, and 0x10 makes it 0x17, which
    // is 23. Replacing the flags instead would leave 16.
    EXPECT_EQ(describe(table.rows()[0]), "1 10 100 23");
}

}  // namespace
