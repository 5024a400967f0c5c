// Document services over small documents assembled record by record: open and
// close, page loading, page numbers, palettes, rendering, block hit tests,
// allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "content/pagefixture.h"
#include "services/docservices.h"

namespace tvl {
namespace {

using namespace testpage;

// One text block: a line of two 10 x 20 characters (colour 0, black in the
// built-in greys) at x 20..30 and 32..42, y 32..52 on a 200 x 100 page.
std::vector<Bytes> TextPage() {
    const PageCounts c{.blocks = 1, .textItems = 1, .lines = 1, .words = 1, .chars = 2};
    return {HeaderRec(MakePageHeader(200, 100, 72, kBuiltInPalette, c)),         ValRec(7, {20, 20, 100, 40}), ValRec(8, {1}),
            ValRec(10, {1, 2}),   ValRec(11, {1, 1, 2}),        ValRec(12, {30, 0, 0, 2, 0}),
            ValRec(21, {0, 0}),   ValRec(22, {0, 0})};
}

// Nested blocks for hit tests (page units):
//   0 frame   (0,0)-(400,400)     marker only, not in reading order
//   1 column  (50,50)-(200,300)   marker only
//   2 text    (300,300)-(380,380) an empty text item, reading order 1: flowable
//   3 inner   (320,320)-(340,340) marker only, inside the text block
//   4 picture (0,500)-(200,700)   an image placed at (50,550), clipped by shape 1 (40 x 40)
std::vector<Bytes> BlockPage() {
    const PageCounts c{.blocks = 5, .images = 1, .textItems = 1};
    return {HeaderRec(MakePageHeader(400, 800, 96, kBuiltInPalette, c)),
            ValRec(7, {0, 0, 400, 400, 50, 50, 150, 250, 300, 300, 80, 80, 320, 320, 20, 20, 0, 500, 200, 200}),
            ValRec(8, {0, 0, 1, 0, 0}),
            ValRec(10, {1, 4, 1, 4, 1, 2, 1, 4, 1, 1}),
            ValRec(11, {0}),
            ValRec(38, {50, 550, 0, 1, 0})};
}

// A header-only page of the given size.
std::vector<Bytes> BlankPage(uint16_t width = 120, uint16_t height = 80) {
    return {HeaderRec(MakePageHeader(width, height, 72, kBuiltInPalette))};
}

DocPlan ThreePages() {
    DocPlan plan;
    plan.pageShapes = {{{10, 20, 2}, {40, 40, 0}}, {}, {}};
    plan.pages = {TextPage(), BlockPage(), BlankPage()};
    return plan;
}

// A container file on disk for the test's lifetime.
struct TempFile : common::TempFile {
    explicit TempFile(const Bytes& bytes) : common::TempFile(bytes, "content") {}
};

// An open container and the services' document over it.
struct Opened : common::ServicesDocument {
    explicit Opened(const Bytes& bytes) : ServicesDocument(bytes, "content") {}
};

// ---- open and close ---------------------------------------------------------------

TEST(DocumentServices, OpensReportsVersionAndPagesAndClosesWithoutLeak) {
    int64_t before = PlatLiveBlocks();
    {
        Opened o(ThreePages().Build());
        ASSERT_EQ(o.err, ERR_NONE);
        ASSERT_NE(o.doc, nullptr);
        EXPECT_EQ(GetFormatVersion(o.doc), 0x0200);
        EXPECT_EQ(GetPageCount(o.doc), 3);
        const PageNumberEntry* t = GetPageNumberTable(o.doc);
        ASSERT_NE(t, nullptr);
        for (uint16_t i = 0; i < 3; ++i) {
            EXPECT_EQ(PageNumberValue(t[i]), i);
            EXPECT_EQ(t[i].bytes[2], 0);
            EXPECT_EQ(t[i].bytes[3], 0);
        }
    }
    EXPECT_EQ(PlatLiveBlocks(), before);
}

// Documents the open refuses, each with the code the shell reports; a failed
// open leaves nothing allocated.
TEST(DocumentServices, RefusedOpensReturnTheirCodeAndLeaveNothing) {
    struct Case {
        const char* name;
        DocPlan plan;
        ErrorCode code;
    };
    std::vector<Case> cases;
    {
        DocPlan p = ThreePages();
        p.version = 0x0300;  // the information record's version check is final
        cases.push_back({"major version 3", p, ERR_NEWER_VERSION});
    }
    {
        DocPlan p;
        p.pageShapes = {};
        cases.push_back({"no pages", p, ERR_NOT_VALID_FILE});
    }
    {
        DocPlan p = ThreePages();
        p.documentRecords.push_back(builder::MakeRecord(4, 0, 0, {}));
        cases.push_back({"secured", p, ERR_SECURED});
    }
    {
        DocPlan p = ThreePages();
        p.documentRecords.push_back(builder::MakeRecord(3000, 0, 0, {}));  // unknown type in a 2.0 document
        cases.push_back({"unknown record type", p, ERR_NOT_VALID_FILE});
    }
    for (const Case& c : cases) {
        int64_t before = PlatLiveBlocks();
        {
            Opened o(c.plan.Build());
            EXPECT_EQ(o.err, c.code) << c.name;
            EXPECT_EQ(o.doc, nullptr) << c.name;
        }
        EXPECT_EQ(PlatLiveBlocks(), before) << c.name;
    }
}

// The shell's door: a path in, a document out (holding its container), or the
// code of whichever step refused it with nothing left open.
TEST(DocumentServices, OpenByPathReturnsTheRefusingStepsCodeAndLeavesNothing) {
    DocPlan newer = ThreePages();
    newer.version = 0x0300;
    const struct Case {
        const char* name;
        Bytes bytes;  // empty: no file at all
        ErrorCode code;
    } cases[] = {
        {"a document", ThreePages().Build(), ERR_NONE},
        {"no such file", {}, ERR_FILE_OPEN},
        {"not a container", Bytes(100, 7), ERR_NOT_VALID_FILE},
        {"a container refused by the document open", newer.Build(), ERR_NEWER_VERSION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t before = PlatLiveBlocks();
        std::string path = c.bytes.empty() ? WriteTemp(Bytes{}) : WriteTemp(c.bytes);
        if (c.bytes.empty()) unlink(path.c_str());
        const std::u16string wide(path.begin(), path.end());  // the temp path is ASCII
        ErrorCode err = ERR_BAD_DATA;
        Document* doc = OpenDocumentFile(wide.c_str(), &err);
        EXPECT_EQ(err, c.code);
        EXPECT_EQ(doc != nullptr, c.code == ERR_NONE);
        if (doc) {
            EXPECT_EQ(GetPageCount(doc), 3);
        }
        CloseDocumentFile(doc);
        EXPECT_EQ(PlatLiveBlocks(), before);
        unlink(path.c_str());
    }
}

TEST(DocumentServices, NullArgumentsAreNoOps) {
    ErrorCode err = -1;
    EXPECT_EQ(OpenDocument(nullptr, &err), nullptr);
    EXPECT_EQ(err, ERR_NONE);
    EXPECT_EQ(LoadPage(nullptr, 0, nullptr, &err), nullptr);
    EXPECT_EQ(err, ERR_NONE);
    CloseDocument(nullptr);
    UnloadPage(nullptr);
    EXPECT_EQ(GetPageCount(nullptr), 0);
    EXPECT_EQ(GetFormatVersion(nullptr), 0);
    EXPECT_EQ(GetPageNumberTable(nullptr), nullptr);
    EXPECT_FALSE(HasReflow(nullptr));
    uint16_t len = 7;
    EXPECT_EQ(GetPagePalette(nullptr, &len), nullptr);
    EXPECT_EQ(len, 0);
    RenderRequest r{};
    EXPECT_EQ(RenderPage(nullptr, &r), ERR_NONE);
    BlockHit hit{};
    EXPECT_FALSE(HitTestBlock(nullptr, &hit));
    EXPECT_EQ(EngineStart(), ERR_NONE);
    EngineStop();
}

// ---- page numbers -------------------------------------------------------------------

TEST(PageNumbers, TableFromPageRanges) {
    struct Case {
        const char* name;
        uint16_t pageCount;
        std::vector<DocRange> ranges;
        std::vector<uint16_t> expected;
    };
    auto page = [](uint16_t n) { return DocRange{kRangePage, 1, n, 0}; };
    const std::vector<Case> cases = {
        {"in order", 3, {page(1), page(2), page(3)}, {0, 1, 2}},
        {"one page", 1, {page(7)}, {6}},
        {"split and shuffled", 3, {page(3), page(1), page(3), page(2)}, {0, 1, 2}},
        {"other classes skipped", 2, {{kRangeDocument, 1, 9, 0}, page(2), {kRangeAnnotation, 1, 5, 0}, page(1)},
         {0, 1}},
        // More distinct numbers than pages: the first ones fill the table and
        // nothing is written past it.
        {"more numbers than pages", 3, {page(5), page(4), page(3), page(2), page(1)}, {2, 3, 4}},
        {"fewer numbers than pages", 3, {page(2)}, {0, 0, 1}},
        {"page number 0 wraps", 2, {page(0), page(1)}, {0, 0xFFFF}},
    };
    for (const Case& c : cases) {
        DocInfo info{};
        info.pageCount = c.pageCount;
        std::vector<DocRange> ranges = c.ranges;
        info.rangeCount = uint16_t(ranges.size());
        info.ranges = ranges.data();
        PageNumberEntry* table = nullptr;
        ASSERT_EQ(BuildPageNumberTable(info, &table), ERR_NONE) << c.name;
        std::vector<uint16_t> got;
        for (uint16_t i = 0; i < c.pageCount; ++i) got.push_back(PageNumberValue(table[i]));
        EXPECT_EQ(got, c.expected) << c.name;
        PlatFree(table);
    }
}

TEST(PageNumbers, ManyRangesOfOnePageStayCheap) {
    // 65535 ranges naming the same page: the duplicate test is per value, not
    // a scan of the table per range.
    std::vector<DocRange> ranges(65535, DocRange{kRangePage, 1, 1, 0});
    ranges.back().code = 2;
    DocInfo info{};
    info.pageCount = 2;
    info.rangeCount = uint16_t(ranges.size());
    info.ranges = ranges.data();
    PageNumberEntry* table = nullptr;
    ASSERT_EQ(BuildPageNumberTable(info, &table), ERR_NONE);
    EXPECT_EQ(PageNumberValue(table[0]), 0);
    EXPECT_EQ(PageNumberValue(table[1]), 1);
    PlatFree(table);
}

TEST(PageNumbers, AllocationFailureIsNoMemoryWithoutLeak) {
    DocRange r{kRangePage, 1, 1, 0};
    DocInfo info{};
    info.pageCount = 1;
    info.rangeCount = 1;
    info.ranges = &r;
    for (int n = 1; n <= 2; ++n) {
        int64_t before = PlatLiveBlocks();
        PageNumberEntry* table = reinterpret_cast<PageNumberEntry*>(&r);
        PlatFailAllocAfter(n);
        EXPECT_EQ(BuildPageNumberTable(info, &table), ERR_NO_MEMORY) << n;
        PlatFailAllocAfter(0);
        EXPECT_EQ(table, nullptr);
        EXPECT_EQ(PlatLiveBlocks(), before) << n;
    }
}

// ---- pages -------------------------------------------------------------------------

// The document's shape table grows and its source records are dropped as
// pages load, so balance is checked over the whole session and, per page,
// over a second load of the same page.
TEST(Pages, LoadReportsPageInfoAndUnloadFreesEverything) {
    int64_t session = PlatLiveBlocks();
    {
        Opened o(ThreePages().Build());
        ASSERT_EQ(o.err, ERR_NONE);
        struct Want {
            int16_t w, h, rx, ry;
        };
        const Want want[3] = {{200, 100, 72, 72}, {400, 800, 96, 96}, {120, 80, 72, 72}};
        for (int round = 0; round < 2; ++round) {
            for (uint16_t i = 0; i < 3; ++i) {
                int64_t before = PlatLiveBlocks();
                PageInfo info{};
                ErrorCode err = -1;
                Page* page = LoadPage(o.doc, i, &info, &err);
                ASSERT_EQ(err, ERR_NONE) << i;
                ASSERT_NE(page, nullptr);
                EXPECT_EQ(info.width, want[i].w);
                EXPECT_EQ(info.height, want[i].h);
                EXPECT_EQ(info.resX, want[i].rx);
                EXPECT_EQ(info.resY, want[i].ry);
                EXPECT_EQ(page->file, o.file);
                EXPECT_EQ(page->laidOut.pageNumber, i + 1);
                EXPECT_EQ(page->laidOut.ownership, kLaidOut);
                EXPECT_EQ(page->reflowed.ownership, kReflowed);
                EXPECT_FALSE(HasReflow(page));
                UnloadPage(page);
                if (round == 1) {
                    EXPECT_EQ(PlatLiveBlocks(), before) << i;
                }
            }
        }
    }
    EXPECT_EQ(PlatLiveBlocks(), session);
}

TEST(Pages, IndexPastThePageCountIsBadData) {
    Opened o(ThreePages().Build());
    ASSERT_EQ(o.err, ERR_NONE);
    ErrorCode err = ERR_NONE;
    EXPECT_EQ(LoadPage(o.doc, 3, nullptr, &err), nullptr);
    EXPECT_EQ(err, ERR_BAD_DATA);
}

TEST(Pages, MalformedPageFailsCleanly) {
    DocPlan plan = ThreePages();
    // The header announces two blocks; the box record holds one.
    std::vector<Bytes> bad = BlankPage();
    const PageCounts c{.blocks = 2};
    bad = {HeaderRec(MakePageHeader(100, 100, 72, kBuiltInPalette, c)), ValRec(7, {0, 0, 10, 10}), ValRec(10, {0, 0})};
    plan.pages[2] = bad;
    Opened o(plan.Build());
    ASSERT_EQ(o.err, ERR_NONE);
    ErrorCode err = ERR_NONE;
    UnloadPage(LoadPage(o.doc, 0, nullptr, &err));  // completes the document's shape table
    ASSERT_EQ(err, ERR_NONE);
    int64_t before = PlatLiveBlocks();
    EXPECT_EQ(LoadPage(o.doc, 2, nullptr, &err), nullptr);
    EXPECT_EQ(err, ERR_NOT_VALID_FILE);
    EXPECT_EQ(PlatLiveBlocks(), before);
}

TEST(Pages, PaletteBuiltInOrTheNamedColourRecord) {
    DocPlan plan = ThreePages();
    plan.documentRecords.push_back(builder::MakeRecord(6, 11, 6, {10, 20, 30, 40, 50, 60}));
    std::vector<Bytes> coloured = BlankPage();
    coloured[0] = HeaderRec(MakePageHeader(50, 50, 72, 0));
    plan.pages[2] = coloured;
    Opened o(plan.Build());
    ASSERT_EQ(o.err, ERR_NONE);

    ErrorCode err;
    Page* grey = LoadPage(o.doc, 0, nullptr, &err);
    ASSERT_NE(grey, nullptr);
    uint16_t len = 0;
    const uint8_t* p = GetPagePalette(grey, &len);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(len, 51);
    const uint8_t levels[17] = {0, 255, 63, 127, 191, 31, 95, 159, 223, 15, 47, 79, 111, 143, 175, 207, 239};
    for (int i = 0; i < 17; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(p[3 * i + k], levels[i]) << i;
    UnloadPage(grey);

    Page* own = LoadPage(o.doc, 2, nullptr, &err);
    ASSERT_NE(own, nullptr);
    p = GetPagePalette(own, &len);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(p[0], 10);
    EXPECT_EQ(p[5], 60);
    UnloadPage(own);
}

// ---- rendering -----------------------------------------------------------------------

struct Bitmap {
    int w, h, stride;
    std::vector<uint8_t> px;
    Bitmap(int width, int height, int bpp) : w(width), h(height), stride(((width * bpp + 31) / 32) * 4) {
        px.assign(size_t(stride) * height, 0x5A);
    }
    const uint8_t* At(int x, int y) const { return &px[size_t(y) * stride + size_t(x) * 3]; }
};

RenderRequest Whole(Bitmap& bm, int16_t scale, int16_t bpp, const uint8_t* palette = nullptr) {
    RenderRequest r{};
    r.scale = scale;
    r.right = int16_t(bm.w);
    r.bottom = int16_t(bm.h);
    r.pixels = bm.px.data();
    r.stride = int16_t(bm.stride);
    r.bitsPerPixel = bpp;
    r.palette = palette;
    r.drawPageFrame = 1;
    r.drawHighlights = 1;
    r.drawImages = 1;
    return r;
}

TEST(Rendering, DrawsTheLaidOutPageAtItsScale) {
    Opened o(ThreePages().Build());
    ASSERT_EQ(o.err, ERR_NONE);
    ErrorCode err;
    Page* page = LoadPage(o.doc, 0, nullptr, &err);
    ASSERT_NE(page, nullptr);
    for (int16_t scale : {128, 256}) {
        const int f = scale / 128;
        Bitmap bm(200 * f, 100 * f, 24);
        RenderRequest r = Whole(bm, scale, 24);
        ASSERT_EQ(RenderPage(page, &r), ERR_NONE) << scale;
        // Inside each character: black; between them and far away: white.
        EXPECT_EQ(bm.At(25 * f, 42 * f)[0], 0) << scale;
        EXPECT_EQ(bm.At(37 * f, 42 * f)[1], 0) << scale;
        EXPECT_EQ(bm.At(31 * f, 42 * f)[2], 255) << scale;
        EXPECT_EQ(bm.At(150 * f, 70 * f)[0], 255) << scale;
    }
    UnloadPage(page);
}

TEST(Rendering, IndexedOutputsRender) {
    Opened o(ThreePages().Build());
    ASSERT_EQ(o.err, ERR_NONE);
    ErrorCode err;
    Page* page = LoadPage(o.doc, 0, nullptr, &err);
    ASSERT_NE(page, nullptr);
    uint16_t len = 0;
    const uint8_t* palette = GetPagePalette(page, &len);
    for (int16_t bpp : {8, 1}) {
        Bitmap bm(200, 100, bpp);
        RenderRequest r = Whole(bm, 128, bpp, palette);
        r.drawPageFrame = 0;
        EXPECT_EQ(RenderPage(page, &r), ERR_NONE) << bpp;
        EXPECT_NE(std::count(bm.px.begin(), bm.px.end(), uint8_t(0x5A)), ptrdiff_t(bm.px.size())) << bpp;
    }
    UnloadPage(page);
}

TEST(Rendering, ReflowedContentBeforeReflowIsNoPageContent) {
    Opened o(ThreePages().Build());
    ASSERT_EQ(o.err, ERR_NONE);
    ErrorCode err;
    Page* page = LoadPage(o.doc, 0, nullptr, &err);
    ASSERT_NE(page, nullptr);
    Bitmap bm(20, 20, 24);
    RenderRequest r = Whole(bm, 128, 24);
    r.useReflowed = 1;
    EXPECT_EQ(RenderPage(page, &r), ERR_NO_PAGE_CONTENT);
    EXPECT_EQ(std::count(bm.px.begin(), bm.px.end(), uint8_t(0x5A)), ptrdiff_t(bm.px.size()));
    UnloadPage(page);
}

// ---- hit tests -------------------------------------------------------------------------

TEST(HitTests, InnermostBlockAndFlowableTextWin) {
    Opened o(ThreePages().Build());
    ASSERT_EQ(o.err, ERR_NONE);
    ErrorCode err;
    Page* page = LoadPage(o.doc, 1, nullptr, &err);
    ASSERT_NE(page, nullptr);
    struct Case {
        const char* name;
        int16_t scale, x, y, offsetX, offsetY;
        bool hit;
        int16_t flowable;
        int16_t box[4];
        int16_t screen[4];
    };
    const Case cases[] = {
        {"column inside the frame", 128, 100, 100, 0, 0, true, 0, {50, 50, 200, 300}, {50, 50, 200, 300}},
        {"frame outside the column", 128, 250, 20, 0, 0, true, 0, {0, 0, 400, 400}, {0, 0, 400, 400}},
        {"edges count as inside", 128, 200, 300, 0, 0, true, 0, {50, 50, 200, 300}, {50, 50, 200, 300}},
        {"text beats the frame", 128, 310, 310, 0, 0, true, 1, {300, 300, 380, 380}, {300, 300, 380, 380}},
        {"text beats a block nested in it", 128, 330, 330, 0, 0, true, 1, {300, 300, 380, 380},
         {300, 300, 380, 380}},
        {"double scale with scroll offset", 256, 190, 190, 10, 10, true, 0, {50, 50, 200, 300},
         {90, 90, 390, 590}},
        {"picture narrows the box", 128, 60, 560, 0, 0, true, 0, {0, 500, 200, 700}, {50, 550, 90, 590}},
        {"picture not under the point", 128, 150, 650, 0, 0, true, 0, {0, 500, 200, 700}, {0, 500, 200, 700}},
        {"nothing there", 128, 300, 450, 0, 0, false, 0, {}, {}},
        {"no scale", 0, 100, 100, 0, 0, false, 0, {}, {}},
    };
    for (const Case& c : cases) {
        BlockHit hit{};
        hit.scale = c.scale;
        hit.x = c.x;
        hit.y = c.y;
        hit.offsetX = c.offsetX;
        hit.offsetY = c.offsetY;
        hit.foundInReflowed = 9;
        ASSERT_EQ(HitTestBlock(page, &hit), c.hit) << c.name;
        EXPECT_EQ(hit.foundInReflowed, 0) << c.name;
        if (!c.hit) continue;
        EXPECT_EQ(hit.flowable, c.flowable) << c.name;
        EXPECT_EQ(hit.blockKind, 0) << c.name;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(hit.box[k], c.box[k]) << c.name << " box " << k;
            EXPECT_EQ(hit.screenBox[k], c.screen[k]) << c.name << " screen " << k;
        }
    }
    // The reflowed content is empty until the page is reflowed: nothing to hit.
    BlockHit flowed{};
    flowed.scale = 128;
    flowed.inFlowed = 1;
    flowed.x = flowed.y = 100;
    EXPECT_FALSE(HitTestBlock(page, &flowed));
    UnloadPage(page);
}

// ---- allocation failures -----------------------------------------------------------------

// Open, load every page, render each at 24 bits, unload and close, with the
// n-th allocation failing, for every n until the run no longer reaches a
// failure: each failing run reports the failure (or the rasterizer degrades
// to smaller bands and succeeds) and leaves nothing allocated.
TEST(AllocationFailures, OpenLoadRenderCloseReportNoMemoryAndLeakNothing) {
    TempFile temp(ThreePages().Build());
    bool finished = false;
    for (int64_t n = 1; n < 10000 && !finished; ++n) {
        int64_t before = PlatLiveBlocks();
        int64_t countBefore = PlatAllocCount();
        PlatFailAllocAfter(n);
        ErrorCode err = ERR_NONE;
        DocFile* file = DocFileOpenUtf8(temp.path.c_str(), &err);
        Document* doc = file ? OpenDocument(file, &err) : nullptr;
        for (uint16_t i = 0; doc && err == ERR_NONE && i < GetPageCount(doc); ++i) {
            PageInfo info{};
            Page* page = LoadPage(doc, i, &info, &err);
            if (!page) break;
            Bitmap bm(info.width, info.height, 24);
            RenderRequest r = Whole(bm, 128, 24);
            err = RenderPage(page, &r);
            UnloadPage(page);
        }
        CloseDocument(doc);
        DocFileClose(file);
        const int64_t used = PlatAllocCount() - countBefore;
        PlatFailAllocAfter(0);
        EXPECT_EQ(PlatLiveBlocks(), before) << "failing allocation " << n;
        // A record list that cannot grow reports the reallocation's -1, as
        // the platform layer defines it; every other failure is -600.
        if (err != ERR_NONE) {
            EXPECT_TRUE(err == ERR_NO_MEMORY || err == ERR_FAILED) << "failing allocation " << n << ": " << err;
        }
        finished = err == ERR_NONE && used < n;
    }
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tvl
