// The ring operations use no heap: this program counts every allocation the
// process makes (its own malloc family, forwarding to the C library's) while
// the library inserts, rewrites, removes, walks and counts, after one warm-up
// call of each (the C library's first local-time call allocates). The
// device's country is "AT", so the phone book is never asked.
#include <gtest/gtest.h>

#include <calllog.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "call_records.h"
#include "ipc_view.h"
#include "ring_layout.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pointer);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void note() {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void *malloc(size_t size) {
    note();
    return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) {
    note();
    return __libc_calloc(count, size);
}
void *realloc(void *pointer, size_t size) {
    note();
    return __libc_realloc(pointer, size);
}
void *memalign(size_t alignment, size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
void *aligned_alloc(size_t alignment, size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **out, size_t alignment, size_t size) {
    note();
    void *pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) return ENOMEM;
    *out = pointer;
    return 0;
}
void free(void *pointer) { __libc_free(pointer); }
}

namespace {

using calllog::test::arrange;
using calllog::test::calls_dated;
using calllog::test::date_series;
using calllog::test::make_call;

call_log_shm *g_shm = nullptr;
int g_seen = 0;
int count_visit(const call_log_entry *entry) {
    if (entry != nullptr) ++g_seen;
    return 0;
}

// Allocations made by one run of operation.
template <typename Operation>
long allocations_of(Operation &&operation) {
    g_allocations = 0;
    g_counting = true;
    operation();
    g_counting = false;
    return g_allocations.load();
}

TEST(AllocationTest, RingOperationsUseNoHeap) {
    ASSERT_EQ(setenv("CPEENV_COUNTRY_ISO", "AT", 1), 0);
    call_log_shm *shm = calllog::attach_existing_segment(calllog::SegmentAccess::read_write);
    ASSERT_NE(shm, nullptr);
    g_shm = shm;
    arrange(*shm, 100, calls_dated(date_series(400, 1000, 10)));

    // A sanity check of the counting itself.
    EXPECT_GT(allocations_of([] {
                  void *volatile block = std::malloc(16);  // volatile: the pair may not be optimised away
                  std::free(block);
              }),
              0);

    struct Case {
        const char *name;
        void (*run)();
    };
    static int64_t next_date = 100000;
    static uint32_t last_id = 0;
    const Case cases[] = {
        {"append to a full ring",
         [] {
             call_log_entry record = make_call(0, ++next_date);
             EXPECT_EQ(call_log_create_new_entry(&record), CALL_LOG_OK);
             last_id = record.id;
         }},
        {"insert in the middle of a full ring",
         [] {
             call_log_entry record = make_call(0, next_date - 150);
             std::strcpy(record.name, "M\xfcller");  // an ISO-8859-1 name is converted
             EXPECT_EQ(call_log_create_new_entry(&record), CALL_LOG_OK);
         }},
        {"insert keeping the id",
         [] {
             call_log_entry record = make_call(77, ++next_date);
             EXPECT_EQ(call_log_create_new_entry_and_id(&record, 1), CALL_LOG_OK);
         }},
        {"rewrite",
         [] {
             call_log_entry record = make_call(last_id, next_date);
             std::strcpy(record.port_name, "Caf\xe9");
             EXPECT_EQ(call_log_write_entry(&record), CALL_LOG_OK);
         }},
        {"remove the oldest call",
         [] { EXPECT_EQ(call_log_remove_entry(g_shm->entries[g_shm->header.oldest_index].id), CALL_LOG_OK); }},
        {"clear by type", [] { EXPECT_EQ(call_log_clear_by_type(3), CALL_LOG_OK); }},
        {"copy by id",
         [] {
             call_log_entry copy;
             EXPECT_EQ(call_log_get_entry_by_id(77, &copy), CALL_LOG_OK);
         }},
        {"walk", [] { call_log_iterate_entries(count_visit, 7); }},
        {"today's counts",
         [] {
             int32_t counts[4];
             call_log_get_calls_today(7, &counts[0], &counts[1], &counts[2], &counts[3]);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.run();  // warm-up
        EXPECT_EQ(allocations_of(c.run), 0);
    }
    EXPECT_GT(g_seen, 0);
}

}  // namespace
