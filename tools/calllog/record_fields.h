// The fields of a call as options of add and edit: each value is checked
// (ranges, dates, lengths) and set into a call_log_entry, or refused with a
// UsageError before anything is changed. No lock: works on a caller's record.
#pragma once

#include <calllog.h>

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace calllog::cli {

// Values given on the command line; unset fields stay as they are.
struct CallOptions {
    std::optional<std::string> id, number, name, name_type, port, port_name, msn, msn_type, msn_name, calltype, date,
        duration, chargeunits, path, city;

    // Whether any field was given.
    bool any() const;
};

// Declares the options on a subcommand (--number, --name, ...); add also
// gets --id, and its help names the defaults of a new call.
void add_call_options(CLI::App &command, CallOptions &options, bool for_add);

// Checks every given value and sets it into entry. Notes for the user
// (text taken as ISO-8859-1) are appended to notes. Throws UsageError.
void apply_call_options(const CallOptions &options, call_log_entry &entry, std::vector<std::string> &notes);

// Sets a text field from UTF-8 (or, for the three name fields, any) text;
// throws UsageError naming `what` when it does not fit.
template <std::size_t N>
void set_text_field(char (&field)[N], const std::string &text, const std::string &what, bool converted_by_list,
                    std::vector<std::string> &notes);

// The name of msn_type (POTS, ISDN, SIP, UMTS), empty for values without one.
std::string msn_type_name(uint32_t msn_type);
// POTS/ISDN/SIP/UMTS (any case) or 0..3.
uint32_t parse_msn_type(const std::string &what, const std::string &text);

}  // namespace calllog::cli
