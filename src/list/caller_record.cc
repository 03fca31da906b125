// Taking a caller's record; see caller_record.h.
//
// Lock rule: needs no lock.
#include "list/caller_record.h"

#include <cstdint>
#include <cstring>

#include "list/record_copy.h"
#include "segment/segment.h"
#include "text/text.h"

namespace calllog {
namespace {

// A field whose last byte is NUL is terminated; only one that is not needs
// the search. Callers that clear their records first never pay for it. A cut
// clears the field from where it falls to its end.
template <std::size_t Size>
void cut_within(char (&field)[Size]) {
    if (field[Size - 1] == '\0') return;
    const std::size_t length = text::kept_length(field, Size);
    if (field[length] != '\0') std::memset(field + length, 0, Size - length);
}

}  // namespace

void take_caller_record(const call_log_entry &caller, call_log_entry &copy) {
    copy_record(copy, caller);
    cut_text_fields(copy);
}

void cut_text_fields(call_log_entry &record) {
    cut_within(record.number);
    cut_within(record.msn);
    cut_within(record.name);
    cut_within(record.name_type);
    cut_within(record.port_name);
    cut_within(record.msn_name);
    cut_within(record.path);
    cut_within(record.city);
}

bool lies_in_segment(const void *record, const void *shm) {
    const auto begin = reinterpret_cast<std::uintptr_t>(shm);
    const auto first = reinterpret_cast<std::uintptr_t>(record);
    return first + sizeof(call_log_entry) > begin && first < begin + sizeof(call_log_shm);
}

}  // namespace calllog
