// Quarter-turn pixel rotation: orientation worked out by hand on a 3 x 2
// picture, every supported pixel size, row padding left alone, refusals.
#include <gtest/gtest.h>

#include <vector>

#include "services/rotate.h"

namespace tvl {
namespace {

// Source, 3 columns x 2 rows, pixels named a..f:
//   a b c
//   d e f
// Clockwise (90):       Counter-clockwise (270):
//   d a                   c f
//   e b                   b e
//   f c                   a d
constexpr int kCount = 3, kLength = 2;
const int kClockwise[3][2] = {{3, 0}, {4, 1}, {5, 2}};
const int kCounter[3][2] = {{2, 5}, {1, 4}, {0, 3}};

// Pixel p's byte k is 16 * (p + 1) + k, so a swapped or shifted byte shows.
uint8_t ByteOf(int pixel, int k) { return uint8_t(16 * (pixel + 1) + k); }

TEST(RotatePixels, QuarterTurnsForEveryPixelSize) {
    for (int bpp = 1; bpp <= 4; ++bpp) {
        for (int angle : {90, 270}) {
            // Strides wider than the rows: the padding must stay untouched.
            const int srcStride = kCount * bpp + 3, dstStride = kLength * bpp + 5;
            std::vector<uint8_t> src(size_t(srcStride) * kLength, 0xEE);
            for (int p = 0; p < kCount * kLength; ++p)
                for (int k = 0; k < bpp; ++k) src[size_t((p / kCount) * srcStride + (p % kCount) * bpp + k)] = ByteOf(p, k);
            std::vector<uint8_t> dst(size_t(dstStride) * kCount, 0x77);
            ASSERT_EQ(RotatePixels(dst.data(), dstStride, src.data(), srcStride, kCount, kLength, bpp, angle), ERR_NONE);
            const auto& want = angle == 90 ? kClockwise : kCounter;
            for (int row = 0; row < kCount; ++row) {
                for (int col = 0; col < kLength; ++col)
                    for (int k = 0; k < bpp; ++k)
                        EXPECT_EQ(dst[size_t(row * dstStride + col * bpp + k)], ByteOf(want[row][col], k))
                            << "bpp " << bpp << " angle " << angle << " at " << row << "," << col;
                for (int pad = kLength * bpp; pad < dstStride; ++pad)
                    EXPECT_EQ(dst[size_t(row * dstStride + pad)], 0x77) << "bpp " << bpp << " padding";
            }
        }
    }
}

TEST(RotatePixels, RefusesOtherAnglesAndPixelSizesWritingNothing) {
    struct Case {
        int bpp, angle;
    };
    const Case cases[] = {{3, 180}, {3, 0}, {1, -90}, {0, 90}, {5, 270}, {8, 90}, {-3, 90}};
    uint8_t src[64] = {1, 2, 3};
    for (const Case& c : cases) {
        std::vector<uint8_t> dst(64, 0x77);
        EXPECT_EQ(RotatePixels(dst.data(), 16, src, 16, 2, 2, c.bpp, c.angle), ERR_BAD_DATA)
            << c.bpp << " " << c.angle;
        for (uint8_t b : dst) ASSERT_EQ(b, 0x77) << c.bpp << " " << c.angle;
    }
}

}  // namespace
}  // namespace tvl
