// The exported calls' core operations and their reports; see reports.h.
//
// Lock rule: the core operations take the list lock themselves; nothing
// here holds it while a caller's callback runs.
#include "api/reports.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "list/list_check.h"
#include "persist/file_replace.h"
#include "persist/list_copy.h"
#include "persist/list_load.h"
#include "persist/load.h"
#include "text/text.h"
#include "text/xml_text.h"

namespace calllog::api {
namespace {

// Shifts the core's reason up by one, so an enumerator of value 0 becomes public code 1. The
// asserts below pin four pairs at compile time: reordering either side of those stops the build
// instead of handing callers a wrong code.
constexpr int public_reason(persist::DropReason reason) { return static_cast<int>(reason) + 1; }
static_assert(public_reason(persist::DropReason::no_date) == CALL_LOG_DROP_NO_DATE);
static_assert(public_reason(persist::DropReason::list_inactive) == CALL_LOG_DROP_INACTIVE);
static_assert(public_reason(persist::DropReason::older_than_full) == CALL_LOG_DROP_OLDER_THAN_FULL);
static_assert(public_reason(persist::DropReason::pushed_out) == CALL_LOG_DROP_PUSHED_OUT);

// Runs an operation that may run out of memory: its result, or fail_code
// when std::bad_alloc ends it.
template <typename Operation>
int guarded(int fail_code, Operation &&operation) noexcept {
    try {
        // The callers convert their report inside the same lambda, so a std::bad_alloc from there
        // ends in fail_code too. Any other exception passes this handler and meets noexcept, which
        // terminates the process.
        return operation();
    } catch (const std::bad_alloc &) {
        return fail_code;
    }
}

// Only null selects the flash file; an empty string is passed on as given.
const char *file_or_flash(const char *path) { return path == nullptr ? persist::kListFilePaths.file : path; }

// The caller's struct is input as well as output: on_dropped and context are read from it, so they
// must be set before the call. The result passes through unchanged, with or without a report.
int deliver(int result, const persist::LoadReport &found, call_log_load_report *out) {
    if (out == nullptr) return result;
    out->calls_given = found.calls_read;
    // A failed operation reports 0 kept, whatever count it had reached.
    out->calls_kept = result == CALL_LOG_OK ? found.kept : 0;
    out->calls_dropped = static_cast<uint32_t>(found.dropped.size());
    out->is_document = found.document ? 1 : 0;
    out->is_list = found.list ? 1 : 0;
    // One byte stays reserved for the terminator: with a field of 8 bytes, a text of 10 would keep
    // its first 7. The sizeof works only while problem is an array.
    const std::size_t length = std::min(found.problem.size(), sizeof out->problem - 1);
    std::memcpy(out->problem, found.problem.data(), length);
    out->problem[length] = '\0';
    if (out->on_dropped == nullptr) return result;
    for (const persist::DroppedCall &dropped : found.dropped) {
        // Built anew for each dropped call, so the pointer the callback receives is good only
        // until it returns. The totals above are already filled in by then.
        const call_log_dropped_call call{dropped.position, dropped.id, dropped.date, public_reason(dropped.reason),
                                         persist::drop_reason_text(dropped.reason)};
        out->on_dropped(out->context, &call);
    }
    return result;
}

int deliver(int result, const persist::SavedCount &found, call_log_save_report *out) {
    // Written whatever the result is, so a failed save also hands over its counts.
    if (out != nullptr) *out = call_log_save_report{found.saved, found.left_out};
    return result;
}

void state_of(const call_log_header &header, call_log_state &out) {
    uint32_t mark = 0;
    // Takes the bytes as they lie, so the number follows the machine's byte order.
    std::memcpy(&mark, header.change_mark, sizeof mark);
    // Filled by position: the order must match the declaration of call_log_state, and two swapped
    // fields of one type would still compile.
    out = call_log_state{header.magic,        header.nextid,       header.change_count, header.entry_count,
                         header.oldest_index, header.newest_index, header.active,       mark,
                         header.lastsave,     header.firstsave};
}

int deliver(bool checked, const ListCheck &found, call_log_check_report *out) {
    // The code tells whether the check ran, not whether the list is sound: a list with faults
    // still gives CALL_LOG_OK, and the caller has to read broken. When the check did not run, the
    // report stays untouched.
    if (!checked) return CALL_LOG_ERR_FAIL;
    if (out == nullptr) return CALL_LOG_OK;
    state_of(found.header, out->state);
    out->broken = static_cast<uint32_t>(found.faults.size());
    out->warnings = static_cast<uint32_t>(found.warnings.size());
    if (out->on_problem == nullptr) return CALL_LOG_OK;
    for (const RingFault &fault : found.faults) {
        // The leading 0 marks a fault, 1 a warning. A fault has no earlier slot and no id, so
        // kSlots and 0 fill those places. The text belongs to found, so a callback that keeps it
        // must copy it.
        const call_log_problem problem{0, fault.slot, kSlots, 0, rule_name(fault.rule), fault.what.c_str()};
        out->on_problem(out->context, &problem);
    }
    for (const RingWarning &warning : found.warnings) {
        const call_log_problem problem{1, warning.slot, warning.earlier, warning.id, "shared_id", warning.what.c_str()};
        out->on_problem(out->context, &problem);
    }
    return CALL_LOG_OK;
}

int deliver(bool done, const ring::RebuildCount &found, call_log_rebuild_report *out) {
    if (!done) return CALL_LOG_ERR_FAIL;
    // CALL_LOG_OK also covers a run that rebuilt nothing; only the rebuilt field tells the two
    // apart.
    if (out != nullptr) *out = call_log_rebuild_report{found.rebuilt ? 1 : 0, found.kept, found.dropped, found.doubles};
    return CALL_LOG_OK;
}

persist::ListValues values_of(const call_log_list_values &values) {
    persist::ListValues out;
    if ((values.given & CALL_LOG_VALUE_NEXTID) != 0) out.nextid = values.nextid;
    // Only the lowest bit counts: 3 switches the list on, 2 switches it off. A value whose bit in
    // given is clear keeps the default of ListValues.
    if ((values.given & CALL_LOG_VALUE_ACTIVE) != 0) out.active = (values.active & 1) != 0;
    if ((values.given & CALL_LOG_VALUE_LASTSAVE) != 0) out.lastsave = values.lastsave;
    if ((values.given & CALL_LOG_VALUE_FIRSTSAVE) != 0) out.firstsave = values.firstsave;
    return out;
}

}  // namespace

int load_file(const ListStore &store, const char *path, call_log_load_report *out) noexcept {
    return guarded(CALL_LOG_ERR_FAIL, [&] {
        persist::LoadReport found;
        // deliver takes found by reference, so it reads the report after load_list has filled it.
        // By value, the copy could be made before the load ran, as C++ leaves the order of
        // arguments open.
        return deliver(persist::load_list(store, file_or_flash(path), &found, true), found, out);
    });
}

int check_file(const Syscalls &sys, const char *path, call_log_load_report *out) noexcept {
    return guarded(CALL_LOG_ERR_FAIL, [&] {
        persist::LoadReport found;
        return deliver(persist::check_list_file(sys, file_or_flash(path), found), found, out);
    });
}

int place_calls(const ListStore &store, const call_log_entry *calls, uint32_t count, const call_log_list_values *values,
                call_log_load_report *out) noexcept {
    return guarded(CALL_LOG_ERR_FAIL, [&] {
        persist::LoadReport found;
        const persist::ListValues given = values == nullptr ? persist::ListValues{} : values_of(*values);
        // Null is passed on as null, not as an empty set, so the core can tell a caller without
        // values from one whose given has no bit set.
        return deliver(persist::place_records(store, calls, count, values == nullptr ? nullptr : &given, &found), found,
                       out);
    });
}

int save_file(const ListStore &store, const char *path, call_log_save_report *out) noexcept {
    return guarded(CALL_LOG_ERR_XML, [&] {
        persist::SavedCount count;
        return deliver(persist::save_copy_to_path(store, path, count), count, out);
    });
}

int save_fd(const ListStore &store, int fd, call_log_save_report *out) noexcept {
    return guarded(CALL_LOG_ERR_XML, [&] {
        persist::SavedCount count;
        return deliver(persist::save_copy_to_fd(store, fd, count), count, out);
    });
}

int get_state(const ListStore &store, call_log_state &out) noexcept {
    call_log_header header;
    // On failure out keeps its old contents, because the header goes into a local copy first.
    if (!copy_header(store, header)) return CALL_LOG_ERR_FAIL;
    state_of(header, out);
    return CALL_LOG_OK;
}

int get_state_fast(const ListStore &store, call_log_state &out) noexcept {
    call_log_header header;
    if (!peek_header(store, header)) return CALL_LOG_ERR_FAIL;
    state_of(header, out);
    return CALL_LOG_OK;
}

int check(const ListStore &store, call_log_check_report *out) noexcept {
    return guarded(CALL_LOG_ERR_FAIL, [&] {
        ListCheck found;
        return deliver(check_list(store, found), found, out);
    });
}

int rebuild(const ListStore &store, call_log_rebuild_report *out) noexcept {
    return guarded(CALL_LOG_ERR_FAIL, [&] {
        ring::RebuildCount count;
        return deliver(rebuild_list(store, count), count, out);
    });
}

bool utf8_follows(const char *text, std::size_t length, int rule) {
    switch (rule) {
        case CALL_LOG_UTF8_NAME:
            // This test answers with a number, and any value but 0 counts as valid.
            return text::is_valid_utf8(text, length) != 0;
        case CALL_LOG_UTF8_STRICT:
            return text::is_strict_utf8(text, length);
        case CALL_LOG_UTF8_FILE:
            return text::is_file_text(text, length);
        default:
            return false;
    }
}

}  // namespace calllog::api
