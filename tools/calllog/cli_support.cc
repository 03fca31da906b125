// Result-code names, strict integer and duration parsing for the tool.
// No lock needed.
#include "cli_support.h"

#include <calllog.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace calllog::cli {

// Builds the tool's error messages and reads its numeric option values. Library results end as
// Failure through fail_with_result, which names the code by result_name, while option text that
// cannot be used ends as UsageError. parse_duration hands each of its parts to parse_integer, and
// it can read back what format_duration writes. closest_name ranks suggestions by edit_distance.
// No state is shared, so the functions can be called in any order.
std::string result_name(int code) {
    switch (code) {
        case CALL_LOG_OK:
            return "CALL_LOG_OK";
        case CALL_LOG_ERR_FAIL:
            return "CALL_LOG_ERR_FAIL";
        case CALL_LOG_ERR_NOT_FOUND:
            return "CALL_LOG_ERR_NOT_FOUND";
        case CALL_LOG_ERR_INVALID:
            return "CALL_LOG_ERR_INVALID";
        case CALL_LOG_ERR_FILE:
            return "CALL_LOG_ERR_FILE";
        case CALL_LOG_ERR_XML:
            return "CALL_LOG_ERR_XML";
        case CALL_LOG_ERR_BUSY:
            return "CALL_LOG_ERR_BUSY";
        default:
            return fmt::format("result {}", code);
    }
}

// Does not return: it throws with both the name and the number of the code.
void fail_with_result(std::string_view what, std::string_view why, int code) {
    throw Failure(fmt::format("{}: {} ({}, {})", what, why, result_name(code), code));
}

namespace {

// Edits (insert, delete, replace, swap of neighbours) from a to b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // d[i][j] is the cost of turning the first i characters of a into the first j of b. Row 0 and
    // column 0 are pure inserts and deletes and must be filled first.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Swapped neighbours cost one edit and not two, so nmae is 1 away from name.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::string closest_name(std::string_view word, const std::vector<std::string> &names) {
    std::string best;
    // Starting at 3 with a strict comparison admits names at most 2 edits away; on a tie the
    // earlier name stays.
    std::size_t best_distance = 3;
    for (const std::string &name : names) {
        // A word that begins a name counts as 1 however much is missing, so dur finds duration.
        // The empty word begins every name and is left out.
        const std::size_t distance = name.rfind(word, 0) == 0 && !word.empty() ? 1 : edit_distance(word, name);
        // The length test stops a suggestion that shares nothing with the word: xy is 2 edits from
        // ab, which has only 2 letters.
        if (distance < best_distance && distance < name.size()) {
            best = name;
            best_distance = distance;
        }
    }
    return best;
}

int64_t parse_integer(std::string_view option, std::string_view text, int64_t min, int64_t max) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    // A bare 0x stays decimal and is refused at the x. A leading zero does not mean octal: 010 is
    // 10.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    // An overflow passes this test to get the range message below; from_chars still moves end past
    // all the digits, so trailing text is caught here.
    if (digits.empty() || error == std::errc::invalid_argument || end != digits.data() + digits.size()) {
        throw UsageError(fmt::format("{}: '{}' is not a whole number", option, text));
    }
    const bool too_big =
        error == std::errc::result_out_of_range || magnitude > (negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX});
    // Subtracting in unsigned arithmetic also works for a magnitude of 2**63, the lowest int64_t,
    // where negating a signed value would overflow.
    const int64_t value =
        too_big ? 0 : (negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude));
    if (too_big || value < min || value > max) {
        throw UsageError(fmt::format("{}: {} is out of range ({} to {})", option, text, min, max));
    }
    return value;
}

uint32_t parse_duration(std::string_view option, std::string_view text) {
    // Up to three colon-separated parts, the last being seconds.
    int64_t parts[3] = {0, 0, 0};
    int count = 0;
    std::string_view rest = text;
    while (true) {
        const std::size_t colon = rest.find(':');
        // Tested before the part is stored, so the fourth part of 1:2:3:4 cannot be written past
        // the array.
        if (count == 3) throw UsageError(fmt::format("{}: '{}' is not a duration (H:MM:SS)", option, text));
        const std::string_view part = rest.substr(0, colon);
        // parse_integer would take a sign or 0x, so only plain digits may reach it.
        if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) {
            throw UsageError(fmt::format("{}: '{}' is not a duration (SECONDS, M:SS or H:MM:SS)", option, text));
        }
        parts[count++] = parse_integer(option, part, 0, UINT32_MAX);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    int64_t seconds = 0;
    for (int i = 0; i < count; ++i) {
        // The first part may exceed 59: 90:00 is 5400 seconds, but 1:90 is refused.
        if (i > 0 && parts[i] > 59) {
            throw UsageError(fmt::format("{}: '{}' has more than 59 in a minutes or seconds place", option, text));
        }
        // 1:02:03 goes from 1 to 62 to 3723. Each part fits 32 bits, so the 64-bit sum cannot
        // overflow before the check below.
        seconds = seconds * 60 + parts[i];
    }
    if (seconds > UINT32_MAX) throw UsageError(fmt::format("{}: '{}' is too long a duration", option, text));
    return static_cast<uint32_t>(seconds);
}

std::string format_duration(uint32_t seconds) {
    // Hours are neither padded nor limited: 3723 gives 1:02:03 and 360000 gives 100:00:00.
    return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

}  // namespace calllog::cli
