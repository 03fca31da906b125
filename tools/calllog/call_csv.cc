// CSV output and input of calls, through their JSON form so both carry the
// same fields, the same text conversion and the same checks. No lock needed.
#include "call_csv.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "cli_support.h"

namespace calllog::cli {
namespace {

// Writes calls as CSV records and turns CSV text back into JSON objects. On the way out, write_csv
// takes each value from call_to_json and quotes it where needed. On the way in, records splits the
// text without knowing about calls, and calls_from_csv checks the header and the row lengths and
// gives each cell a JSON type by its column. Both directions rely on call_field_names for the
// permitted columns.
std::string quoted(const std::string &value) {
    // A space at either end also forces quotes, so that a reader which trims bare fields keeps it.
    // The empty test comes first because front and back need a character.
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

// The fields of every record; a quoted field may hold commas, quotes ("")
// and line ends. line counts the text's lines for messages.
std::vector<std::vector<std::string>> records(std::string_view text) {
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> record;
    std::string field;
    std::size_t line = 1;
    std::size_t i = 0;
    // Tells an untouched field from one that has content or was quoted, even as "". A quote opens
    // a quoted field only while this is false, so the quote in ab"c is plain text.
    bool field_started = false;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' && !field_started) {
            // line moves on with line ends inside the quotes, so the opening line is kept for the
            // message.
            const std::size_t opened = line;
            ++i;
            while (true) {
                if (i >= text.size()) throw Failure(fmt::format("line {}: a quoted field is never closed", opened));
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (text[i] == '\n') ++line;
                field += text[i++];
            }
            field_started = true;
            // Only a comma, a line end or the end of the text may follow the closing quote; "a"b
            // is refused.
            if (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
                throw Failure(fmt::format("line {}: text after a quoted field", line));
            }
            continue;
        }
        if (c == ',') {
            record.push_back(std::move(field));
            // A moved-from string has unspecified content, so it is cleared before the next field
            // is built in it.
            field.clear();
            field_started = false;
            ++i;
        } else if (c == '\r' || c == '\n') {
            // CR LF counts as one line end, and a lone CR or LF ends a record too. An empty line
            // therefore gives a record of one empty field.
            i += c == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            record.push_back(std::move(field));
            field.clear();
            field_started = false;
            out.push_back(std::move(record));
            record.clear();
            ++line;
        } else {
            field += c;
            field_started = true;
            ++i;
        }
    }
    // The last record may lack a line end. With a,b the started field brings us here, with a, the
    // non-empty record does; after a final line end neither holds and no extra record appears.
    if (field_started || !record.empty()) {
        record.push_back(std::move(field));
        out.push_back(std::move(record));
    }
    return out;
}

// The columns whose JSON value must be an integer. msn_type is not among them, as it may be a name
// or a number.
bool is_number_field(const std::string &name) {
    return name == "id" || name == "date" || name == "calltype" || name == "port" || name == "duration" ||
           name == "chargeunits";
}

// A whole number as a JSON number; anything else stays text, which
// call_from_json then refuses by name.
Json number_or_text(const std::string &value) {
    int64_t number = 0;
    const char *end = value.data() + value.size();
    const auto [at, error] = std::from_chars(value.data(), end, number);
    if (!value.empty() && error == std::errc() && at == end) return number;
    // The second try takes 9223372036854775808 and up, so that integer_field can report such a
    // value as out of range and not as text.
    uint64_t big = 0;
    const auto [at2, error2] = std::from_chars(value.data(), end, big);
    if (!value.empty() && error2 == std::errc() && at2 == end) return big;
    return value;
}

}  // namespace

void write_csv(std::ostream &out, const std::vector<call_log_entry> &calls, std::vector<TextChange> *changes) {
    const auto &names = call_field_names();
    for (std::size_t i = 0; i < names.size(); ++i) out << (i ? "," : "") << names[i];
    out << "\r\n";
    for (const auto &entry : calls) {
        const Json call = call_to_json(entry, changes);
        for (std::size_t i = 0; i < names.size(); ++i) {
            // at throws for a missing key, so each name in call_field_names must be set by
            // call_to_json.
            const Json &value = call.at(names[i]);
            out << (i ? "," : "") << quoted(value.is_string() ? value.get<std::string>() : value.dump());
        }
        out << "\r\n";
    }
}

std::vector<Json> calls_from_csv(std::string_view text) {
    const std::vector<std::vector<std::string>> rows = records(text);
    if (rows.empty()) throw Failure("the CSV text has no header line");
    const std::vector<std::string> &header = rows.front();
    const auto &known = call_field_names();
    for (const std::string &name : header) {
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            const std::string guess = closest_name(name, known);
            throw Failure(fmt::format("line 1: the CSV header names an unknown field \"{}\"{}", name,
                                      guess.empty() ? "" : fmt::format(" (did you mean \"{}\"?)", guess)));
        }
    }
    std::vector<Json> calls;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string> &row = rows[r];
        if (row.size() == 1 && row[0].empty()) continue;  // an empty line
        // Cells are matched to the header by position, so the lengths must agree. The message
        // counts records, not lines, because a quoted field can span several lines.
        if (row.size() != header.size()) {
            throw Failure(fmt::format("record {}: {} field(s), the header names {}", r, row.size(), header.size()));
        }
        Json call = Json::object();
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (header[i] == "date_local") continue;
            // A leading digit decides how msn_type is read: 2 becomes a JSON number, a name stays
            // text.
            if (is_number_field(header[i]) ||
                (header[i] == "msn_type" && !row[i].empty() && row[i][0] >= '0' && row[i][0] <= '9')) {
                call[header[i]] = number_or_text(row[i]);
            } else {
                call[header[i]] = row[i];
            }
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

}  // namespace calllog::cli
