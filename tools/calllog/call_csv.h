// Calls as CSV (RFC 4180): a header line of the field names, then one line
// per call, every field as in the JSON form. No lock: works on copies.
#pragma once

#include <calllog.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "call_json.h"

namespace calllog::cli {

void write_csv(std::ostream &out, const std::vector<call_log_entry> &calls, std::vector<TextChange> *changes);

// The calls of a CSV text in their JSON form (numbers as numbers), for
// call_from_json to check. Throws Failure naming the line of a header or
// quoting it cannot read.
std::vector<Json> calls_from_csv(std::string_view text);

}  // namespace calllog::cli
