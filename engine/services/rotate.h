// Quarter-turn rotation of pixel rectangles while copying them: the rotated
// screen view (270, 3-byte pixels) and printing (90, 1-byte pixels).
#pragma once
#include <cstdint>

#include "platform/errors.h"

namespace tvl {

// The source has `count` pixel columns and `length` rows; the destination gets
// `count` rows of `length` pixels. 90: destination row i is source column i
// read from the bottom row up (clockwise). 270: destination row i is source
// column count - 1 - i read from the top row down (counter-clockwise). Pixels
// of 1 to 4 bytes. -100 for another angle or pixel size (nothing is written).
// Strides are bytes per row; the buffers must not overlap.
ErrorCode RotatePixels(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t count,
                       int32_t length, int32_t bytesPerPixel, int32_t angle);

}  // namespace tvl
