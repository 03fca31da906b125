// The explanation of a refused change; see refusal.h.
#include "refusal.h"

#include <calllog.h>
#include <fmt/format.h>

#include <cstring>
#include <optional>

#include "cli_support.h"
#include "library.h"

namespace calllog::cli {
namespace {

// The rules of the library's check that name a header it works on no
// further: indexes outside the ring, a count above its slots.
void note_bounds(void *context, const call_log_problem *problem) {
    if (problem->is_warning == 0 &&
        (std::strcmp(problem->rule, "index_bounds") == 0 || std::strcmp(problem->rule, "count_bounds") == 0)) {
        *static_cast<bool *>(context) = true;
    }
}

// The header as the library's check copied it, when the check finds it out
// of the library's bounds; nullopt for a header the library works on (or
// no check at all: the command's own call then says what failed).
std::optional<call_log_state> damaged_header() {
    bool out_of_bounds = false;
    call_log_check_report report{};
    report.on_problem = note_bounds;
    report.context = &out_of_bounds;
    if (lib().check(&report) != CALL_LOG_OK || !out_of_bounds) return std::nullopt;
    return report.state;
}

std::string damage_text(const call_log_state &h) {
    return fmt::format(
        "the list's header is damaged beyond the library's repair (oldest_index {}, newest_index {}, "
        "entry_count {})",
        h.oldest_index, h.newest_index, h.entry_count);
}

constexpr const char *kRebuild =
    "'calllog check --reset' rebuilds the header from the calls in the slots (or empties the list if none is left)";

}  // namespace

void fail_with_refusal(std::string_view what, std::string_view why, int code) {
    if (code == CALL_LOG_ERR_FAIL) {
        if (const std::optional<call_log_state> h = damaged_header()) {
            throw Failure(fmt::format("{}: {}: {}, so the library refuses every change; {}", what, why, damage_text(*h),
                                      kRebuild));
        }
    }
    fail_with_result(what, why, code);
}

void refuse_damaged_list() {
    if (const std::optional<call_log_state> h = damaged_header()) {
        throw Failure(
            fmt::format("{}, so the library hands out none of the calls its slots hold; 'calllog check' "
                        "names the damage, and {}",
                        damage_text(*h), kRebuild));
    }
}

}  // namespace calllog::cli
