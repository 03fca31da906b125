// GoogleTest assertion over the ring rules: every rule the checker of
// src/list/ring_check.h knows, read straight from the segment.
//
//   EXPECT_TRUE(RingRulesHold(segment)) << case_name;
#pragma once

#include <gtest/gtest.h>

#include "list/ring_check.h"

namespace calllog::test {

inline ::testing::AssertionResult RingRulesHold(const call_log_shm &shm) {
    const std::vector<RingFault> faults = check_ring(shm);
    if (faults.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "ring rules broken:\n" << describe(faults);
}

}  // namespace calllog::test
