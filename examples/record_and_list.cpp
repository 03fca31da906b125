// Records one call and lists today's calls, newest first.
#include <calllog.hpp>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>

// The text and spaces up to width columns: one a character of the UTF-8
// the list keeps (std::setw would count bytes, and pad "Müller" one short).
std::string padded(std::string_view text, std::size_t width) {
    std::size_t used = 0;
    for (const char c : text) used += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return std::string(text) + std::string(used < width ? width - used : 0, ' ');
}

int main() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The start of today as the library counts it: now less the local time of day.
    const std::int64_t start_of_today = now - (3600 * local.tm_hour + 60 * local.tm_min + local.tm_sec);

    call_log_entry call{};
    call.date = now;
    call.calltype = 1;  // selected by mask bit 1
    call.port = 2;
    std::strcpy(call.number, "0221 1234567");
    std::strcpy(call.name, "M\xfcller");  // ISO-8859-1: stored as UTF-8

    if (const std::error_code error = calllog::insert(call)) {
        std::cerr << "cannot record the call: " << error.message() << '\n';
        return 1;
    }
    std::cout << "recorded call " << call.id << '\n';

    calllog::for_each(1 | 2 | 4, [start_of_today](const call_log_entry &listed) {
        if (listed.date < start_of_today) return false;  // newest first: every further call is older
        std::cout << listed.id << "  " << padded(calllog::field_text(listed.number), 17)
                  << padded(calllog::field_text(listed.name), 21) << calllog::field_text(listed.city) << '\n';
        return true;
    });
    return calllog::save() ? 1 : 0;
}
