// See ticks.h.
#include "app/ticks.h"

#include <chrono>

uint32_t GetTickCount() {
    // steady_clock is the monotonic clock: time since boot on Linux.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return uint32_t(uint64_t(ms.count()));
}
