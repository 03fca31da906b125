// Dates as the tool reads and shows them. The list keeps seconds since the
// epoch; people type and read local time. No lock needed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace calllog::cli {

// Accepts "now"; ISO 8601 "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS]" (or a space
// for the T), in local time unless followed by "Z" or "+HH:MM"/"-HH:MM";
// "HH:MM[:SS]" for today in local time; 8, 12 or 14 digits as a compact
// local date ("20240517", "202405171030", "20240517103000"); and seconds
// since the epoch: "@N" always, and any other run of digits, with or without
// a minus ("1715931000", "-5"). Throws UsageError naming the option otherwise.
// A local time the clocks skip (the hour a change to summer time leaves out)
// is taken as the C library places it, and HH:MM later than now stays today;
// both add a line to notes, when given.
int64_t parse_date(std::string_view option, std::string_view text, std::vector<std::string> *notes = nullptr);

// "2024-05-17 09:30:00" in local time.
std::string format_local(int64_t seconds);
// "2024-05-17T09:30:00+02:00" in local time.
std::string format_iso_local(int64_t seconds);

}  // namespace calllog::cli
