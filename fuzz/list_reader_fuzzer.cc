// The list file reader against its reference: arbitrary bytes, and (from the
// seed corpus and the dictionary) mutations of list files with every kind of
// node, reference, encoding and nesting the format's XML allows. Both loads
// of the same file (reader_reference.h) must show the same: the same files
// refused, the same calls field for field, header values and dropped calls;
// and the reader must find the same in the bytes in memory as in the file.
//
// Writes its file in /var/flash: runs in the sandbox. Lock rule: none; the
// built lists are this process's own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "persist/list_file.h"
#include "reader_reference.h"

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
    calllog::fuzz::require_sandbox();
    calllog::persist::silence_mxml_errors();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using calllog::fuzz::difference;
    calllog::fuzz::write_list_file(data, size);
    const call_log_header start = calllog::fuzz::start_header();
    const auto reference = calllog::fuzz::reference_load(calllog::fuzz::kListFile, start);
    const auto read = calllog::fuzz::reader_load(calllog::fuzz::kListFile, start);
    const std::string differs = difference(reference, read);
    if (!differs.empty()) calllog::fuzz::broken("the reader and the tree differ: " + differs);
    const auto from_memory = calllog::fuzz::reader_bytes(data, size, start);
    const std::string differs_in_memory = difference(read, from_memory);
    if (!differs_in_memory.empty()) calllog::fuzz::broken("the file and its bytes differ: " + differs_in_memory);
    return 0;
}
