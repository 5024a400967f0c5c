// Flowed text: line breaking, block stacking, per-block scales, line-aligned
// paging, hit tests on reflowed content, allocation failures, and a flowed
// line rendered against pixels worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/leakcheck.h"
#include "reflow/reflow.h"
#include "reflowfixture.h"

namespace tvl {
namespace {

using namespace reflowtest;

class Reflow : public common::LeakCheckedTest {};

// Reflows page 1 of a hand-made page at scale 128 (one pixel per unit).
std::vector<ReadBlock> Flow(const std::vector<HBlock>& blocks, int width, uint16_t* height = nullptr,
                            ErrorCode* err = nullptr) {
    Opened o(TextPlan(blocks).Build());
    EXPECT_EQ(o.err, ERR_NONE);
    if (!o.page) return {};
    uint16_t h = 0;
    ErrorCode e = ReflowPage(o.page, 128, int16_t(width), &h);
    if (height) *height = h;
    if (err) *err = e;
    EXPECT_TRUE(err || e == ERR_NONE) << e;
    return e == ERR_NONE ? ReadContent(&o.page->reflowed) : std::vector<ReadBlock>{};
}

HBlock OneItem(std::vector<HLine> lines, int left = 0) {
    HBlock b;
    b.left = left;
    b.items = {HItem{std::move(lines)}};
    return b;
}

// Words closer than three space widths get one space (5), farther ones three
// (15); the glyphs of a word keep their own spacing.
TEST_F(Reflow, GapsAreOneOrThreeSpaceWidths) {
    // Word ends at 30; next at 35 (gap 5), 70 (gap 25 after 45), 94 (gap 14 after 80).
    auto blocks = Flow({OneItem({HLine{{Word(0, 3), Word(35, 1), Word(70, 1), Word(94, 1)}}})}, 400);
    EXPECT_EQ(LineShapes(blocks), (std::vector<std::string>{"0 10 20|35|60|75"}));
}

// A word hyphenated at a laid-out line end is joined with the next line's
// first word, without the hyphen, only when the joined word fits.
TEST_F(Reflow, HyphenatedWordRejoinedOnlyWhenItFits) {
    const HBlock block = OneItem({HLine{{Word(0, 3), Word(40, 4, 1)}}, HLine{{Word(0, 3), Word(40, 2)}}});
    struct Case {
        int width;
        std::vector<std::string> lines;
        uint16_t secondWordFlags;
    } cases[] = {
        {111, {"0 10 20|35 45 55 65 75 85", "0 10"}, 0},       // 95 units: joined
        {110, {"0 10 20|35 45 55 65", "0 10 20|35 45"}, 1},   // 94 units: the hyphen stays
    };
    for (const Case& c : cases) {
        auto blocks = Flow({block}, c.width);
        EXPECT_EQ(LineShapes(blocks), c.lines) << c.width;
        ASSERT_FALSE(blocks.empty());
        ASSERT_FALSE(blocks[0].lines.empty());
        ASSERT_EQ(blocks[0].lines[0].words.size(), 2u);
        EXPECT_EQ(blocks[0].lines[0].words[1].flags, c.secondWordFlags) << c.width;
    }
}

// A word longer than the column is split at glyph boundaries; a column under
// 16 pixels (no room at all) still places one glyph per line and finishes.
TEST_F(Reflow, LongWordSplitsAtGlyphsAndAlwaysFinishes) {
    struct Case {
        int width;
        size_t lines;
        size_t perLine;
    } cases[] = {{66, 4, 5}, {16, 20, 1}, {1, 20, 1}, {-40, 20, 1}};
    for (const Case& c : cases) {
        auto blocks = Flow({OneItem({HLine{{Word(0, 20)}}})}, c.width);
        ASSERT_EQ(blocks.size(), 1u) << c.width;
        ASSERT_EQ(blocks[0].lines.size(), c.lines) << c.width;
        size_t glyphs = 0;
        for (const ReadLine& l : blocks[0].lines) {
            ASSERT_EQ(l.words.size(), 1u);
            EXPECT_EQ(l.words[0].chars.size(), c.perLine) << c.width;
            glyphs += l.words[0].chars.size();
        }
        EXPECT_EQ(glyphs, 20u);
    }
}

// A glyph wider than the column (a column of 4 units): one glyph on each line, lines 22 units apart (110 % of
// the text size 20).
TEST_F(Reflow, GlyphWiderThanColumnGetsALineEach) {
    auto blocks = Flow({OneItem({HLine{{Word(0, 3), Word(40, 2)}}})}, 20);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].lines.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(blocks[0].lines[i].record.box.top, 8 + 22 * int(i));
}

// Blocks are stacked in reading order, whatever their place on the page;
// blocks without a number are left out; the numbers become 1, 2, ...
TEST_F(Reflow, BlocksStackInReadingOrderWithoutUnnumberedOnes) {
    HBlock a = OneItem({HLine{{Word(0, 2)}}});
    a.order = 7;
    HBlock skipped = OneItem({HLine{{Word(0, 3)}}});
    skipped.order = 0;
    HBlock b = OneItem({HLine{{Word(0, 4)}}});
    b.order = 3;
    b.top = 300;
    uint16_t height = 0;
    auto blocks = Flow({a, skipped, b}, 200, &height);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(LineShapes(blocks), (std::vector<std::string>{"0 10 20 30", "0 10"}));
    EXPECT_EQ(blocks[0].order, 1);
    EXPECT_EQ(blocks[1].order, 2);
    // First block: top 4, its line 8..28, then 4 more; the next starts 8 below.
    EXPECT_EQ(blocks[0].box.top, 4);
    EXPECT_EQ(blocks[0].box.bottom, 32);
    EXPECT_EQ(blocks[0].box.right, 8 + 40 + 4);
    EXPECT_EQ(blocks[1].box.top, 40);
    EXPECT_EQ(blocks[1].lines[0].record.box.top, 44);
    EXPECT_EQ(height, 68);
}

// A tap on a laid-out block that was reflowed finds it in the reflowed
// content; the reflowed content is hit-tested at its own boxes.
TEST_F(Reflow, HitTestFindsTheBlockInTheReflowedContent) {
    HBlock a = OneItem({HLine{{Word(0, 2)}}});
    a.order = 2;
    HBlock b = OneItem({HLine{{Word(200, 4)}}}, 200);
    b.order = 1;
    Opened o(TextPlan({a, b}).Build());
    ASSERT_NE(o.page, nullptr);
    BlockHit hit{};
    hit.scale = 128;
    hit.x = 5;
    hit.y = 5;
    ASSERT_TRUE(HitTestBlock(o.page, &hit));
    EXPECT_EQ(hit.foundInReflowed, 0);  // not reflowed yet
    uint16_t h = 0;
    ASSERT_EQ(ReflowPage(o.page, 128, 200, &h), ERR_NONE);
    ASSERT_TRUE(HitTestBlock(o.page, &hit));
    EXPECT_EQ(hit.box[0], 0);
    EXPECT_EQ(hit.foundInReflowed, 1);
    // Block a is second in reading order: it starts below block b (4..32).
    EXPECT_EQ(hit.reflowedBox[1], 40);
    EXPECT_EQ(hit.reflowedScale, 0);
    EXPECT_EQ(ReflowedBlockOf(&o.page->laidOut, 0), 1);
    EXPECT_EQ(ReflowedBlockOf(&o.page->laidOut, 1), 0);

    BlockHit flowed{};
    flowed.scale = 128;
    flowed.inFlowed = 1;
    flowed.x = 20;
    flowed.y = 50;
    ASSERT_TRUE(HitTestBlock(o.page, &flowed));
    EXPECT_EQ(flowed.box[1], 40);
}

// ---- per-block scales ---------------------------------------------------------------

std::string HarbourPath() { return std::string(TVL_TEST_DATA) + "/../samples/harbour.jpg"; }

std::vector<uint16_t> ScalesOf(const std::string& json, int16_t scale, int16_t width) {
    Bytes bytes;
    std::string error;
    EXPECT_TRUE(BuildFromJson(json, &bytes, &error)) << error;
    Opened o(bytes);
    EXPECT_NE(o.page, nullptr);
    if (!o.page) return {};
    uint16_t h = 0;
    EXPECT_EQ(ReflowPage(o.page, scale, width, &h), ERR_NONE);
    std::vector<uint16_t> out;
    for (uint32_t i = 0; i < o.page->reflowed.header.blockCount; ++i)
        out.push_back(o.page->reflowed.blockScales ? o.page->reflowed.blockScales[i] : 0);
    return out;
}

// A page of blocks; black, white and grey are colours 0, 1 and 2.
std::string Page(const std::string& blocks) {
    return R"({"pages": [{"width": 800, "height": 1000, "colours": ["#000000", "#FFFFFF", "#E0E0E0"],
               "blocks": [)" + blocks + "]}]}";
}

