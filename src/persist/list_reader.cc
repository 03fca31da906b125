// The list file reader; see list_reader.h. Three parts: the character stream
// (bytes to code points, as the XML library decodes them), the parser (its
// grammar, step for step, with the same characters ending the same things),
// and the walk, which follows the parse as the document reader's searches
// would follow the tree: the first "calllog" in document order, in it the
// first "call" at any depth, then the next "call" among the siblings after
// it (after climbing out of elements that hold nothing more), and in each
// call the first element of every field name at any depth, whose first
// child node is the field's value.
//
// Lock rule: needs no lock; it touches no segment.
#include "persist/list_reader.h"

#include <calllog.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "persist/number_text.h"
#include "persist/xml_entities.h"

namespace calllog::persist {

void apply_header(const HeaderValues &values, call_log_header &header) {
    if (values.nextid_given) header.nextid = values.nextid;
    header.active = static_cast<uint8_t>((header.active & ~1u) | values.active_bit);
    header.lastsave = values.lastsave;
    header.firstsave = values.firstsave;
}

namespace {

// What a character read returns at the end of the text: the end of the
// bytes, or a byte sequence that does not decode (which the XML library
// also reports as the end, and reads on after when asked again).
constexpr int32_t kEnd = -1;

constexpr bool is_space(int32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Characters the XML standard does not allow (the C0 controls but three).
constexpr bool is_bad_char(int32_t c) { return c < ' ' && c != '\n' && c != '\r' && c != '\t'; }

constexpr bool is_alnum(int32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Runs of bytes the parse takes one like the other. In a tag's name: the
// characters that neither end nor refuse it, where no kind of node decides
// by the name's first bytes. In text: every character but the markup that
// ends it, a reference, and what needs decoding or a line count.
struct RunTable {
    bool in[256];
};
constexpr RunTable name_run() {
    RunTable table{};
    for (int c = '0'; c < 0x80; ++c) table.in[c] = c != '<' && c != '>';
    table.in[static_cast<unsigned char>('!')] = true;
    table.in[static_cast<unsigned char>('-')] = true;
    table.in[static_cast<unsigned char>('.')] = true;
    return table;
}
constexpr RunTable text_run() {
    RunTable table{};
    for (int c = 0x20; c < 0x80; ++c) table.in[c] = c != '<' && c != '&';
    return table;
}
constexpr RunTable kNameRun = name_run();
constexpr RunTable kTextRun = text_run();

// The bytes a code point becomes in a text: UTF-8 forms of one to four
// bytes, the last for every value from 0x10000 on, bits beyond 21 included
// (a character reference can name any int).
inline std::size_t encode(int32_t c, unsigned char (&out)[4]) {
    const auto u = static_cast<uint32_t>(c);
    if (c < 0x80) {
        out[0] = static_cast<unsigned char>(u);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<unsigned char>(0xc0 | (u >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (u & 0x3f));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<unsigned char>(0xe0 | (u >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3f));
        out[2] = static_cast<unsigned char>(0x80 | (u & 0x3f));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xf0 | (u >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((u >> 12) & 0x3f));
    out[2] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3f));
    out[3] = static_cast<unsigned char>(0x80 | (u & 0x3f));
    return 4;
}

inline void append(std::string &text, int32_t c) {
    unsigned char bytes[4];
    text.append(reinterpret_cast<const char *>(bytes), encode(c, bytes));
}

// Code points from a byte source, decoded as the XML library decodes them:
// UTF-8 (a byte order mark dropped wherever it stands, overlong forms
// refused, up to U+1FFFFF), switched to UTF-16 by the bytes FE FF or FF FE
// where a character starts, and every C0 control but tab, line feed and
// carriage return refused. A refused sequence reads as the end, and the
// next read goes on after the bytes it consumed.
class CharStream {
public:
    explicit CharStream(ByteSource &source) : source_(source) {}

    int32_t get() {
        ++characters_;
        if (next_ < end_ && encoding_ == Encoding::utf8) {
            const unsigned c = *next_;
            if (c - 0x20u < 0x60u) {
                ++next_;
                return static_cast<int32_t>(c);
            }
        }
        return get_slow();
    }

    // The bytes from the next one on that in_run holds, up to the end of the
    // buffer, consumed at once: only bytes of one-byte characters that the
    // caller would take one by one without looking further.
    std::string_view take_run(const bool (&in_run)[256]) {
        if (encoding_ != Encoding::utf8) return {};
        const unsigned char *start = next_;
        while (next_ < end_ && in_run[*next_]) ++next_;
        characters_ += static_cast<uint64_t>(next_ - start);
        return {reinterpret_cast<const char *>(start), static_cast<std::size_t>(next_ - start)};
    }

    bool read_failed() const { return read_failed_; }
    int read_errno() const { return read_errno_; }
    uint64_t characters() const { return characters_; }
    // Lines begun so far, for messages.
    uint64_t line() const { return line_feeds_ + 1; }

private:
    enum class Encoding : uint8_t { utf8, utf16be, utf16le };

    bool byte(unsigned &out) {
        if (next_ == end_ && !refill()) return false;
        out = *next_++;
        return true;
    }

    bool refill() {
        if (at_end_) return false;
        const long got = source_.fill(buffer_, sizeof buffer_);
        if (got <= 0) {
            at_end_ = true;
            read_failed_ = got < 0;
            if (read_failed_) read_errno_ = errno;
            return false;
        }
        next_ = buffer_;
        end_ = buffer_ + got;
        return true;
    }

    // The rest of a UTF-8 sequence: count continuation bytes onto lead.
    bool continuation(uint32_t &value, int count) {
        for (int i = 0; i < count; ++i) {
            unsigned next = 0;
            if (!byte(next) || (next & 0xc0) != 0x80) return false;
            value = (value << 6) | (next & 0x3f);
        }
        return true;
    }

    int32_t get_slow() {
        for (;;) {
            unsigned c = 0;
            if (!byte(c)) return kEnd;
            if (encoding_ != Encoding::utf8) return utf16(c);
            if ((c & 0x80) == 0) {
                if (c == '\n') ++line_feeds_;
                return is_bad_char(static_cast<int32_t>(c)) ? kEnd : static_cast<int32_t>(c);
            }
            if (c == 0xfe || c == 0xff) {
                unsigned second = 0;
                if (!byte(second) || second != (c == 0xfe ? 0xffu : 0xfeu)) return kEnd;
                encoding_ = c == 0xfe ? Encoding::utf16be : Encoding::utf16le;
                continue;
            }
            const int32_t value = utf8_sequence(c);
            if (value != kByteOrderMark) return value;
        }
    }

    // A byte order mark, which UTF-8 text drops wherever it stands.
    static constexpr int32_t kByteOrderMark = 0xfeff;

    // The character of a UTF-8 sequence whose lead byte is lead: kEnd for a
    // sequence cut short, overlong or with a lead no sequence has.
    int32_t utf8_sequence(unsigned lead) {
        uint32_t value = 0;
        int more = 0;
        uint32_t least = 0;
        if ((lead & 0xe0) == 0xc0) {
            value = lead & 0x1f;
            more = 1;
            least = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            value = lead & 0x0f;
            more = 2;
            least = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            value = lead & 0x07;
            more = 3;
            least = 0x10000;
        } else {
            return kEnd;
        }
        if (!continuation(value, more) || value < least) return kEnd;
        return static_cast<int32_t>(value);
    }

    // One UTF-16 character whose first byte is first.
    int32_t utf16(unsigned first) {
        unsigned second = 0;
        if (!byte(second)) return kEnd;
        const uint32_t unit = encoding_ == Encoding::utf16be ? (first << 8) | second : first | (second << 8);
        if (is_bad_char(static_cast<int32_t>(unit))) return kEnd;
        if (unit < 0xd800 || unit > 0xdbff) return static_cast<int32_t>(unit);
        unsigned a = 0;
        unsigned b = 0;
        if (!byte(a) || !byte(b)) return kEnd;
        const uint32_t low = encoding_ == Encoding::utf16be ? (a << 8) | b : a | (b << 8);
        if (low < 0xdc00 || low >= 0xdfff) return kEnd;
        return static_cast<int32_t>((((unit & 0x3ff) << 10) | (low & 0x3ff)) + 0x10000);
    }

    ByteSource &source_;
    const unsigned char *next_ = nullptr;
    const unsigned char *end_ = nullptr;
    Encoding encoding_ = Encoding::utf8;
    bool at_end_ = false;
    bool read_failed_ = false;
    int read_errno_ = 0;
    uint64_t characters_ = 0;
    uint64_t line_feeds_ = 0;
    unsigned char buffer_[8192] = {};
};

// The names the reader knows, found by their position in one table.
enum class Name : uint8_t {
    other,
    calllog,
    call,
    port,
    port_name,
    number,
    chargeunits,
    duration,
    msn,
    calltype,
    date,
    name,
    path,
    city,
};

constexpr std::string_view kNames[] = {"",         "calllog", "call",     "port", "port_name", "number", "chargeunits",
                                       "duration", "MSN",     "calltype", "date", "name",      "path",   "city"};
static_assert(std::size(kNames) == static_cast<std::size_t>(Name::city) + 1);

// A name's position in kNames: by its length and first byte, then one
// comparison of its bytes.
Name classify(std::string_view name) {
    auto is = [&](Name candidate) {
        return std::memcmp(name.data(), kNames[static_cast<std::size_t>(candidate)].data(), name.size()) == 0
                   ? candidate
                   : Name::other;
    };
    switch (name.size()) {
        case 3:
            return is(Name::msn);
        case 4:
            switch (name[0]) {
                case 'c':
                    return name[1] == 'a' ? is(Name::call) : is(Name::city);
                case 'p':
                    return name[1] == 'o' ? is(Name::port) : is(Name::path);
                case 'd':
                    return is(Name::date);
                case 'n':
                    return is(Name::name);
                default:
                    return Name::other;
            }
        case 6:
            return is(Name::number);
        case 7:
            return is(Name::calllog);
        case 8:
            return name[1] == 'u' ? is(Name::duration) : is(Name::calltype);
        case 9:
            return is(Name::port_name);
        case 11:
            return is(Name::chargeunits);
        default:
            return Name::other;
    }
}

// Elements whose text the XML library's type callback makes an integer node.
constexpr bool holds_integer(Name name) {
    return name == Name::port || name == Name::chargeunits || name == Name::duration || name == Name::calltype;
}

// The fields of a call, each at the position of its element's name.
enum class FieldKind : uint8_t { none, integer, text, date };

struct FieldPlace {
    FieldKind kind;
    std::size_t offset;  // in call_log_entry
    std::size_t size;    // of a text field
};

constexpr FieldPlace field_place(Name name) {
    switch (name) {
        case Name::port:
            return {FieldKind::integer, offsetof(call_log_entry, port), 0};
        case Name::port_name:
            return {FieldKind::text, offsetof(call_log_entry, port_name), sizeof(call_log_entry::port_name)};
        case Name::number:
            return {FieldKind::text, offsetof(call_log_entry, number), sizeof(call_log_entry::number)};
        case Name::chargeunits:
            return {FieldKind::integer, offsetof(call_log_entry, chargeunits), 0};
        case Name::duration:
            return {FieldKind::integer, offsetof(call_log_entry, duration), 0};
        case Name::msn:
            return {FieldKind::text, offsetof(call_log_entry, msn), sizeof(call_log_entry::msn)};
        case Name::calltype:
            return {FieldKind::integer, offsetof(call_log_entry, calltype), 0};
        case Name::date:
            return {FieldKind::date, offsetof(call_log_entry, date), 0};
        case Name::name:
            return {FieldKind::text, offsetof(call_log_entry, name), sizeof(call_log_entry::name)};
        case Name::path:
            return {FieldKind::text, offsetof(call_log_entry, path), sizeof(call_log_entry::path)};
        case Name::city:
            return {FieldKind::text, offsetof(call_log_entry, city), sizeof(call_log_entry::city)};
        default:
            return {FieldKind::none, 0, 0};
    }
}

constexpr std::size_t kFieldCount = static_cast<std::size_t>(Name::city) + 1;

// At most size bytes of a text, into a field of that size: one byte more
// than the field keeps, so that the cut of the record (take_caller_record)
// sees whether it falls inside a character, as the cut of the whole text does.
class TextInto {
public:
    void start(char *field, std::size_t size) {
        field_ = field;
        room_ = size;
    }
    void stop() { room_ = 0; }
    void add_run(std::string_view bytes) {
        const std::size_t take = bytes.size() < room_ ? bytes.size() : room_;
        std::memcpy(field_, bytes.data(), take);
        field_ += take;
        room_ -= take;
    }
    void add(int32_t c) {
        if (room_ == 0) return;
        if (c >= 0 && c < 0x80) {
            *field_++ = static_cast<char>(c);
            --room_;
            return;
        }
        unsigned char bytes[4];
        const std::size_t n = encode(c, bytes);
        const std::size_t take = n < room_ ? n : room_;
        std::memcpy(field_, bytes, take);
        field_ += take;
        room_ -= take;
    }

private:
    char *field_ = nullptr;
    std::size_t room_ = 0;
};

// The attributes the reader takes, by the element that holds them.
enum class Role : uint8_t { none, root, call, msn, name };

enum class Attribute : uint8_t { none, nextid, active, lastsave, firstsave, id, msn_type, msn_name, name_type };

Attribute attribute_of(Role role, std::string_view name) {
    switch (role) {
        case Role::root:
            if (name == "nextid") return Attribute::nextid;
            if (name == "active") return Attribute::active;
            if (name == "lastsave") return Attribute::lastsave;
            if (name == "firstsave") return Attribute::firstsave;
            return Attribute::none;
        case Role::call:
            return name == "id" ? Attribute::id : Attribute::none;
        case Role::msn:
            if (name == "type") return Attribute::msn_type;
            return name == "name" ? Attribute::msn_name : Attribute::none;
        case Role::name:
            return name == "type" ? Attribute::name_type : Attribute::none;
        case Role::none:
            return Attribute::none;
    }
    return Attribute::none;
}

class Reader {
public:
    Reader(ByteSource &source, ListSink &sink) : in_(source), sink_(sink) {
        name_.reserve(64);
        open_names_.reserve(256);
        open_.reserve(16);
        attribute_name_.reserve(64);
    }

    ListRead run() {
        ListRead read;
        read.outcome = parse();
        read.problem = std::move(problem_);
        read.work.characters = in_.characters();
        read.work.steps = steps_;
        if (in_.read_failed()) {
            read.outcome = ReadOutcome::read_error;
            read.error = in_.read_errno();
            read.problem = "the file could not be read";
        }
        return read;
    }

private:
    // An attribute name of the start tag being read, in attribute_names_.
    struct Span {
        std::size_t begin;
        std::size_t size;
        uint64_t hash;
    };

    // An element open in the parse.
    struct Open {
        std::size_t name_end;  // in open_names_, where its name ends
        Name name;
        bool waiting;  // the first element of its field in the call: its first child is the value
    };

    enum class Walk : uint8_t {
        seek_root,        // before the first "calllog"
        seek_first_call,  // in it, before its first "call" at any depth
        in_call,          // in a call
        after_call,       // after a call: its next sibling, or an ancestor's
        scan,             // among the siblings at one level, for the next "call"
        done,
    };

    ReadOutcome refuse(const char *why) {
        problem_ = why;
        return ReadOutcome::not_a_document;
    }

    bool fail(const char *why) {
        problem_ = why;
        return false;
    }

    std::size_t level_of_child() const { return open_.size() + 1; }
    bool integer_here() const { return !open_.empty() && holds_integer(open_.back().name); }
    std::string_view open_name(std::size_t index) const {
        const std::size_t begin = index == 0 ? 0 : open_[index - 1].name_end;
        return std::string_view(open_names_).substr(begin, open_[index].name_end - begin);
    }

    ReadOutcome parse() {
        int32_t c = in_.get();
        if (c == kEnd) return refuse("the file holds no text");
        do {
            const bool integer = integer_here();
            if ((c == '<' || (integer && is_space(c))) && text_pending_ && !end_value(integer)) {
                return refuse("an integer element holds a text that is not an integer");
            }
            if (c == '<') {
                if (!tag(c)) return ReadOutcome::not_a_document;
            } else if (c == '&') {
                c = entity();
                if (c == kEnd) return refuse("a character reference is unknown, unterminated or names a control");
                add_text(c, integer);
            } else if (integer) {
                if (!is_space(c)) add_text(c, true);
            } else {
                add_text(c, false);
                add_text_run(in_.take_run(kTextRun.in));
            }
        } while ((c = in_.get()) != kEnd);
        if (!open_.empty()) return refuse("an element is not closed");
        if (!top_is_element_) return refuse("the file does not start with an element");
        return walk_ != Walk::seek_root ? ReadOutcome::list : ReadOutcome::no_list;
    }

    // Text of the current element. Only an element whose text is a value
    // the walk wants keeps it; an integer element's text is always checked.
    void add_text(int32_t c, bool integer) {
        text_pending_ = true;
        if (integer) {
            if (c >= 0 && c < 0x80) {
                integer_.feed(static_cast<unsigned char>(c));
            } else {
                unsigned char bytes[4];
                const std::size_t n = encode(c, bytes);
                for (std::size_t i = 0; i < n; ++i) integer_.feed(bytes[i]);
            }
            return;
        }
        if (!waiting_here()) return;
        if (waiting_kind_ == FieldKind::date) {
            unsigned char bytes[4];
            const std::size_t n = encode(c, bytes);
            for (std::size_t i = 0; i < n; ++i) date_.feed(bytes[i]);
        } else {
            value_text_.add(c);
        }
    }

    // A run of plain text of the current element (not an integer one).
    void add_text_run(std::string_view run) {
        if (run.empty()) return;
        text_pending_ = true;
        if (!waiting_here()) return;
        if (waiting_kind_ == FieldKind::date) {
            for (char c : run) date_.feed(static_cast<unsigned char>(c));
        } else {
            value_text_.add_run(run);
        }
    }

    bool waiting_here() const { return !open_.empty() && open_.back().waiting; }

    // A text node ends: the value of an element that waits for one.
    bool end_value(bool integer) {
        text_pending_ = false;
        if (integer && !integer_.whole()) return false;
        if (waiting_here()) {
            if (integer) store_integer(integer_.value());
            if (waiting_kind_ == FieldKind::date) record_.date = date_.value();
            stop_waiting();
        }
        integer_ = IntegerNodeScan{};
        note_node(false, Name::other);
        return true;
    }

    void store_integer(int32_t value) {
        switch (waiting_name_) {
            case Name::port:
                record_.port = static_cast<uint8_t>(value);
                break;
            case Name::chargeunits:
                record_.chargeunits = static_cast<uint16_t>(value);
                break;
            case Name::duration:
                record_.duration = static_cast<uint32_t>(value);
                break;
            case Name::calltype:
                record_.calltype = static_cast<uint32_t>(value);
                break;
            default:
                break;
        }
    }

    void stop_waiting() {
        open_.back().waiting = false;
        value_text_.stop();
    }

    // A node is made under the current element: a value (text or integer)
    // or an element (leaf or not, named name).
    void note_node(bool element, Name name) {
        const std::size_t level = level_of_child();
        if (level == 1 && !top_seen_) {
            top_seen_ = true;
            top_is_element_ = element;
        }
        // An element before any text is the first child: no value.
        if (element && waiting_here()) stop_waiting();
        role_ = Role::none;
        switch (walk_) {
            case Walk::seek_root:
                if (name == Name::calllog) {
                    walk_ = Walk::seek_first_call;
                    root_level_ = level;
                    role_ = Role::root;
                }
                return;
            case Walk::seek_first_call:
                if (name == Name::call) start_call(level);
                return;
            case Walk::in_call:
                if (element) find_field(name);
                return;
            case Walk::after_call:
                walk_ = Walk::scan;
                scan_level_ = level;
                if (name == Name::call) start_call(level);
                return;
            case Walk::scan:
                if (level == scan_level_ && name == Name::call) start_call(level);
                return;
            case Walk::done:
                return;
        }
    }

    void start_call(std::size_t level) {
        walk_ = Walk::in_call;
        call_level_ = level;
        record_ = call_log_entry{};
        std::fill(std::begin(found_), std::end(found_), false);
        role_ = Role::call;
    }

    // An element in the call: the first of a field's name holds its value.
    void find_field(Name name) {
        const FieldPlace place = field_place(name);
        if (place.kind == FieldKind::none) return;
        bool &found = found_[static_cast<std::size_t>(name)];
        if (found) return;
        found = true;
        new_field_ = name;
        if (name == Name::msn) role_ = Role::msn;
        if (name == Name::name) role_ = Role::name;
    }

    // An element ends (its close tag, or a start tag that closes itself).
    void element_ended(std::size_t level) {
        switch (walk_) {
            case Walk::seek_first_call:
                if (level == root_level_) walk_ = Walk::done;
                return;
            case Walk::in_call:
                if (level == call_level_) {
                    sink_.call(record_);
                    walk_ = Walk::after_call;
                    after_level_ = level;
                }
                return;
            case Walk::after_call:
                // The element holding the level ended without another node:
                // climb, but not out of the list.
                if (level + 1 == after_level_) {
                    if (level == root_level_) {
                        walk_ = Walk::done;
                    } else {
                        after_level_ = level;
                    }
                }
                return;
            case Walk::scan:
                if (level + 1 == scan_level_) walk_ = Walk::done;
                return;
            case Walk::seek_root:
            case Walk::done:
                return;
        }
    }

    // After '<': the tag and what it makes. c receives the character the
    // parse goes on after. False when the file is refused.
    bool tag(int32_t &c) {
        name_.clear();
        while ((c = in_.get()) != kEnd) {
            if (is_space(c) || c == '>' || (c == '/' && !name_.empty())) break;
            if (c == '<') return fail("a '<' inside a tag");
            if (c == '&') {
                c = entity();
                if (c == kEnd)
                    return fail("a character reference in a tag is unknown, unterminated or names a control");
                append(name_, c);
                continue;
            }
            if (c < '0' && c != '!' && c != '-' && c != '.' && c != '/')
                return fail("a tag name holds a character it cannot");
            if (c < 0x80) {
                name_.push_back(static_cast<char>(c));
            } else {
                append(name_, c);
            }
            // Names that end as soon as they are read: these kinds of node
            // may follow them with anything.
            if (name_[0] == '?' || name_[0] == '!') {
                const std::size_t size = name_.size();
                if ((size == 1 && name_[0] == '?') || (size == 3 && name_ == "!--") ||
                    (size == 8 && name_ == "![CDATA[")) {
                    break;
                }
                continue;
            }
            name_.append(in_.take_run(kNameRun.in));
        }
        if (!name_.empty()) {
            switch (name_[0]) {
                case '!':
                    if (name_ == "!--") return comment(c);
                    if (name_ == "![CDATA[") return cdata(c);
                    return declaration(c);
                case '?':
                    return instruction(c);
                case '/':
                    return close_tag(c);
                default:
                    break;
            }
        }
        return open_tag(c);
    }

    // The last bytes of a leaf node's text, for the end its kind looks for.
    struct Tail {
        unsigned char last[3];
        std::size_t size;
        void add(int32_t c) {
            unsigned char bytes[4];
            const std::size_t n = encode(c, bytes);
            for (std::size_t i = 0; i < n; ++i) {
                last[0] = last[1];
                last[1] = last[2];
                last[2] = bytes[i];
            }
            size += n;
        }
    };

    bool comment(int32_t &c) {
        Tail tail{{'!', '-', '-'}, 3};
        while ((c = in_.get()) != kEnd) {
            if (c == '>' && tail.size > 4 && tail.last[0] != '-' && tail.last[1] == '-' && tail.last[2] == '-') break;
            tail.add(c);
        }
        if (c != '>') return fail("a comment is not closed");
        note_node(true, Name::other);
        return true;
    }

    bool cdata(int32_t &c) {
        Tail tail{{'T', 'A', '['}, 8};
        while ((c = in_.get()) != kEnd) {
            if (c == '>' && tail.last[1] == ']' && tail.last[2] == ']') break;
            tail.add(c);
        }
        if (c != '>') return fail("a CDATA section is not closed");
        note_node(true, Name::other);
        return true;
    }

    bool instruction(int32_t &c) {
        auto last = static_cast<unsigned char>(name_.back());
        while ((c = in_.get()) != kEnd) {
            if (c == '>' && last == '?') break;
            unsigned char bytes[4] = {};
            last = bytes[encode(c, bytes) - 1];
        }
        if (c != '>') return fail("a processing instruction is not closed");
        note_node(true, Name::other);
        return true;
    }

    // A declaration goes on from the character that ended its name, and a
    // character reference in it must be sound.
    bool declaration(int32_t &c) {
        do {
            if (c == '>') break;
            if (c == '&' && entity() == kEnd) return fail("a character reference in a declaration is unsound");
        } while ((c = in_.get()) != kEnd);
        if (c != '>') return fail("a declaration is not closed");
        note_node(true, Name::other);
        return true;
    }

    bool close_tag(int32_t &c) {
        // The document's own top node is not the file's to close.
        if (open_.empty()) return fail("a close tag without an open element");
        steps_ += name_.size();
        const std::string_view open = open_name(open_.size() - 1);
        if (std::string_view(name_).substr(1) != open) {
            // The message names both tags and the line, as a user mending the file needs.
            constexpr std::size_t kShown = 64;
            problem_ = "Mismatched close tag <" + name_.substr(0, kShown) + "> under parent <" +
                       std::string(open.substr(0, kShown)) + "> on line " + std::to_string(in_.line()) + ".";
            return false;
        }
        while (c != '>' && c != kEnd) c = in_.get();
        const std::size_t level = open_.size();
        open_names_.resize(open_.size() == 1 ? 0 : open_[open_.size() - 2].name_end);
        open_.pop_back();
        element_ended(level);
        return true;
    }

    bool open_tag(int32_t &c) {
        const Name name = classify(name_);
        new_field_ = Name::other;
        note_node(true, name);
        const Role role = role_;
        const Name field = new_field_;
        if (role == Role::root) header_ = HeaderValues{};
        if (is_space(c)) {
            c = attributes(role);
            if (c == kEnd) return false;
        } else if (c == '/') {
            if (in_.get() != '>') return fail("a '/' in a start tag is not followed by '>'");
        }
        // A start tag cut by the end of the text (or by bytes that do not
        // decode) is no element: refused, where an empty element would wipe
        // a list whose first tag was cut after its name.
        if (c == kEnd) return fail("the text ends inside a start tag");
        if (role == Role::root) sink_.header(header_);
        const std::size_t level = level_of_child();
        if (c == '/') {
            element_ended(level);
            return true;
        }
        open_names_.append(name_);
        open_.push_back(Open{open_names_.size(), name, false});
        if (field != Name::other) {
            const FieldPlace place = field_place(field);
            open_.back().waiting = true;
            waiting_name_ = field;
            waiting_kind_ = place.kind;
            if (place.kind == FieldKind::text) {
                value_text_.start(reinterpret_cast<char *>(&record_) + place.offset, place.size);
            } else {
                value_text_.stop();
            }
            date_ = DecimalScan{};
        }
        integer_ = IntegerNodeScan{};
        return true;
    }

    // A value of an attribute, to where the walk wants it.
    class ValueInto {
    public:
        void start(Attribute attribute, Reader &reader) {
            attribute_ = attribute;
            number_ = DecimalScan{};
            type_size_ = 0;
            switch (attribute) {
                case Attribute::msn_name:
                    text_.start(reader.record_.msn_name, sizeof reader.record_.msn_name);
                    break;
                case Attribute::name_type:
                    text_.start(reader.record_.name_type, sizeof reader.record_.name_type);
                    break;
                default:
                    text_.stop();
                    break;
            }
        }
        void add(int32_t c) {
            switch (attribute_) {
                case Attribute::none:
                    return;
                case Attribute::msn_name:
                case Attribute::name_type:
                    text_.add(c);
                    return;
                case Attribute::msn_type: {
                    unsigned char bytes[4];
                    const std::size_t n = encode(c, bytes);
                    for (std::size_t i = 0; i < n; ++i) {
                        if (type_size_ < sizeof type_) type_[type_size_] = static_cast<char>(bytes[i]);
                        ++type_size_;
                    }
                    return;
                }
                default: {
                    unsigned char bytes[4];
                    const std::size_t n = encode(c, bytes);
                    for (std::size_t i = 0; i < n; ++i) number_.feed(bytes[i]);
                    return;
                }
            }
        }
        void finish(Reader &reader) const {
            int32_t value = 0;
            switch (attribute_) {
                case Attribute::nextid:
                    reader.header_.nextid_given = accepted_int32(number_.value(), value);
                    if (reader.header_.nextid_given) reader.header_.nextid = static_cast<uint32_t>(value);
                    return;
                case Attribute::active:
                    if (accepted_int32(number_.value(), value))
                        reader.header_.active_bit = static_cast<uint8_t>(value & 1);
                    return;
                case Attribute::lastsave:
                    reader.header_.lastsave = accepted_int64_or_zero(number_.value());
                    return;
                case Attribute::firstsave:
                    reader.header_.firstsave = accepted_int64_or_zero(number_.value());
                    return;
                case Attribute::id:
                    if (accepted_int32(number_.value(), value)) reader.record_.id = static_cast<uint32_t>(value);
                    return;
                case Attribute::msn_type:
                    reader.record_.msn_type = msn_type_index();
                    return;
                default:
                    return;
            }
        }

    private:
        uint32_t msn_type_index() const {
            if (type_size_ > sizeof type_) return 0;
            const std::string_view type(type_, type_size_);
            for (uint32_t index = 0; msn_type_names[index] != nullptr; ++index) {
                if (type == msn_type_names[index]) return index;
            }
            return 0;
        }

        Attribute attribute_ = Attribute::none;
        DecimalScan number_;
        TextInto text_;
        char type_[8] = {};
        std::size_t type_size_ = 0;
    };

    // The attributes of a start tag, after the white space that ended its
    // name. The character that ended the tag ('>', '/' or '?'), or kEnd when
    // the file is refused.
    int32_t attributes(Role role) {
        attribute_names_.clear();
        attribute_spans_.clear();
        int32_t c = in_.get();
        for (; c != kEnd; c = in_.get()) {
            if (is_space(c)) continue;
            if (c == '/' || c == '?') {
                if (in_.get() != '>') return refused_tag("a '/' or '?' in a start tag is not followed by '>'");
                break;
            }
            if (c == '<') return refused_tag("a '<' inside a start tag");
            if (c == '>') break;
            if (!attribute_name(c)) return kEnd;
            remember_attribute_name();
            while (c != kEnd && is_space(c)) c = in_.get();
            if (c != '=') return refused_tag("an attribute without a value");
            if (!attribute_value(role, c)) return kEnd;
            if (c == '/' || c == '?') {
                if (in_.get() != '>') return refused_tag("a '/' or '?' in a start tag is not followed by '>'");
                break;
            }
            if (c == '>') break;
        }
        if (c == kEnd) return refused_tag("the text ends inside a start tag");
        if (has_duplicate_attribute()) return refused_tag("an attribute is given twice");
        return c;
    }

    // An attribute's name from its first character c; c receives the
    // character after it. False when the file is refused.
    bool attribute_name(int32_t &c) {
        attribute_name_.clear();
        append(attribute_name_, c);
        if (c == '"' || c == '\'') {
            // A quoted name keeps its quotes and is never followed by '='.
            const int32_t quote = c;
            while ((c = in_.get()) != kEnd) {
                if (c == '&' && (c = entity()) == kEnd) return fail("an unsound character reference");
                append(attribute_name_, c);
                if (c == quote) break;
            }
            return true;
        }
        while ((c = in_.get()) != kEnd) {
            if (is_space(c) || c == '=' || c == '/' || c == '>' || c == '?') break;
            if (c == '&' && (c = entity()) == kEnd) return fail("an unsound character reference");
            append(attribute_name_, c);
        }
        return true;
    }

    // After '=': the value, to where the walk wants it; c receives the
    // character that ended it (the end of the text too: the tag goes on
    // after it). False when the file is refused.
    bool attribute_value(Role role, int32_t &c) {
        while ((c = in_.get()) != kEnd && is_space(c)) {
        }
        if (c == kEnd) return fail("an attribute without a value");
        ValueInto value;
        value.start(attribute_of(role, attribute_name_), *this);
        if (c == '\'' || c == '"') {
            const int32_t quote = c;
            while ((c = in_.get()) != kEnd) {
                if (c == quote) break;
                if (c == '&' && (c = entity()) == kEnd) return fail("an unsound character reference");
                value.add(c);
            }
        } else {
            // The first character is taken as it stands.
            value.add(c);
            while ((c = in_.get()) != kEnd) {
                if (is_space(c) || c == '=' || c == '/' || c == '>') break;
                if (c == '&' && (c = entity()) == kEnd) return fail("an unsound character reference");
                value.add(c);
            }
        }
        value.finish(*this);
        return true;
    }

    int32_t refused_tag(const char *why) {
        problem_ = why;
        return kEnd;
    }

    void remember_attribute_name() {
        // FNV-1a of the name, for the table of names below.
        uint64_t hash = 14695981039346656037ull;
        for (char c : attribute_name_) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        steps_ += attribute_name_.size();
        attribute_spans_.push_back({attribute_names_.size(), attribute_name_.size(), hash});
        attribute_names_.append(attribute_name_);
    }

    std::string_view attribute_at(const Span &span) const {
        return std::string_view(attribute_names_).substr(span.begin, span.size);
    }

    // Whether two attributes of the tag have one name: a table of their
    // names by hash, each name looked up once. Should the probes pile up
    // (names made to collide), the names are sorted instead, so that no file
    // makes this cost more than n log n comparisons.
    bool has_duplicate_attribute() {
        const std::size_t count = attribute_spans_.size();
        if (count < 2) return false;
        if (count == 2) {
            ++steps_;
            return attribute_at(attribute_spans_[0]) == attribute_at(attribute_spans_[1]);
        }
        std::size_t size = 8;
        while (size < 2 * count) size *= 2;
        attribute_table_.assign(size, 0);
        steps_ += size / 8;
        const std::size_t mask = size - 1;
        const uint64_t budget = 8 * static_cast<uint64_t>(count);
        uint64_t probes = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const Span &span = attribute_spans_[k];
            for (std::size_t at = static_cast<std::size_t>(span.hash & mask);; at = (at + 1) & mask) {
                const uint32_t held = attribute_table_[at];
                if (held == 0) {
                    attribute_table_[at] = static_cast<uint32_t>(k + 1);
                    break;
                }
                const Span &other = attribute_spans_[held - 1];
                ++steps_;
                if (other.hash == span.hash && attribute_at(other) == attribute_at(span)) {
                    steps_ += span.size;
                    return true;
                }
                if (++probes > budget) return has_duplicate_sorted();
            }
        }
        return false;
    }

    bool has_duplicate_sorted() {
        // Each comparison counts as a step per byte it may look at.
        auto less = [&](const Span &a, const Span &b) {
            steps_ += 1 + std::min(a.size, b.size);
            return attribute_at(a) < attribute_at(b);
        };
        std::sort(attribute_spans_.begin(), attribute_spans_.end(), less);
        for (std::size_t i = 1; i < attribute_spans_.size(); ++i) {
            ++steps_;
            if (attribute_at(attribute_spans_[i - 1]) == attribute_at(attribute_spans_[i])) return true;
        }
        return false;
    }

    // After '&': the character a reference names, or kEnd when it is not
    // terminated by ';' within 63 characters, is unknown, or names a control.
    int32_t entity() {
        char text[64];
        std::size_t size = 0;
        int32_t c = in_.get();
        for (; c != kEnd; c = in_.get()) {
            if (c > 126 || (!is_alnum(c) && c != '#')) break;
            if (size == sizeof text - 1) break;
            text[size++] = static_cast<char>(c);
        }
        if (c != ';') return kEnd;
        text[size] = '\0';
        steps_ += 8;  // the table look-up
        if (text[0] == '#') {
            // As the C library converts the digits, in a long of this machine.
            c = static_cast<int32_t>(text[1] == 'x' ? parse_reference_number(text + 2, 16)
                                                    : parse_reference_number(text + 1, 10));
        } else {
            c = named_entity(text, size);
        }
        return is_bad_char(c) ? kEnd : c;
    }

    CharStream in_;
    ListSink &sink_;
    std::string problem_;
    uint64_t steps_ = 0;

    std::string name_;             // the tag being read
    std::string open_names_;       // the names of the open elements, one after another
    std::vector<Open> open_;       // the open elements, outermost first
    std::string attribute_name_;   // the attribute being read
    std::string attribute_names_;  // the start tag's attribute names
    std::vector<Span> attribute_spans_;
    std::vector<uint32_t> attribute_table_;  // of a tag with more than two attributes

    bool text_pending_ = false;  // text read since the last node
    IntegerNodeScan integer_;    // of an integer element's text
    bool top_seen_ = false;
    bool top_is_element_ = false;

    Walk walk_ = Walk::seek_root;
    std::size_t root_level_ = 0;
    std::size_t call_level_ = 0;
    std::size_t after_level_ = 0;
    std::size_t scan_level_ = 0;
    Role role_ = Role::none;        // of the element being started
    Name new_field_ = Name::other;  // the field the element being started holds
    HeaderValues header_;
    call_log_entry record_{};
    bool found_[kFieldCount] = {};

    // The open element waiting for its value (the innermost: only it can get
    // a child): which field, and the value read so far.
    Name waiting_name_ = Name::other;
    FieldKind waiting_kind_ = FieldKind::none;
    TextInto value_text_;
    DecimalScan date_;
};

}  // namespace

ListRead read_list(ByteSource &source, ListSink &sink) {
    Reader reader(source, sink);
    return reader.run();
}

}  // namespace calllog::persist
