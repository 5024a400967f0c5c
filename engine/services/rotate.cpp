// Quarter-turn pixel rotation. Pixels are moved whole, byte by byte, so the
// byte order inside a pixel (B, G, R for the screen) is kept.
#include "services/rotate.h"

namespace tvl {

ErrorCode RotatePixels(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t count,
                       int32_t length, int32_t bytesPerPixel, int32_t angle) {
    if (angle != 90 && angle != 270) return ERR_BAD_DATA;
    if (bytesPerPixel < 1 || bytesPerPixel > 4) return ERR_BAD_DATA;
    const int32_t bpp = bytesPerPixel;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* out = dst + static_cast<intptr_t>(i) * dstStride;
        // 90: source column i from the bottom row up; 270: column count-1-i
        // from the top row down.
        const int32_t column = angle == 90 ? i : count - 1 - i;
        for (int32_t j = 0; j < length; ++j) {
            const int32_t row = angle == 90 ? length - 1 - j : j;
            const uint8_t* in = src + static_cast<intptr_t>(row) * srcStride + static_cast<intptr_t>(column) * bpp;
            for (int32_t k = 0; k < bpp; ++k) out[k] = in[k];
            out += bpp;
        }
    }
    return ERR_NONE;
}

}  // namespace tvl
