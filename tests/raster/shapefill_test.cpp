// Shape filling on hand-made outlines: every expected pixel below is worked
// out from the coverage arithmetic (1/128-pixel positions, 4096 = full pixel,
// 16 levels), not read back from the code.
#include "rasterfixture.h"

namespace tvl {
namespace {

using namespace rastertest;

// Fills `shapes` (shape index, x, y, colour) into a fresh fill state and flushes.
struct Fill {
    int shape, x, y, colour;
};
void FillAll(RenderContext* ctx, LocalShapes& ls, const std::vector<Fill>& fills) {
    FillState fill;
    ASSERT_EQ(PrepareFill(ctx, &fill), ERR_NONE);
    for (const Fill& f : fills)
        ASSERT_EQ(FillShape(ctx, &fill, f.x, f.y, uint16_t(f.colour), &ls.refs[size_t(f.shape)]), ERR_NONE);
    ASSERT_EQ(FlushFill(ctx, &fill), ERR_NONE);
    FreeFill(&fill);
}

// Rows of a 24-bit buffer as text: '#' black, '.' white, '?' anything else.
std::vector<std::string> Picture(Buffer& buf) {
    std::vector<std::string> rows;
    for (int y = 0; y < buf.height; ++y) {
        std::string r;
        for (int x = 0; x < buf.width; ++x) {
            uint32_t c = buf.Rgb(x, y);
            r += c == 0 ? '#' : c == 0xFFFFFF ? '.' : '?';
        }
        rows.push_back(r);
    }
    return rows;
}

// At scale 64 a page unit is half a pixel: a 3 x 4 rectangle at x = 1 covers
// half of column 0, all of column 1 and none of column 2. The half pixel sums
// to 4096 - 2048 = 2048, level 8.
TEST(ShapeFill, HalfCoveredPixelInEveryFormat) {
    struct Case {
        int bpp;
        bool map;
        uint8_t background;
        int expect[3];  // columns 0, 1, 2 of row 0 (24 bits: one byte of each)
    };
    const Case cases[] = {
        {24, false, 0xFF, {127, 0, 255}},  // 255 + ((8 x -255) >> 4) = 127
        {8, true, 15, {7, 0, 15}},        // ramp white -> black, step 8: grey 127 -> index 7
        {8, false, 1, {3, 0, 1}},         // no map: colour numbers; grey 127 is built-in colour 3
        {1, false, 0x00, {1, 1, 0}},      // any coverage sets the bit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpp);
        LocalShapes ls({Rect(3, 4)});
        Buffer buf(4, 3, c.bpp, c.background);
        GreyMap grey;
        RenderContext ctx = MakeContext(&ls.pc, buf, 64);
        if (c.map) {
            ctx.palette = grey.palette;
            ctx.colourMap = grey.map;
        }
        FillAll(&ctx, ls, {{0, 1, 0, 0}});
        for (int x = 0; x < 3; ++x) {
            int got = c.bpp == 24 ? buf.Row(0)[x * 3] : c.bpp == 8 ? buf.Index(x, 0) : buf.Bit(x, 0);
            EXPECT_EQ(got, c.expect[x]) << "column " << x;
            if (c.bpp == 24) {
                EXPECT_EQ(buf.Rgb(x, 0), uint32_t(c.expect[x]) * 0x010101u);
            }
        }
        // Rows 0 and 1 are the shape's; row 2 is untouched.
        EXPECT_EQ(c.bpp == 1 ? buf.Bit(1, 1) : buf.Row(1)[c.bpp == 24 ? 3 : 1], c.bpp == 1 ? 1 : 0);
        EXPECT_EQ(buf.Row(2)[0], c.background);
        EXPECT_TRUE(buf.GuardsIntact());
    }
}

TEST(ShapeFill, GlyphWithHoleLeavesHoleUnpainted) {
    LocalShapes ls({Ring()});
    Buffer buf(10, 10, 24, 0xFF);
    RenderContext ctx = MakeContext(&ls.pc, buf);
    FillAll(&ctx, ls, {{0, 1, 1, 0}});
    EXPECT_EQ(Picture(buf), (std::vector<std::string>{
                                "..........",
                                ".########.",
                                ".########.",
                                ".##....##.",
                                ".##....##.",
                                ".##....##.",
                                ".##....##.",
                                ".########.",
                                ".########.",
                                "..........",
                            }));
}

// The band starts at page x 4. A shape reaching in from the left has its left
// edges land in column 0 and still paints to their right; one reaching out on
// the right fills to the row's end; shapes wholly outside change nothing.
TEST(ShapeFill, ShapesCrossingTheBandSidesPaintOnlyInside) {
    LocalShapes ls({Rect(6, 2), Rect(20, 2), Rect(2, 2)});
    Buffer buf(8, 8, 24, 0xFF);
    RenderContext ctx = MakeContext(&ls.pc, buf, 128, 4, 0);
    FillAll(&ctx, ls, {{0, 0, 0, 0}, {1, 9, 2, 0}, {2, 12, 4, 0}, {2, 0, 6, 0}});
    EXPECT_EQ(Picture(buf), (std::vector<std::string>{
                                "##......",
                                "##......",
                                ".....###",
                                ".....###",
                                "........",
                                "........",
                                "........",
                                "........",
                            }));
}

// The band is page rows 2 to 5: a tall shape contributes only those rows and
// nothing is written outside the band's buffer rows.
TEST(ShapeFill, EdgeCrossingBandTopAndBottomCountsOnlyItsInsidePart) {
    LocalShapes ls({Rect(4, 10)});
    Buffer buf(6, 3, 24, 0xFF);
    RenderContext ctx = MakeContext(&ls.pc, buf, 128, 0, 2);
    FillAll(&ctx, ls, {{0, 1, 0, 0}});
    EXPECT_EQ(Picture(buf), (std::vector<std::string>{".####.", ".####.", ".####."}));
    EXPECT_TRUE(buf.GuardsIntact());
}

// Coverage of same-coloured shapes adds up: eight (or three hundred) copies
// of one glyph stay solid where one glyph is solid (8 x 4096 does not fit 16
// bits), and a half-covered edge pixel becomes full, not a hole.
TEST(ShapeFill, OverlappingSameColourGlyphsStaySolid) {
    for (int copies : {1, 2, 8, 300}) {
        SCOPED_TRACE(copies);
        LocalShapes ls({Ring(), Rect(3, 4)});
        Buffer buf(12, 12, 24, 0xFF);
        RenderContext ctx = MakeContext(&ls.pc, buf);
        std::vector<Fill> fills(size_t(copies), Fill{0, 1, 1, 0});
        FillAll(&ctx, ls, fills);
        EXPECT_EQ(buf.Rgb(1, 1), 0u);
        EXPECT_EQ(buf.Rgb(8, 8), 0u);
        EXPECT_EQ(buf.Rgb(4, 4), 0xFFFFFFu);  // the hole
        EXPECT_EQ(buf.Rgb(9, 4), 0xFFFFFFu);

        Buffer half(4, 2, 24, 0xFF);
        RenderContext hctx = MakeContext(&ls.pc, half, 64);
        FillAll(&hctx, ls, std::vector<Fill>(size_t(copies), Fill{1, 1, 0, 0}));
        EXPECT_EQ(half.Rgb(0, 0), copies == 1 ? 0x7F7F7Fu : 0u);
        EXPECT_EQ(half.Rgb(1, 0), 0u);
        EXPECT_EQ(half.Rgb(2, 0), 0xFFFFFFu);
    }
}

// Far more overlapping coverage than 32 bits hold: 600,000 copies of a
// rectangle whose right side lies beyond the band put 600,000 x 4096 into one
// cell. Summed plainly it would wrap negative and leave the row white; the
// cell saturates instead, and the row stays solid from the shape's left side.
TEST(ShapeFill, CoverageBeyondThirtyTwoBitsStaysSolid) {
    LocalShapes ls({Rect(40, 1)});
    for (int bpp : {24, 8, 1}) {
        SCOPED_TRACE(bpp);
        Buffer buf(8, 1, bpp, bpp == 1 ? 0x00 : 0xFF);  // white
        RenderContext ctx = MakeContext(&ls.pc, buf);
        FillAll(&ctx, ls, std::vector<Fill>(600000, Fill{0, 1, 0, 0}));
        if (bpp == 24) {
            EXPECT_EQ(buf.Rgb(0, 0), 0xFFFFFFu);
            for (int x = 1; x < 8; ++x) EXPECT_EQ(buf.Rgb(x, 0), 0u) << x;
        } else if (bpp == 1) {
            EXPECT_EQ(buf.Row(0)[0], 0x7F);
        } else {
            EXPECT_NE(buf.Row(0)[0], buf.Row(0)[1]);
            for (int x = 2; x < 8; ++x) EXPECT_EQ(buf.Row(0)[x], buf.Row(0)[1]) << x;
        }
    }
}

TEST(ShapeFill, WhiteShapeClearsBitsAtOneBit) {
    LocalShapes ls({Rect(4, 1)});
    Buffer buf(16, 3, 1, 0xFF);
    RenderContext ctx = MakeContext(&ls.pc, buf);
    FillAll(&ctx, ls, {{0, 6, 1, 1}});  // built-in colour 1 is white
    EXPECT_EQ(buf.Row(0)[0], 0xFF);
    EXPECT_EQ(buf.Row(0)[1], 0xFF);
    EXPECT_EQ(buf.Row(1)[0], 0xFC);  // columns 6, 7 cleared
    EXPECT_EQ(buf.Row(1)[1], 0x3F);  // columns 8, 9 cleared
    EXPECT_EQ(buf.Row(2)[0], 0xFF);
}

// A colour change flushes what was pending: the later shape lies on top.
TEST(ShapeFill, LaterColourPaintsOverEarlier) {
    LocalShapes ls({Rect(4, 1)});
    Buffer buf(8, 1, 24, 0xFF);
    RenderContext ctx = MakeContext(&ls.pc, buf);
    FillAll(&ctx, ls, {{0, 0, 0, 0}, {0, 2, 0, 3}});  // black, then grey 127
    EXPECT_EQ(buf.Rgb(1, 0), 0u);
    EXPECT_EQ(buf.Rgb(2, 0), 0x7F7F7Fu);
    EXPECT_EQ(buf.Rgb(5, 0), 0x7F7F7Fu);
    EXPECT_EQ(buf.Rgb(6, 0), 0xFFFFFFu);
}

// A colour number outside the page's table draws black.
TEST(ShapeFill, ColourOutsideTheTableDrawsBlack) {
    LocalShapes ls({Rect(2, 1)});
    Buffer buf(4, 1, 24, 0xFF);
    RenderContext ctx = MakeContext(&ls.pc, buf);
    FillAll(&ctx, ls, {{0, 0, 0, 17}});  // the built-in table has 17 colours
    EXPECT_EQ(buf.Rgb(0, 0), 0u);
    EXPECT_EQ(buf.Rgb(2, 0), 0xFFFFFFu);
}

TEST(ShapeFill, FlushLeavesEveryCellClear) {
    LocalShapes ls({Ring(), Rect(20, 3)});
    Buffer buf(70, 12, 24, 0xFF);
    RenderContext ctx = MakeContext(&ls.pc, buf, 100);
    FillState fill;
    ASSERT_EQ(PrepareFill(&ctx, &fill), ERR_NONE);
    ASSERT_EQ(FillShape(&ctx, &fill, 3, 2, 0, &ls.refs[0]), ERR_NONE);
    ASSERT_EQ(FillShape(&ctx, &fill, 51, 7, 0, &ls.refs[1]), ERR_NONE);  // reaches past the right edge
    EXPECT_LT(fill.firstRow, fill.endRow);
    ASSERT_EQ(FlushFill(&ctx, &fill), ERR_NONE);
    EXPECT_EQ(fill.firstRow, 12);
    EXPECT_EQ(fill.endRow, 0);
    EXPECT_EQ(fill.pendingColour, 0);
    EXPECT_EQ(fill.placementCount, 0);
    for (int i = 0; i < fill.bandWidth * fill.stripRows; ++i) ASSERT_EQ(fill.cells[i], 0) << i;
    for (int i = 0; i < fill.maskWords * fill.stripRows; ++i) ASSERT_EQ(fill.touched[i], 0u) << i;
    FreeFill(&fill);
    FreeFill(&fill);  // twice is harmless
}

TEST(ShapeFill, ColourRampBlendsLikeTheTwentyFourBitPath) {
    GreyMap grey;
    const uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    uint8_t ramp[16];
    ColourRamp(grey.map, white, black, ramp);
    EXPECT_EQ(ramp[0], 15);
    EXPECT_EQ(ramp[1], 14);  // 255 - 16 = 239
    EXPECT_EQ(ramp[8], 7);   // 127
    EXPECT_EQ(ramp[15], 0);  // 255 - 240 = 15
    ColourRamp(grey.map, black, white, ramp);
    EXPECT_EQ(ramp[8], 7);  // (255 x 8) >> 4 = 127
    EXPECT_EQ(ramp[15], 14);
}

TEST(ShapeFill, PrepareFillReportsNoMemoryAndLeaksNothing) {
    LocalShapes ls({Rect(2, 2)});
    Buffer buf(32, 16, 8, 0);
    RenderContext ctx = MakeContext(&ls.pc, buf);
    const int64_t live = PlatLiveBlocks();
    int n = 1;
    for (;; ++n) {
        FillState fill;
        PlatFailAllocAfter(n);
        ErrorCode err = PrepareFill(&ctx, &fill);
        PlatFailAllocAfter(0);
        if (err == ERR_NONE) {
            FreeFill(&fill);
            break;
        }
        EXPECT_EQ(err, ERR_NO_MEMORY);
        EXPECT_EQ(fill.cells, nullptr);
        EXPECT_EQ(PlatLiveBlocks(), live);
    }
    // cells, touched marks, strip starts, pieces, placements, shape table,
    // edge pool, scaled edges, ramps, ramp flags
    EXPECT_EQ(n, 11);
    EXPECT_EQ(PlatLiveBlocks(), live);
}

}  // namespace
}  // namespace tvl
