// The two halves of a load's placement step (load.h) on the segments they
// are given: the list a document describes is built in a segment of its own
// (outside any lock, with the ring's own insert, so the result keeps every
// ring rule), and then put in place over the target with ring::replace_all.
// What the build drops is reported call by call, for the tools that tell
// their users.
//
// Lock rule: building needs no lock; putting in place requires it for the
// shared segment (see each function).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <mxml.h>

#include "segment/segment.h"

namespace calllog::persist {

// Why a call of the document is not in the built list.
enum class DropReason {
    no_date,          // its date is 0, missing or not a number
    list_inactive,    // the document's active flag is even: no call is taken
    older_than_full,  // the list held 400 calls, all of them later
    pushed_out,       // a later call of the document took its place in a full list
};

// Text for a reason, such as "no date"; never null. Needs no lock.
const char *drop_reason_text(DropReason reason);

struct DroppedCall {
    uint32_t position;  // of the "call" element in the document, from 1
    uint32_t id;        // as read (0 when the document gave none)
    int64_t date;       // as read
    DropReason reason;
};

struct LoadReport {
    uint32_t calls_read = 0;           // "call" elements seen (records given)
    std::vector<DroppedCall> dropped;  // in the order they were dropped
    uint32_t kept = 0;                 // calls of the built list
    // Set by the operations that read a file.
    bool document = false;  // the file held an XML document
    bool list = false;      // ... with a "calllog" element
    std::string problem;    // why it held no document, in the reader's words
};

// The list-wide values a placement of records sets, as a document's
// attributes set them: one not given takes what a load of a file without it
// takes (nextid unchanged, active, save times 0).
struct ListValues {
    std::optional<uint32_t> nextid;
    std::optional<bool> active;
    std::optional<int64_t> lastsave;
    std::optional<int64_t> firstsave;
};

// Whether each value lies where the list file's reader accepts it.
bool values_acceptable(const ListValues &values);

// The list of a document, built and waiting to be put in place.
struct BuiltList {
    std::unique_ptr<call_log_shm> list;  // a whole segment in ordinary memory
    bool nextid_given = false;           // the document set nextid
    bool ids_handed_out = false;         // a call without id took one from nextid
    uint32_t nextid_before = 0;          // nextid the build started from
    bool values_kept = false;            // the list keeps its own active flag and save times
};

// A segment in ordinary memory, all zero; null when memory runs out. Needs no lock.
std::unique_ptr<call_log_shm> new_segment();

// Builds the list that doc describes, as a load makes it from a list whose
// header is current: nextid and the bits of the active byte other than bit 0
// start from current; the document's values (as the reader accepts them)
// then apply, every call is inserted by date keeping its id, and firstsave
// when still 0 becomes the date of the oldest call. report (may be null)
// receives every call dropped and why. False, with nothing built, when doc
// has no "calllog" element or memory runs out. Needs no lock.
bool build_list(mxml_node_t *doc, const call_log_header &current, BuiltList &built, LoadReport *report);

// Builds the list of the count records at records as build_list builds a
// document that holds them in this order, with the list-wide values of
// values; null values keep the list's own four (taken when the list is put
// in place). False when memory runs out. Needs no lock.
bool build_list_of(const call_log_entry *records, uint32_t count, const ListValues *values,
                   const call_log_header &current, BuiltList &built, LoadReport *report);

// Puts built in place over shm: its calls and header values (ring::replace_all),
// where the bits of the active byte other than bit 0 and, when the document
// gave none, nextid are shm's own as they are now. CALL_LOG_OK, or
// CALL_LOG_ERR_FAIL (nothing changed) for a header out of bounds, or
// CALL_LOG_ERR_BUSY when the list moved on in a way the build depended on (a
// call without id took its id from a nextid that has changed since): build
// again from the header as it is now. Requires the lock for the shared segment.
int put_in_place(call_log_shm &shm, BuiltList &built);

}  // namespace calllog::persist
