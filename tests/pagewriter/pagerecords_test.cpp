// Page header and content records: documents written from descriptions and
// hand-made models, loaded and decoded by the engine and walked with its
// cursors, must put every block, line, word, character, shape, decoration and
// placement where the model has it; a few records are pinned byte for byte.
#include "builder/pagerecordwriter.h"
#include "pagefixture.h"

#include <cstring>
#include <map>
#include <utility>

using namespace tvl::builder;
using tvl::BlockCursor;
using tvl::ElementCursor;
using tvl::ERR_NONE;
using tvl::ItemCursor;
using tvl::kCursorOn;
using tvl::LineCursor;
using tvl::PageContent;
using tvl::WordCursor;
using namespace tvl::testwriter;

namespace {

// Uses ASSERT, so a null box ends only this helper and the caller goes on. Each edge is compared
// on its own so that a failure names the edge that differs.
void ExpectBox(const tvl::Box* got, const tvl::builder::Box& want, const std::string& what) {
    ASSERT_NE(got, nullptr) << what;
    EXPECT_EQ(got->left, want.left) << what;
    EXPECT_EQ(got->top, want.top) << what;
    EXPECT_EQ(got->right, want.right) << what;
    EXPECT_EQ(got->bottom, want.bottom) << what;
}

// Walks page `index` of `doc` with the cursors and compares everything the
// page decoder and cursors give with the model page.
void CheckPage(OpenDoc& doc, const Model& model, size_t index) {
    // The model page is indexed from 0, but the engine numbers pages from 1, so page index 0 is
    // loaded as page 1.
    const Page& page = model.pages[index];
    LoadedPage loaded(doc, uint16_t(index + 1));
    ASSERT_EQ(loaded.err, ERR_NONE) << "page " << index + 1;
    PageContent* pc = &loaded.pc;
    // The header totals are compared with what CountPage derives from the model. The same totals
    // are checked again at the end against the elements the cursors actually reached.
    const PageCounts counts = CountPage(page);
    EXPECT_EQ(pc->header.width, page.width);
    EXPECT_EQ(pc->header.height, page.height);
    EXPECT_EQ(pc->header.resX, page.resX);
    EXPECT_EQ(pc->header.colourTable, page.colourTable);
    EXPECT_EQ(pc->header.blockCount, counts.blocks);
    EXPECT_EQ(pc->header.charCount, counts.chars);
    EXPECT_EQ(pc->header.imageCount, counts.images);
    // Only a page that names one of the model's colour tables has a palette to compare. The
    // built-in table has no entry in model.colourTables, so its palette is skipped.
    if (page.colourTable != kBuiltinColourTable) {
        ASSERT_EQ(PagePaletteLength(pc), model.colourTables[page.colourTable].rgb.size());
        EXPECT_EQ(0, memcmp(PagePalette(pc), model.colourTables[page.colourTable].rgb.data(),
                            model.colourTables[page.colourTable].rgb.size()));
    }

    // The cursors are zeroed once and reused for every block. The counters below are page-wide:
    // lines, words, characters, shapes and decorations are sought by their index across the whole
    // page, not within their item.
    BlockCursor block{};
    ItemCursor item{};
    LineCursor line{};
    WordCursor word{};
    ElementCursor ch{}, shape{}, deco{};
    tvl::ShapeRef ref{};
    uint32_t lineNo = 0, wordNo = 0, charNo = 0, shapeNo = 0, decoNo = 0;
    for (size_t b = 0; b < page.blocks.size(); ++b) {
        const Block& mb = page.blocks[b];
        const std::string where = "page " + std::to_string(index + 1) + " block " + std::to_string(b);
        OpenBlock(pc, &block, uint16_t(b));
        ASSERT_TRUE(block.flags & kCursorOn) << where;
        ExpectBox(block.box, mb.box, where);
        EXPECT_EQ(BlockOrder(&block), mb.readingOrder) << where;
        EXPECT_EQ(BlockBackground(&block), mb.background) << where;
        FirstItem(&block, &item);
        // NextItem runs in the loop's increment, so the cursor has already moved past the last
        // model item when the loop ends. The check after the loop relies on this to catch extra
        // items.
        for (size_t i = 0; i < mb.items.size(); ++i, NextItem(&block, &item)) {
            const std::string at = where + " item " + std::to_string(i);
            ASSERT_TRUE(item.flags & kCursorOn) << at;
            // The kind is compared before the switch, so the per-kind checks below never read
            // fields of the wrong kind of item.
            ASSERT_EQ(item.kind, int16_t(mb.items[i].kind)) << at;
            const uint16_t k = mb.items[i].index;
            switch (mb.items[i].kind) {
                case ItemKind::Text: {
                    const TextItem& t = mb.texts[k];
                    EXPECT_EQ(ItemTextSize(&item), t.textSize) << at;
                    EXPECT_EQ(ItemTextSecond(&item), t.spaceWidth) << at;
                    EXPECT_EQ(ItemPassCount(&item), 1) << at;
                    ASSERT_EQ(item.lineCount, t.lines.size()) << at;
                    // linesBefore must equal the number of lines in the page's earlier text items.
                    // This proves that line numbering runs on across items and blocks rather than
                    // restarting.
                    ASSERT_EQ(item.linesBefore, lineNo) << at;
                    for (const Line& ml : t.lines) {
                        // The post-increment keeps lineNo counting across items. In the same way
                        // wordNo and charNo count across the whole page.
                        SeekLine(&item, &line, uint16_t(lineNo++));
                        ASSERT_TRUE(line.flags & kCursorOn) << at;
                        ExpectBox(&line.line->box, ml.box, at + " line");
                        EXPECT_EQ(line.line->baseline, ml.baseline) << at;
                        ASSERT_EQ(line.wordCount, ml.words.size()) << at;
                        for (const Word& mw : ml.words) {
                            SeekWord(&line, &word, uint16_t(wordNo++));
                            ASSERT_TRUE(word.flags & kCursorOn) << at;
                            ExpectBox(word.box, mw.box, at + " word " + std::to_string(wordNo - 1));
                            EXPECT_EQ(WordFlags(&word), mw.flags) << at;
                            ASSERT_EQ(word.charCount, mw.chars.size()) << at;
                            for (const Character& mc : mw.chars) {
                                SeekChar(&word, &ch, uint16_t(charNo++));
                                ASSERT_TRUE(ch.flags & kCursorOn) << at;
                                // The engine gives absolute page positions, not the stored steps.
                                // For example, in HandModel 'b' must come out at x 24 and top 30.
                                EXPECT_EQ(ElementX(&ch), mc.x) << at << " char " << charNo - 1;
                                EXPECT_EQ(ElementY(&ch), mc.top) << at << " char " << charNo - 1;
                                EXPECT_EQ(ElementColour(&ch), mc.colour) << at;
                                ElementShape(&ch, &ref);
                                // DocumentShape turns the model's shape index into the page's
                                // shape entry. The cursor's ShapeRef must point at that same
                                // entry.
                                EXPECT_EQ(ref.entry, DocumentShape(pc, mc.shape)) << at << " char " << charNo - 1;
                            }
                        }
                    }
                    break;
                }
                case ItemKind::ShapeRun: {
                    const ShapeRun& r = mb.shapeRuns[k];
                    ExpectBox(item.shapeRunBox, r.box, at + " run box");
                    ASSERT_EQ(item.shapeCount, r.shapes.size()) << at;
                    for (const PlacedShape& s : r.shapes) {
                        // shapeNo is page-wide like the character counter. The second run of a
                        // block is sought from where the first run ended.
                        SeekShape(&item, &shape, uint16_t(shapeNo++));
                        ASSERT_TRUE(shape.flags & kCursorOn) << at;
                        EXPECT_EQ(ElementX(&shape), s.x) << at;
                        EXPECT_EQ(ElementY(&shape), s.y) << at;
                        EXPECT_EQ(ElementColour(&shape), s.colour) << at;
                        ElementShape(&shape, &ref);
                        EXPECT_EQ(ref.entry, DocumentShape(pc, s.shape)) << at;
                    }
                    break;
                }
                case ItemKind::Decoration: {
                    const DecorationRun& r = mb.decorations[k];
                    EXPECT_EQ(ItemDecorationLine(&item), r.line) << at;
                    ASSERT_EQ(item.decorationCount, r.decorations.size()) << at;
                    for (const Decoration& d : r.decorations) {
                        // Decorations use their own page-wide counter, so shapes and decorations
                        // on the same page never share an index.
                        SeekDecoration(&item, &deco, uint16_t(decoNo++));
                        ASSERT_TRUE(deco.flags & kCursorOn) << at;
                        EXPECT_EQ(ElementX(&deco), d.x) << at;
                        EXPECT_EQ(ElementY(&deco), d.y) << at;
                        EXPECT_EQ(ElementColour(&deco), d.colour) << at;
                        ElementShape(&deco, &ref);
                        EXPECT_EQ(ref.entry, DocumentShape(pc, d.shape)) << at;
                    }
                    break;
                }
                case ItemKind::Image: {
                    const ImagePlacement& p = mb.images[k];
                    ASSERT_NE(item.imageEntry, nullptr) << at;
                    EXPECT_EQ(item.imageEntry->image, p.image) << at;
                    EXPECT_EQ(item.imageEntry->outline, p.outline) << at;
                    EXPECT_EQ(item.imageEntry->flags, p.flags) << at;
                    // The expected image box is the placement corner plus the outline shape's
                    // size. For example, a placement at (4, 6) with a 96 x 128 outline gives the
                    // box 4, 6, 100, 134.
                    const tvl::builder::Shape& outline = model.shapes[p.outline];
                    tvl::Box box = ImageBox(&item);
                    ExpectBox(&box, tvl::builder::Box{p.x, p.y, int16_t(p.x + outline.width), int16_t(p.y + outline.height)},
                              at + " image box");
                    break;
                }
                // A marker stores nothing beyond its kind, and the kind was already compared
                // above.
                case ItemKind::Marker: break;
            }
        }
        // Reaching here with the cursor still on means the page stores more items in this block
        // than the model has.
        EXPECT_FALSE(item.flags & kCursorOn) << where << ": more items than the model has";
    }
    // Opening the block one past the last must fail, which proves the page holds no extra blocks.
    OpenBlock(pc, &block, uint16_t(page.blocks.size()));
    EXPECT_FALSE(block.flags & kCursorOn);
    // These totals catch elements that the header counted but no item led the cursors to.
    EXPECT_EQ(charNo, counts.chars);
    EXPECT_EQ(shapeNo, counts.shapes);
    EXPECT_EQ(decoNo, counts.decorations);
}

// Goes through the whole pipeline: write, open with the engine, check the page count, then check
// every page in order.
void CheckDocument(const Model& model) {
    Bytes bytes = Write(model);
    OpenDoc doc(bytes);
    ASSERT_EQ(doc.err, ERR_NONE);
    ASSERT_EQ(doc.doc.info.pageCount, model.pages.size());
    for (size_t p = 0; p < model.pages.size(); ++p) CheckPage(doc, model, p);
}

// A page with every kind of item: two text items in one block (the baseline
// runs on), an underline, two shape runs in one block (the pen runs on), a
// marker, a picture, a background and colours.
const char* kRichPage = R"({
  "name": "Rich", "pages": [{"width": 600, "height": 800, "blocks": [
    {"box": [40, 30, 400, 0], "background": "#EEEEEE", "items": [
      {"type": "text", "size": 14, "colour": "#112233", "paragraphs": ["Heading text"]},
      {"type": "text", "size": 9, "spaceBefore": 5, "indent": 12, "underline": true, "align": "center",
       "paragraphs": ["A first paragraph long enough to need more than one line in this narrow block, surely.",
                      "Second."]},
      {"type": "marker"}]},
    {"box": [20, 300, 500, 200], "items": [
      {"type": "shapes", "shapes": [{"rect": [10, 20, 30, 40], "colour": "#FF0000"},
                                    {"rect": [200, 5, 10, 10]}, {"line": [0, 100, 300, 100], "width": 3}]},
      {"type": "shapes", "shapes": [{"polygon": [50, 150, 80, 190, 20, 190], "colour": "#00FF00"}]},
      {"type": "text", "size": 10, "paragraphs": ["After the shapes"]}]},
    {"box": [300, 520, 200, 0], "items": [
      {"type": "image", "file": "page-icon.png", "box": [4, 6, 96, 128], "mode": "tile"},
      {"type": "text", "paragraphs": ["Caption"]}]}
  ]},
  {"width": 300, "height": 300, "blocks": [
    {"box": [10, 10, 200, 0], "items": [{"type": "text", "paragraphs": ["Second page"]}]}]}
]})";

