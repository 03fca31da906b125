// Table of recorded messages and its text form (see recordings.h). No lock:
// the server loop is the only user.
#include "recordings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>

namespace calllog::tamd {

namespace {

// Decimal with an optional '-', or 0x hex read as a 32-bit pattern.
template <typename T>
bool parse_number(std::string_view text, T &out) {
    // A bare "0x" is too short for this branch and is refused below, where the decimal reading
    // stops at the 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex) {
        std::uint32_t bits = 0;
        const char *first = text.data() + 2, *last = text.data() + text.size();
        // from_chars takes no 0x prefix, hence the start two characters in. More than 32 bits, as
        // in 0x100000000, is out of range and refused.
        auto [end, ec] = std::from_chars(first, last, bits, 16);
        if (ec != std::errc() || end != last) return false;
        // For a signed field the bit pattern wraps: 0xffffffff becomes -1, though decimal
        // 4294967295 would be refused.
        out = static_cast<T>(bits);
        return true;
    }
    T value = 0;
    const char *first = text.data(), *last = text.data() + text.size();
    // The range and the sign follow T: a '-' is accepted for the signed uid and pair but not for
    // the unsigned flags.
    auto [end, ec] = std::from_chars(first, last, value, 10);
    if (ec != std::errc() || end != last || first == last) return false;
    out = value;
    return true;
}

// Fills out from three or four fields; why names the first bad one.
bool fill(const std::vector<std::string_view> &fields, Recording &out, std::string &why) {
    if (fields.size() < 3 || fields.size() > 4) {
        why = "expected UID PARAM1 PARAM2 [FLAGS], got " + std::to_string(fields.size()) + " fields";
        return false;
    }
    // Filled locally so that out keeps its old value when a field is bad; with three fields the
    // flags stay 0.
    Recording r;
    struct Field {
        const char *name;
        std::int32_t *value;
    };
    const Field numbers[] = {{"uid", &r.uid}, {"param1", &r.param1}, {"param2", &r.param2}};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!parse_number(fields[i], *numbers[i].value)) {
            why = std::string("bad ") + numbers[i].name + " '" + std::string(fields[i]) + "'";
            return false;
        }
    }
    if (fields.size() == 4 && !parse_number(fields[3], r.flags)) {
        why = "bad flags '" + std::string(fields[3]) + "'";
        return false;
    }
    out = r;
    return true;
}

// Runs of separators count as one, so no field is ever empty. The fields are views into text and
// must not outlive it.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = text.find_first_not_of(separators, pos);
        if (start == std::string_view::npos) break;
        // The last field has no separator after it; min turns npos into the end of the text.
        const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
        fields.push_back(text.substr(start, end - start));
        pos = end;
    }
    return fields;
}

}  // namespace

// Both checks come before the push, so a refused recording leaves the table unchanged.
bool Table::add(const Recording &r, std::string &why) {
    if (find_uid(r.uid) != nullptr) {
        why = "uid " + std::to_string(r.uid) + " is already recorded";
        return false;
    }
    if (find_pair(r.param1, r.param2) != nullptr) {
        why = "pair " + std::to_string(r.param1) + " " + std::to_string(r.param2) + " is already recorded";
        return false;
    }
    rows_.push_back(r);
    return true;
}

// Linear search. The pointer goes into rows_, so it is good only until the next add or erase.
Recording *Table::find_pair(std::int32_t param1, std::int32_t param2) {
    auto it = std::find_if(rows_.begin(), rows_.end(),
                           [&](const Recording &r) { return r.param1 == param1 && r.param2 == param2; });
    return it == rows_.end() ? nullptr : &*it;
}

Recording *Table::find_uid(std::int32_t uid) {
    auto it = std::find_if(rows_.begin(), rows_.end(), [&](const Recording &r) { return r.uid == uid; });
    return it == rows_.end() ? nullptr : &*it;
}

bool Table::remove_by_pair(std::int32_t param1, std::int32_t param2) {
    Recording *r = find_pair(param1, param2);
    if (r == nullptr) return false;
    // The pointer's distance from data() is the row's index. Erasing shifts the later rows down,
    // which keeps their order for the next save.
    rows_.erase(rows_.begin() + (r - rows_.data()));
    return true;
}

bool Table::remove_by_uid(std::int32_t uid) {
    Recording *r = find_uid(uid);
    if (r == nullptr) return false;
    rows_.erase(rows_.begin() + (r - rows_.data()));
    return true;
}

bool Table::flag_by_pair(std::int32_t param1, std::int32_t param2, std::uint32_t flag) {
    Recording *r = find_pair(param1, param2);
    if (r == nullptr) return false;
    // Setting a flag that is already set still counts as a match and returns true.
    r->flags |= flag;
    return true;
}

bool Table::flag_by_uid(std::int32_t uid, std::uint32_t flag) {
    Recording *r = find_uid(uid);
    if (r == nullptr) return false;
    r->flags |= flag;
    return true;
}

// Unlike split, this keeps empty fields, so a missing number is reported instead of the later ones
// moving up: "1::3" gives "1", "" and "3", and fails on param1.
bool parse_message_option(std::string_view text, Recording &out, std::string &why) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t colon = text.find(':', pos);
        fields.push_back(text.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos));
        if (colon == std::string_view::npos) break;
        // After a trailing colon pos equals the text's size, where substr still gives an empty
        // field; "1:2:3:" therefore fails on its flags.
        pos = colon + 1;
    }
    if (!fill(fields, out, why)) {
        why = "message '" + std::string(text) + "': " + why;
        return false;
    }
    return true;
}

// Rows added before a bad line stay in the table. Duplicates are checked against everything it
// already holds, including rows from earlier sources.
bool load_table(std::istream &in, std::string_view source, Table &table, std::string &why) {
    std::string line;
    // Skipped lines are counted too, so the number in a message matches the file.
    for (int number = 1; std::getline(in, line); ++number) {
        std::string_view text = line;
        text = text.substr(0, text.find('#'));
        // With '\r' as a separator, lines ending in CRLF load as well.
        const std::vector<std::string_view> fields = split(text, " \t\r");
        if (fields.empty()) continue;
        Recording r;
        if (!fill(fields, r, why) || !table.add(r, why)) {
            why = std::string(source) + ":" + std::to_string(number) + ": " + why;
            return false;
        }
    }
    // getline stops the loop at the end of the input and on a read error alike; only bad() tells
    // them apart.
    if (in.bad()) {
        why = std::string(source) + ": read error";
        return false;
    }
    return true;
}

void write_table(std::ostream &out, const Table &table) {
    // The leading '#' makes load_table skip this line when the file is read back.
    out << "# uid param1 param2 flags\n";
    for (const Recording &r : table.rows()) {
        // The longest text, 0xffffffff, needs 11 bytes with its terminator.
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%x", r.flags);
        out << r.uid << ' ' << r.param1 << ' ' << r.param2 << ' ' << flags << '\n';
    }
}

bool save_table(const std::string &path, const Table &table, std::string &why) {
    // Beside the target, so the rename stays within one directory.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        if (out) write_table(out, table);
        // Flushed before the check, so that a failed write, such as on a full disk, shows up while
        // the old file is still in place. A failed open ends in the same check.
        out.flush();
        if (!out) {
            why = "cannot write " + temporary;
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        why = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace calllog::tamd
