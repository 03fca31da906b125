// Table and detail formatting of calls. Pure; no lock needed.
#include "table.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "cli_support.h"
#include "dates.h"
#include "display_width.h"
#include "record_fields.h"
#include "utf8.h"

namespace calllog::cli {
namespace {

// The columns a narrow terminal may shorten: the name, the city and the
// port's name (behind its number, which "PORT" is wide enough to keep).
constexpr std::size_t kShortened[] = {4, 5, 7};

bool may_shorten(std::size_t column) {
    return std::find(std::begin(kShortened), std::end(kShortened), column) != std::end(kShortened);
}

// An empty name adds no trailing space, so the value stands alone.
std::string with_name(const std::string &value, const std::string &name) {
    return name.empty() ? value : fmt::format("{} {}", value, name);
}

// Narrows the columns that may be shortened, the widest first, until the
// table fits width or each is as narrow as its column name.
void fit_columns(std::vector<std::size_t> &widths, const std::vector<std::string> &titles, std::size_t width) {
    // Two spaces stand between neighbouring columns, matching the separator format_call_table
    // writes: nine columns need 2 * 8 = 16 on top of their widths.
    std::size_t total = 2 * (widths.size() - 1);
    for (const std::size_t w : widths) total += w;
    while (total > width) {
        std::size_t *widest = nullptr;
        for (const std::size_t c : kShortened) {
            // The strict comparison lets the leftmost of equally wide columns shrink first. With a
            // name of 20 and a city of 12, the name drops to 12 before the two take turns. The
            // title's length is the floor, even in a table printed without its header.
            if (widths[c] > titles[c].size() && (widest == nullptr || widths[c] > *widest)) widest = &widths[c];
        }
        // Nothing is left to narrow, so the table stays wider than asked.
        if (widest == nullptr) return;
        --*widest;
        --total;
    }
}

}  // namespace

std::string format_call_table(const std::vector<call_log_entry> &calls, const TableLayout &layout) {
    const std::vector<std::string> titles{"ID", "DATE", "TYPE", "NUMBER", "NAME", "CITY", "DURATION", "PORT", "MSN"};
    std::vector<std::vector<std::string>> rows;
    // As an ordinary row, the titles count towards the column widths and get the same padding as
    // the calls. Without them, an empty list gives an empty string.
    if (layout.header) rows.push_back(titles);
    for (const auto &e : calls) {
        // The order of these cells must match titles, kShortened and the right-aligned indexes 0,
        // 2 and 6 below, which address columns by position.
        rows.push_back({std::to_string(e.id), format_local(e.date), std::to_string(e.calltype),
                        shown(field_text(e.number)), shown(field_text(e.name)), shown(field_text(e.city)),
                        format_duration(e.duration), with_name(std::to_string(e.port), shown(field_text(e.port_name))),
                        shown(field_text(e.msn))});
    }
    std::vector<std::size_t> widths(titles.size(), 0);
    for (const auto &row : rows) {
        // Measured in display columns instead of bytes, since a UTF-8 character can take several
        // bytes for one column.
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], display_width(row[c]));
    }
    if (layout.width > 0) fit_columns(widths, titles, layout.width);
    std::string out;
    for (const auto &row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const bool right = c == 0 || c == 2 || c == 6;  // numbers line up on the right
            // Shortening comes before padding, so the cut text is filled up to the column's final
            // width and the next column still lines up.
            const std::string cell = padded(may_shorten(c) ? shortened(row[c], widths[c]) : row[c], widths[c], right);
            line += c + 1 == row.size() ? cell : cell + "  ";
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + '\n';
    }
    return out;
}

std::string format_pairs(const std::vector<std::pair<std::string, std::string>> &pairs) {
    std::size_t width = 0;
    // The extra 1 is for the colon, which is padded together with the name: if "chargeunits" is
    // the longest name, width is 12 and "id:" gets nine spaces before the separating one.
    for (const auto &[name, value] : pairs) width = std::max(width, name.size() + 1);
    std::string out;
    for (const auto &[name, value] : pairs) out += fmt::format("{:<{}} {}\n", name + ":", width, value);
    return out;
}

std::string format_call_details(const call_log_entry &e) {
    // An empty result means the type has no name to show; the msn_type line then holds the bare
    // number.
    const std::string type_name = msn_type_name(e.msn_type);
    return format_pairs({
        {"id", std::to_string(e.id)},
        {"date", fmt::format("{} ({})", format_local(e.date), e.date)},
        {"calltype", std::to_string(e.calltype)},
        {"number", shown(field_text(e.number))},
        {"name", shown(field_text(e.name))},
        {"name_type", shown(field_text(e.name_type))},
        {"city", shown(field_text(e.city))},
        {"duration", fmt::format("{} ({} s)", format_duration(e.duration), e.duration)},
        {"chargeunits", std::to_string(e.chargeunits)},
        {"port", std::to_string(e.port)},
        {"port_name", shown(field_text(e.port_name))},
        {"msn", shown(field_text(e.msn))},
        {"msn_type", type_name.empty() ? std::to_string(e.msn_type) : fmt::format("{} ({})", type_name, e.msn_type)},
        {"msn_name", shown(field_text(e.msn_name))},
        {"path", shown(field_text(e.path))},
    });
}

}  // namespace calllog::cli
