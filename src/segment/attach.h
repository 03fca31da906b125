// Getting the shared segment of the list's key into this process: looked up,
// created when no segment has the key, and attached; and the first
// initialisation of its header. Whoever calls these holds what they say;
// nothing here takes the list lock.
#pragma once

#include "common/syscalls.h"
#include "segment/segment.h"

namespace calllog {

// Looks the segment up and creates it only when no segment has the key; a
// smaller segment of the key (EINVAL) is not replaced. Creation carries no
// permission bits: only processes allowed to override System V permissions
// attach it, as on the device. A segment owned or made by another user than
// root or this process's, or open to others, is refused (EPERM) and left as
// it is. The attached segment, or null with errno; shm_id receives
// shmget's answer (-1 when it failed or the segment was refused). Needs no
// lock.
call_log_shm *attach_or_create_segment(const Syscalls &sys, int &shm_id);

// Whether the segment carries the magic of an initialised header; read with
// acquire, so a reader that sees it finds the rest of the header in place.
// Needs no lock.
bool has_magic(const call_log_shm &shm);

// Zero-fills the whole segment and writes a new list's header: nextid 1,
// active, no calls; magic last. The caller holds the list lock.
void initialise_header(call_log_shm &shm);

}  // namespace calllog
