// Render requests for the tests that draw a page through the document
// services.
#pragma once
#include <cstdint>

#include "services/docservices.h"

namespace tvl::common {

// A request for the top-left `width` x `height` pixels of a page at `scale`
// (128 = 1:1) into `pixels`, rows of `stride` bytes at `bitsPerPixel`; frame,
// highlights and images stay off unless the caller turns them on.
inline RenderRequest PixelsRequest(uint8_t* pixels, int width, int height, int stride, int bitsPerPixel,
                                   int scale = 128) {
    RenderRequest r{};
    r.scale = int16_t(scale);
    r.right = int16_t(width);
    r.bottom = int16_t(height);
    r.pixels = pixels;
    r.stride = int16_t(stride);
    r.bitsPerPixel = int16_t(bitsPerPixel);
    return r;
}

}  // namespace tvl::common
