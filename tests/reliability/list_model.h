// A model of the shared call list for the torture and crash tests: the calls
// in ring order from the oldest, the oldest call's slot and the next id, with
// each operation's expected effect. The tests run an operation on the real
// list and on the model from the same starting point (both taken under one
// hold of the lock, so the order is known) and compare what they hold after.
//
// Also the records those tests feed in: random dates (negative, beyond 2038,
// equal), texts with odd bytes (control bytes, ISO-8859-1 names, fields
// without NUL), and the record a stored call is expected to hold.
//
// Lock rule: none; the model is process-local. Callers snapshot the segment
// under the lock.
#pragma once

#include <calllog.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "segment/segment.h"

namespace calllog::test {

// ---- Text fields ---------------------------------------------------------

// The eight text fields of a record, by offset and size.
struct TextField {
    const char *name;
    std::size_t offset;
    std::size_t size;
    bool is_name;  // converted from ISO-8859-1 when not valid UTF-8
};

inline constexpr TextField kTextFields[] = {
    {"number", offsetof(call_log_entry, number), sizeof(call_log_entry::number), false},
    {"msn", offsetof(call_log_entry, msn), sizeof(call_log_entry::msn), false},
    {"name", offsetof(call_log_entry, name), sizeof(call_log_entry::name), true},
    {"name_type", offsetof(call_log_entry, name_type), sizeof(call_log_entry::name_type), false},
    {"port_name", offsetof(call_log_entry, port_name), sizeof(call_log_entry::port_name), true},
    {"msn_name", offsetof(call_log_entry, msn_name), sizeof(call_log_entry::msn_name), true},
    {"path", offsetof(call_log_entry, path), sizeof(call_log_entry::path), false},
    {"city", offsetof(call_log_entry, city), sizeof(call_log_entry::city), false},
};

inline char *field_of(call_log_entry &entry, const TextField &field) {
    return reinterpret_cast<char *>(&entry) + field.offset;
}
inline const char *field_of(const call_log_entry &entry, const TextField &field) {
    return reinterpret_cast<const char *>(&entry) + field.offset;
}

// The field's text as the library takes it: up to its NUL, or cut at size - 1.
inline std::string text_of(const call_log_entry &entry, const TextField &field) {
    const char *bytes = field_of(entry, field);
    const void *nul = std::memchr(bytes, 0, field.size);
    const std::size_t length =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const char *>(nul) - bytes) : field.size - 1;
    return {bytes, length};
}

