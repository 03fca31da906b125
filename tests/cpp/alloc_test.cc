// Heap use of the C++ interface: for_each and find allocate nothing, calls()
// allocates exactly once (none when nothing is selected). Counts every
// operator new of the process, which is where heap use in the header would
// come from; the library's own walks use no heap (tests/list/alloc_test.cc).
#include <gtest/gtest.h>

#include <calllog.hpp>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <new>

#include "call_records.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void *counted(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

void *operator new(std::size_t size) { return counted(size); }
void *operator new[](std::size_t size) { return counted(size); }
void operator delete(void *memory) noexcept { std::free(memory); }
void operator delete[](void *memory) noexcept { std::free(memory); }
void operator delete(void *memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void *memory, std::size_t) noexcept { std::free(memory); }

namespace {

using calllog::test::make_call;

// The operator new calls that run makes.
long allocations_of(const std::function<void()> &run) {
    g_allocations = 0;
    g_counting = true;
    run();
    g_counting = false;
    return g_allocations.load();
}

void fill(int count) {
    const int64_t now = int64_t(std::time(nullptr));
    for (int k = 0; k < count; ++k) {
        call_log_entry call = make_call(0, now + k, k % 2 == 0 ? 1 : 2);
        ASSERT_FALSE(calllog::insert(call));
    }
}

TEST(CppAlloc, ForEachAndFindUseNoHeapAndCallsAllocatesOnce) {
    fill(CALL_LOG_MAX_ENTRIES);
    // Warm-up: first uses of thread-local storage and the lock.
    calllog::for_each(1, [](const call_log_entry &) {});
    (void)calllog::find(1);
    (void)calllog::calls(1);

    long seen = 0;
    std::size_t listed = 0;
    const struct {
        const char *operation;
        std::function<void()> run;
        long expected;
    } cases[] = {
        {"for_each, capturing", [&seen] { calllog::for_each(15, [&seen](const call_log_entry &) { ++seen; }); }, 0},
        {"for_each, nested",
         [&seen] {
             calllog::for_each(1, [&seen](const call_log_entry &) {
                 calllog::for_each(2, [&seen](const call_log_entry &) { ++seen; });
                 return false;
             });
         },
         0},
        {"find", [] { (void)calllog::find(CALL_LOG_MAX_ENTRIES / 2); }, 0},
        {"find of an unknown id", [] { (void)calllog::find(100000); }, 0},
        {"calls of 400", [&listed] { listed = calllog::calls(1 | 2).size(); }, 1},
        {"calls of 200", [&listed] { listed = calllog::calls(2).size(); }, 1},
        {"calls of none", [&listed] { listed = calllog::calls(4).size(); }, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(allocations_of(c.run), c.expected) << c.operation;
    EXPECT_EQ(listed, 0u) << "the last case selects nothing";
}

}  // namespace
