// The damaged-header explanation and the ring's rebuild. The rebuild holds
// the library's lock (Locked) while it writes through a read-write
// attachment of the segment.
#include "header_reset.h"

#include <fmt/format.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "cli_support.h"
#include "library.h"
#include "list/ring.h"
#include "segment/direct_attach.h"
#include "segment_view.h"

namespace calllog::cli {
namespace {

template <std::size_t N>
void end_inside(char (&field)[N]) {
    field[N - 1] = '\0';
}

void end_texts(call_log_entry &e) {
    end_inside(e.number);
    end_inside(e.msn);
    end_inside(e.name);
    end_inside(e.name_type);
    end_inside(e.port_name);
    end_inside(e.msn_name);
    end_inside(e.path);
    end_inside(e.city);
}

struct Detach {
    void operator()(call_log_shm *shm) const { shmdt(shm); }
};

}  // namespace

void fail_with_refusal(std::string_view what, std::string_view why, int code) {
    if (code == CALL_LOG_ERR_FAIL) {
        const SegmentView view;
        const std::unique_ptr<call_log_shm> copy = view.snapshot();
        const call_log_header &h = copy->header;
        if (!ring::header_in_bounds(h)) {
            throw Failure(fmt::format(
                "{}: {}: the list's header is damaged beyond the library's repair (oldest_index {}, newest_index {}, "
                "entry_count {}), so the library refuses every change; 'calllog check --reset' rebuilds the header "
                "from the calls in the slots (or empties the list if none is left)",
                what, why, h.oldest_index, h.newest_index, h.entry_count));
        }
    }
    fail_with_result(what, why, code);
}

ResetReport reset_ring() {
    lib();
    Locked lock;
    const std::unique_ptr<call_log_shm, Detach> shm(attach_segment_directly(SegmentAccess::read_write));
    if (!shm) throw Failure(fmt::format("cannot attach the call list for writing: {}", std::strerror(errno)));
    call_log_header &h = shm->header;

    // The slots in ring order from the oldest one, where the header names a
    // slot; calls of one date keep that order.
    const uint32_t first = h.oldest_index < kSlots ? h.oldest_index : 0;
    std::vector<call_log_entry> calls;
    ResetReport report;
    for (uint32_t n = 0, slot = first; n < kSlots; ++n, slot = next_slot(slot)) {
        call_log_entry e = shm->entries[slot];
        if (e.id == 0) continue;
        if (e.id > ring::kLargestId || e.date == 0) {
            ++report.dropped;
            continue;
        }
        end_texts(e);
        calls.push_back(e);
    }
    std::stable_sort(calls.begin(), calls.end(),
                     [](const call_log_entry &a, const call_log_entry &b) { return a.date < b.date; });

    uint32_t largest = 0;
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        if (slot < calls.size()) {
            shm->entries[slot] = calls[slot];
            largest = std::max(largest, calls[slot].id);
        } else {
            shm->entries[slot] = call_log_entry{};
        }
    }
    const auto count = static_cast<uint32_t>(calls.size());
    h.magic = kSegmentMagic;
    h.entry_count = count;
    h.oldest_index = 0;
    h.newest_index = count == 0 ? 0 : count - 1;
    if (h.nextid <= largest || h.nextid == 0 || h.nextid > ring::kLargestId) {
        h.nextid = largest >= ring::kLargestId ? 1 : largest + 1;
    }
    // No change is under way in a header written whole: the bytes between
    // the active flag and the save times (marks of a change in progress) are
    // cleared.
    constexpr std::size_t kMarksFrom = offsetof(call_log_header, active) + 1;
    std::memset(reinterpret_cast<unsigned char *>(&h) + kMarksFrom, 0,
                offsetof(call_log_header, lastsave) - kMarksFrom);
    ++h.change_count;
    report.kept = calls.size();
    return report;
}

}  // namespace calllog::cli
