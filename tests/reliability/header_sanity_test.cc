// A segment header this library never writes (indexes of 400 and more, more
// than 400 calls), met by the core pieces on a segment in ordinary memory:
// a heap block of exactly the segment's size, so that under AddressSanitizer
// any read or write outside the segment is caught. Every operation that would
// change the ring answers CALL_LOG_ERR_FAIL and changes no byte; the walks,
// the count of today's calls, the document writer and the ring checker end
// inside the ring, and the checker names the damage.
//
// Lock rule: none; the segment is private to the test.
#include <gtest/gtest.h>

#include <calllog.h>
#include <mxml.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "list/ring.h"
#include "list/ring_check.h"
#include "own_lock.h"
#include "persist/tree_writer.h"
#include "segment/segment.h"

namespace {

using calllog::kSlots;
namespace ring = calllog::ring;

struct BadHeader {
    const char *name;
    uint32_t oldest;
    uint32_t newest;
    uint32_t count;
    const char *rule;  // the rule the checker must name
};

const BadHeader kBadHeaders[] = {
    {"newest_index 400", 10, 400, 5, "index_bounds"},
    {"newest_index 4294967295", 10, 0xFFFFFFFF, 5, "index_bounds"},
    {"oldest_index 400", 400, 14, 5, "index_bounds"},
    {"oldest_index 4294967295", 0xFFFFFFFF, 14, 5, "index_bounds"},
    {"both 1000", 1000, 1000, 0, "index_bounds"},
    {"entry_count 401", 10, 14, 401, "count_bounds"},
    {"entry_count 4294967295", 10, 14, 0xFFFFFFFF, "count_bounds"},
    {"all three out", 0x80000000, 0x7FFFFFFF, 0x10000, "index_bounds"},
};

// Five calls in slots 10 to 14, dated 10 to 50; the header then damaged.
std::unique_ptr<call_log_shm> damaged_segment(const BadHeader &bad) {
    auto shm = std::make_unique<call_log_shm>();
    std::memset(shm.get(), 0, sizeof(call_log_shm));
    shm->header.magic = calllog::kSegmentMagic;
    shm->header.nextid = 6;
    shm->header.active = 1;
    for (uint32_t k = 0; k < 5; ++k) {
        call_log_entry &e = shm->entries[10 + k];
        e.id = k + 1;
        e.calltype = 1;
        e.date = 10 * (k + 1);
        std::strcpy(e.name, "caller");
    }
    shm->header.oldest_index = bad.oldest;
    shm->header.newest_index = bad.newest;
    shm->header.entry_count = bad.count;
    return shm;
}

class HeaderSanity : public testing::TestWithParam<BadHeader> {};

TEST_P(HeaderSanity, ChangingOperationsRefuseAndChangeNothing) {
    const BadHeader &bad = GetParam();
    auto shm = damaged_segment(bad);
    auto before = std::make_unique<call_log_shm>();
    std::memcpy(before.get(), shm.get(), sizeof(call_log_shm));
    ring::OrderKnowledge order;

    call_log_entry record{};
    record.date = 60;
    record.calltype = 1;
    ring::Placement placed;
    EXPECT_EQ(ring::insert(*shm, record, false, order, placed, own_lock_held()), CALL_LOG_ERR_FAIL) << bad.name;
    record.id = 77;
    EXPECT_EQ(ring::insert(*shm, record, true, order, placed, own_lock_held()), CALL_LOG_ERR_FAIL) << bad.name;
    record.id = 3;
    EXPECT_EQ(ring::rewrite(*shm, record, order, own_lock_held()), CALL_LOG_ERR_FAIL) << bad.name;
    EXPECT_EQ(ring::remove(*shm, 3, order, own_lock_held()), CALL_LOG_ERR_FAIL) << bad.name;
    EXPECT_EQ(ring::clear_by_type(*shm, 1, order, own_lock_held()), CALL_LOG_ERR_FAIL) << bad.name;
    EXPECT_EQ(ring::clear(*shm, order, own_lock_held()), CALL_LOG_ERR_FAIL) << bad.name;
    for (const uint32_t pos : {0u, 10u, 12u, 14u, 399u, 400u, 0xFFFFFFFFu}) {
        EXPECT_EQ(ring::fill_with_newer(*shm, pos, own_lock_held()), CALL_LOG_ERR_FAIL) << bad.name << ", pos " << pos;
    }
    EXPECT_EQ(std::memcmp(shm.get(), before.get(), sizeof(call_log_shm)), 0) << bad.name << ": a byte changed";
}

TEST_P(HeaderSanity, ReadersEndInsideTheRing) {
    const BadHeader &bad = GetParam();
    auto shm = damaged_segment(bad);

    std::vector<uint32_t> visited;
    ring::walk(*shm, own_lock_held(), [&](const call_log_entry &entry) { visited.push_back(entry.id); });
    EXPECT_LE(visited.size(), 5u) << bad.name;
    for (const uint32_t id : visited) EXPECT_TRUE(id >= 1 && id <= 5) << bad.name << ": id " << id;

    int32_t other = 0;
    int32_t path = 0;
    int32_t port5 = 0;
    int32_t type3 = 0;
    ring::count_today(*shm, 0, 1 | 2 | 4, ring::TodayCounters{&other, &path, &port5, &type3}, own_lock_held());
    EXPECT_LE(other + path + port5, 5) << bad.name;

    EXPECT_EQ(ring::find_slot(*shm, 3), 12u) << bad.name << ": lookups by id use no header value";
    EXPECT_EQ(ring::entry_at(*shm, bad.newest), bad.newest < kSlots ? &shm->entries[bad.newest] : nullptr) << bad.name;
}

TEST_P(HeaderSanity, CheckerNamesTheDamage) {
    const BadHeader &bad = GetParam();
    auto shm = damaged_segment(bad);
    const auto faults = calllog::check_ring(*shm);
    ASSERT_FALSE(faults.empty()) << bad.name;
    bool named = false;
    for (const auto &fault : faults) named = named || std::string(calllog::rule_name(fault.rule)) == bad.rule;
    EXPECT_TRUE(named) << bad.name << ":\n" << calllog::describe(faults);
}

TEST_P(HeaderSanity, DocumentWriterStaysInsideTheRing) {
    const BadHeader &bad = GetParam();
    auto shm = damaged_segment(bad);
    const calllog::persist::XmlTree doc = calllog::persist::build_list_document(*shm, 1700000000, own_lock_held());
    ASSERT_TRUE(doc) << bad.name;
    int calls = 0;
    for (mxml_node_t *call = mxmlFindElement(doc.get(), doc.get(), "call", nullptr, nullptr, MXML_DESCEND);
         call != nullptr; call = mxmlFindElement(call, doc.get(), "call", nullptr, nullptr, MXML_NO_DESCEND)) {
        ++calls;
    }
    EXPECT_LE(calls, 5) << bad.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderSanity, testing::ValuesIn(kBadHeaders),
                         [](const testing::TestParamInfo<BadHeader> &param) {
                             std::string name = param.param.name;
                             for (char &c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
