// The builder's front end: description checking, glyph outlines, shapes,
// line breaking, pictures, layout arithmetic and the written document.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "builder/description.h"
#include "builder/docmodel.h"
#include "builder/docwriter.h"
#include "builder/glyphs.h"
#include "builder/images.h"
#include "builder/layout.h"
#include "container/outline.h"

using namespace tvl::builder;

namespace {

// Font file that every glyph check measures against; the expected numbers below are in this font's
// 2048-per-em units, so a different font at this path changes them.
const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// TVL_TEST_DATA is supplied at build time; the samples live one directory above it. The result
// ends in a slash so a file name can be appended directly.
std::string Samples() { return std::string(TVL_TEST_DATA) + "/../samples/"; }

// Every proper prefix of a contour's steps must stay away from (0, 0).
bool ClosesOnlyAtEnd(const Contour& c) {
    // The running position is kept in 64-bit integers so summing many steps stays exact. For steps
    // (2,0), (0,2), (-2,-2) the sum first reaches (0,0) at the third and last step, giving true;
    // for (1,0), (-1,0), (0,1), (0,-1) it returns after step two of four, giving false.
    int64_t x = 0, y = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        x += c.steps[i].dx, y += c.steps[i].dy;
        // The first return to the start decides: a contour that closes early would be cut short by
        // a reader that ends it there.
        if (x == 0 && y == 0) return i + 1 == c.steps.size();
    }
    // Never returning to the start, including an empty step list, counts as not closed.
    return false;
}

// ---- description errors -------------------------------------------------------

struct BadCase {
    const char* json;
    // Matched as a substring, so the real message may carry more text around it.
    const char* expected;  // a part of the message, with its line and field
};

TEST(Description, BadInputNamesLineAndField) {
    const BadCase cases[] = {
        {"{\n\"pages\": [\n{\"width\": 100,\n \"height\": -5}]}", "d.json:4: pages[0].height: expected a number from 1"},
        {"{\"pages\": [{\"width\": 100, \"height\": 100,\n \"blocks\": [{\"box\": [0, 0, 50, 0],\n \"items\": [\n"
         "{\"type\": \"text\", \"paragraphs\": [\"a\"],\n \"size\": 0}]}]}]}",
         "d.json:5: pages[0].blocks[0].items[0].size: expected a positive number"},
        {"{\"pages\": [{\"width\": 100, \"height\": 100, \"colour\": 1}]}", "d.json:1: pages[0].colour: unknown field"},
        {"{\"pages\": []}", "pages: expected a list of at least one page"},
        {"{\"pages\": [{\"width\": 10, \"height\": 10}],\n \"bookmarks\": [{\"name\": \"x\", \"page\": 2}]}",
         "d.json:2: bookmarks[0].page: expected a number from 1 to 1"},
        {"{\"pages\": [{\"width\": 100, \"height\": 100, \"blocks\": [{\"box\": [90, 0, 20, 0], \"items\": []}]}]}",
         "pages[0].blocks[0].box: the block does not fit on the page"},
        {"{\"pages\": [{\"width\": 100, \"height\": 100, \"blocks\": [{\"box\": [0, 0, 20, 0], \"items\": [\n"
         "{\"type\": \"text\", \"paragraphs\": [\"a\"], \"colour\": \"mauve\"}]}]}]}",
         "d.json:2: pages[0].blocks[0].items[0].colour: unknown colour \"mauve\""},
        {"{\"pages\": [{\"width\": 100, \"height\": 100, \"links\": [{\"box\": [0, 0, 5, 5], \"page\": 1, \"url\": \"u\"}]}]}",
         "pages[0].links[0]: expected exactly one of"},
        {"{\"pages\": [{\"width\": 100,\n \"height\": 100}]\n,}", "d.json:3: syntax error"},
        {"[1, 2]", "(top): expected an object"},
        {"{\"pages\": [{\"generate\": {\"pages\": 2, \"width\": 100, \"height\": 100, \"margin\": 60}}]}",
         "pages[0].generate.margin: leaves no room on the page"},
        {"{\"pages\": [{\"width\": 100, \"height\": 100}], \"highlights\": [{\"page\": 1, \"match\": \"x\"}]}",
         "highlights[0].page: the page has no blocks"},
    };
    for (const BadCase& c : cases) {
        // Fresh objects per case so nothing left over from an earlier failure affects the next
        // one.
        Description d;
        std::string error;
        // Streaming the JSON prints the offending input when a case unexpectedly parses.
        EXPECT_FALSE(ParseDescription(c.json, "d.json", &d, &error)) << c.json;
        EXPECT_NE(error.find(c.expected), std::string::npos) << "got: " << error;
    }
}

