// The text services: find in a page, the text of a range over pages, the
// rectangles of a range and ranges from points, on documents whose geometry
// the builder's model gives.
#include "common/leakcheck.h"
#include "textfixture.h"

namespace tvl {
namespace {

using namespace texttest;

class TextServices : public common::LeakCheckedTest {};

constexpr int16_t E = kAnchorEnd;

// One block with one item on each of three pages: "alpha beta", "gamma delta" and "epsilon zeta".
const char kThreePages[] = R"({"pages": [
  {"width": 400, "height": 300, "blocks": [{"box": [10, 10, 380, 0], "items": [{"type": "text", "paragraphs": "alpha beta"}]}]},
  {"width": 400, "height": 300, "blocks": [{"box": [10, 10, 380, 0], "items": [{"type": "text", "paragraphs": "gamma delta"}]}]},
  {"width": 400, "height": 300, "blocks": [{"box": [10, 10, 380, 0], "items": [{"type": "text", "paragraphs": "epsilon zeta"}]}]}]})";

// Calls RangeText twice: first with no buffer to learn the length, then with length + 1 units of
// room for the terminator. The room must come back equal to the length. On an error it returns an
// empty string and leaves the code in err.
std::string TextOf(Document* doc, Page* page, const AnchorRange& r, ErrorCode* err) {
    uint32_t length = 0;
    *err = RangeText(doc, page, &r, nullptr, &length);
    if (*err != ERR_NONE) return "";
    std::vector<uint16_t> units(length + 1);
    uint32_t room = length + 1;
    *err = RangeText(doc, page, &r, units.data(), &room);
    EXPECT_EQ(room, length);
    return Ascii(units.data(), room);
}

TEST_F(TextServices, RangeTextRunsOverPages) {
    struct Case {
        const char* name;
        AnchorRange range;
        ErrorCode code;
        const char* expected;
    } cases[] = {
        {"three pages: from the start, the middle whole, to the end",
         {kAnchorText, 1, {0, 0, 1, 0, 0, 0}, {2, 0, 3, 0, 0, 0}}, ERR_NONE, "lpha beta\r\ngamma delta\r\neps"},
        {"the last page by kAnchorEnd", {kAnchorText, 1, {1, 0, 5, 0, 0, 0}, {E, E, E, 0, 0, 0}}, ERR_NONE,
         "delta\r\nepsilon zeta\r\n"},
        {"one page", {kAnchorText, 1, {1, 0, 0, 0, 0, 0}, {1, 0, 5, 0, 0, 0}}, ERR_NONE, "gamma"},
        {"a page outside the document", {kAnchorText, 1, {0, 0, 0, 0, 0, 0}, {3, 0, 1, 0, 0, 0}}, ERR_BAD_DATA, ""},
        {"an area has no text", {kAnchorArea, 1, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 9, 9, 0}}, ERR_BAD_DATA, ""},
    };
    TextDoc d(kThreePages);
    ASSERT_NE(d.doc, nullptr);
    ErrorCode err = ERR_NONE;
    // The loaded page is page 1, yet the ranges also reach pages 0 and 2.
    Page* current = LoadPage(d.doc, 1, nullptr, &err);
    ASSERT_NE(current, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextOf(d.doc, current, c.range, &err), c.expected);
        EXPECT_EQ(err, c.code);
    }
    // Too little room: an error, nothing written past the room given.
    AnchorRange all{kAnchorText, 1, {0, 0, 0, 0, 0, 0}, {2, E, E, 0, 0, 0}};
    uint16_t small[8];
    std::fill(std::begin(small), std::end(small), 0xEEEE);
    // Room 5 is far too little for the whole text. small[5] is the first unit past the room and
    // must stay untouched.
    uint32_t room = 5;
    EXPECT_EQ(RangeText(d.doc, current, &all, small, &room), ERR_BAD_DATA);
    EXPECT_EQ(small[5], 0xEEEE);
    UnloadPage(current);
}

