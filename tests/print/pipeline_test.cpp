// The print page pipeline: paper, orientation and placement, the colour test
// of a band, error diffusion, and whole pages printed and read back with our
// own decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pcldecoder.h"
#include "printfixture.h"

namespace tvl {
namespace {

using namespace printtest;

class PrintPipeline : public common::LeakCheckedTest {};

// ---- geometry ------------------------------------------------------------------------

TEST(PrintGeometry, PaperOrientationAndPlacement) {
    struct Case {
        const char* name;
        int32_t width, height, resX, left, top;
        int16_t resolutionFlag;
        int16_t paper, landscape;
        int32_t scale, ML, ml, x0, y0, B, yBottom, R1, BR1, BR24;
    };
    const std::vector<Case> cases = {
        {"8.5 x 11 inches, quarter-inch margins", 850, 1100, 100, 250, 250, 0,  //
         kPaperLetter, 0, 384, 75, 25, 75, 75, 2475, 3300, 312, 12, 8},
        {"the same at 150 dpi", 850, 1100, 100, 250, 250, 1,  //
         kPaperLetter, 0, 192, 75, 25, 37, 37, 1238, 1650, 156, 25, 17},
        {"11.49 inches: Letter", 850, 1149, 100, 0, 0, 0, kPaperLetter, 0, 384, 0, 0, 0, 0, 2550, 3300, 320, 12, 8},
        {"11.5 inches: A4", 850, 1150, 100, 0, 0, 0, kPaperA4, 0, 384, 0, 0, 0, 0, 2478, 3507, 312, 12, 8},
        {"11.99 inches: A4", 850, 1199, 100, 0, 0, 0, kPaperA4, 0, 384, 0, 0, 0, 0, 2478, 3507, 312, 12, 8},
        {"12 inches: Legal", 850, 1200, 100, 0, 0, 0, kPaperLegal, 0, 384, 0, 0, 0, 0, 2550, 4200, 320, 12, 8},
        {"wider than tall: landscape", 1100, 850, 100, 0, 0, 0, kPaperLetter, 1, 384, 0, 0, 0, 0, 2550, 3300, 320, 12, 8},
        {"negative margins are none", 850, 1100, 100, -500, -7, 0, kPaperLetter, 0, 384, 0, 0, 0, 0, 2550, 3300, 320, 12, 8},
        // Margins from unchecked settings stop at the paper's edge.
        {"margins past the paper", 850, 1100, 100, 2000000000, 2000000000, 0,  //
         kPaperLetter, 0, 384, 2550, 850, 2550, 3300, 0, 3300, 1, 8000, 2666},
        {"a resolution that does not divide", 816, 1056, 96, 500, 500, 0,  //
         kPaperLetter, 0, 400, 150, 48, 150, 150, 2400, 3300, 300, 13, 8},
    };
    for (const Case& c : cases) {
        PrintRequest r{};
        r.leftMargin = c.left;
        r.topMargin = c.top;
        r.resolutionFlag = c.resolutionFlag;
        PrintGeometry g;
        ASSERT_EQ(PrintGeometryCompute(c.width, c.height, c.resX, &r, &g), ERR_NONE) << c.name;
        EXPECT_EQ(g.paperKind, c.paper) << c.name;
        EXPECT_EQ(g.landscape, c.landscape) << c.name;
        EXPECT_EQ(g.scale, c.scale) << c.name;
        EXPECT_EQ(g.ML, c.ML) << c.name;
        EXPECT_EQ(g.ml, c.ml) << c.name;
        EXPECT_EQ(g.x0, c.x0) << c.name;
        EXPECT_EQ(g.y0, c.y0) << c.name;
        EXPECT_EQ(g.B, c.B) << c.name;
        EXPECT_EQ(g.yBottom, c.yBottom) << c.name;
        EXPECT_EQ(g.R1, c.R1) << c.name;
        EXPECT_EQ(g.R24, 24 * c.R1) << c.name;
        EXPECT_EQ(g.BR1, c.BR1) << c.name;
        EXPECT_EQ(g.BR24, c.BR24) << c.name;
    }
}

TEST(PrintGeometry, PagesWithoutAUsableSizeOrResolutionAreBadData) {
    struct Case {
        const char* name;
        int32_t width, height, resX;
        int16_t resolutionFlag;
    };
    for (const Case& c : std::vector<Case>{{"zero width", 0, 1100, 100, 0},
                                           {"negative height", 850, -5, 100, 0},
                                           {"beyond 16 bits, negative as the page carries it", 40000, 1100, 100, 0},
                                           {"zero resolution", 850, 1100, 0, 0},
                                           {"negative resolution", 850, 1100, -100, 0},
                                           {"a scale beyond 16 bits", 850, 1100, 1, 0},
                                           {"a scale of 0 at 150 dpi", 850, 1100, 20000, 1}}) {
        PrintRequest r{};
        r.resolutionFlag = c.resolutionFlag;
        PrintGeometry g;
        EXPECT_EQ(PrintGeometryCompute(c.width, c.height, c.resX, &r, &g), ERR_BAD_DATA) << c.name;
    }
    // Straight through the pipeline: nothing is sent.
    PageHeader h{};
    h.width = 0;
    h.height = 1100;
    h.resX = h.resY = 100;
    h.colourTable = kBuiltInPalette;
    PageContent pc;
    PageContentInit(&pc, nullptr, 0, nullptr, &h, nullptr, 1);
    RecordingWriter w;
    Callbacks cb;
    PrintRequest r = MakeRequest(&w, &cb);
    EXPECT_EQ(PrintPageRaster(&r, nullptr, &pc), ERR_BAD_DATA);
    EXPECT_TRUE(w.bytes.empty());
    PageContentFree(&pc);
}

// ---- error diffusion -------------------------------------------------------------------

// A grey ramp 0, 32, ..., 224 over two rows, worked out by hand. Tone values:
// 0, 153, 167, 182, 197, 211, 226, 240. Row 1 prints pixels 0 and 2, row 2
// pixels 0 and 3; the errors left for the next row are listed per pixel.
TEST(PrintDither, GreyRampRowsMatchTheHandWorkedDiffusion) {
    std::vector<uint8_t> pixels;
    for (int x = 0; x < 8; ++x) pixels.insert(pixels.end(), 3, uint8_t(32 * x));
    int16_t error[10] = {};
    uint8_t plane = 0xFF;
    DitherPlaneRow(pixels.data(), 3, 8, -1, error, &plane);
    EXPECT_EQ(plane, 0xA0);
    EXPECT_EQ(std::vector<int16_t>(error + 1, error + 9), (std::vector<int16_t>{-19, -8, 27, -9, -36, -39, -31, -17}));
    DitherPlaneRow(pixels.data(), 3, 8, -1, error, &plane);
    EXPECT_EQ(plane, 0x90);
    EXPECT_EQ(std::vector<int16_t>(error + 1, error + 9), (std::vector<int16_t>{-20, -54, -19, 24, -21, -53, -54, -31}));

    // The same pixels read backwards from the end of a reversed copy (a
    // turned strip), and one colour channel out of B, G, R pixels.
    std::vector<uint8_t> reversed(pixels.rbegin(), pixels.rend());
    int16_t e2[10] = {};
    DitherPlaneRow(reversed.data() + reversed.size() - 3, -3, 8, -1, e2, &plane);
    EXPECT_EQ(plane, 0xA0);
    std::vector<uint8_t> red(24, 0);
    for (int x = 0; x < 8; ++x) red[size_t(3 * x + 2)] = uint8_t(32 * x);
    int16_t e3[10] = {};
    DitherPlaneRow(red.data(), 3, 8, 2, e3, &plane);
    EXPECT_EQ(plane, 0xA0);
    DitherPlaneRow(red.data(), 3, 8, 1, e3 + 0, &plane);  // green is 0 everywhere: all dots
    EXPECT_EQ(plane, 0xFF);
}

// ---- the colour test of a band -------------------------------------------------------

TEST_F(PrintPipeline, BandsNeedColourOnlyForColoursOtherThanBlackAndWhite) {
    // Page units: a black rectangle, a white one, a red one, a grey one, a
    // picture, and black text.
    const std::string blocks =
        RectBlock({{100, 100, 200, 20, "#000000"}, {100, 200, 200, 20, "#FFFFFF"}, {100, 300, 200, 20, "#FF0000"},
                   {100, 400, 200, 20, "#808080"}}) +
        ", {\"box\": [100, 500, 300, 0], \"items\": [{\"type\": \"image\", \"file\": \"harbour.jpg\", \"box\": [0, 0, "
        "100, 60]}]}" +
        ", {\"box\": [100, 700, 600, 0], \"items\": [{\"type\": \"text\", \"paragraphs\": [\"Black words\"]}]}";
    OpenedDoc d(DescribedDocument(OnePage(850, 1100, blocks)));
    ASSERT_NE(d.page, nullptr) << d.err;
    struct Case {
        const char* name;
        int32_t top, bottom;
        int colour;
    };
    for (const Case& c : std::vector<Case>{{"black", 105, 110, 0},
                                           {"white", 205, 210, 0},
                                           {"red", 305, 310, 1},
                                           {"red, touched by its last row", 250, 301, 1},
                                           {"red, ending where the band begins", 320, 330, 0},
                                           {"grey", 410, 415, 1},
                                           {"a picture", 550, 552, 1},
                                           {"black text", 690, 740, 0},
                                           {"nothing", 900, 1000, 0}}) {
        const int32_t band[4] = {0, c.top, 850, c.bottom};
        ErrorCode err = -5;
        EXPECT_EQ(BandNeedsColour(&d.page->laidOut, band, &err), c.colour) << c.name;
        EXPECT_EQ(err, ERR_NONE) << c.name;
    }
    // Left and right of the red rectangle.
    const int32_t beside[4] = {320, 300, 850, 320};
    ErrorCode err = ERR_NONE;
    EXPECT_EQ(BandNeedsColour(&d.page->laidOut, beside, &err), 0);
}

// ---- whole pages -----------------------------------------------------------------------

struct Printed {
    ErrorCode result;
    RecordingWriter writer;
    Callbacks callbacks;
    PclDecode decoded;
};

void PrintInto(Page* page, PrintRequest r, Printed* p) {
    r.writer = &p->writer.base;
    r.user = &p->callbacks;
    p->result = PrintPage(page, &r);
    p->decoded = DecodePcl(p->writer.bytes);
}

PrintRequest Options(int16_t mode, int32_t left = 0, int32_t top = 0, int16_t resolutionFlag = 0) {
    PrintRequest r{};
    r.progress = &Callbacks::Progress;
    r.poll = &Callbacks::Poll;
    r.leftMargin = left;
    r.topMargin = top;
    r.maxChunk = 16384;
    r.colourMode = mode;
    r.printImages = 1;
    r.resolutionFlag = resolutionFlag;
    return r;
}

// The decoded rows as pixels of plane 0, `rows` rows of `width`; rows the
// printer data leaves out at the end are blank.
std::vector<std::vector<uint8_t>> Pixels(const PclPage& page, int width, int rows) {
    std::vector<std::vector<uint8_t>> out;
    for (int r = 0; r < rows; ++r)
        out.push_back(r < int(page.rows.size()) ? RowPixels(page.rows[size_t(r)], 0, width)
                                                : std::vector<uint8_t>(size_t(width), 0));
    return out;
}

// Mismatching pixels between printed rows and a rendering, with the first.
std::string Compare(const std::vector<std::vector<uint8_t>>& printed, const Bitmap& bitmap,
                    int (*at)(const Bitmap&, int row, int x)) {
    long bad = 0;
    std::string first;
    for (size_t r = 0; r < printed.size(); ++r)
        for (size_t x = 0; x < printed[r].size(); ++x)
            if (printed[r][x] != at(bitmap, int(r), int(x)) && bad++ == 0)
                first = " first at row " + std::to_string(r) + " pixel " + std::to_string(x);
    return bad ? std::to_string(bad) + " pixels differ" + first : "";
}

TEST_F(PrintPipeline, PrintedSamplePageIsTheRenderedPageAtTheMargins) {
    OpenedDoc d(SampleDocument("handbook.json"));
    ASSERT_NE(d.page, nullptr) << d.err;
    for (int16_t resolutionFlag : {0, 1}) {
        const char* name = resolutionFlag ? "150 dpi" : "300 dpi";
        Printed p;
        const PrintRequest r = Options(kPrintMono, 500, 500, resolutionFlag);
        PrintGeometry g;
        ASSERT_EQ(PrintGeometryCompute(d.info.width, d.info.height, d.info.resX, &r, &g), ERR_NONE);
        PrintInto(d.page, r, &p);
        ASSERT_EQ(p.result, ERR_NONE) << name;
        ASSERT_EQ(p.decoded.error, "") << name;
        ASSERT_EQ(p.decoded.pages.size(), 1u) << name;
        const PclPage& page = p.decoded.pages[0];
        EXPECT_EQ(page.paperCode, 2) << name;
        EXPECT_EQ(page.resolution, resolutionFlag ? 150 : 300) << name;
        EXPECT_EQ(page.planes, 1) << name;
        EXPECT_EQ(page.cursorX, 0) << name;
        EXPECT_EQ(page.cursorY, 0) << name;
        EXPECT_TRUE(page.rasterEnded && page.reset) << name;
        const int rows = g.yBottom - g.y0;
        ASSERT_LE(page.rows.size(), size_t(rows)) << name;
        size_t inked = 0;
        for (const DecodedRow& row : page.rows) inked += row.kind == RowKind::OnePlane;
        EXPECT_GT(inked, size_t(rows) / 4) << name << ": the page prints";

        const Bitmap shown = RenderMono(d.page, g.scale, g.x0, g.y0, g.B, rows);
        EXPECT_EQ(Compare(Pixels(page, g.B, rows), shown, [](const Bitmap& b, int row, int x) { return b.At(x, row); }),
                  "")
            << name;
    }
}

// The Part's example: 8.5 x 11 inches at 100 units per inch with quarter-inch
// margins prints rows of 2475 pixels from dot 75 down to dot 3300.
TEST_F(PrintPipeline, LetterPageWithQuarterInchMargins) {
    OpenedDoc d(DescribedDocument(OnePage(850, 1100, RectBlock({{0, 500, 850, 10, "#000000"}}))));
    ASSERT_NE(d.page, nullptr) << d.err;
    Printed p;
    PrintInto(d.page, Options(kPrintMono, 250, 250), &p);
    ASSERT_EQ(p.result, ERR_NONE);
    ASSERT_EQ(p.decoded.error, "");
    const PclPage& page = p.decoded.pages.at(0);
    // Page y 500..510 is dots 1500..1530, printer rows 1425..1455.
    ASSERT_EQ(page.rows.size(), 1455u) << "blank rows at the end are not sent";
    Bytes full(309, 0xFF);
    full.push_back(0xE0);
    for (size_t r = 0; r < page.rows.size(); ++r) {
        const bool inked = r >= 1425;
        ASSERT_EQ(page.rows[r].kind, inked ? RowKind::OnePlane : RowKind::Skipped) << r;
        if (inked) {
            ASSERT_EQ(page.rows[r].planes.at(0), full) << r;
        }
    }
    // Progress: from 2, one report per row, 102 at the end.
    ASSERT_EQ(p.callbacks.percents.size(), size_t(3300 - 75 + 1));
    EXPECT_EQ(p.callbacks.percents.front(), 2);
    EXPECT_EQ(p.callbacks.percents[3300 - 75 - 1], 101);
    EXPECT_EQ(p.callbacks.percents.back(), 102);
    EXPECT_TRUE(std::is_sorted(p.callbacks.percents.begin(), p.callbacks.percents.end()));
}

// A page wider than tall is printed turned a quarter clockwise: printer row
// k is the page's dot column y0 + k, its pixels run up the page.
TEST_F(PrintPipeline, LandscapePagePrintsInTurnedStrips) {
    const std::string blocks =
        RectBlock({{100, 50, 300, 40, "#000000"}, {700, 600, 50, 200, "#000000"}, {1000, 0, 100, 10, "#000000"}}) +
        ", {\"box\": [200, 300, 600, 0], \"items\": [{\"type\": \"text\", \"size\": 20, \"paragraphs\": [\"Turned "
        "text\"]}]}";
    OpenedDoc d(DescribedDocument(OnePage(1100, 850, blocks)));
    ASSERT_NE(d.page, nullptr) << d.err;
    Printed p;
    PrintInto(d.page, Options(kPrintMono, 250, 500), &p);
    ASSERT_EQ(p.result, ERR_NONE);
    ASSERT_EQ(p.decoded.error, "");
    const PclPage& page = p.decoded.pages.at(0);
    // ML = 75, MT = 150 dots: rows of 2475 pixels, page columns 150..3300.
    const int B = 2475, y0 = 150, rows = 3300 - 150;
    const Bitmap shown = RenderMono(d.page, 384, y0, 0, rows, B);
    EXPECT_EQ(Compare(Pixels(page, B, rows), shown,
                      [](const Bitmap& b, int row, int x) { return b.At(row, b.height - 1 - x); }),
              "");
    // The rectangle at page x 100..400 prints in printer rows 150..1050.
    EXPECT_EQ(page.rows.at(149).kind, RowKind::Skipped);
    EXPECT_EQ(page.rows.at(150).kind, RowKind::OnePlane);
}

// In colour, bands with only black and white are rendered at 1 bit and sent
// as one plane with the two others empty; bands with colour as three
// dithered planes. In grey, every row is one plane.
TEST_F(PrintPipeline, ColourOnlyInBandsThatNeedIt) {
    OpenedDoc d(DescribedDocument(
        OnePage(850, 1100, RectBlock({{100, 100, 600, 20, "#000000"}, {100, 400, 600, 20, "#FF0000"}}))));
    ASSERT_NE(d.page, nullptr) << d.err;
    {
        Printed p;
        PrintInto(d.page, Options(kPrintColour), &p);
        ASSERT_EQ(p.result, ERR_NONE);
        ASSERT_EQ(p.decoded.error, "");
        const PclPage& page = p.decoded.pages.at(0);
        EXPECT_EQ(page.planes, -3);
        EXPECT_EQ(page.setup.back(), "*b1S");
        const Bitmap shown = RenderMono(d.page, 384, 0, 0, 2550, 3300);
        int three = 0;
        for (size_t r = 0; r < page.rows.size(); ++r) {
            const DecodedRow& row = page.rows[r];
            if (r >= 300 && r < 360) {
                // Black: one plane, the others empty, the pixels as rendered.
                ASSERT_EQ(row.kind, RowKind::MonoInColour) << r;
                const std::vector<uint8_t> px = RowPixels(row, 0, 2550);
                for (int x = 0; x < 2550; x += 7) ASSERT_EQ(px[size_t(x)], shown.At(x, int(r))) << r << " " << x;
            } else if (r >= 1200 && r < 1260) {
                // Red: no cyan, full magenta and yellow inside the rectangle.
                ASSERT_EQ(row.kind, RowKind::ThreePlanes) << r;
                ASSERT_EQ(row.planes.size(), 3u);
                EXPECT_EQ(RowPixels(row, 0, 2550)[1000], 0) << r;
                EXPECT_EQ(RowPixels(row, 1, 2550)[1000], 1) << r;
                EXPECT_EQ(RowPixels(row, 2, 2550)[1000], 1) << r;
                EXPECT_EQ(RowPixels(row, 1, 2550)[200], 0) << r;
            }
            if (row.kind == RowKind::ThreePlanes) {
                ++three;
                // Only the colour band's rows are dithered (bands of 8 rows).
                EXPECT_TRUE(r >= 1200 - 8 && r < 1260 + 8) << r;
            } else if (row.kind == RowKind::OnePlane) {
                ADD_FAILURE() << "a one-plane row in colour at " << r;
            }
        }
        EXPECT_GE(three, 60);
        // Blank rows in colour are announced one by one, to the page's end.
        EXPECT_EQ(page.rows.size(), 3300u);
    }
    {
        Printed p;
        PrintInto(d.page, Options(kPrintGrey), &p);
        ASSERT_EQ(p.result, ERR_NONE);
        ASSERT_EQ(p.decoded.error, "");
        const PclPage& page = p.decoded.pages.at(0);
        EXPECT_EQ(page.planes, 1);
        int inked = 0;
        for (const DecodedRow& row : page.rows) {
            ASSERT_TRUE(row.kind == RowKind::OnePlane || row.kind == RowKind::Skipped);
            inked += row.kind == RowKind::OnePlane;
        }
        EXPECT_GE(inked, 120);
    }
}

// Rows skipped before a blank dithered row keep their place: the black
// rectangle below a near-white one prints exactly where it is drawn.
TEST_F(PrintPipeline, GreyRowsAfterSkippedRowsKeepTheirPlace) {
    OpenedDoc d(DescribedDocument(OnePage(
        850, 1100,
        RectBlock({{100, 100, 600, 20, "#000000"}, {100, 400, 600, 20, "#FEFEFE"}, {100, 700, 600, 20, "#000000"}}))));
    ASSERT_NE(d.page, nullptr) << d.err;
    Printed p;
    PrintInto(d.page, Options(kPrintGrey), &p);
    ASSERT_EQ(p.result, ERR_NONE);
    ASSERT_EQ(p.decoded.error, "");
    const PclPage& page = p.decoded.pages.at(0);
    const Bitmap shown = RenderMono(d.page, 384, 0, 0, 2550, 3300);
    ASSERT_EQ(page.rows.size(), 2160u) << "blank rows at the end are not sent";
    for (int r : {2099, 2100, 2130, 2159}) {
        const std::vector<uint8_t> px = RowPixels(page.rows[size_t(r)], 0, 2550);
        for (int x = 0; x < 2550; x += 3) ASSERT_EQ(px[size_t(x)], shown.At(x, r)) << r << " " << x;
    }
}

// Rendering consecutive bands together changes nothing: the bytes are those
// of rendering every band on its own, for every mode and both orientations.
TEST_F(PrintPipeline, RenderingWindowsDoNotChangeTheBytes) {
    const std::string landscape =
        RectBlock({{100, 50, 300, 40, "#000000"}, {500, 300, 80, 300, "#2060C0"}}) +
        ", {\"box\": [200, 600, 600, 0], \"items\": [{\"type\": \"text\", \"colour\": \"#800000\", "
        "\"paragraphs\": [\"Turned words in colour\"]}]}";
    struct Doc {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Doc> docs = {{"the handbook's first page", SampleDocument("handbook.json")},
                                   {"a landscape page", DescribedDocument(OnePage(1100, 850, landscape))}};
    // One print run's scratch serves every print below, window sizes and
    // pages of other shapes in turn: kept windows grow where they must and
    // leave the bytes as they are.
    const int64_t live = PlatLiveBlocks();
    PrintScratch scratch{};
    for (const Doc& doc : docs) {
        OpenedDoc d(doc.bytes);
        ASSERT_NE(d.page, nullptr) << d.err;
        for (int16_t mode : {kPrintMono, kPrintGrey, kPrintColour}) {
            Bytes reference;
            for (int32_t window : {0, 90000, kPrintWindowBytes}) {
                for (PrintScratch* kept : {static_cast<PrintScratch*>(nullptr), &scratch}) {
                    RecordingWriter w;
                    Callbacks cb;
                    // Part of each page, the landscape one at 150 dpi: rendering
                    // band by band is slow under the sanitizers.
                    const bool landscape = doc.name[0] == 'a';
                    PrintRequest r = MakeRequest(&w, &cb, mode, 500, landscape ? 4000 : 3000);
                    r.resolutionFlag = landscape;
                    r.scratch = kept;
                    ASSERT_EQ(PrintPageRasterWindow(&r, d.page->file, &d.page->laidOut, window), ERR_NONE);
                    if (window == 0 && !kept) {
                        reference = w.bytes;
                    } else {
                        EXPECT_TRUE(w.bytes == reference)
                            << doc.name << ", mode " << mode << ", window " << window << (kept ? ", kept" : "");
                    }
                }
            }
        }
    }
    PrintScratchFree(&scratch);
    EXPECT_EQ(PlatLiveBlocks(), live);
    EXPECT_EQ(scratch.mono, nullptr);
}

// A cancel answer stops the page with -1 and the page is still ended,
// whole, even when the connection takes a few bytes at a time.
TEST_F(PrintPipeline, CancelEndsThePageProperly) {
    OpenedDoc d(DescribedDocument(OnePage(850, 1100, RectBlock({{100, 0, 600, 1000, "#000000"}}))));
    ASSERT_NE(d.page, nullptr) << d.err;
    const Bytes end = {0x1B, '*', 'r', 'C', 0x1B, 'E'};
    struct Case {
        const char* name;
        int cancelProgressAt, cancelPollAt;
        uint16_t maxChunk;
        size_t rowsAtMost;
    };
    for (const Case& c : std::vector<Case>{{"at the fifth row", 5, 0, 16384, 5},
                                           {"at the first write of a slow connection", 0, 1, 4, 0},
                                           {"while rows are being sent", 0, 3, 512, 900}}) {
        Printed p;
        p.callbacks.cancelProgressAt = c.cancelProgressAt;
        p.callbacks.cancelPollAt = c.cancelPollAt;
        PrintRequest r = Options(kPrintMono);
        r.maxChunk = c.maxChunk;
        PrintInto(d.page, r, &p);
        EXPECT_EQ(p.result, ERR_FAILED) << c.name;
        ASSERT_EQ(p.decoded.error, "") << c.name;
        ASSERT_EQ(p.decoded.pages.size(), 1u) << c.name;
        EXPECT_TRUE(p.decoded.pages[0].rasterEnded && p.decoded.pages[0].reset) << c.name;
        EXPECT_LE(p.decoded.pages[0].rows.size(), c.rowsAtMost) << c.name;
        ASSERT_GE(p.writer.bytes.size(), end.size());
        EXPECT_TRUE(std::equal(end.begin(), end.end(), p.writer.bytes.end() - 6)) << c.name;
        EXPECT_TRUE(std::find(p.callbacks.percents.begin(), p.callbacks.percents.end(), 102) ==
                    p.callbacks.percents.end())
            << c.name;
        for (int32_t n : p.writer.writes) EXPECT_LE(n, int32_t(c.maxChunk)) << c.name;
    }
}

TEST_F(PrintPipeline, AWriteFailureIsReportedAndTheEndIsStillTried) {
    OpenedDoc d(DescribedDocument(OnePage(850, 1100, RectBlock({{100, 0, 600, 900, "#000000"}}))));
    ASSERT_NE(d.page, nullptr) << d.err;
    Printed p;
    p.writer.failAt = 3;
    PrintInto(d.page, Options(kPrintMono), &p);
    EXPECT_EQ(p.result, ERR_FILE_WRITE);
    ASSERT_GE(p.writer.writes.size(), 4u);
    EXPECT_LT(p.writer.writes[2], 0) << "the third write failed";
    const Bytes end = {0x1B, '*', 'r', 'C', 0x1B, 'E'};
    EXPECT_TRUE(std::equal(end.begin(), end.end(), p.writer.bytes.end() - 6));
}

// Margins beyond the paper leave nothing to print: the page is set up and
// ended, without rows.
TEST_F(PrintPipeline, MarginsBeyondThePaperPrintAnEmptyPage) {
    OpenedDoc d(DescribedDocument(OnePage(850, 1100, RectBlock({{0, 0, 850, 1100, "#FF0000"}}))));
    ASSERT_NE(d.page, nullptr) << d.err;
    for (int16_t mode : {kPrintMono, kPrintGrey, kPrintColour}) {
        Printed p;
        PrintInto(d.page, Options(mode, 1000000, 1000000), &p);
        EXPECT_EQ(p.result, ERR_NONE) << mode;
        ASSERT_EQ(p.decoded.error, "") << mode;
        EXPECT_TRUE(p.decoded.pages.at(0).rows.empty()) << mode;
        EXPECT_TRUE(p.decoded.pages.at(0).reset) << mode;
    }
}

// Every allocation of the pipeline (its buffers, the first bands'
// renderings) can fail: -600, nothing leaked, and a page that was set up is
// ended.
TEST_F(PrintPipeline, AllocationFailuresCleanUp) {
    // A top margin of 10.7 inches leaves 90 rows to print, red among them.
    OpenedDoc d(DescribedDocument(OnePage(850, 1100, RectBlock({{100, 1075, 600, 20, "#FF0000"}}))));
    ASSERT_NE(d.page, nullptr) << d.err;
    const auto options = [](int16_t mode) { return Options(mode, 0, 10700); };
    for (int16_t mode : {kPrintMono, kPrintColour}) {
        // A first print loads what the document keeps loaded (its colour table).
        Printed warm;
        PrintInto(d.page, options(mode), &warm);
        ASSERT_EQ(warm.result, ERR_NONE);
        int failed = 0;
        for (int n = 1; n <= 40; ++n) {
            Printed p;
            const int64_t live = PlatLiveBlocks();
            PlatFailAllocAfter(n);
            PrintInto(d.page, options(mode), &p);
            PlatFailAllocAfter(0);
            EXPECT_EQ(PlatLiveBlocks(), live) << n;
            if (p.result == ERR_NONE) continue;
            ++failed;
            EXPECT_EQ(p.result, ERR_NO_MEMORY) << n;
            ASSERT_EQ(p.decoded.error, "") << n;
            if (!p.writer.bytes.empty()) {
                EXPECT_TRUE(p.decoded.pages.at(0).reset) << n;
            }
        }
        EXPECT_GE(failed, mode == kPrintMono ? 3 : 6) << "every buffer's failure is seen";
    }
}

}  // namespace
}  // namespace tvl
