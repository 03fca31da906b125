// Property: lists of random records, with random bytes in every text field
// and random dates (far beyond 2038 and before 1970 among them), are saved
// and loaded. The load always succeeds, both parsers accept every file, every
// call the writer keeps comes back, every number exactly, and every text
// field as the writer's rule says: strictly valid UTF-8 without the
// characters XML forbids is kept byte for byte (U+FEFF excepted, which
// Mini-XML drops), anything else is read as ISO-8859-1 into the field's size
// with whole characters only. Saving what was loaded changes nothing more.
#include <calllog.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "../text/utf8_oracle.h"
#include "list_support.h"
#include "random_records.h"

namespace {

using namespace calllog::test;

// What a text field of size bytes must read back as, from the bytes the
// list holds; written from the rule, independently of the library's code.
std::string expected_text(const char *field, std::size_t size) {
    std::string raw(field, strnlen(field, size - 1));
    std::string out;
    auto allowed = [](std::uint32_t c) {
        return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
    };
    auto append = [&](std::uint32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    if (strictly_valid_utf8(raw)) {
        for_each_strict_char(raw, [&](std::uint32_t c) {
            if (allowed(c) && c != 0xFEFF) append(c);
        });
        return out;
    }
    for (unsigned char byte : raw) {
        if (!allowed(byte)) continue;
        const std::size_t width = byte < 0x80 ? 1 : 2;
        if (out.size() + width > size - 1) break;
        append(byte);
    }
    return out;
}

TEST(RoundTripProperty, RandomRecordsComeBackAsTheRuleSays) {
    ASSERT_STREQ(std::getenv("CALLLOG_SANDBOXED"), "1") << "must run in the sandbox";
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator gen(seed);
    for (int round = 0; round < 25; ++round) {
        const std::string label = "seed " + std::to_string(seed) + " round " + std::to_string(round);
        ASSERT_EQ(call_log_clear(), CALL_LOG_OK);
        const unsigned count = round == 0 ? 400 : gen.pick(401);
        std::map<uint32_t, bool> used;
        for (unsigned i = 0; i < count; ++i) {
            call_log_entry e = gen.record();
            while (used[e.id]) e.id = 1 + gen.pick(2147483646u);
            used[e.id] = true;
            ASSERT_EQ(call_log_create_new_entry_and_id(&e, 1), CALL_LOG_OK) << label;
        }
        // What the writer keeps, as the list holds it.
        std::map<uint32_t, call_log_entry> kept;
        for (const call_log_entry &e : stored_calls()) {
            if (e.calltype <= 4) kept[e.id] = e;
        }

        ASSERT_EQ(call_log_save(), CALL_LOG_OK) << label;
        ASSERT_TRUE(xmllint_accepts(read_file(kListFile))) << label;
        ASSERT_EQ(call_log_load(), CALL_LOG_OK) << label;
        const auto loaded = stored_calls();
        ASSERT_EQ(loaded.size(), kept.size()) << label;
        for (const call_log_entry &got : loaded) {
            const std::string call = label + " id " + std::to_string(got.id);
            ASSERT_EQ(kept.count(got.id), 1u) << call;
            const call_log_entry &want = kept[got.id];
            EXPECT_EQ(got.port, want.port) << call;
            EXPECT_EQ(got.chargeunits, want.chargeunits) << call;
            EXPECT_EQ(got.duration, want.duration) << call;
            EXPECT_EQ(got.msn_type, want.msn_type <= 3 ? want.msn_type : 0u) << call;
            EXPECT_EQ(got.calltype, want.calltype) << call;
            EXPECT_EQ(got.date, want.date) << call;
            EXPECT_EQ(got.number, expected_text(want.number, sizeof want.number)) << call << " number";
            EXPECT_EQ(got.msn, expected_text(want.msn, sizeof want.msn)) << call << " msn";
            EXPECT_EQ(got.msn_name, expected_text(want.msn_name, sizeof want.msn_name)) << call << " msn_name";
            EXPECT_EQ(got.name, expected_text(want.name, sizeof want.name)) << call << " name";
            EXPECT_EQ(got.name_type, expected_text(want.name_type, sizeof want.name_type)) << call << " name_type";
            EXPECT_EQ(got.port_name, expected_text(want.port_name, sizeof want.port_name)) << call << " port_name";
            EXPECT_EQ(got.path, expected_text(want.path, sizeof want.path)) << call << " path";
            EXPECT_EQ(got.city, expected_text(want.city, sizeof want.city)) << call << " city";
        }
        for (std::size_t i = 1; i < loaded.size(); ++i) EXPECT_LE(loaded[i - 1].date, loaded[i].date) << label;

        // No drift: the loaded list saves to the same calls again.
        ASSERT_EQ(call_log_save(), CALL_LOG_OK) << label;
        ASSERT_EQ(call_log_load(), CALL_LOG_OK) << label;
        const auto again = stored_calls();
        ASSERT_EQ(again.size(), loaded.size()) << label;
        for (std::size_t i = 0; i < again.size(); ++i) expect_same_call(again[i], loaded[i], label + " again");
        if (HasFailure()) return;
    }
}

}  // namespace
