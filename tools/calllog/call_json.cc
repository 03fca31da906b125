// Conversion between call_log_entry and the JSON form of a call. Pure apart
// from the library's msn_type_names table; no lock needed.
#include "call_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "cli_support.h"
#include "dates.h"
#include "record_fields.h"
#include "utf8.h"

namespace calllog::cli {
namespace {

// The text of a field as JSON holds it: valid UTF-8 exactly as stored, with
// any control characters; other text read as ISO-8859-1, as the list's save
// writes it. Both differ from what the list file would hold, and are noted.
template <std::size_t N>
std::string exported_text(const char (&field)[N], const char *name, const call_log_entry &entry,
                          std::vector<TextChange> *changes) {
    const std::string_view raw = field_text(field);
    const bool invalid = !is_strict_utf8(raw);
    // A field with both problems gets a single note, marked as invalid UTF-8. Without a vector
    // nothing is noted, but the text is converted all the same.
    if (changes != nullptr && (invalid || has_characters_xml_forbids(raw))) {
        changes->push_back(TextChange{entry.id, name, invalid});
    }
    return as_utf8(raw);
}

// Reads a whole number and checks its range before the caller narrows it, so the casts in
// call_from_json lose nothing. An absent field gives 0 without a range check, which is why
// call_from_json tests for id separately.
int64_t integer_field(const Json &call, const char *name, const std::string &where, int64_t min, int64_t max) {
    const auto it = call.find(name);
    if (it == call.end()) return 0;
    // A number written as 1.0 is refused too, since the parser holds it as a float.
    if (!it->is_number_integer()) throw UsageError(fmt::format("{}: \"{}\" is not a whole number", where, name));
    const bool is_unsigned = it->is_number_unsigned();
    const uint64_t u = is_unsigned ? it->get<uint64_t>() : 0;
    // Values above INT64_MAX are caught while still unsigned. Cast first, 18446744073709551615
    // would become -1 and pass as a date.
    const bool beyond = is_unsigned && u > uint64_t{INT64_MAX};
    const int64_t v = is_unsigned ? static_cast<int64_t>(beyond ? 0 : u) : it->get<int64_t>();
    if (beyond || v < min || v > max) {
        throw UsageError(fmt::format("{}: \"{}\" is {}, outside {} to {}", where, name, it->dump(), min, max));
    }
    return v;
}

// Copies a text into a fixed array whose size N is deduced from the argument. The limit counts
// bytes, not characters, and leaves one for the closing NUL, so longer text is refused and not
// cut. An absent field leaves the array as it was.
template <std::size_t N>
void text_field(const Json &call, const char *name, const std::string &where, char (&field)[N]) {
    const auto it = call.find(name);
    if (it == call.end()) return;
    if (!it->is_string()) throw UsageError(fmt::format("{}: \"{}\" is not a text", where, name));
    const std::string &text = it->get_ref<const std::string &>();
    // JSON can carry a NUL as an escape, but in a C string it would end the text early.
    if (text.find('\0') != std::string::npos) throw UsageError(fmt::format("{}: \"{}\" holds a NUL", where, name));
    if (text.size() > N - 1) {
        throw UsageError(
            fmt::format("{}: \"{}\" has {} bytes; the field holds at most {}", where, name, text.size(), N - 1));
    }
    // No NUL is written after the text: the array must already be zeroed, as call_from_json's
    // record is.
    std::memcpy(field, text.data(), text.size());
}

}  // namespace

std::string summarize(const std::vector<TextChange> &changes) {
    if (changes.empty()) return {};
    constexpr std::size_t kNamed = 5;
    std::vector<std::string> named;
    for (std::size_t i = 0; i < changes.size() && i < kNamed; ++i) {
        const TextChange &c = changes[i];
        named.push_back(fmt::format("call {} {} ({})", c.id, c.field,
                                    c.invalid_utf8 ? "not valid UTF-8: written as its ISO-8859-1 reading"
                                                   : "control characters, written exactly; the list file drops them"));
    }
    std::string line = fmt::format("{} text field(s) to note: {}", changes.size(), fmt::join(named, ", "));
    // With 7 changes, the first five are named and the line ends in "and 2 more".
    if (changes.size() > kNamed) line += fmt::format(", and {} more", changes.size() - kNamed);
    return line;
}

std::string json_text(const Json &value, int indent) {
    // dump throws on a string that is not valid UTF-8, so text from a record must be converted
    // first, as call_to_json does through exported_text.
    const std::string dumped = value.dump(indent);
    std::string out;
    out.reserve(dumped.size());
    // Outside its strings JSON text is ASCII, and a C1 character in UTF-8 is
    // the bytes C2 80 to C2 9F.
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        const auto next = i + 1 < dumped.size() ? static_cast<unsigned char>(dumped[i + 1]) : 0u;
        // U+0085 is the bytes C2 85, and its second byte equals the code point, so it can be
        // printed as the escape directly. C2 is never a continuation byte, so a match cannot begin
        // in the middle of another character.
        if (static_cast<unsigned char>(dumped[i]) == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += fmt::format("\\u{:04x}", next);
            ++i;
        } else {
            out += dumped[i];
        }
    }
    return out;
}

