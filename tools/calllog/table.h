// Readable output of calls: the table of list and the field list of show.
// Texts are shown as UTF-8 (ISO-8859-1 read where a field is not valid
// UTF-8). No lock: works on copies.
#pragma once

#include <calllog.h>

#include <string>
#include <vector>

namespace calllog::cli {

// How the table of calls is laid out.
struct TableLayout {
    bool header = true;     // the line of column names
    std::size_t width = 0;  // columns to fit by shortening names and cities; 0: no limit
};

// Columns ID, DATE, TYPE, NUMBER, NAME, CITY, DURATION, PORT, MSN; one line
// per call, aligned by display width. A table wider than layout.width gets
// its names, cities and port names shortened with "…" (down to the width of
// their column names); the other columns are never cut.
std::string format_call_table(const std::vector<call_log_entry> &calls, const TableLayout &layout = {});

// One "field: value" line per field of the record.
std::string format_call_details(const call_log_entry &entry);

// Columns of name/value pairs, aligned on the colon.
std::string format_pairs(const std::vector<std::pair<std::string, std::string>> &pairs);

}  // namespace calllog::cli
