// The load as an operation on the segments it is given: the list a document
// describes is built in a segment of its own (outside any lock, with the
// ring's own insert, so the result keeps every ring rule), and then put in
// place over the target with ring::replace_all. What the build drops is
// reported call by call, for the tools that tell their users.
//
// Lock rule: building needs no lock; putting in place requires it for the
// shared segment (see each function).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <mxml.h>

#include "list/segment.h"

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
    uint32_t calls_read = 0;           // "call" elements seen
    std::vector<DroppedCall> dropped;  // in the order they were dropped
};

// The list of a document, built and waiting to be put in place.
struct BuiltList {
    // handout_order of a call that kept the id the file gave it.
    static constexpr uint32_t kKeptId = 0xffffffff;

    std::unique_ptr<call_log_shm> list;  // a whole segment in ordinary memory
    bool nextid_given = false;           // the document set nextid
    bool ids_handed_out = false;         // a call without id took one from nextid
    uint32_t nextid_before = 0;          // nextid the build started from
    uint32_t handouts = 0;               // ids taken from nextid, by kept and dropped calls
    // Of each slot's call: which id taken from nextid it has (0 for the
    // first taken), or kKeptId.
    std::array<uint32_t, kSlots> handout_order{};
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

// Reads the list file at path with the list file reader (list_reader.h) and
// builds its list as build_list builds a document's. CALL_LOG_OK, and then
// is_list tells whether the file holds a "calllog" element (built is set
// only then); otherwise the results of read_list_file (list_file.h), the
// same files refused with the same errno, and CALL_LOG_ERR_FAIL too when
// the file cannot be read through or memory runs out. problem (may be null)
// receives why a file is refused. Needs no lock.
int build_list_file(const char *path, const call_log_header &current, BuiltList &built, LoadReport *report,
                    bool &is_list, std::string *problem = nullptr);

// The same for the bytes of a list file in memory (no open, so no
// CALL_LOG_ERR_FILE). Needs no lock.
int build_list_bytes(const void *bytes, std::size_t size, const call_log_header &current, BuiltList &built,
                     LoadReport *report, bool &is_list, std::string *problem = nullptr);

// Puts built in place over shm: its calls and header values (ring::replace_all),
// where the bits of the active byte other than bit 0 and, when the document
// gave none, nextid are shm's own as they are now. CALL_LOG_OK, or
// CALL_LOG_ERR_FAIL (nothing changed) for a header out of bounds, or
// CALL_LOG_ERR_BUSY when the list moved on in a way the build depended on (a
// call without id took its id from a nextid that has changed since): hand
// the ids out again from the header as it is now (hand_out_ids_again,
// call_selection.h). Requires the lock for the shared segment.
int put_in_place(call_log_shm &shm, BuiltList &built);

// The whole load of the file at path over shm, as call_log_load does it, on
// any segment: read, build, put in place, and count the load as one change
// more. Results as build_list_file and put_in_place; report (may be null)
// as build_list. A document without "calllog" changes nothing but
// change_count. Requires the lock for the shared segment.
int load_list_file(const char *path, call_log_shm &shm, LoadReport *report);

}  // namespace calllog::persist