// These descriptions parse but fail while the model is built, so the message names the block or
// item being laid out.
TEST(Description, LayoutErrorsNameTheElement) {
    const BadCase cases[] = {
        // The text needs more room than the block's fixed height.
        {"{\"pages\": [{\"width\": 300, \"height\": 300, \"blocks\": [{\"box\": [0, 0, 200, 10], \"items\": [\n"
         "{\"type\": \"text\", \"size\": 20, \"paragraphs\": [\"tall\"]}]}]}]}",
         "d.json:1: pages[0].blocks[0]: the content does not fit in the block"},
        {"{\"pages\": [{\"width\": 300, \"height\": 300, \"blocks\": [{\"box\": [0, 0, 200, 0], \"items\": [\n"
         "{\"type\": \"image\", \"file\": \"missing.png\"}]}]}]}",
         "d.json:2: pages[0].blocks[0].items[0]: cannot read the picture"},
        {"{\"pages\": [{\"width\": 300, \"height\": 300, \"blocks\": [{\"box\": [0, 0, 200, 0], \"items\": [\n"
         "{\"type\": \"text\", \"font\": \"/nonexistent.ttf\", \"paragraphs\": [\"x\"]}]}]}]}",
         "d.json:2: pages[0].blocks[0].items[0]: cannot read the font file"},
        {"{\"pages\": [{\"width\": 300, \"height\": 300, \"blocks\": [{\"box\": [0, 0, 200, 0], \"items\": [\n"
         "{\"type\": \"text\", \"paragraphs\": [\"abc\"]}]}]}],\n"
         "\"highlights\": [{\"page\": 1, \"match\": \"xyz\"}]}",
         "d.json:3: highlights[0]: match: \"xyz\" is not in block 0"},
        {"{\"pages\": [{\"width\": 300, \"height\": 300, \"blocks\": [{\"box\": [0, 0, 200, 0], \"items\": [\n"
         "{\"type\": \"text\", \"paragraphs\": [\"\xff\"]}]}]}]}",
         "d.json:2: syntax error"},  // malformed UTF-8 never gets past the parser
    };
    for (const BadCase& c : cases) {
        Description d;
        Model m;
        std::string error;
        // The && skips BuildModel when parsing fails, which is how the malformed UTF-8 case still
        // matches its expected syntax error.
        bool ok = ParseDescription(c.json, "d.json", &d, &error) && BuildModel(d, &m, &error);
        EXPECT_FALSE(ok) << c.json;
        EXPECT_NE(error.find(c.expected), std::string::npos) << "got: " << error;
    }
}

// A "generate" page with a fixed seed expands into pages of prose; two parses of the same JSON
// must give identical text, while different pages of one description must not.
TEST(Description, GeneratedProseIsTheSameEveryTime) {
    const char* json = "{\"pages\": [{\"generate\": {\"pages\": 3, \"seed\": 9, \"width\": 600, \"height\": 800}}]}";
    Description a, b;
    std::string error;
    ASSERT_TRUE(ParseDescription(json, "g.json", &a, &error)) << error;
    ASSERT_TRUE(ParseDescription(json, "g.json", &b, &error)) << error;
    // The single generate entry with "pages": 3 becomes three pages.
    ASSERT_EQ(a.pages.size(), 3u);
    EXPECT_EQ(a.pages[2].blocks[0].items[1].text.paragraphs, b.pages[2].blocks[0].items[1].text.paragraphs);
    // Compares the second item of the first block on two different pages of the same parse.
    EXPECT_NE(a.pages[1].blocks[0].items[1].text.paragraphs, a.pages[2].blocks[0].items[1].text.paragraphs);
}