// Two pages are asserted first, so that CheckDocument also covers a second page whose line and
// character counters start again from zero.
TEST(PageRecords, RichPageDecodesToTheModelsPositions) {
    Model m = ModelOf(kRichPage);
    ASSERT_EQ(m.pages.size(), 2u);
    CheckDocument(m);
}

// SCOPED_TRACE tags every failure with the sample file it came from.
TEST(PageRecords, SamplesDecodeToTheModelsPositions) {
    for (const char* name : {"handbook.json", "long.json"}) {
        SCOPED_TRACE(name);
        CheckDocument(SampleModel(name));
    }
}

// A page with no blocks must give exactly one record, the header. The document must still open and
// decode to an empty page.
TEST(PageRecords, PageWithoutContentHasOnlyItsHeader) {
    Model m = ModelOf(R"({"pages": [{"width": 100, "height": 50}]})");
    std::vector<Bytes> records;
    std::string error;
    ASSERT_TRUE(WritePageRecords(m, 0, {}, &records, &error)) << error;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(RecType(records[0]), kPageHeaderRecord);
    CheckDocument(m);
}

// ---- pinned bytes -----------------------------------------------------------------

TEST(PageRecords, HeaderBytesFollowTheFieldTable) {
    // Each 16-bit field is stored high byte first. For example, width 816 gives 03 30 and
    // wordCount 300 gives 01 2C.
    PageHeaderFields f;
    f.width = 816;            // 03 30
    f.height = 1056;          // 04 20
    f.resX = f.resY = 96;     // 00 60
    f.colourTable = 2;
    f.blockCount = 3;
    f.imageCount = 1;
    f.shapeRunCount = 2;
    f.shapeCount = 5;
    f.textItemCount = 4;
    f.lineCount = 9;
    f.wordCount = 300;        // 01 2C
    f.charCount = 1500;       // 05 DC
    f.decorationRunCount = 6;
    f.decorationCount = 7;
    // countsLength is the sum of text items, lines, words, shape runs and decoration runs: 4 + 9 +
    // 300 + 2 + 6 = 321, which is 01 41.
    f.countsLength = 4 + 9 + 300 + 2 + 6;  // 321 = 01 41
    f.linkCount = 3;
    f.spare40 = 0x01020304;
    // The first six bytes are the record's own header. spare40's four bytes 01 02 03 04 come last,
    // at payload offset 40 (46 bytes into the record).
    const Bytes want = {0x00, 0x02, 0x00, 0x00, 0x00, 0x00,  // type 2, encoding 0, count 0
                        0x03, 0x30, 0x04, 0x20, 0x00, 0x60, 0x00, 0x60, 0x00, 0x02, 0x00, 0x03,
                        0x00, 0x01, 0x00, 0x02, 0x00, 0x05, 0x00, 0x04, 0x00, 0x09, 0x01, 0x2C,
                        0x05, 0xDC, 0x00, 0x06, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x01, 0x41,
                        0x00, 0x03, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(PageHeaderRecord(f), want);
}

// A model of one 100 x 100 page at 96 units per inch that brings in
// `shapes`, whose one block at `box` holds the text item `t` of the one line `l`.
Model OneLineModel(std::vector<Shape> shapes, tvl::builder::Box box, TextItem t, const Line& l) {
    // The text item is taken by value, so its lines are set on the copy and the caller's item is
    // left alone.
    Model m;
    m.resolution = 96;
    m.shapes = std::move(shapes);
    Page p;
    p.width = p.height = 100;
    p.resX = p.resY = 96;
    // newShapeCount is set to every shape in the model, so that the one page brings them all in.
    p.newShapeCount = uint32_t(m.shapes.size());
    Block b;
    b.box = box;
    t.lines = {l};
    b.texts = {t};
    b.items = {{ItemKind::Text, 0}};
    p.blocks = {b};
    m.pages = {p};
    return m;
}

// A hand-made page: one block at (10, 20) of 30 x 40 holding one text item of
// one line with the words "ab" and "c", then a shape run of two shapes.
Model HandModel() {
    TextItem t;
    t.lineAdvance = 12;
    t.indent = 2;
    t.wordGap = 5;
    t.letterGap = 1;
    t.textSize = 16;
    t.spaceWidth = 5;
    Line l;
    l.extraAdvance = 3;  // baseline 20 + 12 + 3 = 35
    l.baseline = 35;
    // pen 10 + 2 = 12; 'a' at 12 + 5 + 0 = 17, top 35 + 1 - 6 = 30; pen 21
    // 'b' at 21 + 1 + 2 = 24 (dx 2), top 35 + 0 - 5 = 30 (dy 0); pen 27
    // 'c' at 27 + 5 - 1 = 31 (dx -1), top 35 + 1 - 6 + 4 = 34 (dy 4)
    Word w1;
    // The first field of each Character is its shape index, giving 0, 1 and 0 for 'a', 'b' and
    // 'c'. The x, top, dx and dy values follow the worked pen steps above.
    w1.chars = {Character{0, 1, 'a', 17, 30, 0, 0}, Character{1, 2, 'b', 24, 30, 2, 0}};
    w1.box = tvl::builder::Box{17, 30, 27, 36};
    Word w2;
    w2.chars = {Character{0, 3, 'c', 31, 34, -1, 4}};
    w2.box = tvl::builder::Box{31, 34, 35, 40};
    w2.flags = 1;
    l.words = {w1, w2};
    l.box = tvl::builder::Box{12, 30, 35, 40};
    // The three shapes are 4 x 6 with baseline 1, 3 x 5, and 8 x 2. Shape 2 is the 8 x 2 rectangle
    // that the run places first.
    Model m = OneLineModel({Rect(4, 6, 1), Rect(3, 5, 0), Rect(8, 2)}, tvl::builder::Box{10, 20, 40, 60}, t, l);
    Block& b = m.pages[0].blocks[0];
    b.readingOrder = 1;
    ShapeRun r;
    // The run's second placement is at x 12, left of the first one at x 15. This makes the stored
    // x steps 5 then -3, one positive and one negative.
    r.shapes = {PlacedShape{2, 4, 15, 50}, PlacedShape{1, 5, 12, 45}};
    r.box = tvl::builder::Box{12, 50, 23, 52};
    b.shapeRuns = {r};
    b.items.push_back({ItemKind::ShapeRun, 0});
    return m;
}

TEST(PageRecords, HandModelRecordsHoldTheHandWorkedValues) {
    Model m = HandModel();
    std::vector<Bytes> records;
    std::string error;
    ASSERT_TRUE(WritePageRecords(m, 0, {}, &records, &error)) << error;
    std::map<uint16_t, Bytes> byType;
    // Each map entry keeps only the last record of its type, so these checks assume one record per
    // type for this small model.
    for (const Bytes& r : records) byType[RecType(r)] = r;
    // Block box 10, 20, 30, 40: one byte per value is the smallest form.
    EXPECT_EQ(byType[7], (Bytes{0x00, 0x07, 0x00, 0x0B, 0x00, 0x04, 10, 20, 30, 40}));
    // The values are read as signed 16-bit numbers. For example, record 12 begins with the line
    // advance 12, indent 2, word gap 5 and letter gap 1. Records 19 and 20 hold the characters' dy
    // (0, 0, 4) and dx (0, 2, -1). Record 22 holds their shapes 0, 1, 0.
    const std::map<uint16_t, std::vector<int32_t>> want = {
        {8, {1}},
        {9, {255}},
        {10, {2, 2, 3}},
        {11, {1, 2, 2, 1, 2}},  // lines per item, words per line, chars per word, shapes per run
        {12, {12, 2, 5, 1, 0}},
        {13, {16, 5}},
        {15, {3}},
        {16, {0}},
        {18, {0, 1}},
        {19, {0, 0, 4}},
        {20, {0, 2, -1}},
        {21, {1, 2, 3}},
        {22, {0, 1, 0}},
        {27, {4, 5}},
        {28, {2, 1}},
        {29, {5, -3}},  // from the block's left 10: 15, then 12
        {30, {30, -5}},  // from the block's top 20: 50, then 45
    };
    for (const auto& [type, values] : want) {
        ASSERT_TRUE(byType.count(type)) << "type " << type;
        EXPECT_EQ(RecordValues(byType[type]), values) << "type " << type;
    }
    // These are types that this model gives nothing to store. The writer must leave them out
    // rather than write empty records.
    for (uint16_t absent : {14, 17, 23, 24, 25, 26, 31, 32, 33, 34, 38, 42, 44})
        EXPECT_FALSE(byType.count(absent)) << "type " << absent;
    // Pinning the bytes is not enough: the same model must also decode back to its own positions.
    CheckDocument(m);
}

// The second run continues from the last pen of the first run. 30 - 12 = 18 across and 55 - 45 =
// 10 down. The other block starts again from its own corner: 52 - 50 = 2 and 70 - 60 = 10.
TEST(PageRecords, ShapePenRunsOnAcrossTheRunsOfABlockAndRestartsPerBlock) {
    Model m = HandModel();
    Page& p = m.pages[0];
    ShapeRun second;
    second.shapes = {PlacedShape{2, 0, 30, 55}};
    second.box = tvl::builder::Box{30, 55, 38, 57};
    p.blocks[0].shapeRuns.push_back(second);
    p.blocks[0].items.push_back({ItemKind::ShapeRun, 1});
    Block other;
    other.box = tvl::builder::Box{50, 60, 90, 90};
    ShapeRun third;
    third.shapes = {PlacedShape{2, 0, 52, 70}};
    third.box = tvl::builder::Box{52, 70, 60, 72};
    other.shapeRuns = {third};
    other.items = {{ItemKind::ShapeRun, 0}};
    p.blocks.push_back(other);
    std::vector<Bytes> records;
    std::string error;
    ASSERT_TRUE(WritePageRecords(m, 0, {}, &records, &error)) << error;
    // Every record of types 29 and 30 is checked, so a split or repeated record would also have to
    // hold the full list.
    for (const Bytes& r : records) {
        if (RecType(r) == 29) {
            EXPECT_EQ(RecordValues(r), (std::vector<int32_t>{5, -3, 18, 2}));
        }
        if (RecType(r) == 30) {
            EXPECT_EQ(RecordValues(r), (std::vector<int32_t>{30, -5, 10, 10}));
        }
    }
    CheckDocument(m);
}

// A word of 32001 characters: the glyph column continues in a second record
// from character 31997 on, and the cursor finds each glyph where it is.
TEST(PageRecords, GlyphsContinueInASecondRecordAfter31997Characters) {
    TextItem t;
    t.lineAdvance = 10;
    Line l;
    l.baseline = 10;
    Word w;
    // Every character steps back by its own width: all sit at x 0.
    for (int i = 0; i < 32001; ++i) w.chars.push_back(Character{uint16_t(i % 2), 0, 'x', 0, 8, int16_t(i ? -2 : 0), 0});
    w.box = tvl::builder::Box{0, 8, 2, 10};
    l.words = {w};
    l.box = tvl::builder::Box{0, 8, 2, 10};
    const Model m = OneLineModel({Rect(2, 2, 0), Rect(2, 2, 0)}, tvl::builder::Box{0, 0, 50, 50}, t, l);
    std::vector<Bytes> records;
    std::string error;
    ASSERT_TRUE(WritePageRecords(m, 0, {}, &records, &error)) << error;
    // The value count sits in bytes 4 and 5 of each record. The two glyph records must split the
    // 32001 characters as 31997 + 4.
    std::vector<uint16_t> glyphCounts;
    for (const Bytes& r : records)
        if (RecType(r) == 22) glyphCounts.push_back(uint16_t(r[4] << 8 | r[5]));
    EXPECT_EQ(glyphCounts, (std::vector<uint16_t>{31997, 4}));

    OpenDoc doc(Write(m));
    ASSERT_EQ(doc.err, ERR_NONE);
    LoadedPage page(doc, 1);
    ASSERT_EQ(page.err, ERR_NONE);
    BlockCursor block{};
    ItemCursor item{};
    LineCursor line{};
    WordCursor word{};
    ElementCursor ch{};
    tvl::ShapeRef ref{};
    OpenBlock(&page.pc, &block, 0);
    FirstItem(&block, &item);
    SeekLine(&item, &line, 0);
    SeekWord(&line, &word, 0);
    // The probes cover both sides of the split: 31995 and 31996 end the first record, 31997 and
    // 31998 start the second, and 32000 is the last character.
    for (uint16_t n : {0, 31995, 31996, 31997, 31998, 32000}) {
        SeekChar(&word, &ch, n);
        ASSERT_TRUE(ch.flags & kCursorOn) << n;
        ElementShape(&ch, &ref);
        EXPECT_EQ(ref.entry, DocumentShape(&page.pc, n % 2)) << "character " << n;
        EXPECT_EQ(ElementX(&ch), 0) << n;
    }
}

// ---- refused models --------------------------------------------------------------

TEST(PageRecords, MalformedModelsAreRefusedWithTheirPlace) {
    // Each case spoils a fresh HandModel in one way. The writer must refuse it with a message
    // naming the fault, return no records, and WriteDocument must refuse the whole document as
    // well.
    struct Case {
        const char* name;
        void (*spoil)(Model&);
        const char* message;
    };
    const Case cases[] = {
        {"glyph outside the shapes", [](Model& m) { m.pages[0].blocks[0].texts[0].lines[0].words[0].chars[0].shape = 9; },
         "page 1, block 0: a character names shape 9"},
        {"shape outside the shapes", [](Model& m) { m.pages[0].blocks[0].shapeRuns[0].shapes[1].shape = 3; },
         "page 1, block 0: a shape run names shape 3"},
        {"item names a missing element", [](Model& m) { m.pages[0].blocks[0].items[1].index = 1; },
         "items do not name the block's elements in order"},
        {"element no item names", [](Model& m) { m.pages[0].blocks[0].items.pop_back(); },
         "elements that no item names"},
        {"unknown kind", [](Model& m) { m.pages[0].blocks[0].items[0].kind = ItemKind(5); },
         "item kind 5 cannot be stored"},
        {"step beyond 16 bits", [](Model& m) {
             // After the writer's steps from the block's left edge, the two x positions differ by
             // 60000. That is beyond the 16-bit range of -32768 to 32767.
             auto& s = m.pages[0].blocks[0].shapeRuns[0].shapes;
             s[0].x = -30000;
             s[1].x = 30000;
         }, "two shapes of a run lie too far apart"},
        {"missing colour table", [](Model& m) { m.pages[0].colourTable = 4; }, "its colour table 4 does not exist"},
        {"placement of a missing picture", [](Model& m) {
             // HandModel never adds a picture, so picture 0 does not exist.
             m.pages[0].blocks[0].images.push_back(ImagePlacement{0, 0, 0, 2, 0});
             m.pages[0].blocks[0].items.push_back({ItemKind::Image, 0});
         }, "names picture 0"},
    };
    // The spoil is applied to a new model each time, so the cases never affect one another.
    for (const Case& c : cases) {
        Model m = HandModel();
        c.spoil(m);
        std::vector<Bytes> records;
        std::string error;
        EXPECT_FALSE(WritePageRecords(m, 0, {}, &records, &error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        EXPECT_TRUE(records.empty()) << c.name;
        Bytes bytes;
        EXPECT_FALSE(WriteDocument(m, &bytes, &error)) << c.name;
    }
}

TEST(PageRecords, TooManyElementsForTheHeaderAreRefused) {
    Model m = HandModel();
    Word& w = m.pages[0].blocks[0].texts[0].lines[0].words[0];
    // 70000 characters is more than a 16-bit header count can hold (65535 at most), so the whole
    // page must be refused.
    w.chars.resize(70000, w.chars[0]);
    std::vector<Bytes> records;
    std::string error;
    EXPECT_FALSE(WritePageRecords(m, 0, {}, &records, &error));
    EXPECT_NE(error.find("page 1: more elements on the page"), std::string::npos) << error;
}

}  // namespace
