// The list file as call_log_load reads it: arbitrary bytes, and (from the
// seed corpus and the dictionary) mutations of valid documents.
//
// Properties: a load never faults; a load that fails changes nothing in the
// segment; a load that succeeds leaves every ring rule intact; and what it
// loaded is saved and loaded again without loss: after one round through the
// file the list is a fixed point of save-and-load.
//
// Loads the library: runs in the sandbox. Lock rule: as any client.
#include <calllog.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_support.h"

using calllog::fuzz::broken;
using calllog::fuzz::list_image;
using calllog::fuzz::require_sound;
using calllog::fuzz::segment;

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
    calllog::fuzz::require_sandbox();
    (void)segment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static auto before = std::make_unique<call_log_shm>();
    calllog::fuzz::reset_list();
    calllog::fuzz::write_list_file(data, size);
    std::memcpy(before.get(), &segment(), sizeof(call_log_shm));

    const int rc = call_log_load();
    if (rc != CALL_LOG_OK) {
        if (rc != CALL_LOG_ERR_FAIL) broken("load of an existing file answered " + std::to_string(rc));
        if (std::memcmp(before.get(), &segment(), sizeof(call_log_shm)) != 0)
            broken("a failed load changed the segment");
        return 0;
    }
    require_sound("a load");

    // One round through the file, then the list must come back unchanged.
    if (call_log_save() != CALL_LOG_OK) broken("save after a load failed");
    if (call_log_load() != CALL_LOG_OK) broken("the library could not load its own file");
    require_sound("a second load");
    const std::string first = list_image(segment());
    if (call_log_save() != CALL_LOG_OK) broken("second save failed");
    if (call_log_load() != CALL_LOG_OK) broken("the library could not load its own file again");
    if (list_image(segment()) != first) broken("a save and load changed the list");
    return 0;
}
