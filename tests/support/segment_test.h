// The fixture of the tests that lay calls straight into the shared segment
// and read it back as another process sees it, beside the library's own
// attachment.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "segment/existing_segment.h"
#include "segment/segment.h"

namespace calllog::test {

class SegmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        shm_ = attach_existing_segment(SegmentAccess::read_write);
        ASSERT_NE(shm_, nullptr);
    }
    call_log_shm &seg() { return *shm_; }
    // Whether every byte of the segment is still as in before.
    bool unchanged_since(const call_log_shm &before) { return std::memcmp(&seg(), &before, sizeof before) == 0; }

private:
    call_log_shm *shm_ = nullptr;
};

}  // namespace calllog::test
