// Readable output of calls: the table of list and the field list of show.
// Texts are shown as UTF-8 (ISO-8859-1 read where a field is not valid
// UTF-8). No lock: works on copies.
#pragma once

#include <calllog.h>

#include <string>
#include <vector>

namespace calllog::cli {

// Columns ID, DATE, TYPE, NUMBER, NAME, CITY, DURATION, PORT, MSN; one line
// per call, aligned.
std::string format_call_table(const std::vector<call_log_entry> &calls);

// One "field: value" line per field of the record.
std::string format_call_details(const call_log_entry &entry);

// Columns of name/value pairs, aligned on the colon.
std::string format_pairs(const std::vector<std::pair<std::string, std::string>> &pairs);

}  // namespace calllog::cli
