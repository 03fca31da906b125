// Reading the calls through the library's public interface: every stored
// call newest first, the calls a type mask selects, and the list-wide values.
//
// Lock rule: each function holds the library's lock for its whole walk, so
// the copy it returns is one consistent state of the list.
#pragma once

#include <calllog.h>

#include <cstdint>
#include <vector>

namespace calllog::cli {

// The ring's slots, as the list's header indexes them.
inline constexpr uint32_t kSlots = CALL_LOG_MAX_ENTRIES;
constexpr uint32_t next_slot(uint32_t slot) { return slot + 1 == kSlots ? 0 : slot + 1; }
constexpr uint32_t prev_slot(uint32_t slot) { return slot == 0 ? kSlots - 1 : slot - 1; }

// Every stored call, newest first, walked by slot from newest_index down to
// oldest_index as the library's own walks do (ends at a free slot).
std::vector<call_log_entry> all_calls_newest_first();

// The calls call_log_iterate_entries hands out for mask, newest first.
std::vector<call_log_entry> calls_selected_by(int mask);

struct ListValues {
    uint32_t nextid = 0;
    bool active = false;
    int64_t lastsave = 0;
    int64_t firstsave = 0;
    uint32_t change_count = 0;
};
ListValues list_values();

// Every header value, copied under one hold of the lock. Throws Failure
// when the lock cannot be taken.
call_log_state list_state();
// The header's values without the lock (call_log_get_state_fast): at once
// also while another process holds the lock, each field a moment old.
call_log_state list_state_unlocked();

}  // namespace calllog::cli
