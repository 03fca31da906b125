// Records one call and lists today's calls, newest first.
#include <calllog.hpp>

#include <cstring>
#include <ctime>
#include <iomanip>
#include <iostream>

int main() {
    call_log_entry call{};
    call.date = std::time(nullptr);
    call.calltype = 1;  // selected by mask bit 1
    call.port = 2;
    std::strcpy(call.number, "0221 1234567");
    std::strcpy(call.name, "M\xfcller");  // ISO-8859-1: stored as UTF-8

    if (const std::error_code error = calllog::insert(call)) {
        std::cerr << "cannot record the call: " << error.message() << '\n';
        return 1;
    }
    std::cout << "recorded call " << call.id << '\n';

    calllog::for_each(1 | 2 | 4, [](const call_log_entry &listed) {
        std::cout << listed.id << "  " << std::left << std::setw(16) << calllog::field_text(listed.number) << ' '
                  << std::setw(20) << calllog::field_text(listed.name) << ' ' << calllog::field_text(listed.city)
                  << '\n';
    });
    return calllog::save() ? 1 : 0;
}