// A picture wider than the column is shrunk to the column less 8 pixels:
// ((320 - 8) x 128) / 600 = 66. All text above 14 points is brought near 12:
// 20 pt is 27 units at 96 per inch, so 128 x (16 + 27 x 6 / 27) / 27 = 104.
// Next to body text only the heading's block is scaled: 128 x (18 + 6) / 27.
// On a dense screen the same rule gives 325, kept as it is (not 325 - 256).
TEST_F(Reflow, PerBlockScales) {
    const std::string picture = R"({"box": [0, 0, 600, 0], "items": [{"type": "image", "file": ")" + HarbourPath() +
                                R"(", "box": [0, 0, 600, 200]}]})";
    const std::string large = R"({"box": [50, 50, 600, 0], "items": [{"type": "text", "size": 20,
        "paragraphs": ["Large words only"]}]})";
    const std::string body = R"({"box": [50, 300, 600, 0], "items": [{"type": "text", "size": 10,
        "paragraphs": ["Small body text"]}]})";
    struct Case {
        const char* name;
        std::string json;
        int16_t scale;
        std::vector<uint16_t> scales;
    } cases[] = {
        {"picture", Page(picture), 128, {66}},
        {"all large", Page(large), 128, {104}},
        {"heading and body", Page(large + "," + body), 128, {113, 0}},
        {"all large, dense screen", Page(large), 400, {325}},
    };
    for (const Case& c : cases) EXPECT_EQ(ScalesOf(c.json, c.scale, 320), c.scales) << c.name;
}

