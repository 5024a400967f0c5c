// The fixture the engine test programs start from: allocation faults are reset
// and the live block count taken before each test, and the count is checked
// again after it, so a test that leaks a block fails even when its own checks
// pass. A fixture with more to set up or free calls these around its own steps
// (free what it holds before LeakCheckedTest::TearDown).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

namespace tvl::common {

class LeakCheckedTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    int64_t live_ = 0;  // live blocks when the test began
};

}  // namespace tvl::common
