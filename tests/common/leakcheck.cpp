/*
 * Brackets each test with a fault reset and a live-block count, and compares the count at
 * teardown.
 */
#include "leakcheck.h"

#include "platform/platform.h"

namespace tvl::common {

void LeakCheckedTest::SetUp() {
    PlatResetFaults();
    live_ = PlatLiveBlocks();
}

void LeakCheckedTest::TearDown() {
    PlatResetFaults();
    EXPECT_EQ(PlatLiveBlocks(), live_) << "engine blocks leaked";
}

}  // namespace tvl::common