// A picture shrunk below the view's scale is drawn whole: the flowed page's
// edges hold it at its own scale too (66 here, the view's being 128).
TEST_F(Reflow, ShrunkPictureIsDrawnToItsBottom) {
    Bytes bytes;
    std::string error;
    ASSERT_TRUE(BuildFromJson(Page(R"({"box": [0, 0, 600, 0], "items": [{"type": "image", "file": ")" +
                                   HarbourPath() + R"(", "box": [0, 0, 600, 200]}]})"),
                              &bytes, &error))
        << error;
    Opened o(bytes);
    ASSERT_NE(o.page, nullptr);
    uint16_t h = 0;
    ASSERT_EQ(ReflowPage(o.page, 128, 320, &h), ERR_NONE);
    ASSERT_EQ(o.page->reflowed.blockScales[0], 66);
    const int rows = h, stride = 320 * 3;
    ASSERT_GT(rows, 100);
    std::vector<uint8_t> pixels(size_t(stride) * rows, 0);
    RenderRequest req{};
    req.useReflowed = 1;
    req.scale = 128;
    req.right = 320;
    req.bottom = int16_t(rows);
    req.pixels = pixels.data();
    req.stride = stride;
    req.bitsPerPixel = 24;
    req.drawImages = 1;
    ASSERT_EQ(RenderPage(o.page, &req), ERR_NONE);
    // The sea at the picture's bottom (200 x 66 / 128 = 103 rows below its top).
    const uint8_t* sea = &pixels[size_t(100) * stride + 3 * 150];
    EXPECT_GT(sea[0], sea[2] + 40) << int(sea[0]) << " " << int(sea[2]);  // blue over red (B, G, R)
}

// In a column of a few pixels a wide picture would shrink to scale 1 or 2,
// where its place far down the column does not fit 16-bit units: it gets the
// smallest scale that places it instead, and the page still flows.
TEST_F(Reflow, PictureFarDownANarrowColumnStillPlaces) {
    std::string words;
    for (int i = 0; i < 60; ++i) words += i ? " words" : "words";
    Bytes bytes;
    std::string error;
    ASSERT_TRUE(BuildFromJson(Page(R"({"box": [0, 0, 600, 0], "items": [{"type": "text", "size": 10,
        "paragraphs": [")" + words + R"("]}]}, {"box": [0, 300, 600, 0], "items": [{"type": "image", "file": ")" +
                                   HarbourPath() + R"(", "box": [0, 0, 600, 200]}]})"),
                              &bytes, &error))
        << error;
    Opened o(bytes);
    ASSERT_NE(o.page, nullptr);
    for (int width : {1, 12, 20}) {
        uint16_t h = 0;
        ASSERT_EQ(ReflowPage(o.page, 128, int16_t(width), &h), ERR_NONE) << width;
        ASSERT_EQ(o.page->reflowed.header.blockCount, 2);
        const uint16_t s = o.page->reflowed.blockScales[1];
        EXPECT_TRUE(s == 0 || s >= 2) << width << " " << s;
        EXPECT_GT(h, 1000) << width;  // the words, a glyph or so per line
    }
}

// ---- paging -----------------------------------------------------------------------------

