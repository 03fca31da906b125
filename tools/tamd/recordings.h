// The stand-in service's table of recorded messages, and the text form it is
// loaded from and saved to. Owned by the single-threaded server loop; no lock.
//
// Text form: one message a line, "UID PARAM1 PARAM2 [FLAGS]", numbers in
// decimal (uid and the pair may be negative) or in hex with 0x; blank lines
// and text from '#' to the end of the line are ignored.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace calllog::tamd {

struct Recording {
    std::int32_t uid = 0;
    std::int32_t param1 = 0;  // with param2: the pair that names the message
    std::int32_t param2 = 0;
    std::uint32_t flags = 0;  // a set of flag bits
};

// Uids are unique, and so are pairs, so every request names at most one message.
class Table {
public:
    // Adds r; false (and why) when its uid or its pair is already held.
    bool add(const Recording &r, std::string &why);
    // Each answers whether a message matched; the flag is or-ed into flags.
    bool remove_by_pair(std::int32_t param1, std::int32_t param2);
    bool remove_by_uid(std::int32_t uid);
    bool flag_by_pair(std::int32_t param1, std::int32_t param2, std::uint32_t flag);
    bool flag_by_uid(std::int32_t uid, std::uint32_t flag);

    const std::vector<Recording> &rows() const { return rows_; }

private:
    Recording *find_pair(std::int32_t param1, std::int32_t param2);
    Recording *find_uid(std::int32_t uid);

    std::vector<Recording> rows_;
};

// Parses one message given as "UID:PARAM1:PARAM2[:FLAGS]"; false and why when malformed.
bool parse_message_option(std::string_view text, Recording &out, std::string &why);

// Adds every line of the text form to table; false and why (with the line
// number, named after source) at the first bad line or duplicate.
bool load_table(std::istream &in, std::string_view source, Table &table, std::string &why);

// Writes table in the text form, flags in hex, after a comment line.
void write_table(std::ostream &out, const Table &table);

// Replaces the file at path with the text form, through a temporary file and
// rename, so a reader sees the old or the new table; false and why on failure.
bool save_table(const std::string &path, const Table &table, std::string &why);

}  // namespace calllog::tamd