// Also the CSV column order and the list of names an import accepts. A field added to call_to_json
// but not here would make call_from_json refuse the tool's own export.
const std::vector<std::string> &call_field_names() {
    static const std::vector<std::string> names = {
        "id",        "date", "date_local", "calltype",    "port", "port_name", "number",   "name",
        "name_type", "city", "duration",   "chargeunits", "msn",  "msn_type",  "msn_name", "path"};
    return names;
}

// Json keeps insertion order, so the order of these assignments is the order of the output and
// must follow call_field_names.
Json call_to_json(const call_log_entry &e, std::vector<TextChange> *notes) {
    Json call;
    call["id"] = e.id;
    call["date"] = e.date;
    call["date_local"] = format_iso_local(e.date);
    call["calltype"] = e.calltype;
    call["port"] = e.port;
    call["port_name"] = exported_text(e.port_name, "port_name", e, notes);
    call["number"] = exported_text(e.number, "number", e, notes);
    call["name"] = exported_text(e.name, "name", e, notes);
    call["name_type"] = exported_text(e.name_type, "name_type", e, notes);
    call["city"] = exported_text(e.city, "city", e, notes);
    call["duration"] = e.duration;
    call["chargeunits"] = e.chargeunits;
    call["msn"] = exported_text(e.msn, "msn", e, notes);
    const std::string type_name = msn_type_name(e.msn_type);
    // A type without a name goes out as its number. call_from_json reads both forms, the number
    // only from 0 to 3.
    if (type_name.empty()) {
        call["msn_type"] = e.msn_type;
    } else {
        call["msn_type"] = type_name;
    }
    call["msn_name"] = exported_text(e.msn_name, "msn_name", e, notes);
    call["path"] = exported_text(e.path, "path", e, notes);
    return call;
}

// Only id is required; other absent fields stay zero or empty. The where text opens the messages
// thrown here, so the user can tell which call was refused.
call_log_entry call_from_json(const Json &call, const std::string &where) {
    if (!call.is_object()) throw UsageError(fmt::format("{}: a call must be a JSON object", where));
    const auto &known = call_field_names();
    // Unknown names are refused before anything is read, so a misspelled field is reported and not
    // silently left at zero.
    for (const auto &item : call.items()) {
        if (std::find(known.begin(), known.end(), item.key()) == known.end()) {
            throw UsageError(fmt::format("{}: unknown field \"{}\"", where, item.key()));
        }
    }
    if (call.find("id") == call.end()) throw UsageError(fmt::format("{}: the call has no \"id\"", where));

    // The braces zero the whole record, which gives absent fields their value and text_field its
    // closing NULs.
    call_log_entry e{};
    // The list file holds ids below 2**31 - 1 and dates as 64-bit numbers;
    // an id that does not fit would come back changed, so it is refused.
    e.id = static_cast<uint32_t>(integer_field(call, "id", where, 1, INT32_MAX - 1));
    e.date = integer_field(call, "date", where, INT64_MIN, INT64_MAX);
    e.calltype = static_cast<uint32_t>(integer_field(call, "calltype", where, 0, UINT32_MAX));
    e.port = static_cast<uint8_t>(integer_field(call, "port", where, 0, 255));
    e.duration = static_cast<uint32_t>(integer_field(call, "duration", where, 0, UINT32_MAX));
    e.chargeunits = static_cast<uint16_t>(integer_field(call, "chargeunits", where, 0, UINT16_MAX));
    text_field(call, "port_name", where, e.port_name);
    text_field(call, "number", where, e.number);
    text_field(call, "name", where, e.name);
    text_field(call, "name_type", where, e.name_type);
    text_field(call, "city", where, e.city);
    text_field(call, "msn", where, e.msn);
    text_field(call, "msn_name", where, e.msn_name);
    text_field(call, "path", where, e.path);
    const auto type = call.find("msn_type");
    if (type != call.end()) {
        if (type->is_string()) {
            e.msn_type = parse_msn_type(fmt::format("{}: \"msn_type\"", where), type->get<std::string>());
        } else {
            e.msn_type = static_cast<uint32_t>(integer_field(call, "msn_type", where, 0, 3));
        }
    }
    return e;
}

}  // namespace calllog::cli
