// Handing the core's reports to a C caller; see reports.h.
//
// Lock rule: none taken.
#include "api/reports.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "text/text.h"
#include "text/xml_text.h"

namespace calllog::api {
namespace {

constexpr int public_reason(persist::DropReason reason) { return static_cast<int>(reason) + 1; }
static_assert(public_reason(persist::DropReason::no_date) == CALL_LOG_DROP_NO_DATE);
static_assert(public_reason(persist::DropReason::list_inactive) == CALL_LOG_DROP_INACTIVE);
static_assert(public_reason(persist::DropReason::older_than_full) == CALL_LOG_DROP_OLDER_THAN_FULL);
static_assert(public_reason(persist::DropReason::pushed_out) == CALL_LOG_DROP_PUSHED_OUT);

}  // namespace

int deliver(int result, const persist::LoadReport &found, call_log_load_report *out) {
    if (out == nullptr) return result;
    out->calls_given = found.calls_read;
    out->calls_kept = result == CALL_LOG_OK ? found.kept : 0;
    out->calls_dropped = static_cast<uint32_t>(found.dropped.size());
    out->is_document = found.document ? 1 : 0;
    out->is_list = found.list ? 1 : 0;
    const std::size_t length = std::min(found.problem.size(), sizeof out->problem - 1);
    std::memcpy(out->problem, found.problem.data(), length);
    out->problem[length] = '\0';
    if (out->on_dropped == nullptr) return result;
    for (const persist::DroppedCall &dropped : found.dropped) {
        const call_log_dropped_call call{dropped.position, dropped.id, dropped.date, public_reason(dropped.reason),
                                         persist::drop_reason_text(dropped.reason)};
        out->on_dropped(out->context, &call);
    }
    return result;
}

int deliver(int result, const persist::SavedCount &found, call_log_save_report *out) {
    if (out != nullptr) *out = call_log_save_report{found.saved, found.left_out};
    return result;
}

namespace {

void state_of(const call_log_header &header, call_log_state &out) {
    uint32_t mark = 0;
    std::memcpy(&mark, header.change_mark, sizeof mark);
    out = call_log_state{header.magic,        header.nextid,       header.change_count, header.entry_count,
                         header.oldest_index, header.newest_index, header.active,       mark,
                         header.lastsave,     header.firstsave};
}

}  // namespace

int deliver(bool copied, const call_log_header &header, call_log_state &out) {
    if (!copied) return CALL_LOG_ERR_FAIL;
    state_of(header, out);
    return CALL_LOG_OK;
}

int deliver(bool checked, const ListCheck &found, call_log_check_report *out) {
    if (!checked) return CALL_LOG_ERR_FAIL;
    if (out == nullptr) return CALL_LOG_OK;
    state_of(found.header, out->state);
    out->broken = static_cast<uint32_t>(found.faults.size());
    out->warnings = static_cast<uint32_t>(found.warnings.size());
    if (out->on_problem == nullptr) return CALL_LOG_OK;
    for (const RingFault &fault : found.faults) {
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
    if (out != nullptr) *out = call_log_rebuild_report{found.rebuilt ? 1 : 0, found.kept, found.dropped, found.doubles};
    return CALL_LOG_OK;
}

persist::ListValues values_of(const call_log_list_values &values) {
    persist::ListValues out;
    if ((values.given & CALL_LOG_VALUE_NEXTID) != 0) out.nextid = values.nextid;
    if ((values.given & CALL_LOG_VALUE_ACTIVE) != 0) out.active = (values.active & 1) != 0;
    if ((values.given & CALL_LOG_VALUE_LASTSAVE) != 0) out.lastsave = values.lastsave;
    if ((values.given & CALL_LOG_VALUE_FIRSTSAVE) != 0) out.firstsave = values.firstsave;
    return out;
}

bool utf8_follows(const char *text, std::size_t length, int rule) {
    switch (rule) {
        case CALL_LOG_UTF8_NAME:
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