// ---- glyphs -------------------------------------------------------------------------

// At 72 dpi and 128 pt a glyph is 128 units to the em: DejaVu Sans' 2048 font
// units become units of 1/16. 'H' (advance 1540, left bearing 201, width 1138,
// height 1493 font units) is all straight edges, so its box is the rounded
// corners: left 201/16 = 12.56 -> 13, right 1339/16 = 83.69 -> 84, top
// -1493/16 = -93.31 -> -93.
TEST(Glyphs, CapitalHMatchesTheFontMetrics) {
    // At 72 units per inch a point is one unit, so 128 pt gives 128 units to the em.
    GlyphCache cache(72);
    int font = 0;
    std::string error;
    ASSERT_TRUE(cache.LoadFont(kFont, &font, &error)) << error;
    const Glyph* h = cache.Get(font, 128, 'H', &error);
    ASSERT_NE(h, nullptr) << error;
    // The advance is not rounded: 1540 / 16 = 96.25.
    EXPECT_DOUBLE_EQ(h->advance, 96.25);
    EXPECT_EQ(h->boxLeft, 13);
    EXPECT_EQ(h->boxTop, -93);
    // Width is right minus left, 84 - 13 = 71; height is 0 - (-93) = 93 because the H stands on
    // the baseline.
    EXPECT_EQ(h->shape.width, 71);
    EXPECT_EQ(h->shape.height, 93);
    EXPECT_EQ(h->shape.baseline, 0);
    ASSERT_EQ(h->shape.contours.size(), 1u);
    // Shape coordinates are measured from the top of the shape's box, so a start at y 0 is on the
    // top edge.
    EXPECT_EQ(h->shape.contours[0].startY, 0);  // starts at a topmost point
    EXPECT_TRUE(ClosesOnlyAtEnd(h->shape.contours[0]));
    EXPECT_GT(SignedArea2(ShapeVertices(h->shape)[0]), 0);  // filled: clockwise on screen

    // One shape per glyph and size.
    EXPECT_EQ(cache.Get(font, 128, 'H', &error), h);
    const Glyph* smaller = cache.Get(font, 64, 'H', &error);
    ASSERT_NE(smaller, nullptr);
    EXPECT_NE(smaller, h);
    // At 64 pt the height is 1493 / 32 = 46.66, rounded to about 47.
    EXPECT_NEAR(smaller->shape.height, 47, 1);

    // A space has an advance and no outline.
    const Glyph* space = cache.Get(font, 128, ' ', &error);
    ASSERT_NE(space, nullptr);
    EXPECT_FALSE(space->hasOutline);
    // The space advance is likewise unrounded: 651 / 16 = 40.6875.
    EXPECT_DOUBLE_EQ(space->advance, 651 / 16.0);
}

TEST(Glyphs, LetterOHasAClockwiseOuterContourAndACounterClockwiseHole) {
    // 24 pt at 96 units per inch is 24 * 96 / 72 = 32 units to the em; 1147 / 2048 * 32 = 17.9
    // gives the x-height checked below.
    GlyphCache cache(96);
    int font = 0;
    std::string error;
    ASSERT_TRUE(cache.LoadFont(kFont, &font, &error)) << error;
    const Glyph* o = cache.Get(font, 24, 'o', &error);
    ASSERT_NE(o, nullptr) << error;
    ASSERT_EQ(o->shape.contours.size(), 2u);
    auto v = ShapeVertices(o->shape);
    int64_t a0 = SignedArea2(v[0]), a1 = SignedArea2(v[1]);
    // The first contour holds the top of the letter, so it is the outer one.
    EXPECT_GT(a0, 0);
    EXPECT_LT(a1, 0);
    // The outer contour must enclose more area than the hole it surrounds.
    EXPECT_GT(a0, -a1);
    for (const Contour& c : o->shape.contours) EXPECT_TRUE(ClosesOnlyAtEnd(c));
    // x-height about 1147/2048 of 32 units, bottom slightly below the baseline.
    EXPECT_NEAR(-o->boxTop, 18, 1);
    EXPECT_GE(o->shape.baseline, 0);
}

