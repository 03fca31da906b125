// CSV output of calls, built from their JSON form so both carry the same
// fields and the same text conversion. No lock needed.
#include "call_csv.h"

#include "call_json.h"

namespace calllog::cli {
namespace {

std::string quoted(const std::string &value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos &&
        (value.empty() || (value.front() != ' ' && value.back() != ' '))) {
        return value;
    }
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

}  // namespace

void write_csv(std::ostream &out, const std::vector<call_log_entry> &calls, std::vector<std::string> *notes) {
    const auto &names = call_field_names();
    for (std::size_t i = 0; i < names.size(); ++i) out << (i ? "," : "") << names[i];
    out << "\r\n";
    for (const auto &entry : calls) {
        const Json call = call_to_json(entry, notes);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const Json &value = call.at(names[i]);
            out << (i ? "," : "") << quoted(value.is_string() ? value.get<std::string>() : value.dump());
        }
        out << "\r\n";
    }
}

}  // namespace calllog::cli