TEST_F(TextServices, FindInPageAnchorsTheMatch) {
    TextDoc d(kThreePages);
    ErrorCode err = ERR_NONE;
    Page* page = LoadPage(d.doc, 2, nullptr, &err);
    ASSERT_NE(page, nullptr);
    const std::u16string zeta = u"ZETA";
    // The range starts out on page 2, the page being searched.
    AnchorRange r{kAnchorText, 0, {2, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0}};
    EXPECT_FALSE(IsPageTextCached(d.doc, 2));
    // Without flags the match ignores case, and the search extracts the page's text itself.
    // "epsilon" takes positions 0 to 6, so "zeta" spans 7 to 11.
    ASSERT_EQ(FindInPage(d.doc, page, reinterpret_cast<const uint16_t*>(zeta.c_str()), 0, &r), ERR_NONE);
    EXPECT_TRUE(IsPageTextCached(d.doc, 2));
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.start.glyph, 7);
    EXPECT_EQ(r.end.glyph, 11);
    // The range text is the document's own lower-case "zeta", not the pattern.
    EXPECT_EQ(TextOf(d.doc, page, r, &err), "zeta");
    // Match case: no match, and the range says so.
    ASSERT_EQ(FindInPage(d.doc, page, reinterpret_cast<const uint16_t*>(zeta.c_str()), kSearchMatchCase, &r),
              ERR_NONE);
    EXPECT_EQ(r.valid, 0);
    EXPECT_EQ(r.start.block, E);
    EXPECT_EQ(r.end.glyph, E);
    // An empty pattern leaves the range alone.
    const uint16_t empty[] = {0};
    r.start.glyph = 3;
    ASSERT_EQ(FindInPage(d.doc, page, empty, 0, &r), ERR_NONE);
    EXPECT_EQ(r.start.glyph, 3);
    UnloadPage(page);
}

// ---- geometry -------------------------------------------------------------------------------

// Two lines in one item: "alpha beta" / "gamma".
const char kTwoLines[] = R"({"pages": [{"width": 400, "height": 300, "blocks": [
  {"box": [10, 10, 380, 0], "items": [{"type": "text", "paragraphs": ["alpha beta", "gamma"]}]}]}]})";

// A glyph's box in page units: the right edge is x plus the shape's width, and the bottom is top
// plus the shape's height.
struct Glyph {
    int16_t x, top, right, bottom;
};

// The glyph boxes of the model's first block, in order.
std::vector<Glyph> Glyphs(const builder::Model& m) {
    std::vector<Glyph> out;
    for (const auto& t : m.pages[0].blocks[0].texts)
        for (const auto& l : t.lines)
            for (const auto& w : l.words)
                for (const auto& c : w.chars) {
                    // Each character's shape indexes the model's shape table, which gives the
                    // size.
                    const auto& s = m.shapes[c.shape];
                    out.push_back({c.x, c.top, int16_t(c.x + s.width), int16_t(c.top + s.height)});
                }
    return out;
}

// Keeps the model the builder laid out next to the written bytes, so the services' geometry can be
// checked against the model's.
struct GeometryDoc {
    builder::Model model;
    std::vector<uint8_t> bytes;
    GeometryDoc() { BuildBytes(kTwoLines, &bytes, {}, &model); }
};