// Strict UTF-8 (one- to four-byte forms up to U+10FFFF, no overlong forms or
// surrogates). The generator below never makes text on which this and the
// library's wider check would disagree.
inline bool is_strict_utf8(const std::string &text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07u;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// ISO-8859-1 to UTF-8, whole characters within size - 1 bytes.
inline std::string latin1_to_utf8(const std::string &text, std::size_t size) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const std::size_t need = c < 0x80 ? 1 : 2;
        if (out.size() + need > size - 1) break;
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Whether a text comes back from the list file exactly as it went in: plain
// printable ASCII, without white space at either end. Other texts pass the
// file's XML text filter and come back changed, but the same on every later
// save and load.
inline bool survives_file(const std::string &text) {
    for (const char ch : text) {
        if (ch < 0x20 || ch > 0x7E) return false;
    }
    return text.empty() || (text.front() != ' ' && text.back() != ' ');
}

// ---- Records ---------------------------------------------------------------

// What a slot holds after a caller's record was stored: texts cut within their
// fields, names converted where they are not UTF-8. The city is the caller's
// (a new id looks it up; the model then does not know it).
struct ExpectedCall {
    call_log_entry record{};  // texts as expected, each NUL-terminated
    bool city_known = true;
};

inline ExpectedCall expected_from_caller(const call_log_entry &caller) {
    ExpectedCall expected;
    expected.record = caller;
    for (const TextField &field : kTextFields) {
        std::string text = text_of(caller, field);
        if (field.is_name && !is_strict_utf8(text)) text = latin1_to_utf8(text, field.size);
        char *bytes = field_of(expected.record, field);
        std::memset(bytes, 0, field.size);
        text.copy(bytes, field.size - 1);  // at most size - 1 bytes: the NUL stays
    }
    return expected;
}

// Differences between what a slot holds and what was expected, field by
// field ("" when none). Reserved bytes have no meaning and are not compared.
inline std::string differences(const call_log_entry &held, const ExpectedCall &expected, bool texts_exact = true) {
    std::string out;
    const call_log_entry &want = expected.record;
    auto number = [&](const char *name, int64_t got, int64_t wanted) {
        if (got != wanted)
            out += std::string(name) + " " + std::to_string(got) + " != " + std::to_string(wanted) + "; ";
    };
    number("id", held.id, want.id);
    number("port", held.port, want.port);
    number("chargeunits", held.chargeunits, want.chargeunits);
    number("duration", held.duration, want.duration);
    number("msn_type", held.msn_type, want.msn_type);
    number("calltype", held.calltype, want.calltype);
    number("date", held.date, want.date);
    for (const TextField &field : kTextFields) {
        const std::string got = text_of(held, field);
        if (std::memchr(field_of(held, field), 0, field.size) == nullptr)
            out += std::string(field.name) + " has no NUL; ";
        if (std::string(field.name) == "city" && !expected.city_known) continue;
        const std::string wanted = text_of(want, field);
        if (!texts_exact && !survives_file(wanted)) continue;
        if (got != wanted) out += std::string(field.name) + " \"" + got + "\" != \"" + wanted + "\"; ";
    }
    return out;
}

// ---- The list --------------------------------------------------------------

struct ListModel {
    uint32_t oldest = 0;
    uint32_t nextid = 1;
    bool active = true;
    std::vector<ExpectedCall> calls;  // oldest first

    uint32_t slot_of(std::size_t k) const { return static_cast<uint32_t>((oldest + k) % kSlots); }
    uint32_t newest() const { return calls.empty() ? oldest : slot_of(calls.size() - 1); }

    // The list as a segment holds it. Texts are taken as held (city known).
    static ListModel of(const call_log_shm &shm) {
        ListModel model;
        model.oldest = shm.header.oldest_index % kSlots;
        model.nextid = shm.header.nextid;
        model.active = (shm.header.active & 1) != 0;
        const uint32_t count = shm.header.entry_count > kSlots ? kSlots : shm.header.entry_count;
        for (uint32_t k = 0; k < count; ++k) {
            model.calls.push_back({shm.entries[(model.oldest + k) % kSlots], true});
        }
        return model;
    }

    // Index into calls of the lowest slot holding id, as lookups find it.
    std::optional<std::size_t> find(uint32_t id) const {
        std::optional<std::size_t> best;
        for (std::size_t k = 0; k < calls.size(); ++k) {
            if (calls[k].record.id == id && (!best || slot_of(k) < slot_of(*best))) best = k;
        }
        return best;
    }

    // An insert of the caller's record; returns the id it got, 0 when dropped.
    uint32_t insert(const call_log_entry &caller, bool keep_id) {
        if (!active) return 0;
        // A call older than the oldest of a full ring is dropped before it gets an id.
        if (calls.size() == kSlots && caller.date < calls.front().record.date) return 0;
        ExpectedCall call = expected_from_caller(caller);
        const bool past_largest = !hands_out_nextid();
        if (!keep_id || caller.id == 0) {
            call.record.id = past_largest ? lowest_free_id() : nextid;
            call.city_known = false;
        }
        if (!place(call)) return 0;
        move_nextid_past(call.record.id, past_largest);
        return call.record.id;
    }

    // nextid lies above every id held; past the largest id, a new call takes
    // the lowest id no call holds, and nextid then comes back above every id.
    static constexpr uint32_t kLargestId = 2147483646;
    bool hands_out_nextid() const { return nextid != 0 && nextid <= kLargestId; }
    uint32_t lowest_free_id() const {
        for (uint32_t id = 1;; ++id) {
            if (!find(id)) return id;
        }
    }
    uint32_t above_every_id() const {
        uint32_t largest = 0;
        for (const ExpectedCall &call : calls) {
            if (call.record.id <= kLargestId) largest = std::max(largest, call.record.id);
        }
        return largest + 1;
    }
    void move_nextid_past(uint32_t id, bool past_largest) {
        if (past_largest) {
            nextid = above_every_id();
        } else if (id >= nextid && id <= kLargestId) {
            nextid = id + 1;
        }
    }

    // Puts a call after every call whose date is not later, evicting the
    // oldest from a full ring; false when dropped (full, older than the oldest).
    bool place(const ExpectedCall &call) {
        const int64_t date = call.record.date;
        if (calls.size() == kSlots && date < calls.front().record.date) return false;
        std::size_t at = calls.size();
        while (at > 0 && calls[at - 1].record.date > date) --at;
        calls.insert(calls.begin() + static_cast<std::ptrdiff_t>(at), call);
        if (calls.size() > kSlots) {
            calls.erase(calls.begin());
            oldest = (oldest + 1) % kSlots;
        }
        return true;
    }

    int rewrite(const call_log_entry &caller) {
        const auto k = find(caller.id);
        if (!k) return CALL_LOG_ERR_NOT_FOUND;
        calls[*k] = expected_from_caller(caller);
        return CALL_LOG_OK;
    }

    int remove(uint32_t id) {
        const auto k = find(id);
        if (!k) return CALL_LOG_ERR_NOT_FOUND;
        calls.erase(calls.begin() + static_cast<std::ptrdiff_t>(*k));
        return CALL_LOG_OK;
    }

    void clear() {
        calls.clear();
        oldest = 0;
    }

    // Leading matches move oldest forward; when all match, both indexes end
    // on the slot of the newest call. Returns whether anything was removed.
    bool clear_by_type(uint32_t calltype) {
        std::size_t leading = 0;
        while (leading < calls.size() && calls[leading].record.calltype == calltype) ++leading;
        std::vector<ExpectedCall> kept;
        for (const ExpectedCall &call : calls) {
            if (call.record.calltype != calltype) kept.push_back(call);
        }
        if (kept.size() == calls.size()) return false;
        oldest = kept.empty() ? newest() : (oldest + static_cast<uint32_t>(leading)) % kSlots;
        calls = std::move(kept);
        return true;
    }

    // What a save and load of this list leave: the calls the file holds, as
    // they come back (the file keeps whole 64-bit dates), inserted again from
    // slot 0.
    void save_and_load() {
        std::vector<ExpectedCall> file;
        for (ExpectedCall call : calls) {
            call_log_entry &r = call.record;
            if (r.id == 0 || r.calltype > 4) continue;
            if (r.id >= 2147483647u) r.id = 0;
            if (r.msn_type > 3) r.msn_type = 0;
            file.push_back(call);
        }
        // The reader sets the header first, then inserts each call keeping
        // its id; an id the file could not hold (0) gets a new one.
        calls.clear();
        oldest = 0;
        if (!active) return;  // the file says inactive: the load inserts nothing
        for (ExpectedCall &call : file) {
            const bool past_largest = !hands_out_nextid();
            if (call.record.id == 0) call.record.id = past_largest ? lowest_free_id() : nextid;
            if (place(call)) move_nextid_past(call.record.id, past_largest);
        }
        // The placement keeps nextid above every id placed.
        if (hands_out_nextid()) nextid = std::max(nextid, above_every_id());
    }

    // Differences from what a segment holds ("" when none).
    std::string differences_from(const call_log_shm &shm, bool texts_exact = true) const {
        std::string out;
        const call_log_header &h = shm.header;
        if (h.entry_count != calls.size()) {
            out += "entry_count " + std::to_string(h.entry_count) + " != " + std::to_string(calls.size()) + "\n";
        }
        if (h.oldest_index != oldest) {
            out += "oldest_index " + std::to_string(h.oldest_index) + " != " + std::to_string(oldest) + "\n";
        }
        if (h.newest_index != newest()) {
            out += "newest_index " + std::to_string(h.newest_index) + " != " + std::to_string(newest()) + "\n";
        }
        if (h.nextid != nextid) out += "nextid " + std::to_string(h.nextid) + " != " + std::to_string(nextid) + "\n";
        for (std::size_t k = 0; k < calls.size() && out.size() < 2000; ++k) {
            const std::string diff = calllog::test::differences(shm.entries[slot_of(k)], calls[k], texts_exact);
            if (!diff.empty()) out += "slot " + std::to_string(slot_of(k)) + ": " + diff + "\n";
        }
        return out;
    }
};

// ---- Random records ----------------------------------------------------------

class RecordMaker {
public:
    explicit RecordMaker(uint64_t seed) : rng_(seed) {}

    std::mt19937_64 &rng() { return rng_; }
    uint64_t below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
    // A position in a container or field of n elements (size_t is 32 bits
    // on 32-bit targets).
    std::size_t index_below(std::size_t n) { return static_cast<std::size_t>(below(n)); }
    bool chance(unsigned percent) { return below(100) < percent; }

    // A date other than 0: mostly around now with many equal ones, some far
    // in the past (negative), some beyond 2038.
    int64_t date(int64_t now) {
        switch (below(10)) {
            case 0:
                return -static_cast<int64_t>(below(3000000000u)) - 1;
            case 1:
                return 2147483648 + static_cast<int64_t>(below(4000000000u));
            case 2:
                return now - static_cast<int64_t>(below(4)) * 600;
            default: {
                const int64_t d = now - 86400 * 3 + static_cast<int64_t>(below(86400 * 4));
                return d == 0 ? 1 : d;
            }
        }
    }

    // A text for a field: plain words, valid UTF-8, ISO-8859-1, control
    // bytes, or the whole field without a NUL.
    void text(call_log_entry &entry, const TextField &field) {
        char *bytes = field_of(entry, field);
        std::memset(bytes, 0, field.size);
        const std::size_t length = index_below(field.size);
        switch (below(12)) {
            case 0:  // no NUL inside the field
                for (std::size_t i = 0; i < field.size; ++i) bytes[i] = static_cast<char>('a' + below(26));
                return;
            case 1:  // ISO-8859-1, never valid UTF-8 (0xFF never is)
                for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(0xA0 + below(0x60));
                if (length > 0) bytes[index_below(length)] = static_cast<char>(0xFF);
                return;
            case 2: {  // two-byte UTF-8 characters
                std::size_t i = 0;
                while (i + 2 <= length) {
                    const auto c = static_cast<unsigned>(0xA0 + below(0x160));
                    bytes[i++] = static_cast<char>(0xC0 | (c >> 6));
                    bytes[i++] = static_cast<char>(0x80 | (c & 0x3F));
                }
                return;
            }
            case 3:  // control bytes and XML's own characters
                for (std::size_t i = 0; i < length; ++i) bytes[i] = "\x01\t\n\x1f<>&\"' x"[below(11)];
                return;
            default:
                for (std::size_t i = 0; i < length; ++i) bytes[i] = "0123456789abcXYZ-+_.,/"[below(22)];
                return;
        }
    }

    call_log_entry record(int64_t now) {
        call_log_entry entry{};
        auto *raw = reinterpret_cast<unsigned char *>(&entry);
        for (std::size_t i = 0; i < sizeof entry; ++i) raw[i] = static_cast<unsigned char>(rng_());
        entry.id = 0;
        entry.port = static_cast<uint8_t>(chance(30) ? (chance(50) ? 5 : 40 + below(10)) : below(256));
        entry.chargeunits = static_cast<uint16_t>(below(65536));
        entry.duration = static_cast<uint32_t>(rng_());
        entry.msn_type = static_cast<uint32_t>(below(6));
        // Calls of type 5 to 7 are not saved, so a load drops them: few of them.
        entry.calltype = static_cast<uint32_t>(chance(8) ? 5 + below(3) : below(5));
        entry.date = date(now);
        for (const TextField &field : kTextFields) text(entry, field);
        return entry;
    }

private:
    std::mt19937_64 rng_;
};

}  // namespace calllog::test
