// Taking a caller's record: the one read of a record handed in by a caller,
// made before an operation moves anything. Every text field is read within
// its own size; a field without a NUL inside it is cut at size - 1 bytes, or
// at the start of the UTF-8 character that cut would split (text::kept_length),
// so the copy always holds terminated texts and nothing beyond the record is
// ever read. The copy also keeps a record that lies in the segment
// itself (a _fast pointer handed back) stable while the ring moves.
//
// Lock rule: needs no lock for a record outside the segment.
#pragma once

#include <calllog.h>

namespace calllog {

// Copies caller whole into copy and terminates its eight text fields within
// their sizes. Needs no lock.
void take_caller_record(const call_log_entry &caller, call_log_entry &copy);

// Terminates the eight text fields of record within their sizes: a field
// without a NUL is cut as text::kept_length says. Needs no lock for a record
// outside the segment.
void cut_text_fields(call_log_entry &record);

// Whether any byte of record lies inside the segment at shm.
bool lies_in_segment(const void *record, const void *shm);

}  // namespace calllog