TEST(Shapes, PolygonsAreNormalisedForAReader) {
    // Two loops through the topmost point (5, 0), given starting elsewhere:
    // a reader would end the contour at the first return to the start, so
    // the loop must come out as two contours.
    std::vector<Point> poly = {{10, 10}, {0, 10}, {5, 0}, {15, 5}, {10, 8}, {5, 0}};
    // The polygon's extremes are x 0 to 15 and y 0 to 10, so its box starts at (0, 0) and measures
    // 15 by 10.
    Shape s;
    Point offset;
    std::string error;
    ASSERT_TRUE(ShapeFromPolygons({poly}, true, &s, &offset, &error)) << error;
    EXPECT_EQ(offset, (Point{0, 0}));
    EXPECT_EQ(s.width, 15);
    EXPECT_EQ(s.height, 10);
    EXPECT_EQ(s.contours[0].startX, 5);
    EXPECT_EQ(s.contours[0].startY, 0);
    // Here originX equals the first contour's startX.
    EXPECT_EQ(s.originX, 5);
    EXPECT_EQ(s.contours.size(), 2u);
    for (const Contour& c : s.contours) EXPECT_TRUE(ClosesOnlyAtEnd(c));

    // A square given counter-clockwise comes out clockwise, shifted to its box.
    ASSERT_TRUE(ShapeFromPolygons({{{3, 7}, {3, 9}, {8, 9}, {8, 7}}}, true, &s, &offset, &error));
    // The offset is the square's smallest corner, (3, 7), and the shape is moved so that corner
    // becomes (0, 0).
    EXPECT_EQ(offset, (Point{3, 7}));
    EXPECT_GT(SignedArea2(ShapeVertices(s)[0]), 0);

    // Nothing with an area: a clean refusal.
    EXPECT_FALSE(ShapeFromPolygons({{{0, 0}, {5, 5}, {10, 10}}}, true, &s, &offset, &error));
    EXPECT_FALSE(ShapeFromPolygons({}, true, &s, &offset, &error));
}

// ---- line breaking -------------------------------------------------------------------

