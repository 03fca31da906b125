// A segment in ordinary memory for the tests of the core pieces.
#pragma once

#include <cstring>
#include <memory>

#include "segment/segment.h"

namespace calllog::test {

// A segment as the first attachment initialises it.
inline std::unique_ptr<call_log_shm> fresh_segment() {
    auto shm = std::make_unique<call_log_shm>();
    std::memset(shm.get(), 0, sizeof *shm);
    shm->header.magic = kSegmentMagic;
    shm->header.nextid = 1;
    shm->header.active = 1;
    return shm;
}

}  // namespace calllog::test
