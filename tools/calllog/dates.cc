// Parsing and printing of call dates. Pure functions over the C library's
// local-time rules; no lock needed.
#include "dates.h"

#include <fmt/format.h>

#include <cctype>
#include <climits>
#include <ctime>

#include "cli_support.h"

namespace calllog::cli {
namespace {

// Reads exactly `width` digits at pos.
bool digits(std::string_view text, std::size_t &pos, std::size_t width, int &value) {
    // Tested before any character is read, so the index stays within the text. On failure pos does
    // not move, but value may already have been overwritten.
    if (pos + width > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const char c = text[pos + i];
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
    }
    pos += width;
    return true;
}

// Leaves pos alone when the character is not there, so a caller can try one separator after
// another or treat it as optional.
bool take(std::string_view text, std::size_t &pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// HH:MM[:SS] at pos.
bool clock_time(std::string_view text, std::size_t &pos, std::tm &tm) {
    // Each part needs two digits: "9:30" is refused. pos may have moved before a failure, so a
    // caller must give up on false and not try another form from there.
    if (!digits(text, pos, 2, tm.tm_hour) || !take(text, pos, ':') || !digits(text, pos, 2, tm.tm_min)) return false;
    // Needed for a bare HH:MM, where tm arrives filled with the current time: its seconds would
    // otherwise stay in the result.
    tm.tm_sec = 0;
    // A second colon commits to seconds, so "10:30:" is refused.
    if (take(text, pos, ':') && !digits(text, pos, 2, tm.tm_sec)) return false;
    return tm.tm_hour <= 23 && tm.tm_min <= 59 && tm.tm_sec <= 59;
}

[[noreturn]] void not_a_date(std::string_view option, std::string_view text) {
    throw UsageError(fmt::format(
        "{}: '{}' is not a date (use now, YYYY-MM-DD[THH:MM[:SS]][Z|+HH:MM], YYYYMMDD[HHMM[SS]], HH:MM or seconds "
        "since the epoch)",
        option, text));
}

int64_t local_seconds(std::tm tm, std::string_view option, std::string_view text, std::vector<std::string> *notes) {
    const std::tm asked = tm;
    // -1 lets the C library decide whether summer time applies on that date. A fixed 0 would move
    // times in summer by the clock change.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // mktime normalises 31 February into March: such a date is no date. Its
    // answer -1 is also a real second, so the fields decide.
    std::tm back{};
    if (localtime_r(&t, &back) == nullptr) not_a_date(option, text);
    const bool same_day = back.tm_mday == asked.tm_mday && back.tm_mon == asked.tm_mon && back.tm_year == asked.tm_year;
    const bool same_time = back.tm_hour == asked.tm_hour && back.tm_min == asked.tm_min && back.tm_sec == asked.tm_sec;
    if (!same_day) not_a_date(option, text);
    // A time the clocks skip comes back moved by the skipped hour.
    if (!same_time && notes != nullptr) {
        notes->push_back(
            fmt::format("{}: {:02}:{:02}:{:02} does not exist on that day in local time (the clocks skip "
                        "it); taken as {}",
                        option, asked.tm_hour, asked.tm_min, asked.tm_sec, format_local(static_cast<int64_t>(t))));
    }
    return static_cast<int64_t>(t);
}

// YYYYMMDD, YYYYMMDDHHMM or YYYYMMDDHHMMSS in local time.
int64_t compact_local_date(std::string_view option, std::string_view text, std::vector<std::string> *notes) {
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0;
    std::tm tm{};
    // The results need no test, because parse_date passes only 8, 12 or 14 digits. "202405171030"
    // leaves pos at 8 after the day and at 12 after the minutes, so the seconds are not read and
    // stay 0.
    digits(text, pos, 4, year);
    digits(text, pos, 2, month);
    digits(text, pos, 2, day);
    if (pos < text.size()) {
        digits(text, pos, 2, tm.tm_hour);
        digits(text, pos, 2, tm.tm_min);
    }
    if (pos < text.size()) digits(text, pos, 2, tm.tm_sec);
    // Day 31 passes here for every month; local_seconds refuses the days that a month does not
    // have.
    if (month < 1 || month > 12 || day < 1 || day > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59) {
        not_a_date(option, text);
    }
    // std::tm counts years from 1900 and months from 0: May 2024 is 124 and 4.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    return local_seconds(tm, option, text, notes);
}

}  // namespace

int64_t parse_date(std::string_view option, std::string_view text, std::vector<std::string> *notes) {
    if (text == "now") return static_cast<int64_t>(std::time(nullptr));
    const bool seconds_marked = !text.empty() && text.front() == '@';
    std::string_view number = text.substr(seconds_marked ? 1 : 0);
    std::string_view unsigned_part = number;
    if (!unsigned_part.empty() && unsigned_part.front() == '-') unsigned_part.remove_prefix(1);
    if (!unsigned_part.empty() && unsigned_part.find_first_not_of("0123456789") == std::string_view::npos) {
        // A bare run of 8, 12 or 14 digits is a date; "@" or a minus makes the same digits
        // seconds. "20240517" is 17 May 2024, but "@20240517" is that many seconds after the
        // epoch. Equal sizes mean that no minus was removed.
        const bool compact = !seconds_marked && unsigned_part.size() == number.size() &&
                             (number.size() == 8 || number.size() == 12 || number.size() == 14);
        if (!compact) return parse_integer(option, number, INT64_MIN, INT64_MAX);
        return compact_local_date(option, text, notes);
    }

    std::size_t pos = 0;
    std::tm tm{};
    // A colon in third place tells a clock time from a date, which starts with a four-digit year.
    // The size test comes first so that text[2] exists.
    if (text.size() >= 5 && text[2] == ':') {  // HH:MM[:SS] today
        const std::time_t now = std::time(nullptr);
        // Supplies today's day, month and year; clock_time then overwrites the hour, minute and
        // second.
        localtime_r(&now, &tm);
        if (!clock_time(text, pos, tm) || pos != text.size()) not_a_date(option, text);
        const int64_t seconds = local_seconds(tm, option, text, notes);
        if (seconds > static_cast<int64_t>(now) && notes != nullptr) {
            notes->push_back(
                fmt::format("{}: {} today lies in the future ({}); give the day as well for another day, "
                            "e.g. YYYY-MM-DDTHH:MM",
                            option, text, format_local(seconds)));
        }
        return seconds;
    }

    int year = 0, month = 0, day = 0;
    if (!digits(text, pos, 4, year) || !take(text, pos, '-') || !digits(text, pos, 2, month) || !take(text, pos, '-') ||
        !digits(text, pos, 2, day) || month < 1 || month > 12 || day < 1 || day > 31) {
        not_a_date(option, text);
    }
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    // A date alone keeps the zero time in tm and so means local midnight. A zone is accepted only
    // after a time of day: "2024-05-17Z" fails at the separator.
    if (pos < text.size()) {
        if (!take(text, pos, 'T') && !take(text, pos, ' ')) not_a_date(option, text);
        if (!clock_time(text, pos, tm)) not_a_date(option, text);
    }
    if (pos == text.size()) return local_seconds(tm, option, text, notes);

    // An explicit zone: Z or +HH:MM / -HH:MM (also +HHMM, +HH).
    int offset = 0;
    if (!take(text, pos, 'Z')) {
        // There is a character here, since the end of the text has already returned above.
        const char sign = text[pos];
        if (sign != '+' && sign != '-') not_a_date(option, text);
        ++pos;
        int hours = 0, minutes = 0;
        if (!digits(text, pos, 2, hours)) not_a_date(option, text);
        take(text, pos, ':');
        if (pos < text.size() && !digits(text, pos, 2, minutes)) not_a_date(option, text);
        if (hours > 23 || minutes > 59) not_a_date(option, text);
        // Seconds east of UTC: "+05:30" gives 19800 and "-05:30" gives -19800.
        offset = (hours * 3600 + minutes * 60) * (sign == '-' ? -1 : 1);
    }
    if (pos != text.size()) not_a_date(option, text);
    std::tm utc = tm;
    const std::time_t t = timegm(&utc);
    // timegm also normalises, turning 31 April into 1 May, so a changed day or month exposes a
    // date that does not exist. The time of day was range-checked and cannot carry into the date.
    if (utc.tm_mday != tm.tm_mday || utc.tm_mon != tm.tm_mon) not_a_date(option, text);
    // Local time is UTC plus the offset, so the offset is taken off: 10:30+02:00 is 08:30 UTC.
    return static_cast<int64_t>(t) - offset;
}

std::string format_local(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // Fails when the year does not fit in std::tm. The "@" form is shown instead, and parse_date
    // can read it back.
    if (localtime_r(&t, &tm) == nullptr) return fmt::format("@{}", seconds);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

std::string format_iso_local(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return fmt::format("@{}", seconds);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    const long offset = tm.tm_gmtoff;
    // The sign is taken off before dividing, or both parts would carry it: -12600 becomes '-', 3
    // hours and 30 minutes, printed as -03:30.
    const long magnitude = offset < 0 ? -offset : offset;
    return fmt::format("{}{}{:02}:{:02}", text, offset < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
}

}  // namespace calllog::cli
