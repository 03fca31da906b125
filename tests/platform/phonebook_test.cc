// libphonebook stand-in: places of German area codes from the real numbering
// plan, no place for numbers that have none, answers per thread, and a
// process that never asks never maps the geocoder. Loads libphonebook only.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <barrier>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "build_path.h"
#include "phonebook.h"

namespace {

std::string mapped_files() {
    std::ifstream maps("/proc/self/maps");
    return {std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
}

bool mapped(const std::string &maps, const char *file) { return maps.find(file) != std::string::npos; }

// What this process had mapped when it started, before any test ran: the
// libraries it links and nothing that a lookup loads later.
const std::string maps_at_start = mapped_files();

constexpr const char *kGeocoderFiles[] = {"libphonenumber.so", "libgeocoding.so", PHONEBOOK_GEOCODER_FILE};

std::optional<std::string> resolve(const char *number) {
    const char *place = pb_resolve_area_code(number, 0);
    if (place == nullptr) return std::nullopt;
    return std::string(place);
}

struct Case {
    const char *number;
    const char *place;  // nullptr: no place
};

TEST(PhonebookTest, AnswersThePlaceOfAGermanAreaCodeInAnyDiallingForm) {
    const Case cases[] = {
        {"0221 1234567", "Köln"},         {"030 12345678", "Berlin"},  {"+49 89 1234567", "München"},
        {"089/1234567", "München"},       {"02211234567", "Köln"},     {"0221-123456", "Köln"},
        {"+49-30-1234567", "Berlin"},     {"+493012345678", "Berlin"}, {"0049 221 1234567", "Köln"},
        {"+49 (0)221 1234567", "Köln"},   {" 040 123456 ", "Hamburg"}, {"0228 12345", "Bonn"},
        {"033203 12345", "Kleinmachnow"},  // five-digit area code
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(resolve(c.number), std::optional<std::string>(c.place));
    }
}

TEST(PhonebookTest, NumbersWithoutAPlaceAnswerNull) {
    const char *const numbers[] = {
        "0171 1234567",     // mobile: the geocoder would answer "Deutschland"
        "+49 171 1234567",  //
        "0800 1234567",     // toll-free
        "0900 1234567",     // premium rate
        "0180 1234567",     // shared cost
        "0700 12345678",    // personal number
        "0206 123456",      // fixed-line form, but no place known for the code
        "110",              // emergency
        "**610",            // internal
        "0221",             // area code alone
        "0221 1",           // too short
        "0221 1234567890123",
        "+43 1 5551234",  // Vienna: foreign numbers have no place here
        "0043 1 5551234",
        "+44 20 7946 0000",
        "",
        "abc",
        "\xff\x30\x32\x32\x31 1234567",  // not UTF-8 ("\xff0221 ...")
        "0221 12345\xe4",
    };
    for (const char *number : numbers) {
        SCOPED_TRACE(number);
        EXPECT_EQ(pb_resolve_area_code(number, 0), nullptr);
    }
    EXPECT_EQ(pb_resolve_area_code(std::string(1000, '0').c_str(), 0), nullptr);
    EXPECT_EQ(pb_resolve_area_code(("0221 " + std::string(5000, '1')).c_str(), 0), nullptr);
}

TEST(PhonebookTest, FlagsAreIgnored) {
    EXPECT_STREQ(pb_resolve_area_code("0221 1234567", 1), "Köln");
    EXPECT_STREQ(pb_resolve_area_code("0221 1234567", -1), "Köln");
}

TEST(PhonebookTest, PrintsNothing) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const char *number : {"0221 1234567", "0171 1234567", "abc", "", "+1 650 253 0000"}) {
        pb_resolve_area_code(number, 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Linking libphonebook must not map the geocoder's 17 MB: it is loaded on
// the first lookup only.
TEST(PhonebookTest, AProcessThatNeverAsksDoesNotMapTheGeocoder) {
    ASSERT_TRUE(mapped(maps_at_start, "libphonebook.so")) << maps_at_start;
    for (const char *file : kGeocoderFiles) {
        EXPECT_FALSE(mapped(maps_at_start, file)) << file;
    }
}

bool geocoder_mapped() {
    const std::string maps = mapped_files();
    for (const char *file : kGeocoderFiles) {
        if (mapped(maps, file)) return true;
    }
    return false;
}

// In a freshly started copy of this program ("threadsafe" death tests exec
// it anew), so earlier cases' lookups cannot have loaded the geocoder.
TEST(PhonebookTest, CallsWithoutANumberDoNotLoadTheGeocoder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool answered = pb_resolve_area_code(nullptr, 0) != nullptr || pb_resolve_area_code("", 0) != nullptr;
            std::_Exit(answered ? 2 : geocoder_mapped() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "")
        << "exit code 1: geocoder loaded, 2: answered a place";
}

TEST(PhonebookTest, TheFirstLookupLoadsTheGeocoder) {
    ASSERT_STREQ(pb_resolve_area_code("030 12345678", 0), "Berlin");
    const std::string maps = mapped_files();
    for (const char *file : kGeocoderFiles) {
        EXPECT_TRUE(mapped(maps, file)) << file;
    }
}

TEST(PhonebookTest, AnAnswerStaysValidWhileOtherThreadsAsk) {
    constexpr int kRounds = 200;
    std::barrier step(2);
    std::vector<std::string> failures[2];
    auto ask = [&](int self, const char *number, const char *expected) {
        for (int round = 0; round < kRounds; ++round) {
            const char *place = pb_resolve_area_code(number, 0);
            step.arrive_and_wait();  // both threads hold an answer now
            if (place == nullptr || std::strcmp(place, expected) != 0) {
                failures[self].push_back("round " + std::to_string(round) + ": " + (place ? place : "(null)"));
            }
            step.arrive_and_wait();
        }
    };
    std::thread cologne(ask, 0, "0221 1234567", "Köln");
    std::thread berlin(ask, 1, "030 12345678", "Berlin");
    cologne.join();
    berlin.join();
    EXPECT_TRUE(failures[0].empty()) << "Köln: " << failures[0].front();
    EXPECT_TRUE(failures[1].empty()) << "Berlin: " << failures[1].front();
}

TEST(PhonebookTest, TheAnswerStaysValidUntilTheNextCallOfTheSameThread) {
    const char *place = pb_resolve_area_code("0221 1234567", 0);
    ASSERT_NE(place, nullptr);
    std::thread([] { pb_resolve_area_code("030 12345678", 0); }).join();
    EXPECT_STREQ(place, "Köln");
}

// A copy of libphonebook in a directory without the geocoder module: every
// lookup answers NULL, quietly, and leaves no dlerror() message behind.
TEST(PhonebookTest, WithoutItsModuleEveryLookupAnswersNull) {
    std::string pattern = (std::filesystem::temp_directory_path() / "phonebook_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path directory(pattern);
    const std::filesystem::path copy =
        directory / std::filesystem::path(calllog::test::built(PHONEBOOK_LIBRARY_FILE)).filename();
    std::filesystem::copy_file(calllog::test::built(PHONEBOOK_LIBRARY_FILE), copy);

    void *library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto *lonely = reinterpret_cast<decltype(&pb_resolve_area_code)>(dlsym(library, "pb_resolve_area_code"));
    // cppcheck-suppress resourceLeak ; a failed assertion ends the test's process, which unloads the copy
    ASSERT_NE(lonely, nullptr);
    // cppcheck-suppress resourceLeak ; as above
    ASSERT_NE(lonely, &pb_resolve_area_code) << "the copy must answer, not the linked library";

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(lonely("0221 1234567", 0), nullptr);
    EXPECT_EQ(lonely("030 12345678", 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(dlerror(), nullptr);

    // The linked library still finds its module.
    EXPECT_STREQ(pb_resolve_area_code("0221 1234567", 0), "Köln");

    dlclose(library);
    std::filesystem::remove_all(directory);
}

}  // namespace
