// Page rendering on small documents built with the builder and loaded through
// the page loader. Pages are a few dozen page units wide so that every
// expected pixel can be worked out by hand.
#include "rasterfixture.h"

namespace tvl {
namespace {

using namespace rastertest;

struct Request {
    int bpp = 24;
    int scale = 128;
    int left = 0, top = 0, width = -1, height = -1;
    int originX = 0, originY = 0;
    bool frame = false;
    const GreyMap* map = nullptr;
    HighlightHook hook = nullptr;
    void* user = nullptr;
};

RenderContext ContextFor(LoadedDoc& d, Buffer& buf, const Request& r) {
    RenderContext ctx{};
    ctx.file = d.file;
    ctx.content = &d.pc;
    ctx.scale = int16_t(r.scale);
    ctx.left = int16_t(r.left);
    ctx.top = int16_t(r.top);
    ctx.right = int16_t(r.left + buf.width);
    ctx.bottom = int16_t(r.top + buf.height);
    ctx.originX = int16_t(r.originX);
    ctx.originY = int16_t(r.originY);
    ctx.pixels = buf.Row(0);
    ctx.stride = int16_t(buf.stride);
    ctx.bitsPerPixel = int16_t(r.bpp);
    if (r.map) {
        ctx.palette = r.map->palette;
        ctx.colourMap = r.map->map;
    }
    ctx.drawPageFrame = r.frame;
    ctx.drawHighlights = r.hook != nullptr;
    ctx.drawImages = 1;
    ctx.highlightHook = r.hook;
    ctx.highlightUser = r.user;
    return ctx;
}

Buffer Render(LoadedDoc& d, const Request& r, ErrorCode* err = nullptr) {
    int w = r.width >= 0 ? r.width : d.pc.header.width * r.scale / 128;
    int h = r.height >= 0 ? r.height : d.pc.header.height * r.scale / 128;
    Buffer buf(w, h, r.bpp, 0x33);  // the background must overwrite this
    RenderContext ctx = ContextFor(d, buf, r);
    ErrorCode e = RenderContent(&ctx);
    if (err) {
        *err = e;
    } else {
        EXPECT_EQ(e, ERR_NONE);
    }
    EXPECT_TRUE(buf.GuardsIntact());
    return buf;
}

// One character per pixel: '#' dark, '.' white; 24 bits: black / white, 8
// bits: index 0 / 15 of the grey map, 1 bit: set / clear.
std::vector<std::string> Picture(Buffer& buf) {
    std::vector<std::string> rows;
    for (int y = 0; y < buf.height; ++y) {
        std::string s;
        for (int x = 0; x < buf.width; ++x) {
            int v = buf.bpp == 24 ? int(buf.Rgb(x, y)) : buf.bpp == 8 ? buf.Index(x, y) : buf.Bit(x, y);
            bool dark = buf.bpp == 1 ? v == 1 : v == 0;
            bool light = buf.bpp == 24 ? v == 0xFFFFFF : buf.bpp == 8 ? v == 15 : v == 0;
            s += dark ? '#' : light ? '.' : '?';
        }
        rows.push_back(s);
    }
    return rows;
}

DocPlan OnePage(int width, int height, std::vector<Steps> shapes, std::vector<BlockPlan> blocks) {
    DocPlan plan;
    plan.width = width;
    plan.height = height;
    plan.shapes = std::move(shapes);
    plan.blocks = std::move(blocks);
    return plan;
}

const int kDepths[] = {24, 8, 1};

// Half of column 0 covered (scale 64: one unit is half a pixel): 127 in 24
// bits, the grey map's index 7 in 8 bits, set in 1 bit.
TEST(Render, HalfCoveredPixelAtEveryDepth) {
    LoadedDoc d(OnePage(8, 4, {Rect(3, 4)}, {{0, 0, 8, 4, {}, {{{0, 0, 1, 0}}}}}));
    ASSERT_EQ(d.err, ERR_NONE);
    GreyMap grey;
    for (int bpp : kDepths) {
        SCOPED_TRACE(bpp);
        Request r;
        r.bpp = bpp;
        r.scale = 64;
        r.map = &grey;
        Buffer buf = Render(d, r);
        if (bpp == 24) {
            EXPECT_EQ(buf.Rgb(0, 0), 0x7F7F7Fu);
            EXPECT_EQ(buf.Rgb(1, 1), 0u);
            EXPECT_EQ(buf.Rgb(2, 0), 0xFFFFFFu);
        } else if (bpp == 8) {
            EXPECT_EQ(buf.Index(0, 0), 7);
            EXPECT_EQ(buf.Index(1, 1), 0);
            EXPECT_EQ(buf.Index(2, 0), 15);
        } else {
            EXPECT_EQ(buf.Bit(0, 0), 1);
            EXPECT_EQ(buf.Bit(1, 1), 1);
            EXPECT_EQ(buf.Bit(2, 0), 0);
        }
    }
}

// A ring glyph as a character, and the same glyph eight times over at one
// place: same pixels at every depth, hole unpainted, no holes in the ink.
TEST(Render, GlyphWithHoleAndEightOverlappingCopiesAtEveryDepth) {
    const std::vector<std::string> ring = {
        "..........", ".########.", ".########.", ".##....##.", ".##....##.",
        ".##....##.", ".##....##.", ".########.", ".########.", "..........",
    };
    GreyMap grey;
    for (int copies : {1, 8}) {
        std::vector<Char> text(size_t(copies), Char{0, 0, 1, 1, {}});
        LoadedDoc d(OnePage(10, 10, {Ring()}, {{0, 0, 10, 10, {text}, {}}}));
        ASSERT_EQ(d.err, ERR_NONE);
        for (int bpp : kDepths) {
            SCOPED_TRACE(testing::Message() << copies << " copies, " << bpp << " bits");
            Request r;
            r.bpp = bpp;
            r.map = &grey;
            Buffer buf = Render(d, r);
            EXPECT_EQ(Picture(buf), ring);
        }
    }
}

// The request starts at page x 5: a shape from x 2 to 8 has its left edge
// left of the band and still paints columns 0 to 2.
TEST(Render, ShapeLeftOfTheRequestPaintsToItsRight) {
    LoadedDoc d(OnePage(20, 4, {Rect(6, 2)}, {{0, 0, 20, 4, {}, {{{0, 0, 2, 1}}}}}));
    ASSERT_EQ(d.err, ERR_NONE);
    Request r;
    r.left = 5;
    r.width = 8;
    Buffer buf = Render(d, r);
    EXPECT_EQ(Picture(buf), (std::vector<std::string>{"........", "###.....", "###.....", "........"}));
}

// A red character with a blue overlay of layer 1 (3 units right) and a green
// one of layer 2 (6 units right): layer 2 first, then layer 1, then the
// character on top.
TEST(Render, OverlaysDrawnFromTheHighestLayerDown) {
    Char c{0, 2, 10, 0, {{1, 4, 3, 0, 0}, {2, 3, 6, 0, 0}}};
    LoadedDoc d(OnePage(24, 1, {Rect(4, 1)}, {{0, 0, 24, 1, {{c}}, {}}}));
    ASSERT_EQ(d.err, ERR_NONE);
    Buffer buf = Render(d, Request{});
    std::string row;
    for (int x = 8; x < 22; ++x) {
        uint32_t v = buf.Rgb(x, 0);
        row += v == 0xFF0000 ? 'R' : v == 0x00FF00 ? 'G' : v == 0x0000FF ? 'B' : v == 0xFFFFFF ? '.' : '?';
    }
    EXPECT_EQ(row, "..RRRRBBBGGG..");
}

TEST(Render, WhiteTextOverBlackClearsBitsAtOneBit) {
    BlockPlan ink{0, 0, 16, 4, {}, {{{0, 0, 0, 0}}}};
    BlockPlan text{0, 0, 16, 4, {{Char{1, 1, 2, 1, {}}}}, {}};
    LoadedDoc d(OnePage(16, 4, {Rect(12, 4), Rect(4, 2)}, {ink, text}));
    ASSERT_EQ(d.err, ERR_NONE);
    Request r;
    r.bpp = 1;
    Buffer buf = Render(d, r);
    EXPECT_EQ(Picture(buf), (std::vector<std::string>{"############....", "##....######....",
                                                      "##....######....", "############...."}));
}

// Rings, half pixels, overlays and colour changes at an odd scale, so that
// band edges fall inside page units.
DocPlan Busy() {
    std::vector<Char> text;
    for (int i = 0; i < 6; ++i) text.push_back(Char{0, i % 3, 2 + 9 * i, 3 + (i % 2), {{1, 4, 2, 1, 1}}});
    std::vector<Placed> run;
    for (int i = 0; i < 10; ++i) run.push_back(Placed{i % 2 ? 1 : 2, i % 5, 3 + 5 * i, 15 + 3 * (i % 3)});
    return OnePage(60, 30, {Ring(), Rect(3, 5), Rect(40, 2)}, {{0, 0, 60, 30, {text}, {run}}});
}

TEST(Render, BandsAndStripsGiveTheSinglePassPicture) {
    LoadedDoc d(Busy());
    ASSERT_EQ(d.err, ERR_NONE);
    GreyMap grey;
    for (int bpp : kDepths) {
        SCOPED_TRACE(bpp);
        Request r;
        r.bpp = bpp;
        r.scale = 179;
        r.map = &grey;
        r.originX = 3;
        r.originY = 2;
        r.width = 90;
        r.height = 47;
        Buffer whole = Render(d, r);
        // The same picture as three separate requests of rows 0-12, 13-29, 30-46.
        Buffer strips(r.width, r.height, bpp, 0x33);
        int cuts[] = {0, 13, 30, 47};
        for (int k = 0; k < 3; ++k) {
            Buffer part(r.width, cuts[k + 1] - cuts[k], bpp, 0x33);
            Request pr = r;
            pr.top = cuts[k];
            RenderContext ctx = ContextFor(d, part, pr);
            ASSERT_EQ(RenderContent(&ctx), ERR_NONE);
            std::memcpy(strips.Row(cuts[k]), part.Row(0), size_t(part.stride) * part.height);
        }
        EXPECT_EQ(strips.Image(), whole.Image());

        // Every allocation of a rendering made to fail in turn: the cursor set
        // or an outline record gives -600; the band's cells make the band
        // halve, with the same picture. Nothing leaks either way.
        int bandRetries = 0;
        for (int n = 1;; ++n) {
            const int64_t live = PlatLiveBlocks();
            const int64_t before = PlatAllocCount();
            Buffer buf(r.width, r.height, bpp, 0x33);
            RenderContext ctx = ContextFor(d, buf, r);
            PlatFailAllocAfter(n);
            ErrorCode err = RenderContent(&ctx);
            PlatFailAllocAfter(0);
            const bool tripped = PlatAllocCount() - before >= n;
            EXPECT_EQ(PlatLiveBlocks(), live);
            if (!tripped) {
                EXPECT_EQ(err, ERR_NONE);
                break;
            }
            if (err == ERR_NONE) {
                ++bandRetries;
                EXPECT_EQ(buf.Image(), whole.Image()) << "allocation " << n;
            } else {
                EXPECT_EQ(err, ERR_NO_MEMORY);
            }
            ASSERT_LT(n, 100);
        }
        EXPECT_GE(bandRetries, 2);  // cells and touched marks at least
    }
}

// A 10 x 8 page at (2, 2) of a 14 x 12 picture: grey around, white page,
// black outline along its top, right, bottom and left edges, except at 1 bit.
TEST(Render, PageFrameAndOutline) {
    LoadedDoc d(OnePage(10, 8, {Rect(2, 2)}, {{0, 0, 10, 8, {}, {{{0, 0, 4, 3}}}}}));
    ASSERT_EQ(d.err, ERR_NONE);
    GreyMap grey;
    for (int bpp : kDepths) {
        SCOPED_TRACE(bpp);
        Request r;
        r.bpp = bpp;
        r.frame = true;
        r.map = &grey;
        r.originX = r.originY = 2;
        r.width = 14;
        r.height = 12;
        Buffer buf = Render(d, r);
        auto value = [&](int x, int y) {
            return bpp == 24 ? int(buf.Rgb(x, y)) : bpp == 8 ? buf.Index(x, y) : buf.Bit(x, y);
        };
        const int greyV = bpp == 24 ? 0x808080 : bpp == 8 ? 8 : 1;
        const int whiteV = bpp == 24 ? 0xFFFFFF : bpp == 8 ? 15 : 0;
        const int edge = bpp == 1 ? whiteV : 0;  // the outline is black, or absent at 1 bit
        EXPECT_EQ(value(0, 0), greyV);
        EXPECT_EQ(value(13, 11), greyV);
        EXPECT_EQ(value(5, 2), edge);   // top edge: the page's first row
        EXPECT_EQ(value(2, 5), edge);   // left edge
        // Right and bottom edges: the column and row after the page, grey at 1 bit.
        EXPECT_EQ(value(12, 5), bpp == 1 ? greyV : 0);
        EXPECT_EQ(value(5, 10), bpp == 1 ? greyV : 0);
        EXPECT_EQ(value(4, 4), whiteV);
        EXPECT_EQ(value(6, 5), bpp == 1 ? 1 : 0);  // the shape at page (4, 3)
        EXPECT_EQ(value(8, 8), whiteV);
    }
}

TEST(Render, RequestOutsideThePageShowsOnlyTheBackground) {
    LoadedDoc d(OnePage(10, 8, {Rect(10, 8)}, {{0, 0, 10, 8, {}, {{{0, 0, 0, 0}}}}}));
    ASSERT_EQ(d.err, ERR_NONE);
    GreyMap grey;
    for (bool frame : {true, false}) {
        Request r;
        r.frame = frame;
        r.left = 20;
        r.top = 0;
        r.width = 6;
        r.height = 4;
        Buffer buf = Render(d, r);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) EXPECT_EQ(buf.Rgb(x, y), frame ? 0x808080u : 0xFFFFFFu);
        r.bpp = 8;
        r.map = &grey;
        r.frame = false;
        Buffer eight = Render(d, r);
        EXPECT_EQ(eight.Index(0, 0), 15);  // the map's white (entry 4095)
    }
}

// Without a colour map an 8-bit rendering holds colour numbers: the built-in
// table's white is colour 1, its grey 127 colour 3, black colour 0.
TEST(Render, EightBitsWithoutColourMapUseColourNumbers) {
    DocPlan plan = OnePage(8, 4, {Rect(3, 4)}, {{0, 0, 8, 4, {}, {{{0, 3, 4, 0}}}}});
    plan.colourTable = 0xFFFF;
    LoadedDoc d(plan);
    ASSERT_EQ(d.err, ERR_NONE);
    Request r;
    r.bpp = 8;
    Buffer buf = Render(d, r);
    EXPECT_EQ(buf.Index(0, 0), 1);
    EXPECT_EQ(buf.Index(4, 0), 3);
    EXPECT_EQ(buf.Index(6, 3), 3);
    EXPECT_EQ(buf.Index(7, 3), 1);
    // Half pixels blend to the nearest colour of the table.
    r.scale = 64;
    Buffer half = Render(d, r);
    EXPECT_EQ(half.Index(2, 0), 3);  // all of pixel 2 (units 4, 5)
    // Framed: grey surroundings, white page, black outline, as colour numbers.
    r.scale = 128;
    r.frame = true;
    r.originX = 1;
    r.width = 10;
    Buffer framed = Render(d, r);
    EXPECT_EQ(framed.Index(0, 1), 3);  // 128 is nearest to grey 127
    EXPECT_EQ(framed.Index(2, 1), 1);
    EXPECT_EQ(framed.Index(2, 0), 0);
}

TEST(Render, ColourFallbacks) {
    struct Case {
        int colourTable, colour;
        uint32_t expect;
    };
    const Case cases[] = {
        {0, 2, 0xFF0000},       // the document's table: red
        {0, 9, 0x000000},       // outside its five colours: black
        {99, 3, 0x7F7F7F},      // no such table: the built-in one, grey 127
        {0xFFFF, 16, 0xEFEFEF},  // the built-in table's last colour
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        DocPlan plan = OnePage(4, 2, {Rect(2, 2)}, {{0, 0, 4, 2, {}, {{{0, c.colour, 0, 0}}}}});
        plan.colourTable = c.colourTable;
        LoadedDoc d(plan);
        ASSERT_EQ(d.err, ERR_NONE);
        Buffer buf = Render(d, Request{});
        EXPECT_EQ(buf.Rgb(1, 1), c.expect);
        EXPECT_EQ(buf.Rgb(2, 1), 0xFFFFFFu);
    }
}

// The page's colour table is resolved before anything is drawn. When its
// record cannot be had for lack of memory the rendering ends with that code,
// as an image's table does, instead of painting the page in the wrong colours.
TEST(Render, ColourTableWithoutMemoryEndsTheRendering) {
    LoadedDoc d(OnePage(4, 2, {Rect(2, 2)}, {{0, 0, 4, 2, {}, {{{0, 2, 0, 0}}}}}));
    ASSERT_EQ(d.err, ERR_NONE);
    for (int bpp : {24, 8, 1}) {
        SCOPED_TRACE(bpp);
        ListUnload(&d.doc.colours.colours, 0, d.file);  // as a colour list named by index only
        Request r;
        r.bpp = bpp;
        const int64_t live = PlatLiveBlocks();
        ErrorCode err = ERR_NONE;
        PlatFailAllocAfter(1);  // the colour record's buffer
        Render(d, r, &err);
        PlatFailAllocAfter(0);
        EXPECT_EQ(err, ERR_NO_MEMORY);
        EXPECT_EQ(PlatLiveBlocks(), live);
        Buffer buf = Render(d, r, &err);
        EXPECT_EQ(err, ERR_NONE);
        if (bpp == 24) {
            EXPECT_EQ(buf.Rgb(1, 1), 0xFF0000u);  // the document's red, not a grey
        }
    }
}

TEST(Render, RefusesScalesBelowOneAndEmptyPages) {
    LoadedDoc d(OnePage(8, 4, {Rect(3, 4)}, {{0, 0, 8, 4, {}, {{{0, 0, 1, 0}}}}}));
    ASSERT_EQ(d.err, ERR_NONE);
    const PageHeader saved = d.pc.header;
    struct Case {
        const char* what;
        int scale, bpp;
        void (*spoil)(PageHeader*);
    };
    const Case cases[] = {
        {"scale 0", 0, 24, nullptr},
        {"negative scale", -128, 24, nullptr},
        {"zero width", 128, 24, [](PageHeader* h) { h->width = 0; }},
        {"zero height", 128, 24, [](PageHeader* h) { h->height = 0; }},
        {"zero x resolution", 128, 24, [](PageHeader* h) { h->resX = 0; }},
        {"zero y resolution", 128, 24, [](PageHeader* h) { h->resY = 0; }},
        {"unknown format", 128, 7, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d.pc.header = saved;
        if (c.spoil) c.spoil(&d.pc.header);
        Buffer buf(8, 4, 24, 0x33);
        Request r;
        RenderContext ctx = ContextFor(d, buf, r);
        ctx.scale = int16_t(c.scale);
        ctx.bitsPerPixel = int16_t(c.bpp);
        const int64_t live = PlatLiveBlocks();
        EXPECT_EQ(RenderContent(&ctx), ERR_BAD_DATA);
        EXPECT_EQ(PlatLiveBlocks(), live);
        EXPECT_EQ(buf.Row(0)[0], 0x33);  // nothing drawn
    }
    d.pc.header = saved;
}

// Block 0 carries the scale 64 (half size), block 1 none: the first square
// shrinks to 2 x 2 pixels, the second is drawn at the request's scale.
TEST(Render, PerBlockScaleLastsForItsBlock) {
    LoadedDoc d(OnePage(24, 4, {Rect(4, 4)}, {{0, 0, 8, 4, {}, {{{0, 0, 0, 0}}}}, {12, 0, 8, 4, {}, {{{0, 0, 12, 0}}}}}));
    ASSERT_EQ(d.err, ERR_NONE);
    d.pc.blockScales = static_cast<uint16_t*>(PlatAlloc(2 * sizeof(uint16_t)));
    d.pc.blockScales[0] = 64;
    d.pc.blockScales[1] = 0;
    Buffer buf = Render(d, Request{});
    EXPECT_EQ(Picture(buf), (std::vector<std::string>{"##..........####........", "##..........####........",
                                                      "............####........", "............####........"}));
}

// Highlights multiply: magenta over white stays magenta, over the black
// square stays black. A zero-height rectangle on the picture's bottom edge
// paints its last row; one measured at scale 64 lands at half the position.
ErrorCode PaintMarks(RenderContext* ctx, void*) {
    const HighlightRect rects[] = {
        {2, 0, 4, 2, 0},
        {0, 4, 8, 4, 0},   // zero height at the bottom edge
        {8, 0, 12, 2, 64},  // units 8-12 at scale 64: pixels 4-6
    };
    PaintHighlightRects(ctx, rects, 3, 0xFF00FF);
    return ERR_NONE;
}

TEST(Render, HighlightsMultiplyAndZeroHeightMarksPaintOneRow) {
    LoadedDoc d(OnePage(8, 4, {Rect(2, 2)}, {{0, 0, 8, 4, {}, {{{0, 0, 0, 0}}}}}));
    ASSERT_EQ(d.err, ERR_NONE);
    Request r;
    r.hook = PaintMarks;
    Buffer buf = Render(d, r);
    EXPECT_EQ(buf.Rgb(1, 1), 0u);
    EXPECT_EQ(buf.Rgb(2, 1), 0xFF00FFu);
    EXPECT_EQ(buf.Rgb(4, 0), 0xFF00FFu);  // from the half-scale mark, pixels 4-5
    EXPECT_EQ(buf.Rgb(5, 0), 0xFF00FFu);
    EXPECT_EQ(buf.Rgb(5, 1), 0xFFFFFFu);  // two units are one row at half scale
    EXPECT_EQ(buf.Rgb(6, 0), 0xFFFFFFu);
    EXPECT_EQ(buf.Rgb(2, 2), 0xFFFFFFu);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(buf.Rgb(x, 3), 0xFF00FFu) << x;
}

// Solid rectangles in all five formats, replacing (mode 1) and multiplying
// (mode 2) with (15, 240, 255).
TEST(Render, FillRectInEveryFormat) {
    LocalShapes ls({Rect(1, 1)});
    GreyMap grey;
    const uint8_t colour[3] = {200, 100, 50};
    const uint8_t mask[3] = {15, 240, 255};
    struct Case {
        int bpp;
        std::vector<uint8_t> replaced, multiplied;  // the first pixel's bytes
    };
    const Case cases[] = {
        {1, {0x80}, {0x80}},              // dark: set; multiplying keeps it
        {4, {0x80}, {0x80}},              // L 124 -> 15 - 7; L 174 -> 5, the darker stays
        {8, {12}, {0}},                   // red nibble 12; grey 204 AND mask -> red nibble 0
        {16, {0x86, 0x65}, {0x86, 0x05}},  // 25 << 10 | 12 << 5 | 6; AND 1 << 10 | 30 << 5 | 31
        {24, {50, 100, 200}, {50, 96, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpp);
        Buffer buf(4, 3, c.bpp, 0);
        RenderContext ctx = MakeContext(&ls.pc, buf);
        ctx.palette = grey.palette;
        ctx.colourMap = grey.map;
        FillRect(&ctx, Box{0, 0, 1, 1}, colour, 1);
        EXPECT_EQ(std::vector<uint8_t>(buf.Row(0), buf.Row(0) + c.replaced.size()), c.replaced);
        FillRect(&ctx, Box{0, 0, 1, 1}, mask, 2);
        EXPECT_EQ(std::vector<uint8_t>(buf.Row(0), buf.Row(0) + c.multiplied.size()), c.multiplied);
        EXPECT_EQ(buf.Row(1)[0], 0);
        EXPECT_TRUE(buf.GuardsIntact());
    }
    // Lines: on the bottom edge, one row inside; past the band, nothing.
    Buffer buf(4, 3, 24, 0xFF);
    RenderContext ctx = MakeContext(&ls.pc, buf);
    const uint8_t black[3] = {0, 0, 0};
    FillRect(&ctx, Box{0, 3, 4, 3}, black, 1);
    FillRect(&ctx, Box{0, 5, 4, 5}, black, 1);
    FillRect(&ctx, Box{0, -1, 4, -1}, black, 1);
    FillRect(&ctx, Box{6, 0, 6, 3}, black, 1);
    EXPECT_EQ(buf.Rgb(0, 2), 0u);
    EXPECT_EQ(buf.Rgb(0, 0), 0xFFFFFFu);
    EXPECT_EQ(buf.Rgb(3, 1), 0xFFFFFFu);
    EXPECT_TRUE(buf.GuardsIntact());
}

}  // namespace
}  // namespace tvl
