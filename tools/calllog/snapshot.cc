// Consistent copies of the call list through the public interface. Each
// function takes the library's lock (Locked) for its whole walk.
#include "snapshot.h"

#include <fmt/format.h>

#include "cli_support.h"
#include "library.h"
#include "refusal.h"

namespace calllog::cli {
namespace {

// call_log_iterate_entries gives its callback no user data: the walk writes
// into this vector, which is set only while the tool's one thread walks.
std::vector<call_log_entry> *g_selected = nullptr;

int collect(const call_log_entry *entry) {
    if (entry != nullptr && g_selected != nullptr) g_selected->push_back(*entry);
    return 0;
}

}  // namespace

std::vector<call_log_entry> all_calls_newest_first() {
    const Library &l = lib();
    std::vector<call_log_entry> calls;
    Locked lock;
    refuse_damaged_list();  // the walk below would end at once, as if the list were empty
    const uint32_t oldest = l.get_oldest_index();
    uint32_t slot = l.get_newest_index();
    for (uint32_t visited = 0; slot < kSlots && visited < kSlots; ++visited) {
        call_log_entry entry{};
        if (l.get_entry_by_pos(slot, &entry) != CALL_LOG_OK || entry.id == 0) break;
        calls.push_back(entry);
        if (slot == oldest) break;
        slot = prev_slot(slot);
    }
    return calls;
}

std::vector<call_log_entry> calls_selected_by(int mask) {
    std::vector<call_log_entry> calls;
    g_selected = &calls;
    const Locked lock;  // the walk takes it again at once
    refuse_damaged_list();
    lib().iterate_entries(collect, mask);
    g_selected = nullptr;
    return calls;
}

ListValues list_values() {
    const call_log_state state = list_state();
    ListValues v;
    v.nextid = state.nextid;
    v.active = (state.active & 1) != 0;
    v.lastsave = state.lastsave;
    v.firstsave = state.firstsave;
    v.change_count = state.change_count;
    return v;
}

call_log_state list_state() {
    call_log_state state{};
    const Locked lock;  // the copy takes it again at once
    const int rc = lib().get_state(&state);
    if (rc != CALL_LOG_OK) throw Failure(fmt::format("cannot read the list's header ({}, {})", result_name(rc), rc));
    return state;
}

call_log_state list_state_unlocked() {
    call_log_state state{};
    const int rc = lib().get_state_fast(&state);
    if (rc != CALL_LOG_OK) throw Failure(fmt::format("cannot read the list's header ({}, {})", result_name(rc), rc));
    return state;
}

}  // namespace calllog::cli
