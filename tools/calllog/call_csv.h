// Calls as CSV (RFC 4180): a header line of the field names, then one line
// per call, every field as in the JSON form. No lock: works on copies.
#pragma once

#include <calllog.h>

#include <ostream>
#include <string>
#include <vector>

namespace calllog::cli {

void write_csv(std::ostream &out, const std::vector<call_log_entry> &calls, std::vector<std::string> *notes);

}  // namespace calllog::cli
