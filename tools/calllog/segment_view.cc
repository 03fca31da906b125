// Read-only attachment of the call list segment by its documented layout.
// Takes no lock itself; snapshot() holds the library's lock for its copy,
// with the attachment's pages mapped before, so that the tool's first copy
// takes no page faults while the recorders wait.
#include "segment_view.h"

#include <sys/shm.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

#include "cli_support.h"
#include "library.h"
#include "segment/direct_attach.h"
#include "segment/segment_touch.h"

namespace calllog::cli {

SegmentView::SegmentView() {
    std::size_t size = 0;
    shm_ = attach_segment_directly(SegmentAccess::read_only, &size);
    if (shm_ != nullptr) return;
    const int error = errno;
    if (error == ENOENT) throw Failure(fmt::format("no call list segment: {}", std::strerror(error)));
    if (error == EINVAL && size < kSegmentSize) {
        throw Failure(fmt::format("the call list segment has {} bytes, not {}", size, kSegmentSize));
    }
    throw Failure(fmt::format("cannot attach the call list segment for reading: {}", std::strerror(error)));
}

SegmentView::~SegmentView() {
    if (shm_ != nullptr) shmdt(shm_);
}

std::unique_ptr<call_log_shm> SegmentView::snapshot() const {
    auto copy = std::make_unique<call_log_shm>();
    touch_segment(kSystemCalls, *shm_);
    Locked lock;
    std::memcpy(copy.get(), shm_, sizeof *copy);
    return copy;
}

}  // namespace calllog::cli
