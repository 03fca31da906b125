// Arbitrary 624-byte records through insert, save and load. The input is cut
// into records; each is inserted, with its own id kept when bit 0 of its last
// reserved byte is set. Then the list is saved and loaded back.
//
// Properties: every insert answers OK or (date 0) INVALID; the ring rules
// hold after the inserts; the save succeeds and the load of what it wrote
// always succeeds and leaves the ring rules intact, with no call more than
// before; and a second round through the file changes nothing.
//
// Loads the library: runs in the sandbox. Lock rule: as any client.
#include <calllog.h>

#include <cstdint>
#include <cstring>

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
    calllog::fuzz::reset_list();
    for (std::size_t at = 0; at + sizeof(call_log_entry) <= size; at += sizeof(call_log_entry)) {
        call_log_entry record;
        std::memcpy(&record, data + at, sizeof record);
        const int keep = record.reserved3[1] & 1;
        const int rc = call_log_create_new_entry_and_id(&record, keep);
        const int wanted = record.date == 0 ? CALL_LOG_ERR_INVALID : CALL_LOG_OK;
        if (rc != wanted) broken("insert answered " + std::to_string(rc));
    }
    require_sound("the inserts");
    const uint32_t stored = segment().header.entry_count;

    if (call_log_save() != CALL_LOG_OK) broken("save failed");
    if (call_log_load() != CALL_LOG_OK) broken("the load of a saved list failed");
    require_sound("the load");
    if (segment().header.entry_count > stored) broken("the load brought more calls than were saved");

    const std::string first = list_image(segment());
    if (call_log_save() != CALL_LOG_OK) broken("second save failed");
    if (call_log_load() != CALL_LOG_OK) broken("second load failed");
    if (list_image(segment()) != first) broken("a second save and load changed the list");
    return 0;
}
