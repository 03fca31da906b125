// The shipped load against its reference: arbitrary bytes, and (from the
// seed corpus and the dictionary) mutations of list files with every kind of
// node, reference, encoding and nesting the format's XML allows. The load
// that call_log_load runs and the load through Mini-XML's tree
// (reader_reference.h) must show the same: the same files refused with the
// same errno, the same segment after the load, byte for byte, and the same
// calls read, kept and dropped; and the reader must find the same when the
// bytes come a few at a time.
//
// Writes its file in /var/flash: runs in the sandbox. Lock rule: none; the
// segments are this process's own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "reader_reference.h"

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
    calllog::fuzz::require_sandbox();
    calllog::persist::silence_mxml_errors();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using calllog::fuzz::difference;
    calllog::fuzz::write_list_file(data, size);
    const auto reference = calllog::fuzz::reference_load(calllog::fuzz::kListFile);
    const auto shipped = calllog::fuzz::shipped_load(calllog::fuzz::kListFile);
    const std::string differs = difference(reference, shipped);
    if (!differs.empty()) calllog::fuzz::broken("the load and the tree differ: " + differs);
    // Pieces of up to 1 + the input's first byte % 16 bytes.
    const std::size_t max_piece = size == 0 ? 1 : 1 + data[0] % 16;
    const auto in_pieces = calllog::fuzz::pieces_load(data, size, max_piece);
    const std::string differs_in_pieces = difference(shipped, in_pieces);
    if (!differs_in_pieces.empty())
        calllog::fuzz::broken("the file and its bytes in pieces differ: " + differs_in_pieces);
    return 0;
}