TEST(Layout, BreakLinesGreedily) {
    // widths are the word widths, space the gap between words, available the line width, and
    // starts the index of the first word on each line.
    struct Case {
        std::vector<double> widths;
        double space, available;
        std::vector<size_t> starts;
    };
    // Tracing {30, 30, 31}: 30 + 5 + 30 = 65, and adding 5 + 31 makes 101 > 100, so the second
    // line starts at word 2. With no space, 50 + 50 = 100 fills a line exactly, so four words give
    // lines at 0 and 2. No words give no lines.
    const Case cases[] = {
        {{}, 5, 100, {}},
        {{30, 30, 30}, 5, 100, {0}},          // 30 + 5 + 30 + 5 + 30 = 100 fits exactly
        {{30, 30, 31}, 5, 100, {0, 2}},
        {{120, 10}, 5, 100, {0, 1}},          // an over-wide word gets a line of its own
        {{10, 120, 10}, 5, 100, {0, 1, 2}},
        {{50, 50, 50, 50}, 0, 100, {0, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(BreakLines(c.widths, c.space, c.available), c.starts);
}

// The record values layout stores must make a reader land on the absolute
// positions layout computed.
TEST(Layout, RecordValuesReproduceThePositions) {
    // Boxes are [x, y, width, height]; the height of 0 is expected to be grown by layout to hold
    // the text.
    const char* json =
        "{\"resolution\": 96, \"pages\": [{\"width\": 600, \"height\": 800, \"blocks\": [\n"
        "{\"box\": [40, 50, 300, 0], \"items\": [\n"
        "{\"type\": \"text\", \"font\": \"bold\", \"size\": 18, \"paragraphs\": [\"Heading\"]},\n"
        "{\"type\": \"text\", \"size\": 10, \"spaceBefore\": 6, \"paragraphSpacing\": 9, \"align\": \"center\",\n"
        " \"paragraphs\": [\"The quick brown fox jumps over the lazy dog, again and again and again.\", \"Two.\"]}]}]}]}";
    Description d;
    Model m;
    std::string error;
    ASSERT_TRUE(ParseDescription(json, "t.json", &d, &error)) << error;
    ASSERT_TRUE(BuildModel(d, &m, &error)) << error;
    const Block& b = m.pages[0].blocks[0];
    ASSERT_EQ(b.texts.size(), 2u);
    EXPECT_GE(b.texts[1].lines.size(), 3u);  // the long paragraph wraps
    // Baselines are stored as absolute positions but must also equal the running sum of each
    // text's lineAdvance plus the line's extraAdvance, starting from the block's top.
    int32_t baseline = b.box.top;
    for (const TextItem& t : b.texts) {
        for (const Line& l : t.lines) {
            baseline += t.lineAdvance + l.extraAdvance;
            EXPECT_EQ(l.baseline, baseline);
            // The pen restarts on every line at the block's left edge plus the text indent and the
            // line's own extra indent.
            int32_t pen = b.box.left + t.indent + l.extraIndent;
            for (const Word& w : l.words) {
                for (size_t i = 0; i < w.chars.size(); ++i) {
                    const Character& c = w.chars[i];
                    const Shape& s = m.shapes[c.shape];
                    // The first character of a word is placed wordGap after the pen, every later
                    // one letterGap after it, then nudged by its own dx.
                    int32_t x = pen + (i == 0 ? t.wordGap : t.letterGap) + c.dx;
                    EXPECT_EQ(x, c.x);
                    // The shape's bottom sits s.baseline below the baseline, so its top is
                    // s.height above that point.
                    EXPECT_EQ(baseline + t.baselineShift + c.dy + s.baseline - s.height, c.top);
                    // The pen moves by the shape's width, not the glyph advance, so the gaps carry
                    // the spacing.
                    pen = x + s.width;
                    // Characters may overhang the block's right edge by at most one unit.
                    EXPECT_LE(c.x + s.width, b.box.right + 1);
                }
                // Each line's box must enclose the boxes of all its words.
                EXPECT_LE(l.box.left, w.box.left);
                EXPECT_GE(l.box.right, w.box.right);
            }
        }
    }
    // The block grew to hold its text.
    EXPECT_GE(b.box.bottom, b.texts[1].lines.back().baseline);
}

// Shapes are numbered in order of first use, and a page lists only the shapes it is the first to
// use.
TEST(Layout, ShapesAreNumberedInPageOrderAndShared) {
    const char* json =
        "{\"pages\": [\n"
        "{\"width\": 300, \"height\": 300, \"blocks\": [{\"box\": [0, 0, 300, 0], \"items\": [\n"
        "  {\"type\": \"text\", \"paragraphs\": [\"aab\"]},\n"
        "  {\"type\": \"shapes\", \"shapes\": [{\"rect\": [0, 100, 50, 10]}, {\"rect\": [0, 120, 50, 10]},\n"
        "                                    {\"line\": [0, 150, 80, 190], \"width\": 3}]}]}]},\n"
        "{\"width\": 300, \"height\": 300, \"blocks\": [{\"box\": [0, 0, 300, 0], \"items\": [\n"
        "  {\"type\": \"text\", \"paragraphs\": [\"bc\"]}]}]}]}";
    Description d;
    Model m;
    std::string error;
    ASSERT_TRUE(ParseDescription(json, "s.json", &d, &error)) << error;
    ASSERT_TRUE(BuildModel(d, &m, &error)) << error;
    // Page 1: a, b, the rectangle (used twice), the line; page 2 brings only c.
    EXPECT_EQ(m.pages[0].firstNewShape, 0u);
    EXPECT_EQ(m.pages[0].newShapeCount, 4u);
    // Page 2 reuses b, so only c is new, numbered 4.
    EXPECT_EQ(m.pages[1].firstNewShape, 4u);
    EXPECT_EQ(m.pages[1].newShapeCount, 1u);
    const ShapeRun& run = m.pages[0].blocks[0].shapeRuns[0];
    EXPECT_EQ(run.shapes[0].shape, run.shapes[1].shape);
    // Shape positions are absolute page coordinates; the block sits at (0, 0), so y matches the
    // description.
    EXPECT_EQ(run.shapes[1].y, 120);
    EXPECT_EQ(run.box.top, 100);  // the first shape's y
    // The run's bottom is the lower of the second rectangle's bottom, 120 + 10 = 130, and the line
    // shape's bottom.
    EXPECT_EQ(run.box.bottom, std::max<int>(130, run.shapes[2].y + m.shapes[run.shapes[2].shape].height));
    // Every contour of every shape in the model, glyph or drawn, must close only at its last step.
    for (const Shape& s : m.shapes)
        for (const Contour& c : s.contours) EXPECT_TRUE(ClosesOnlyAtEnd(c));
}

// ---- pictures -------------------------------------------------------------------------

TEST(Images, ReadsThePaletteSampleAndKeepsJpegBytes) {
    Image png;
    std::vector<uint8_t> palette;
    std::string error;
    ASSERT_TRUE(ReadImageFile(Samples() + "page-icon.png", &png, &palette, &error)) << error;
    EXPECT_EQ(png.kind, ImageKind::ZlibRows);
    EXPECT_EQ(png.width, 48);
    EXPECT_EQ(png.height, 64);
    EXPECT_EQ(png.bitsPerPixel, 8);
    EXPECT_EQ(palette.size(), 12u);
    // Pixel rows hold one byte per pixel at 8 bits, 48 * 64 in all.
    EXPECT_EQ(png.rows.size(), 48u * 64u);
    EXPECT_EQ(png.rows[0], 255);          // transparent corner
    // Pixels are indexed as y * width + x, here row 12, column 20.
    EXPECT_EQ(png.rows[12 * 48 + 20], 3); // a text line

    Image jpg;
    ASSERT_TRUE(ReadImageFile(Samples() + "harbour.jpg", &jpg, &palette, &error)) << error;
    EXPECT_EQ(jpg.kind, ImageKind::Jpeg);
    EXPECT_EQ(jpg.width, 96);
    EXPECT_EQ(jpg.height, 64);
    EXPECT_EQ(jpg.bitsPerPixel, 24);
    std::ifstream in(Samples() + "harbour.jpg", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The JPEG is kept byte for byte, compared against the whole file as read from disk.
    EXPECT_EQ(jpg.jpeg, bytes);
}

TEST(Images, RefusesWhatTheDocumentCannotHold) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* expected;
    };
    const Case cases[] = {
        {{'G', 'I', 'F', '8', '9', 'a'}, "not a PNG or JPEG file"},
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0}, "not a readable PNG file"},
        // A progressive frame header.
        {{0xFF, 0xD8, 0xFF, 0xC2, 0, 11, 8, 0, 16, 0, 16, 3, 1, 0x11, 0}, "only baseline"},
        // Four components (CMYK).
        {{0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 16, 0, 16, 4, 1, 0x11, 0}, "only 8-bit greyscale or colour"},
        // Cut off inside a segment.
        {{0xFF, 0xD8, 0xFF, 0xE0, 0x40, 0x00, 'J'}, "damaged JPEG"},
        // A frame header and the start of the image data, but no end: a cut file.
        {{0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 16, 0, 16, 3, 1, 0x11, 0, 0xFF, 0xDA, 0, 2, 0x12, 0x34},
         "does not end properly"},
    };
    // Each byte sequence must be refused, with the expected phrase somewhere in the message.
    for (const Case& c : cases) {
        Image image;
        std::vector<uint8_t> palette;
        std::string error;
        EXPECT_FALSE(ReadImageBytes(c.bytes, "x", &image, &palette, &error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

// ---- the written document ---------------------------------------------------------------

// The outline records hold every shape's steps, in order, as the engine's
// decoder reads them back.
TEST(DocWriter, OutlineRecordsDecodeToTheModelSteps) {
    const char* json =
        "{\"pages\": [{\"width\": 300, \"height\": 300, \"blocks\": [{\"box\": [0, 0, 300, 0], \"items\": [\n"
        "  {\"type\": \"text\", \"size\": 30, \"paragraphs\": [\"o8B\"]},\n"
        "  {\"type\": \"shapes\", \"shapes\": [{\"rect\": [0, 100, 250, 10]}]}]}]}]}";
    Description d;
    Model m;
    std::string error;
    ASSERT_TRUE(ParseDescription(json, "w.json", &d, &error)) << error;
    ASSERT_TRUE(BuildModel(d, &m, &error)) << error;
    ShapeRecordSet records;
    // All shapes of the model are packed into shape records; this small page fits in one outline
    // record and one contour record.
    ASSERT_TRUE(WriteShapeRecords(m, &records, &error)) << error;
    ASSERT_EQ(records.outlines.size(), 1u);
    ASSERT_EQ(records.contours.size(), 1u);
    const std::vector<uint8_t>& r = records.outlines[0];
    tvl::OutlineDecoder dec;
    // The first six bytes of the record are skipped before decoding starts.
    tvl::OutlineStart(&dec, r.data() + 6, uint32_t(r.size() - 6), 0);
    for (const Shape& s : m.shapes) {
        for (size_t c = 0; c < s.contours.size(); ++c) {
            int16_t dx = 0, dy = 0;
            // Within a shape, the first contour starts without a move; each later one is preceded
            // by a step equal to the difference between its start point and the previous
            // contour's.
            if (c > 0) {
                ASSERT_EQ(tvl::OutlineStep(&dec, nullptr, &dx, &dy), tvl::ERR_NONE);
                EXPECT_EQ(dx, s.contours[c].startX - s.contours[c - 1].startX);
                EXPECT_EQ(dy, s.contours[c].startY - s.contours[c - 1].startY);
            }
            for (const Step& st : s.contours[c].steps) {
                ASSERT_EQ(tvl::OutlineStep(&dec, nullptr, &dx, &dy), tvl::ERR_NONE);
                ASSERT_EQ(dx, st.dx);
                ASSERT_EQ(dy, st.dy);
            }
            // After a contour's last step the decoder must report it closed, matching what
            // ClosesOnlyAtEnd checks on the model side.
            EXPECT_TRUE(tvl::OutlineContourClosed(&dec));
        }
        // Shapes are read back in model order, each one ended before the next begins.
        tvl::OutlineEndShape(&dec);
    }

    std::vector<uint8_t> bytes;
    WriteReport report;
    ASSERT_TRUE(WriteDocument(m, &bytes, &error, &report)) << error;
    EXPECT_FALSE(bytes.empty());
    // Any record family without a writer would be listed in report.omitted.
    EXPECT_TRUE(report.omitted.empty());  // every record family of this page has a writer
}

TEST(DocWriter, SamplesBuild) {
    // The sample descriptions are read from disk; only success at each stage is checked, not the
    // output.
    for (const char* name : {"handbook.json", "long.json"}) {
        Description d;
        Model m;
        std::string error;
        ASSERT_TRUE(LoadDescription(Samples() + name, &d, &error)) << error;
        ASSERT_TRUE(BuildModel(d, &m, &error)) << error;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(WriteDocument(m, &bytes, &error)) << error;
    }
}

}  // namespace
