// Records for the tests: a call with every text field set, and calls with
// given dates.
#pragma once

#include <calllog.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace calllog::test {

// A call with all text fields terminated and zero-filled.
inline call_log_entry make_call(uint32_t id, int64_t date, uint32_t calltype = 1, uint8_t port = 1,
                                const char *path = "") {
    call_log_entry entry;
    std::memset(&entry, 0, sizeof entry);
    entry.id = id;
    entry.date = date;
    entry.calltype = calltype;
    entry.port = port;
    const std::string tag = std::to_string(id);
    std::strcpy(entry.number, ("0221" + tag).c_str());
    std::strcpy(entry.name, ("Caller " + tag).c_str());
    std::strcpy(entry.port_name, "Port");
    std::strcpy(entry.msn_name, "Office");
    std::strcpy(entry.msn, "4711");
    std::strncpy(entry.path, path, sizeof entry.path - 1);
    entry.duration = id * 3;
    return entry;
}

// Calls with ids first_id, first_id + 1, ... and the given dates.
inline std::vector<call_log_entry> calls_dated(const std::vector<int64_t> &dates, uint32_t first_id = 1) {
    std::vector<call_log_entry> calls;
    for (std::size_t k = 0; k < dates.size(); ++k) calls.push_back(make_call(first_id + uint32_t(k), dates[k]));
    return calls;
}

// count dates from first on, step apart.
inline std::vector<int64_t> date_series(std::size_t count, int64_t first, int64_t step) {
    std::vector<int64_t> dates;
    for (std::size_t k = 0; k < count; ++k) dates.push_back(first + int64_t(k) * step);
    return dates;
}

}  // namespace calllog::test
