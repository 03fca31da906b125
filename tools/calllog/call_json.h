// A call as JSON, the form of --json output and of export/import. Text that
// is not valid UTF-8 is written as its ISO-8859-1 reading, as the list's save
// does. No lock: works on copies of records.
#pragma once

#include <calllog.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace calllog::cli {

using Json = nlohmann::ordered_json;

// Every field; notes get one line per text field that had to be converted.
Json call_to_json(const call_log_entry &entry, std::vector<std::string> *notes = nullptr);

// The record a JSON call describes (the export's form: id and the field
// names of call_to_json; date_local is ignored). Throws UsageError naming
// `where` and the field for anything the list file cannot hold as given.
call_log_entry call_from_json(const Json &call, const std::string &where);

// The field names in the order call_to_json writes them.
const std::vector<std::string> &call_field_names();

}  // namespace calllog::cli
