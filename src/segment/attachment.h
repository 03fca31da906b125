// Process-local state of the attachment: which segment and semaphore set this
// process uses. Set once by the load-time constructor (api/process_attach.cc); read by
// every operation. Constant-initialised, because the constructor may run
// before any dynamic initialiser of the library.
#pragma once

#include "segment/segment.h"

namespace calllog {

struct Attachment {
    call_log_shm *shm = nullptr;  // null: no segment, every operation answers FAIL/0/null
    int shm_id = 0;               // -1 once the constructor ran without a segment
    int sem_id = -1;              // -1: no semaphore set
};

// Written only by the constructor (and the lock's recovery for sem_id, under
// the thread gate); read without synchronisation afterwards.
extern constinit Attachment g_attachment;

inline call_log_shm *attached_segment() { return g_attachment.shm; }

}  // namespace calllog