// Paging forward puts the first line the window's bottom edge cut at the top
// (so no line is ever cut at the top) and reaches the end; paging back
// returns to line tops as well.
TEST_F(Reflow, PagingStepsByWholeLines) {
    std::string words;
    for (int i = 0; i < 120; ++i) words += i ? " word" : "word";
    Bytes bytes;
    std::string error;
    ASSERT_TRUE(BuildFromJson(Page(R"({"box": [50, 50, 600, 0], "items": [{"type": "text", "size": 11,
        "paragraphs": [")" + words + R"("]}]})"),
                              &bytes, &error))
        << error;
    Opened o(bytes);
    ASSERT_NE(o.page, nullptr);
    uint16_t h = 0;
    ASSERT_EQ(ReflowPage(o.page, 128, 200, &h), ERR_NONE);
    std::vector<std::pair<int, int>> lines;  // top, bottom in pixels
    for (const ReadBlock& b : ReadContent(&o.page->reflowed))
        for (const ReadLine& l : b.lines) lines.push_back({l.record.box.top, l.record.box.bottom});
    ASSERT_GT(lines.size(), 20u);
    const int extent = 100;
    int pos = 0, steps = 0;
    std::vector<int> visited{0};
    for (;;) {
        const int32_t next = FlowedPageStep(o.page, 128, extent, true, int16_t(pos));
        if (next < 0) break;
        auto cut = std::find_if(lines.begin(), lines.end(), [&](auto l) { return l.second > pos + extent; });
        ASSERT_NE(cut, lines.end());
        EXPECT_EQ(next, cut->first);
        EXPECT_GT(next, pos);
        pos = next;
        visited.push_back(pos);
        ASSERT_LT(++steps, 100);
    }
    // The last window holds the last line whole.
    EXPECT_LE(lines.back().second, pos + extent);
    for (int i = int(visited.size()) - 1; i > 0; --i) {
        const int32_t back = FlowedPageStep(o.page, 128, extent, false, int16_t(visited[i]));
        ASSERT_GE(back, 0);
        EXPECT_LT(back, visited[i]);
        EXPECT_TRUE(back == 0 || std::any_of(lines.begin(), lines.end(), [&](auto l) { return l.first == back; }));
    }
}

// A line taller than the window cannot be paged past by line tops: the step
// says so (-1) and the caller pages plainly; paging never sticks.
TEST_F(Reflow, LineTallerThanTheWindowPagesPlainly) {
    HWord tall = Word(0, 1);
    tall.shape = 1;  // 120 high
    uint16_t h = 0;
    HBlock block = OneItem({HLine{{Word(0, 2)}}});
    block.items.push_back(HItem{{HLine{{tall}}}});  // an item of its own: a line of its own
    Opened o(TextPlan({block}).Build());
    ASSERT_NE(o.page, nullptr);
    ASSERT_EQ(ReflowPage(o.page, 128, 200, &h), ERR_NONE);
    auto blocks = ReadContent(&o.page->reflowed);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].lines.size(), 2u);
    const int tallTop = blocks[0].lines[1].record.box.top;
    EXPECT_EQ(FlowedPageStep(o.page, 128, 50, true, 0), tallTop);
    EXPECT_EQ(FlowedPageStep(o.page, 128, 50, true, int16_t(tallTop)), -1);
    EXPECT_EQ(FlowedPageStep(nullptr, 128, 50, true, 0), -1);
}

// ---- underlines, backgrounds, empty pages -------------------------------------------

// Underlined text gets its underlines back per output line, as local bars
// under the words; a coloured block gets a local box behind its text.
TEST_F(Reflow, UnderlinesAndBackgroundsBecomeLocalShapes) {
    Bytes bytes;
    std::string error;
    ASSERT_TRUE(BuildFromJson(Page(R"({"box": [50, 50, 700, 0], "background": "#E0E0E0", "items": [
        {"type": "text", "size": 12, "underline": true,
         "paragraphs": ["Every word of this line is underlined in the page"]}]})"),
                              &bytes, &error))
        << error;
    Opened o(bytes);
    ASSERT_NE(o.page, nullptr);
    uint16_t h = 0;
    ASSERT_EQ(ReflowPage(o.page, 128, 150, &h), ERR_NONE);
    auto blocks = ReadContent(&o.page->reflowed);
    ASSERT_EQ(blocks.size(), 1u);
    const ReadBlock& b = blocks[0];
    ASSERT_GE(b.lines.size(), 3u);
    EXPECT_EQ(b.kinds.front(), ShapeRun);  // the background, first so the text lies on it
    EXPECT_EQ(o.page->reflowed.localShapeCount, 1 + b.decorations.size());
    // One underline per output line at least, each below its line's baseline.
    EXPECT_GE(b.decorations.size(), b.lines.size());
    for (const Box& d : b.decorations) {
        EXPECT_GT(d.right, d.left);
        EXPECT_GT(d.bottom, d.top);
    }
    // The background spans the column less 4 pixels on each side.
    EXPECT_EQ(b.box.left, 4);
    EXPECT_EQ(b.box.right, 150 - 4);
}

