// The tick count.
#pragma once

#include <cstdint>

// Milliseconds since system start, wrapping at 2^32 like the handheld's counter.
uint32_t GetTickCount();
