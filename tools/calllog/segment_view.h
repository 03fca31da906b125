// A read-only attachment of the shared segment, for what no accessor of the
// library gives (entry_count, the raw header, every slot as it lies). The
// tool never writes through it: the mapping itself is SHM_RDONLY.
//
// Lock rule: the view takes no lock. Read it while holding Locked (see
// library.h) when the values must agree with each other, or copy it whole
// under the lock with snapshot().
#pragma once

#include <memory>

#include "segment/segment.h"

namespace calllog::cli {

class SegmentView {
public:
    // Attaches read-only; throws Failure naming the reason when it cannot.
    SegmentView();
    ~SegmentView();
    SegmentView(const SegmentView &) = delete;
    SegmentView &operator=(const SegmentView &) = delete;

    const call_log_shm &shm() const { return *shm_; }
    const call_log_header &header() const { return shm_->header; }

    // A private copy of the whole segment, taken under the list lock.
    std::unique_ptr<call_log_shm> snapshot() const;

private:
    const call_log_shm *shm_ = nullptr;
};

}  // namespace calllog::cli
