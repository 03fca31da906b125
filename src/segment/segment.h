// The shared segment's layout: the inter-process format every process that
// links the library reads and writes by offset. Nothing here may have a
// constructor, a destructor or a pointer: the bytes live in System V shared
// memory, attached at a different address in each process.
//
// Lock rule: every field is guarded by the list lock, except where the
// accessor comments in list/header_ops.h say a field is read without it.
// Those fields are written with store_shared, so that an unlocked reader
// never sees half of a store (a 64-bit time on a 32-bit processor).
//
// The header's bytes 25 to 31 were reserved and zero in the first form of
// the format; this library uses them as follows, and a process of a library
// that never wrote them finds them zero, which means "nothing under way":
//   25-28  change_mark: the ring change under way (list/change_mark.h)
//   29     waiter_hint: bit 0 set by a process that waits for the next
//          change of change_count, cleared by the writer that wakes it;
//          bits 1-7 count those clears (lock/change_notice.h)
//   30-31  ring_state: state the ring moves keep beside the change mark
// A library that knows nothing of them leaves them as it finds them.
#pragma once

#include <calllog.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Aligned to 8 on every target: on 32-bit x86 an int64_t inside a struct
// aligns to 4 only, and a segment the tests place in ordinary memory must
// still have its 64-bit fields on multiples of 8 (the System V attach itself
// is page-aligned). The layout is the same either way.
struct alignas(8) call_log_header {
    uint32_t magic;          //  0: kSegmentMagic once initialised
    uint32_t nextid;         //  4: id of the next new call
    uint32_t change_count;   //  8: grows with every change, wraps
    uint32_t entry_count;    // 12: occupied slots, 0..400
    uint32_t oldest_index;   // 16: slot of the oldest call
    uint32_t newest_index;   // 20: slot of the newest call
    uint8_t active;          // 24: bit 0 only; bits 1-7 are kept as found
    uint8_t change_mark[4];  // 25: the change under way, 0 when none (change_mark.h)
    uint8_t waiter_hint;     // 29: bit 0: a process may wait for the next change
    uint8_t ring_state[2];   // 30: the ring moves' own state, 0 when none
    int64_t lastsave;        // 32
    int64_t firstsave;       // 40
};

struct call_log_shm {
    call_log_header header;
    call_log_entry entries[CALL_LOG_MAX_ENTRIES];
};

namespace calllog {

inline constexpr uint32_t kSegmentMagic = CALL_LOG_SHM_KEY;
inline constexpr uint32_t kSlots = CALL_LOG_MAX_ENTRIES;
inline constexpr std::size_t kSegmentSize = 249648;

// Ring order: the slot after 399 is 0, the slot before 0 is 399.
constexpr uint32_t next_slot(uint32_t slot) { return slot + 1 == kSlots ? 0 : slot + 1; }
constexpr uint32_t prev_slot(uint32_t slot) { return slot == 0 ? kSlots - 1 : slot - 1; }

// One whole store of a header field that other threads and processes read
// without the lock; relaxed, since such a reader needs only a whole value.
template <typename T>
inline void store_shared(T &field, T value) {
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

// One whole load of such a field without the lock: a value of some moment,
// possibly stale by the time it is used.
template <typename T>
inline T load_shared(const T &field) {
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

}  // namespace calllog

static_assert(std::is_trivially_copyable_v<call_log_entry> && std::is_standard_layout_v<call_log_entry>);
static_assert(std::is_trivially_copyable_v<call_log_shm> && std::is_standard_layout_v<call_log_shm>);
static_assert(sizeof(call_log_header) == 48);
static_assert(offsetof(call_log_header, nextid) == 4);
static_assert(offsetof(call_log_header, change_count) == 8);
static_assert(offsetof(call_log_header, entry_count) == 12);
static_assert(offsetof(call_log_header, oldest_index) == 16);
static_assert(offsetof(call_log_header, newest_index) == 20);
static_assert(offsetof(call_log_header, active) == 24);
static_assert(offsetof(call_log_header, change_mark) == 25);
static_assert(offsetof(call_log_header, waiter_hint) == 29);
static_assert(offsetof(call_log_header, ring_state) == 30);
static_assert(offsetof(call_log_header, lastsave) == 32);
static_assert(offsetof(call_log_header, firstsave) == 40);
static_assert(offsetof(call_log_shm, entries) == 48);
static_assert(sizeof(call_log_shm) == calllog::kSegmentSize);
static_assert(alignof(call_log_shm) == 8, "64-bit fields lie on multiples of 8");
