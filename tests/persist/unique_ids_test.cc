// No sequence of the C calls, loads, imports and placements gives two calls
// one id: a lookup, rewrite or removal by id finds the first slot with the
// id, so a second call with it would be out of their reach, or taken for the
// first. Each case sets the list up one way, then records three new calls
// and looks at every id held. Runs in its own sandbox, through the library.
#include <calllog.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "list_support.h"

namespace {

using namespace calllog::test;

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";

std::string call_xml(uint32_t id, int64_t date) {
    return "<call id=\"" + std::to_string(id) + "\"><date>" + std::to_string(date) + "</date></call>";
}

call_log_entry call_with(uint32_t id, int64_t date) {
    call_log_entry call{};
    call.id = id;
    call.date = date;
    call.calltype = 1;
    return call;
}

// An empty list whose nextid is nextid.
void empty_list_with_nextid(uint32_t nextid) {
    call_log_list_values values{};
    values.given = CALL_LOG_VALUE_NEXTID;
    values.nextid = nextid;
    ASSERT_EQ(call_log_place_calls(nullptr, 0, &values, nullptr), CALL_LOG_OK);
}

std::vector<uint32_t> ids_held() {
    std::vector<uint32_t> ids;
    for (uint32_t pos = 0; pos < CALL_LOG_MAX_ENTRIES; ++pos) {
        call_log_entry call;
        if (call_log_get_entry_by_pos(pos, &call) == CALL_LOG_OK && call.id != 0) ids.push_back(call.id);
    }
    return ids;
}

TEST(UniqueIds, NoSequenceGivesTwoCallsOneId) {
    ASSERT_STREQ(std::getenv("CALLLOG_SANDBOXED"), "1") << "must run in the sandbox";
    struct Case {
        const char *label;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"a kept id above nextid",
         [] {
             empty_list_with_nextid(1);
             call_log_entry call = call_with(3, 100);
             ASSERT_EQ(call_log_create_new_entry_and_id(&call, 1), CALL_LOG_OK);
         }},
        {"kept ids, saved and loaded again",
         [] {
             empty_list_with_nextid(1);
             for (uint32_t id : {2u, 3u}) {
                 call_log_entry call = call_with(id, 100);
                 ASSERT_EQ(call_log_create_new_entry_and_id(&call, 1), CALL_LOG_OK);
             }
             ASSERT_EQ(call_log_save(), CALL_LOG_OK);
             ASSERT_EQ(call_log_load(), CALL_LOG_OK);
         }},
        {"a file whose nextid lies below its ids",
         [] {
             write_file(kListFile, kDecl + "<calllog nextid=\"1\">" + call_xml(3, 100) + "</calllog>");
             ASSERT_EQ(call_log_load(), CALL_LOG_OK);
         }},
        {"a file without nextid, ids above the list's",
         [] {
             empty_list_with_nextid(1);
             write_file(kListFile, kDecl + "<calllog>" + call_xml(2, 100) + call_xml(1, 200) + "</calllog>");
             ASSERT_EQ(call_log_load(), CALL_LOG_OK);
         }},
        {"a file that holds the largest id",
         [] {
             write_file(kListFile, kDecl + "<calllog nextid=\"5\">" + call_xml(2147483646, 100) + call_xml(1, 200) +
                                       call_xml(3, 300) + "</calllog>");
             ASSERT_EQ(call_log_load(), CALL_LOG_OK);
         }},
        {"an import with nextid 0",
         [] {
             const call_log_entry calls[] = {call_with(1, 100), call_with(2, 200), call_with(3, 300)};
             call_log_list_values values{};
             values.given = CALL_LOG_VALUE_NEXTID;
             values.nextid = 0;
             ASSERT_EQ(call_log_place_calls(calls, 3, &values, nullptr), CALL_LOG_OK);
         }},
        {"a placement that keeps the list's nextid",
         [] {
             empty_list_with_nextid(1);
             const call_log_entry calls[] = {call_with(2, 100), call_with(0, 200), call_with(4, 300)};
             ASSERT_EQ(call_log_place_calls(calls, 3, nullptr, nullptr), CALL_LOG_OK);
         }},
        {"a parsed document whose nextid lies below its ids",
         [] {
             XmlTree doc =
                 load_text(kDecl + "<calllog nextid=\"2\">" + call_xml(2, 100) + call_xml(3, 200) + "</calllog>");
             ASSERT_NE(doc.get(), nullptr);
             call_log_parse_xml(doc.get());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(call_log_clear(), CALL_LOG_OK);
        c.arrange();
        if (HasFatalFailure()) return;
        for (int k = 0; k < 3; ++k) {
            call_log_entry call = call_with(0, 1000 + k);
            ASSERT_EQ(call_log_create_new_entry(&call), CALL_LOG_OK);
        }
        const std::vector<uint32_t> ids = ids_held();
        const std::set<uint32_t> distinct(ids.begin(), ids.end());
        EXPECT_EQ(distinct.size(), ids.size()) << ::testing::PrintToString(ids);
        // nextid lies above every id, unless one holds the largest (new
        // calls then take the lowest free id).
        if (*distinct.rbegin() < 2147483646u) {
            EXPECT_GT(call_log_get_next_id(), *distinct.rbegin());
        }
    }
}

}  // namespace