TEST_F(TextServices, RangeFromPointsPicksGlyphGaps) {
    GeometryDoc g;
    const std::vector<Glyph> gl = Glyphs(g.model);
    // "alpha" is glyphs 0 to 4, "beta" 5 to 8 and "gamma" 9 to 13.
    ASSERT_EQ(gl.size(), 14u);
    auto centre = [&](int i, int16_t* x, int16_t* y) {
        *x = int16_t((gl[i].x + gl[i].right) / 2);
        *y = int16_t((gl[i].top + gl[i].bottom) / 2);
    };
    TextDoc d(g.bytes);
    ErrorCode err = ERR_NONE;
    Page* page = LoadPage(d.doc, 0, nullptr, &err);
    ASSERT_NE(page, nullptr);
    struct Case {
        const char* name;
        int from, to;  // glyphs whose centres (a little right) are the points
        bool word;
        int16_t valid, start, end;
    } cases[] = {
        {"a drag over beta", 5, 8, false, 1, 6, 9},
        {"the same drag backwards", 8, 5, false, 1, 6, 9},
        {"a tap without movement", 3, 3, false, 0, 0, 0},
        {"a double tap on beta selects the word", 7, 7, true, 1, 5, 9},
        {"a drag onto the next line", 2, 11, false, 1, 3, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int16_t x0, y0, x1, y1;
        centre(c.from, &x0, &y0);
        centre(c.to, &x1, &y1);
        AnchorRange r{kAnchorText, 0, {}, {}};
        // Each point lies one unit right of a glyph's centre, so the nearest gap is the one after
        // that glyph: glyph 5's point gives position 6, and glyph 8's gives 9.
        ASSERT_EQ(RangeFromPoints(page, 128, false, c.word, int16_t(x0 + 1), y0, int16_t(x1 + 1), y1, &r), ERR_NONE);
        EXPECT_EQ(r.valid, c.valid);
        if (c.valid) {
            EXPECT_EQ(r.start.glyph, c.start);
            EXPECT_EQ(r.end.glyph, c.end);
            EXPECT_EQ(r.start.block, 0);
        }
    }
    // Kind 1 keeps the rectangle and still answers -100; unknown kinds -100.
    AnchorRange area{kAnchorArea, 0, {}, {}};
    EXPECT_EQ(RangeFromPoints(page, 128, false, false, 5, 6, 7, 8, &area), ERR_BAD_DATA);
    EXPECT_EQ(area.end.x, 7);
    AnchorRange other{9, 0, {}, {}};
    EXPECT_EQ(RangeFromPoints(page, 128, false, false, 5, 6, 7, 8, &other), ERR_BAD_DATA);
    int16_t block = -1, item = -1;
    // A point near the bottom-right corner of the page, away from the text, still finds block 0,
    // item 0 as the nearest item.
    EXPECT_TRUE(NearestTextItem(page, 128, false, 390, 290, &block, &item));
    EXPECT_EQ(block, 0);
    EXPECT_EQ(item, 0);
    UnloadPage(page);
}

TEST_F(TextServices, RangeRectsCoverEachLineTouched) {
    GeometryDoc g;
    const std::vector<Glyph> gl = Glyphs(g.model);
    const auto& lines = g.model.pages[0].blocks[0].texts[0].lines;
    TextDoc d(g.bytes);
    ErrorCode err = ERR_NONE;
    Page* page = LoadPage(d.doc, 0, nullptr, &err);
    ASSERT_NE(page, nullptr);
    // Positions 6 to 12 take "eta" from the end of the first line and "gam" from the start of the
    // second, so there is one rectangle per line.
    AnchorRange r{kAnchorText, 1, {0, 0, 6, 0, 0, 0}, {0, 0, 12, 0, 0, 0}};  // "eta" and "gam"
    uint32_t count = 0;
    // A null array asks only for the count. Room 1 is then refused, and room 2 fills both
    // rectangles.
    ASSERT_EQ(RangeRects(page, false, false, &r, nullptr, &count), ERR_NONE);
    ASSERT_EQ(count, 2u);
    RangeRect rects[2];
    uint32_t room = 1;
    EXPECT_EQ(RangeRects(page, false, false, &r, rects, &room), ERR_BAD_DATA) << "too little room";
    room = 2;
    ASSERT_EQ(RangeRects(page, false, false, &r, rects, &room), ERR_NONE);
    // Each rectangle spans its glyphs plus 4 units on either side, and its line box plus 4 units
    // above and below.
    EXPECT_EQ(rects[0].left, gl[6].x - 4);
    EXPECT_EQ(rects[0].right, gl[8].right + 4);
    EXPECT_EQ(rects[0].top, lines[0].box.top - 4);
    EXPECT_EQ(rects[0].bottom, lines[0].box.bottom + 4);
    EXPECT_EQ(rects[1].left, gl[9].x - 4);
    EXPECT_EQ(rects[1].right, gl[11].right + 4);
    EXPECT_EQ(rects[1].top, lines[1].box.top - 4);
    EXPECT_EQ(rects[0].scale, 0);
    // The whole page: one rectangle per line; an area: itself.
    AnchorRange all{kAnchorText, 1, {0, 0, 0, 0, 0, 0}, {0, E, E, 0, 0, 0}};
    count = 0;
    ASSERT_EQ(RangeRects(page, false, false, &all, nullptr, &count), ERR_NONE);
    // The whole page touches both lines.
    EXPECT_EQ(count, 2u);
    AnchorRange area{kAnchorArea, 1, {0, 0, 0, 10, 20, 0}, {0, 0, 0, 30, 40, 0}};
    room = 1;
    // An area range gives back its own rectangle; its end x of 30 becomes the right edge.
    ASSERT_EQ(RangeRects(page, false, false, &area, rects, &room), ERR_NONE);
    EXPECT_EQ(rects[0].right, 30);
    // Kind 0 is neither text nor area.
    AnchorRange bad{0, 1, {}, {}};
    EXPECT_EQ(RangeRects(page, false, false, &bad, nullptr, &count), ERR_BAD_DATA);
    // Flowed content that does not exist: strict says so.
    EXPECT_EQ(RangeRects(page, true, true, &all, nullptr, &count), ERR_NOT_IN_CONTENT);
    UnloadPage(page);
}

TEST_F(TextServices, ADocumentWithoutPagesIsNotValid) {
    std::vector<uint8_t> bytes;
    // The builder still writes a document with no pages and no shapes, but opening it fails.
    ASSERT_TRUE(BuildBytes(kThreePages, &bytes, [](builder::Model* m) { m->pages.clear(); m->shapes.clear(); }));
    TextDoc d(bytes);
    EXPECT_EQ(d.doc, nullptr);
    EXPECT_EQ(d.err, ERR_NOT_VALID_FILE);
}

}  // namespace
}  // namespace tvl
