// A header this library never writes: indexes of 400 and more, or more than
// 400 calls. Every operation that would change the ring refuses with
// CALL_LOG_ERR_FAIL and changes nothing; the walks end where their rule says
// and read only the 400 slots.
#include <gtest/gtest.h>

#include <calllog.h>

#include <cstring>
#include <vector>

#include "call_records.h"
#include "ipc_view.h"
#include "ring_layout.h"

namespace {

using calllog::test::arrange;
using calllog::test::calls_dated;
using calllog::test::make_call;

std::vector<uint32_t> g_visited;
int collect(const call_log_entry *entry) {
    if (entry != nullptr) g_visited.push_back(entry->id);
    return 0;
}

TEST(BoundsTest, HeaderOutOfBounds) {
    call_log_shm *shm = calllog::attach_existing_segment(calllog::SegmentAccess::read_write);
    ASSERT_NE(shm, nullptr);
    struct Case {
        const char *name;
        uint32_t oldest, newest, count;
        std::vector<uint32_t> visited;  // by a walk with mask 1
    };
    // Calls 1 to 5 lie in slots 10 to 14; the header says otherwise.
    const Case cases[] = {
        {"newest_index 400", 10, 400, 5, {}},
        {"newest_index 4294967295", 10, 0xffffffff, 5, {}},
        {"oldest_index 400", 400, 14, 5, {5, 4, 3, 2, 1}},
        {"both 1000, no calls", 1000, 1000, 0, {}},
        {"entry_count 401", 10, 14, 401, {5, 4, 3, 2, 1}},
        {"entry_count 4294967295", 10, 14, 0xffffffff, {5, 4, 3, 2, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        arrange(*shm, 10, calls_dated({10, 20, 30, 40, 50}));
        shm->header.oldest_index = c.oldest;
        shm->header.newest_index = c.newest;
        shm->header.entry_count = c.count;
        const call_log_shm before = *shm;

        call_log_entry record = make_call(0, 60);
        EXPECT_EQ(call_log_create_new_entry(&record), CALL_LOG_ERR_FAIL);
        EXPECT_EQ(record.id, 0u);
        record.id = 9;
        EXPECT_EQ(call_log_create_new_entry_and_id(&record, 1), CALL_LOG_ERR_FAIL);
        record = make_call(3, 35);
        EXPECT_EQ(call_log_write_entry(&record), CALL_LOG_ERR_FAIL);
        EXPECT_EQ(call_log_remove_entry(3), CALL_LOG_ERR_FAIL);
        EXPECT_EQ(call_log_clear_by_type(1), CALL_LOG_ERR_FAIL);
        EXPECT_EQ(call_log_clear(), CALL_LOG_ERR_FAIL);
        ASSERT_EQ(call_log_lock(), 0);
        for (uint32_t pos : {10u, 11u, 14u, 400u}) {
            EXPECT_EQ(call_log_fill_with_newer(pos), CALL_LOG_ERR_FAIL) << pos;
        }
        call_log_unlock();
        EXPECT_EQ(std::memcmp(shm, &before, sizeof before), 0) << "nothing changed";

        g_visited.clear();
        call_log_iterate_entries(collect, 1);
        EXPECT_EQ(g_visited, c.visited);
        int32_t other = -1;
        call_log_get_calls_today(1, &other, nullptr, nullptr, nullptr);
        EXPECT_EQ(other, 0) << "the calls are dated long ago";

        // The accessors use no header value.
        call_log_entry copy;
        EXPECT_EQ(call_log_get_entry_by_id(3, &copy), CALL_LOG_OK);
        EXPECT_EQ(call_log_get_entry_by_pos(12, &copy), CALL_LOG_OK);
        EXPECT_EQ(copy.id, 3u);
    }
}

}  // namespace
