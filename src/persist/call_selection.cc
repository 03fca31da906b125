// The choice of the calls a load keeps; see call_selection.h.
//
// Lock rule: needs no lock.
#include "persist/call_selection.h"

#include <algorithm>
#include <cstring>

#include "list/caller_record.h"
#include "list/ring.h"
#include "text/text.h"

namespace calllog::persist {
namespace {

constexpr uint32_t kKeptId = BuiltList::kKeptId;

}  // namespace

CallSelection::CallSelection(BuiltList &built, LoadReport *report) : built_(built), report_(report) {
    built_.ids_handed_out = false;
    built_.handouts = 0;
    built_.kept_floor = 0;
    built_.floor_rise_count = 0;
    built_.floors_lost = false;
}

void CallSelection::drop(uint32_t position, uint32_t id, int64_t date, DropReason reason) {
    if (report_ != nullptr) report_->dropped.push_back({position, id, date, reason});
}

void CallSelection::add(const call_log_entry &read) {
    call_log_shm &list = *built_.list;
    call_log_header &header = list.header;
    const uint32_t position = ++position_;
    if (report_ != nullptr) report_->calls_read = position;
    // A call without a date, and every call of an inactive list, is refused
    // before the ring sees it.
    if (read.date == 0) {
        drop(position, read.id, read.date, DropReason::no_date);
        return;
    }
    if ((header.active & 1) == 0) {
        drop(position, read.id, read.date, DropReason::list_inactive);
        return;
    }
    const bool full = count_ == kSlots;
    // A full list takes a call no older than its oldest one, whose slot the
    // new call then takes.
    if (full && read.date < key_[heap_[0]].date) {
        drop(position, read.id, read.date, DropReason::older_than_full);
        return;
    }
    const uint16_t slot = full ? heap_[0] : static_cast<uint16_t>(count_);
    const Key pushed_out = key_[slot];
    const uint32_t pushed_out_id = list.entries[slot].id;

    // The id as the insert gives it: a new one is chosen among the calls held
    // before this one is stored (a full list's oldest among them), and
    // nextid then moves past the id stored (call_ids.h).
    const uint32_t new_id =
        ring::hands_out_nextid(header.nextid) ? header.nextid : ring::lowest_free_id(list.entries, count_);
    call_log_entry &stored = list.entries[slot];
    take_caller_record(read, stored);
    if (stored.id != 0) {
        built_.handout_order[slot] = kKeptId;
        if (stored.id <= ring::kLargestId) built_.kept_floor = std::max(built_.kept_floor, stored.id + 1);
    } else {
        stored.id = new_id;
        const uint32_t rises = built_.floor_rise_count;
        const uint32_t met = rises == 0 ? 0 : built_.floor_rises[rises - 1].floor;
        if (built_.kept_floor != met) {
            if (rises < kSlots) {
                built_.floor_rises[rises] = {built_.handouts, built_.kept_floor};
                built_.floor_rise_count = rises + 1;
            } else {
                built_.floors_lost = true;
            }
        }
        built_.handout_order[slot] = built_.handouts++;
        built_.ids_handed_out = true;
    }
    header.nextid = ring::nextid_after(header.nextid, stored.id, list.entries, full ? count_ : count_ + 1);
    key_[slot] = Key{read.date, position};
    if (full) {
        sift_down(0);
        drop(pushed_out.position, pushed_out_id, pushed_out.date, DropReason::pushed_out);
    } else {
        heap_[count_] = slot;
        sift_up(count_++);
    }
}

void CallSelection::sift_up(uint32_t at) {
    while (at > 0) {
        const uint32_t parent = (at - 1) / 2;
        if (!older(heap_[at], heap_[parent])) return;
        std::swap(heap_[at], heap_[parent]);
        at = parent;
    }
}

void CallSelection::sift_down(uint32_t at) {
    for (;;) {
        const uint32_t left = 2 * at + 1;
        if (left >= count_) return;
        const uint32_t right = left + 1;
        const uint32_t child = right < count_ && older(heap_[right], heap_[left]) ? right : left;
        if (!older(heap_[child], heap_[at])) return;
        std::swap(heap_[at], heap_[child]);
        at = child;
    }
}

void CallSelection::finish() {
    call_log_shm &list = *built_.list;
    // The ring order: the kept calls by (date, place in the file), which is
    // the order the insert leaves them in.
    uint16_t order[kSlots] = {};
    for (uint32_t k = 0; k < count_; ++k) order[k] = static_cast<uint16_t>(k);
    std::sort(order, order + count_, [this](uint16_t a, uint16_t b) { return older(a, b); });

    // Slot order[k] moves to slot k: each cycle of the permutation is
    // followed once, with one record aside, so no record moves twice.
    uint16_t source_of[kSlots] = {};
    bool placed[kSlots] = {};
    for (uint32_t k = 0; k < count_; ++k) source_of[k] = order[k];
    for (uint32_t start = 0; start < count_; ++start) {
        if (placed[start] || source_of[start] == start) {
            placed[start] = true;
            continue;
        }
        const call_log_entry aside = list.entries[start];
        const uint32_t aside_order = built_.handout_order[start];
        uint32_t to = start;
        while (source_of[to] != start) {
            const uint32_t from = source_of[to];
            list.entries[to] = list.entries[from];
            built_.handout_order[to] = built_.handout_order[from];
            placed[to] = true;
            to = from;
        }
        list.entries[to] = aside;
        built_.handout_order[to] = aside_order;
        placed[to] = true;
    }

    // The names as the insert stores them: converted from ISO-8859-1 where
    // the file's text is not UTF-8. The conversion reads these three fields
    // of the record as given and writes them in the slot.
    for (uint32_t k = 0; k < count_; ++k) {
        call_log_entry &slot = list.entries[k];
        call_log_entry given;
        std::memcpy(given.name, slot.name, sizeof given.name);
        std::memcpy(given.port_name, slot.port_name, sizeof given.port_name);
        std::memcpy(given.msn_name, slot.msn_name, sizeof given.msn_name);
        text::convert_entry_names(given, slot);
    }

    call_log_header &header = list.header;
    header.oldest_index = 0;
    header.newest_index = count_ == 0 ? 0 : count_ - 1;
    header.entry_count = count_;
}

bool hand_out_ids_again(BuiltList &built, uint32_t nextid) {
    // Each new id is nextid as the insert found it: past the previous new id
    // and past every kept id stored before (its floor; a build that met more
    // than 400 rises of it kept only the first). That holds while
    // nextid stays below the largest id; past it the ids depend on which
    // calls were held at the time, which only a build again knows.
    if (!ring::hands_out_nextid(nextid) || built.floors_lost) return false;
    call_log_shm &list = *built.list;
    const uint32_t count = list.header.entry_count;
    // The kept calls that took an id, by the order they took it; nothing is
    // changed until every new id is known to lie below the largest.
    uint16_t takers[kSlots] = {};
    uint32_t ids[kSlots] = {};
    uint32_t taker_count = 0;
    for (uint32_t k = 0; k < count; ++k) {
        if (built.handout_order[k] != BuiltList::kKeptId) takers[taker_count++] = static_cast<uint16_t>(k);
    }
    std::sort(takers, takers + taker_count,
              [&](uint16_t a, uint16_t b) { return built.handout_order[a] < built.handout_order[b]; });
    uint32_t next = nextid;
    uint32_t taker = 0;
    uint32_t rise = 0;
    for (uint32_t handout = 0; handout < built.handouts; ++handout) {
        while (rise < built.floor_rise_count && built.floor_rises[rise].handout <= handout) {
            next = std::max(next, built.floor_rises[rise++].floor);
        }
        if (!ring::hands_out_nextid(next)) return false;
        if (taker < taker_count && built.handout_order[takers[taker]] == handout) ids[taker++] = next;
        ++next;
    }
    next = std::max(next, built.kept_floor);
    if (!ring::hands_out_nextid(next) && built.handouts != 0) return false;
    for (uint32_t k = 0; k < taker_count; ++k) list.entries[takers[k]].id = ids[k];
    if (built.handouts != 0) list.header.nextid = next;
    built.nextid_before = nextid;
    return true;
}

}  // namespace calllog::persist
