// The two halves of a load's placement step (load.h) on the segments they
// are given: the list a list file, a document or a caller's records describe
// is built in a segment of its own (outside any lock, keeping exactly the
// calls the ring's own insert keeps, call_selection.h), and then put in
// place over the target with ring::replace_all.
// What the build drops is reported call by call, for the tools that tell
// their users.
//
// Lock rule: building needs no lock; putting in place requires it (see each
// function).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <mxml.h>

#include "common/syscalls.h"
#include "lock/list_lock.h"
#include "persist/list_reader.h"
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
    // handout_order of a call that kept the id it was given.
    static constexpr uint32_t kKeptId = 0xffffffff;

    std::unique_ptr<call_log_shm> list;  // a whole segment in ordinary memory
    bool nextid_given = false;           // the document set nextid
    bool ids_handed_out = false;         // a call without id took one from nextid
    uint32_t nextid_before = 0;          // nextid the build started from
    bool values_kept = false;            // the list keeps its own active flag and save times
    uint32_t handouts = 0;               // ids taken from nextid, by kept and dropped calls
    // Of each slot's call: which id taken from nextid it has (0 for the
    // first taken), or kKeptId.
    std::array<uint32_t, kSlots> handout_order{};
    // Above every kept id stored so far (each id + 1, of those the list can
    // hand out): the floor of a new id. Where it rose, the handout that first
    // met it (the first 400 rises; more and floors_lost is set). A build
    // again from another nextid follows them (hand_out_ids_again,
    // call_selection.h).
    struct FloorRise {
        uint32_t handout;
        uint32_t floor;
    };
    uint32_t kept_floor = 0;
    std::array<FloorRise, kSlots> floor_rises{};
    uint32_t floor_rise_count = 0;
    bool floors_lost = false;
};

// A segment in ordinary memory, all zero; null when memory runs out. Needs no lock.
std::unique_ptr<call_log_shm> new_segment();

// Builds the list that doc describes, as a load makes it from a list whose
// header is current: nextid and the bits of the active byte other than bit 0
// start from current; the document's values (as the reader accepts them)
// then apply, every call is taken by date as the insert takes it, keeping
// its id (call_selection.h), and firstsave
// when still 0 becomes the date of the oldest call. report (may be null)
// receives every call dropped and why. False, with nothing built, when doc
// has no "calllog" element or memory runs out. Needs no lock.
bool build_list(mxml_node_t *doc, const call_log_header &current, BuiltList &built, LoadReport *report);

// Reads the list file from source with the list file reader (list_reader.h)
// and builds its list as build_list builds a document's. CALL_LOG_OK, and
// then is_list tells whether the file holds a "calllog" element (built is
// set only then); CALL_LOG_ERR_FILE, with errno set, when the bytes cannot
// be read; CALL_LOG_ERR_FAIL when they hold no document or memory runs out,
// and then problem (may be null) receives why. report (may be null) as
// build_list; emptied unless the result is CALL_LOG_OK. work (may be null)
// receives the reader's work. Needs no lock.
int build_list_from(ByteSource &source, const call_log_header &current, BuiltList &built, LoadReport *report,
                    bool &is_list, std::string *problem, ReadWork *work = nullptr);

// The same for the list file at path, opened and read through sys
// (open_list_file, list_file.h), whose results it adds. Needs no lock.
int build_list_file(const Syscalls &sys, const char *path, const call_log_header &current, BuiltList &built,
                    LoadReport *report, bool &is_list, std::string *problem = nullptr);

// Builds the list of the count records at records as build_list builds a
// document that holds them in this order, with the list-wide values of
// values; null values keep the list's own four (taken when the list is put
// in place). False when memory runs out. Needs no lock.
bool build_list_of(const call_log_entry *records, uint32_t count, const ListValues *values,
                   const call_log_header &current, BuiltList &built, LoadReport *report);

// What put_in_place did; nothing changed unless placed.
enum class Placement {
    placed,
    refused,      // a header out of bounds
    build_again,  // the list moved on in a way the build depended on
};

// Puts built in place over shm: its calls and header values (ring::replace_all),
// where the bits of the active byte other than bit 0 and, when the document
// gave none, nextid are shm's own as they are now (nextid raised above every
// id placed, ring_replace.h). Placement::build_again
// when a call without id took its id from a nextid that has changed since:
// hand the ids out again from the header as it is now (hand_out_ids_again,
// call_selection.h). Requires the lock.
Placement put_in_place(call_log_shm &shm, BuiltList &built, const ListLockHeld &held);

}  // namespace calllog::persist
