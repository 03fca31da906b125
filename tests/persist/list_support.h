// Helpers for the persistence tests that run through the built library in
// the sandbox: the whole list as this process sees it, filling the list, and
// the list file's paths.
#pragma once

#include <calllog.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "persist_support.h"

namespace calllog::test {

inline constexpr const char *kListFile = "/var/flash/fx_cg";
inline constexpr const char *kTemporaryFile = "/var/flash/fx_cg.tmp";

// Everything a save or load may change, read through the public interface.
struct ListState {
    std::vector<call_log_entry> slots;
    uint32_t nextid, change_count, oldest, newest;
    int active;
    int64_t lastsave, firstsave;

    bool operator==(const ListState &o) const {
        return std::memcmp(slots.data(), o.slots.data(), slots.size() * sizeof(call_log_entry)) == 0 &&
               nextid == o.nextid && change_count == o.change_count && oldest == o.oldest && newest == o.newest &&
               active == o.active && lastsave == o.lastsave && firstsave == o.firstsave;
    }
};

inline ListState list_state() {
    ListState s;
    s.slots.resize(CALL_LOG_MAX_ENTRIES);
    for (uint32_t i = 0; i < CALL_LOG_MAX_ENTRIES; ++i) EXPECT_EQ(call_log_get_entry_by_pos(i, &s.slots[i]), 0);
    s.nextid = call_log_get_next_id();
    s.change_count = call_log_get_change_count();
    s.oldest = call_log_get_oldest_index();
    s.newest = call_log_get_newest_index();
    s.active = call_log_get_active();
    s.lastsave = call_log_get_lastsave();
    s.firstsave = call_log_get_firstsave();
    return s;
}

// The stored calls from the oldest to the newest.
inline std::vector<call_log_entry> stored_calls() {
    std::vector<call_log_entry> calls;
    for (uint32_t slot = call_log_get_oldest_index(), n = 0; n < CALL_LOG_MAX_ENTRIES; ++n) {
        call_log_entry e;
        EXPECT_EQ(call_log_get_entry_by_pos(slot, &e), 0);
        if (e.id != 0) calls.push_back(e);
        if (slot == call_log_get_newest_index()) break;
        slot = (slot + 1) % CALL_LOG_MAX_ENTRIES;
    }
    return calls;
}

// The meaningful fields of two records agree: numbers, and text up to its
// NUL (bytes after it and the reserved bytes are no part of a call).
inline void expect_same_call(const call_log_entry &a, const call_log_entry &b, const std::string &label) {
    EXPECT_EQ(a.id, b.id) << label;
    EXPECT_EQ(a.port, b.port) << label;
    EXPECT_STREQ(a.number, b.number) << label;
    EXPECT_EQ(a.chargeunits, b.chargeunits) << label;
    EXPECT_EQ(a.duration, b.duration) << label;
    EXPECT_EQ(a.msn_type, b.msn_type) << label;
    EXPECT_STREQ(a.msn, b.msn) << label;
    EXPECT_EQ(a.calltype, b.calltype) << label;
    EXPECT_EQ(a.date, b.date) << label;
    EXPECT_STREQ(a.name, b.name) << label;
    EXPECT_STREQ(a.name_type, b.name_type) << label;
    EXPECT_STREQ(a.port_name, b.port_name) << label;
    EXPECT_STREQ(a.msn_name, b.msn_name) << label;
    EXPECT_STREQ(a.path, b.path) << label;
    EXPECT_STREQ(a.city, b.city) << label;
}

// A realistic call; i makes each one different.
inline call_log_entry sample_call(uint32_t i, int64_t date) {
    call_log_entry e = make_call(0, date);
    set_text(e.name, "Caller number " + std::to_string(i));
    e.port = static_cast<uint8_t>(i % 50);
    e.duration = i * 7;
    e.chargeunits = static_cast<uint16_t>(i % 9);
    e.calltype = i % 5;
    e.msn_type = i % 4;
    set_text(e.number, "0049301234" + std::to_string(i));
    set_text(e.port_name, "Telefon " + std::to_string(i % 4));
    set_text(e.msn_name, "Office");
    set_text(e.name_type, i % 2 ? "mobile" : "");
    if (i % 3 == 0) set_text(e.path, "/var/media/ftp/rec/message_" + std::to_string(i) + ".wav");
    set_text(e.city, i % 2 ? "Berlin" : "");
    return e;
}

// Stores count calls with new ids, dated from date on.
inline void fill_list(uint32_t count, int64_t date = 1700000000) {
    for (uint32_t i = 0; i < count; ++i) {
        call_log_entry e = sample_call(i, date + i);
        ASSERT_EQ(call_log_create_new_entry(&e), CALL_LOG_OK);
    }
}

// The list file must be a complete document of calls calls that both parsers accept.
inline void expect_complete_file(std::size_t calls, const std::string &label) {
    const std::string text = read_file(kListFile);
    EXPECT_TRUE(xmllint_accepts(text)) << label;
    XmlTree doc = load_text(text);
    ASSERT_NE(doc, nullptr) << label;
    mxml_node_t *root = mxmlFindElement(doc.get(), doc.get(), "calllog", nullptr, nullptr, MXML_DESCEND);
    ASSERT_NE(root, nullptr) << label;
    EXPECT_EQ(child_elements(root).size(), calls) << label;
}

}  // namespace calllog::test
