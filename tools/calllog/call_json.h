// A call as JSON, the form of --json output and of export/import. Text that
// is not valid UTF-8 is written as its ISO-8859-1 reading, as the list's save
// does; control characters are kept. No lock: works on copies of records.
#pragma once

#include <calllog.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace calllog::cli {

using Json = nlohmann::ordered_json;

// A text field whose JSON (and CSV) form is not what the list file would
// hold: text that is not valid UTF-8 (written as its ISO-8859-1 reading), or
// that holds control characters the file drops (written exactly).
struct TextChange {
    uint32_t id;
    std::string field;
    bool invalid_utf8;  // else: it holds characters XML forbids
};

// Every field; notes gets one entry per text field written changed.
Json call_to_json(const call_log_entry &e, std::vector<TextChange> *notes = nullptr);

// One line for all the changes, e.g. "2 text field(s) to note: call 1 name
// (not valid UTF-8: ...), call 4 path (control characters, ...)"; "" when
// there are none.
std::string summarize(const std::vector<TextChange> &changes);

// The record a JSON call describes (the export's form: id and the field
// names of call_to_json; date_local is ignored). Throws UsageError naming
// `where` and the field for anything the list file cannot hold as given.
call_log_entry call_from_json(const Json &call, const std::string &where);

// value as JSON text (indent as nlohmann's dump takes it), with the C1
// control characters (U+0080 to U+009F), which JSON may leave as they are,
// written as \u escapes: a terminal takes some of them for commands.
std::string json_text(const Json &value, int indent = -1);

// The field names in the order call_to_json writes them.
const std::vector<std::string> &call_field_names();

}  // namespace calllog::cli
