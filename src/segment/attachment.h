// The attachment of a list's segment: which segment this process works on.
// For the shared list it is set once by the load-time constructor
// (api/process_attach.cc) and read by every operation; constant-initialised,
// because the constructor may run before any dynamic initialiser of the
// library. A test sets shm to a segment in ordinary memory.
#pragma once

#include "segment/segment.h"

namespace calllog {

struct Attachment {
    call_log_shm *shm = nullptr;  // null: no segment, every operation answers FAIL/0/null
    int shm_id = 0;               // -1 once the constructor ran without a segment
};

}  // namespace calllog
