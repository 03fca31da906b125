// Checking and setting the fields of a call from option values. Pure apart
// from reading the library's msn_type_names table; no lock needed.
#include "record_fields.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <strings.h>
#include <climits>
#include <cstring>

#include "cli_support.h"
#include "dates.h"
#include "library.h"
#include "utf8.h"

namespace calllog::cli {

// Every check comes before the first write to field, so a refused text leaves the old value whole.
// The limit is N - 1 bytes because the last byte stays zero as the terminator. An empty text fits
// and clears the field.
template <std::size_t N>
void set_text_field(char (&field)[N], const std::string &text, const std::string &what, bool converted_by_list,
                    std::vector<std::string> &notes) {
    std::string stored = text;
    // memcpy below would carry a NUL into the field, and whoever reads it as a C string would lose
    // the text after it.
    if (text.find('\0') != std::string::npos) throw UsageError(fmt::format("{}: the text holds a NUL byte", what));
    // The list converts the three name fields itself, by its own test; the
    // others it stores as given, so the tool converts them to keep them the
    // UTF-8 the list file keeps unchanged.
    if (converted_by_list ? !is_name_utf8(text) : !is_strict_utf8(text)) {
        const std::string utf8 = iso8859_to_utf8(text);
        // Measured after the conversion, because a byte from 0x80 up takes two bytes in UTF-8:
        // twenty bytes 0xE9 would fit a 33-byte field as given but become 40, over its limit of
        // 32. For a name field this is the only check of the converted length, since stored keeps
        // the shorter raw bytes.
        if (utf8.size() > N - 1) {
            throw UsageError(fmt::format("{}: {} bytes once converted from ISO-8859-1; the field holds at most {}",
                                         what, utf8.size(), N - 1));
        }
        notes.push_back(
            fmt::format("{} is not valid UTF-8: taken as ISO-8859-1 and stored as UTF-8 \"{}\"", what, shown(utf8)));
        if (!converted_by_list) stored = utf8;
    }
    if (stored.size() > N - 1) {
        throw UsageError(
            fmt::format("{}: {} bytes is too long; the field holds at most {} bytes", what, stored.size(), N - 1));
    }
    if (has_characters_xml_forbids(stored)) {
        notes.push_back(fmt::format(
            "{} holds control characters (\"{}\"): the list keeps them, but the list file cannot, so a save "
            "and a load drop them",
            what, shown(stored)));
    }
    // Zeroing the whole array first terminates the text and removes the tail of a longer old
    // value.
    std::memset(field, 0, N);
    std::memcpy(field, stored.data(), stored.size());
}

// The template's body is in this file only, so other files can link just the array sizes
// instantiated here. A field of a new size needs its own line.
template void set_text_field(char (&)[33], const std::string &, const std::string &, bool, std::vector<std::string> &);
template void set_text_field(char (&)[21], const std::string &, const std::string &, bool, std::vector<std::string> &);
template void set_text_field(char (&)[96], const std::string &, const std::string &, bool, std::vector<std::string> &);
template void set_text_field(char (&)[32], const std::string &, const std::string &, bool, std::vector<std::string> &);
template void set_text_field(char (&)[65], const std::string &, const std::string &, bool, std::vector<std::string> &);
template void set_text_field(char (&)[256], const std::string &, const std::string &, bool, std::vector<std::string> &);
template void set_text_field(char (&)[64], const std::string &, const std::string &, bool, std::vector<std::string> &);

// An option given with an empty value counts as given. A field added to CallOptions must be added
// to this list too, or a command line with only that option looks as if nothing was given.
bool CallOptions::any() const {
    for (const auto *field : {&id, &number, &name, &name_type, &port, &port_name, &msn, &msn_type, &msn_name, &calltype,
                              &date, &duration, &chargeunits, &path, &city}) {
        if (field->has_value()) return true;
    }
    return false;
}

// Walks the table from the start because only its closing null marks the end: indexing directly
// with a number from a record could read past it.
std::string msn_type_name(uint32_t msn_type) {
    const char *const *names = lib().msn_type_names;
    for (uint32_t i = 0; names[i] != nullptr; ++i) {
        if (i == msn_type) return names[i];
    }
    return {};
}

// A number matches only in its plain decimal form: with SIP at index 2, "sip" and "2" both give 2,
// while "02" is refused. The list of known names grows during the search, so it is complete by the
// time the error needs it.
uint32_t parse_msn_type(const std::string &what, const std::string &text) {
    const char *const *names = lib().msn_type_names;
    std::string known;
    for (uint32_t i = 0; names[i] != nullptr; ++i) {
        if (strcasecmp(text.c_str(), names[i]) == 0 || text == std::to_string(i)) return i;
        known += fmt::format("{}{} ({})", i == 0 ? "" : ", ", names[i], i);
    }
    throw UsageError(fmt::format("{}: '{}' is not a connection type; use one of {}", what, text, known));
}

// The parser keeps references to the members of o, so o must outlive the parsing. All values are
// taken as plain strings; apply_call_options checks them later. Without for_add there is no --id,
// so o.id stays empty and the record keeps its id. The byte limits in the help are the array sizes
// less one and must change with them.
void add_call_options(CLI::App &command, CallOptions &o, bool for_add) {
    if (for_add) {
        command
            .add_option("--id", o.id,
                        "Store the call with this id instead of a new one (nextid is not used, and the city is "
                        "--city's, not the phone book's)")
            ->type_name("ID");
    }
    command.add_option("--number", o.number, "The other party's number (at most 32 bytes)")->type_name("NUMBER");
    command.add_option("--name", o.name, "The other party's name (at most 95 bytes of UTF-8)")->type_name("NAME");
    command.add_option("--name-type", o.name_type, "Label qualifying the name (at most 31 bytes)")->type_name("LABEL");
    command.add_option("--port", o.port, "Device port, 0 to 255 (40 to 49: answering machine)")->type_name("PORT");
    command.add_option("--port-name", o.port_name, "Name of the port (at most 64 bytes)")->type_name("NAME");
    command.add_option("--msn", o.msn, "Local number used (at most 20 bytes)")->type_name("NUMBER");
    command.add_option("--msn-type", o.msn_type, "Connection type of the local number: POTS, ISDN, SIP or UMTS")
        ->type_name("TYPE");
    command.add_option("--msn-name", o.msn_name, "Name of the local number (at most 20 bytes)")->type_name("NAME");
    command
        .add_option("--calltype", o.calltype,
                    for_add ? "Kind of call, a number (default 1; list --help shows what the masks select)"
                            : "Kind of call, a number (list --help shows what the masks select)")
        ->type_name("TYPE");
    command
        .add_option("--date", o.date,
                    "now (the default of add); YYYY-MM-DD[THH:MM[:SS]][Z|+HH:MM] or HH:MM[:SS] today, in local time "
                    "unless a zone is given; 8, 12 or 14 digits as a compact local date (YYYYMMDD, YYYYMMDDHHMM, "
                    "YYYYMMDDHHMMSS); any other number, or @N, seconds since the epoch")
        ->type_name("DATE");
    command.add_option("--duration", o.duration, "Duration: SECONDS, M:SS or H:MM:SS")->type_name("DURATION");
    command.add_option("--chargeunits", o.chargeunits, "Charge units, 0 to 65535")->type_name("UNITS");
    command.add_option("--path", o.path, "File belonging to the call, e.g. a recording (at most 255 bytes)")
        ->type_name("PATH");
    command
        .add_option("--city", o.city,
                    for_add ? "Place of the area code (at most 63 bytes); with --id only, as a new call's city is set "
                              "by the list"
                            : "Place of the area code (at most 63 bytes)")
        ->type_name("CITY");
}

// Fields are set one by one as they are checked, so a throw at a later option leaves the earlier
// ones already changed in e. Callers should pass a working copy and store it only after this
// returns. Options not given leave their fields alone, which makes the defaults of a new call the
// caller's task.
void apply_call_options(const CallOptions &o, call_log_entry &e, std::vector<std::string> &notes) {
    if (o.id) {
        // The list file holds ids below 2147483647; a larger one would not survive a save.
        e.id = static_cast<uint32_t>(parse_integer("--id", *o.id, 1, INT32_MAX - 1));
    }
    if (o.number) set_text_field(e.number, *o.number, "--number", false, notes);
    // The flag is true for name, port_name and msn_name, the fields the list converts itself.
    if (o.name) set_text_field(e.name, *o.name, "--name", true, notes);
    if (o.name_type) set_text_field(e.name_type, *o.name_type, "--name-type", false, notes);
    // The bounds match the width of the field, so the cast loses nothing; 256 would otherwise wrap
    // to port 0.
    if (o.port) e.port = static_cast<uint8_t>(parse_integer("--port", *o.port, 0, 255));
    if (o.port_name) set_text_field(e.port_name, *o.port_name, "--port-name", true, notes);
    if (o.msn) set_text_field(e.msn, *o.msn, "--msn", false, notes);
    if (o.msn_type) e.msn_type = parse_msn_type("--msn-type", *o.msn_type);
    if (o.msn_name) set_text_field(e.msn_name, *o.msn_name, "--msn-name", true, notes);
    if (o.calltype) e.calltype = static_cast<uint32_t>(parse_integer("--calltype", *o.calltype, 0, UINT32_MAX));
    if (o.date) {
        const int64_t date = parse_date("--date", *o.date, &notes);
        // Zero can come from a proper date as well as from "@0": 1970-01-01T00:00Z is second 0.
        if (date == 0) throw UsageError("--date: 0 is not a date (the list refuses calls dated 0)");
        e.date = date;
    }
    if (o.duration) e.duration = parse_duration("--duration", *o.duration);
    if (o.chargeunits) {
        e.chargeunits = static_cast<uint16_t>(parse_integer("--chargeunits", *o.chargeunits, 0, UINT16_MAX));
    }
    if (o.path) set_text_field(e.path, *o.path, "--path", false, notes);
    if (o.city) set_text_field(e.city, *o.city, "--city", false, notes);
}

}  // namespace calllog::cli
