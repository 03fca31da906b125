// The count of a list lock's outermost acquisitions, by which a reader that
// copied the list without the lock tells whether anybody took the lock
// meanwhile (ListLock::untouched_since). Its memory orders live here only.
//
// A holder's stores to the list are plain, and a weakly ordered processor
// (ARM) may show them to another CPU before the holder's increment of the
// count: a count loaded after the copy could then be old although the copy
// read a new store. So both sides are read-modify-writes of the count. The
// holder's increment is an acquire: its stores to the list come after it.
// The reader's check adds 0 with release: the reads of its copy come before
// it. All of them lie in the count's one modification order. If the check
// comes first, the increment reads from it, the check synchronises with the
// increment, and the copy read nothing the holder wrote after it; if the
// increment comes first, the check finds the count moved. (A fence on each
// side would do the same, but ThreadSanitizer sees no fences.)
//
// Lock rule: count() by the thread that has just taken the lock, read() by
// the holder; unchanged_since() by anyone.
#pragma once

#include <atomic>
#include <cstdint>

namespace calllog {

class AcquisitionCount {
public:
    constexpr AcquisitionCount() noexcept = default;

    // An outermost acquisition; before the new holder touches the list.
    void count() noexcept { value_.fetch_add(1, std::memory_order_acquire); }
    // The count as the holder of the lock sees it. Requires the lock: only
    // holders change it.
    std::uint64_t read() const noexcept { return value_.load(std::memory_order_relaxed); }
    // Whether the count is still since, asked after the reads it vouches for.
    bool unchanged_since(std::uint64_t since) const noexcept {
        return value_.fetch_add(0, std::memory_order_release) == since;
    }

private:
    mutable std::atomic<std::uint64_t> value_{0};
};

}  // namespace calllog
