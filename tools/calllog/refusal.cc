// The explanation of a refused change; see refusal.h.
#include "refusal.h"

#include <calllog.h>
#include <fmt/format.h>

#include "cli_support.h"
#include "library.h"

namespace calllog::cli {

// An index must stay below the number of slots, but the count may equal it, as in a full list.
// Each value is tested alone, not whether the three agree.
bool header_in_bounds(uint32_t oldest_index, uint32_t newest_index, uint32_t entry_count) {
    return oldest_index < CALL_LOG_MAX_ENTRIES && newest_index < CALL_LOG_MAX_ENTRIES &&
           entry_count <= CALL_LOG_MAX_ENTRIES;
}

// Only the general failure code leads to a look at the header. If the state cannot be read, or its
// values are in bounds, the plain message for the code is used.
void fail_with_refusal(std::string_view what, std::string_view why, int code) {
    call_log_state h{};
    if (code == CALL_LOG_ERR_FAIL && lib().get_state(&h) == CALL_LOG_OK &&
        !header_in_bounds(h.oldest_index, h.newest_index, h.entry_count)) {
        throw Failure(fmt::format(
            "{}: {}: the list's header is damaged beyond the library's repair (oldest_index {}, newest_index {}, "
            "entry_count {}), so the library refuses every change; 'calllog check --reset' rebuilds the header "
            "from the calls in the slots (or empties the list if none is left)",
            what, why, h.oldest_index, h.newest_index, h.entry_count));
    }
    fail_with_result(what, why, code);
}

}  // namespace calllog::cli
