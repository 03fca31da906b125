// Read-only attachment of the call list segment by its documented layout.
// Takes no lock itself; snapshot() holds the library's lock for its copy.
#include "segment_view.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

#include "cli_support.h"
#include "library.h"

namespace calllog::cli {

SegmentView::SegmentView() {
    const int id = shmget(CALL_LOG_SHM_KEY, 0, 0);
    if (id == -1) throw Failure(fmt::format("no call list segment: {}", std::strerror(errno)));
    shmid_ds status{};
    if (shmctl(id, IPC_STAT, &status) != 0) {
        throw Failure(fmt::format("cannot read the call list segment's size: {}", std::strerror(errno)));
    }
    if (status.shm_segsz < kSegmentSize) {
        throw Failure(fmt::format("the call list segment has {} bytes, not {}", status.shm_segsz, kSegmentSize));
    }
    void *address = shmat(id, nullptr, SHM_RDONLY);
    if (address == reinterpret_cast<void *>(-1)) {
        throw Failure(fmt::format("cannot attach the call list segment for reading: {}", std::strerror(errno)));
    }
    shm_ = static_cast<const call_log_shm *>(address);
}

SegmentView::~SegmentView() {
    if (shm_ != nullptr) shmdt(shm_);
}

std::unique_ptr<call_log_shm> SegmentView::snapshot() const {
    auto copy = std::make_unique<call_log_shm>();
    Locked lock;
    std::memcpy(copy.get(), shm_, sizeof *copy);
    return copy;
}

}  // namespace calllog::cli