// A page with no reading-order text reflows into an empty content: no items,
// and the view shows its notice.
TEST_F(Reflow, PageWithoutFlowableBlocksHasNoItems) {
    HBlock hidden = OneItem({HLine{{Word(0, 2)}}});
    hidden.order = 0;
    Opened o(TextPlan({hidden}).Build());
    ASSERT_NE(o.page, nullptr);
    uint16_t h = 0;
    EXPECT_EQ(ReflowPage(o.page, 128, 200, &h), ERR_NONE);
    EXPECT_TRUE(HasReflow(o.page));
    EXPECT_EQ(GetFlowedItemCount(o.page), 0);
    EXPECT_EQ(h, 1);
    ResetReflow(o.doc, o.page, 0);
    EXPECT_FALSE(HasReflow(o.page));
    EXPECT_EQ(ReflowPage(o.page, 0, 200, &h), ERR_BAD_DATA);
}

// Every allocation of a reflow can fail: the result is -600, the reflowed
// content stays empty and nothing leaks; a later reflow succeeds.
TEST_F(Reflow, AllocationFailuresLeaveNothingBehind) {
    Bytes bytes;
    std::string error;
    ASSERT_TRUE(BuildFromJson(Page(R"({"box": [50, 50, 700, 0], "background": "#E0E0E0", "items": [
        {"type": "text", "size": 12, "underline": true, "paragraphs": ["Underlined words on a grey block"]},
        {"type": "shapes", "shapes": [{"rect": [0, 40, 100, 2]}]}]},
        {"box": [50, 300, 300, 0], "items": [{"type": "text", "size": 30, "paragraphs": ["Big"]}]})"),
                              &bytes, &error))
        << error;
    Opened o(bytes);
    ASSERT_NE(o.page, nullptr);
    bool succeeded = false;
    for (int n = 1; n < 400 && !succeeded; ++n) {
        const int64_t live = PlatLiveBlocks();
        PlatFailAllocAfter(n);
        uint16_t h = 0;
        const ErrorCode err = ReflowPage(o.page, 128, 120, &h);
        PlatFailAllocAfter(0);
        if (err == ERR_NONE) {
            succeeded = true;
            EXPECT_GT(GetFlowedItemCount(o.page), 0);
            break;
        }
        EXPECT_EQ(err, ERR_NO_MEMORY) << n;
        EXPECT_FALSE(HasReflow(o.page)) << n;
        EXPECT_EQ(PlatLiveBlocks(), live) << n;
    }
    EXPECT_TRUE(succeeded);
}

// ---- rendering ---------------------------------------------------------------------------

// One word of two 10 x 20 glyphs laid out at (20, 32) and (32, 32): flowed at
// scale 128 into a 40-pixel column, the line starts 8 pixels in and 8 down
// (4 for the block, 4 before its first line), the glyphs keep their 2-unit
// gap, and the page is 32 pixels tall (line bottom 28 + 4).
TEST_F(Reflow, OneWordLineRendersAtHandWorkedPixels) {
    Opened o(TextPlan({OneItem({HLine{{HWord{{20, 32}}}}}, 20)}).Build());
    ASSERT_NE(o.page, nullptr);
    uint16_t h = 0;
    ASSERT_EQ(ReflowPage(o.page, 128, 40, &h), ERR_NONE);
    ASSERT_EQ(h, 32);
    const int W = 40, H = 32, stride = 120;
    std::vector<uint8_t> pixels(size_t(stride) * H, 0x55);
    RenderRequest req{};
    req.useReflowed = 1;
    req.scale = 128;
    req.right = W;
    req.bottom = H;
    req.pixels = pixels.data();
    req.stride = stride;
    req.bitsPerPixel = 24;
    req.drawPageFrame = 0;
    req.drawImages = 1;
    ASSERT_EQ(RenderPage(o.page, &req), ERR_NONE);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool ink = y >= 8 && y < 28 && ((x >= 8 && x < 18) || (x >= 20 && x < 30));
            const uint8_t* p = &pixels[size_t(y) * stride + 3 * x];
            ASSERT_EQ(p[0], ink ? 0 : 255) << x << "," << y;
            ASSERT_EQ(p[1], p[0]);
            ASSERT_EQ(p[2], p[0]);
        }
}

}  // namespace
}  // namespace tvl
