// The list file read without a document tree: one pass over its bytes
// through a fixed buffer, which hands on the header values of the list and,
// call by call, the record each "call" element describes, exactly as the
// document reader (document_reader.h) finds them in the tree the XML library
// makes of the same file. It decodes and checks the text as that library does
// (UTF-8, or UTF-16 after a byte order mark; character references; comments,
// CDATA, processing instructions and declarations as leaf nodes; integer
// nodes for "port", "chargeunits", "duration" and "calltype"), and refuses
// every file that library refuses. Memory does not grow with the file but
// for what a hostile file makes it hold at once (a name or nesting far
// beyond the format's, an element with very many attributes), and the work
// per byte is bounded. Touches no segment; needs no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "segment/segment.h"

namespace calllog::persist {

// Where the reader's bytes come from.
class ByteSource {
public:
    // Up to capacity bytes into buffer: how many, 0 at the end, -1 when the
    // bytes cannot be read (errno set).
    virtual long fill(unsigned char *buffer, std::size_t capacity) = 0;

protected:
    ByteSource() = default;
    ~ByteSource() = default;
    ByteSource(const ByteSource &) = default;
    ByteSource &operator=(const ByteSource &) = default;
};

// The list-wide values of the file's "calllog" element as the reader takes
// them (document_reader.h): nextid only when accepted, bit 0 of active 1
// unless accepted otherwise, lastsave and firstsave 0 unless accepted.
struct HeaderValues {
    bool nextid_given = false;
    uint32_t nextid = 0;
    uint8_t active_bit = 1;
    int64_t lastsave = 0;
    int64_t firstsave = 0;
};

// Sets header's nextid (when given), bit 0 of active, lastsave and firstsave
// from values; the other bits of the active byte and the other fields stay.
// Requires the lock for the shared header.
void apply_header(const HeaderValues &values, call_log_header &header);

// What the reader finds, in document order.
class ListSink {
public:
    // The header values of the list; once, before any call, when the file
    // holds a "calllog" element.
    virtual void header(const HeaderValues &values) = 0;
    // The record of the next "call" as read: a text may fill its whole
    // field, without the NUL, for the record's cut to take it to a whole
    // character (take_caller_record); names not yet converted.
    virtual void call(const call_log_entry &record) = 0;

protected:
    ListSink() = default;
    ~ListSink() = default;
    ListSink(const ListSink &) = default;
    ListSink &operator=(const ListSink &) = default;
};

enum class ReadOutcome : uint8_t {
    list,            // a document with a "calllog" element: the sink has its list
    no_list,         // a document without one
    not_a_document,  // refused; what the sink received means nothing
    read_error,      // the bytes could not be read (error)
};

// The work a read did, for the tests that bound it: characters decoded and
// the other steps (comparisons of names, table look-ups).
struct ReadWork {
    uint64_t characters = 0;
    uint64_t steps = 0;
};

struct ListRead {
    ReadOutcome outcome = ReadOutcome::not_a_document;
    std::string problem;  // why a file was refused
    int error = 0;        // errno of read_error
    ReadWork work;
};

// Reads the list file from source into sink. Needs no lock.
ListRead read_list(ByteSource &source, ListSink &sink);

}  // namespace calllog::persist
