// A page worked out by hand: three blocks; the first holds a text item (two
// lines, three words, five characters, overlays), a shape run, a decoration
// run and an image placement. The document is written to a file and loaded
// through the page loader; every box and position below was computed on paper
// from the record values, not read back from the code.
#include "common/pagewalk.h"
#include "pagefixture.h"

namespace tvl {
namespace {

using namespace testpage;

// Shapes: 0 is 10 x 20 with baseline 2, 1 is 8 x 12, 2 is 30 x 4.
DocPlan HandDoc() {
    DocPlan plan;
    plan.pageShapes = {{{10, 20, 2}, {8, 12, 0}, {30, 4, 0}}};
    // Colour record 0 (value count 6 = two colours) and one image descriptor,
    // with the image data record the descriptor list requires.
    plan.documentRecords.push_back(builder::MakeRecord(6, 11, 6, {10, 20, 30, 40, 50, 60}));
    plan.documentRecords.push_back(ValRec(39, {64, 32, 96, 96, 24, 0xFFFF, 0}));
    plan.documentRecords.push_back(builder::MakeRecord(40, 16, 1, {0}));
    PageHeader h = ThreeBlockHeader();
    h.spare30 = 0x1234;
    h.spare40 = 0xA5A5A5A5;
    plan.pages.push_back({
        HeaderRec(h),
        ValRec(7, {100, 50, 400, 200, 0, 300, 50, 40, 10, 10, 5, 5}, 12, true),  // compressed
        ValRec(8, {2, 0, 1}, 11),
        ValRec(10, {4, 2, 3, 6, 1, 1, 4, 0}, 1),
        ValRec(11, {2, 2, 1, 2, 1, 2, 2, 1}, 4),
        ValRec(12, {30, 5, 3, 1, 0}, 3),
        ValRec(13, {12, 24}, 11),
        ValRec(15, {0, 4}, 9),
        ValRec(16, {0, 10}, 12),
        ValRec(18, {0, 1, 0}, 11),
        ValRec(19, {0, 0, -3, 0, 0}, 3),
        ValRec(20, {0, 2, 0, 0, 0}, 5),
        ValRec(21, {1, 2, 3, 4, 5}, 11),
        ValRec(22, {0, 1, 0, 1, 1}, 4),
        OverlayRec({{1, 5, 1, 1}, {1, 6, 0, 0}, {2, 7, 50, -5}}),
        ValRec(24, {0, 1, 0, 0, 2}, 11),
        ValRec(25, {1, 0, 2}, 12),
        ValRec(27, {9, 8}, 11),
        ValRec(28, {2, 1}, 12),
        ValRec(29, {10, 40}, 12),
        ValRec(30, {5, -3}, 12),
        ValRec(31, {0}, 12),
        ValRec(32, {4}, 11),
        ValRec(33, {2}, 12),
        ValRec(34, {120, 83}, 12),
        ValRec(38, {300, 100, 0, 2, 4}, 12),
        // Text entries: two, "Hi" and "" with their triples.
        ValRec(44, {2, 7, 8, 9, -1, -2, -3, 'H', 'i', 0, 0}, 12),
    });
    return plan;
}

struct HandPage : testing::Test {
    OpenDoc doc{HandDoc().Build()};
};

void ExpectBox(const Box* b, int l, int t, int r, int bo) {
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->left, l);
    EXPECT_EQ(b->top, t);
    EXPECT_EQ(b->right, r);
    EXPECT_EQ(b->bottom, bo);
}

TEST_F(HandPage, DecodesBoxesAndPositionsWorkedOutByHand) {
    ASSERT_EQ(doc.err, ERR_NONE);
    LoadedPage page(doc, 1);
    ASSERT_EQ(page.err, ERR_NONE);
    const PageTables& t = page.pc.derived;
    EXPECT_EQ(page.pc.header.spare30, 0x1234);
    EXPECT_EQ(page.pc.header.spare40, 0xA5A5A5A5u);

    ExpectBox(static_cast<Box*>(TableEntry(t.blockBoxes, 0, 8, 0)), 100, 50, 500, 250);
    ExpectBox(static_cast<Box*>(TableEntry(t.blockBoxes, 1, 8, 0)), 0, 300, 50, 340);

    auto* l0 = static_cast<LineRecord*>(TableEntry(t.lines, 0, 10, 0));
    auto* l1 = static_cast<LineRecord*>(TableEntry(t.lines, 1, 10, 0));
    ExpectBox(&l0->box, 105, 59, 142, 82);
    EXPECT_EQ(l0->baseline, 80);
    // The second line's overlays (one shifted 50 units right) widen its box.
    ExpectBox(&l1->box, 115, 97, 207, 122);
    EXPECT_EQ(l1->baseline, 114);

    ExpectBox(static_cast<Box*>(TableEntry(t.wordBoxes, 0, 8, kWordsPerChunk)), 108, 62, 130, 82);
    ExpectBox(static_cast<Box*>(TableEntry(t.wordBoxes, 1, 8, kWordsPerChunk)), 132, 59, 142, 79);
    ExpectBox(static_cast<Box*>(TableEntry(t.wordBoxes, 2, 8, kWordsPerChunk)), 118, 97, 207, 122);

    const int expected[5][2] = {{108, 62}, {121, 68}, {132, 59}, {118, 102}, {127, 102}};
    for (int i = 0; i < 5; ++i) {
        auto* p = static_cast<Position*>(TableEntry(t.charPositions, i, 4, kPositionsPerChunk));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->x, expected[i][0]) << i;
        EXPECT_EQ(p->y, expected[i][1]) << i;
    }
    EXPECT_EQ(*static_cast<uint8_t*>(TableEntry(t.passCounts, 0, 1, 0)), 3);  // layers 1 and 2

    // The run's top is its first shape's y (55), not the smallest y (52).
    ExpectBox(static_cast<Box*>(TableEntry(t.shapeRunBoxes, 0, 8, 0)), 110, 55, 158, 64);
    auto* s1 = static_cast<Position*>(TableEntry(t.shapePositions, 1, 4, kPositionsPerChunk));
    EXPECT_EQ(s1->x, 150);
    EXPECT_EQ(s1->y, 52);
    auto* d0 = static_cast<Position*>(TableEntry(t.decorationPositions, 0, 4, 0));
    EXPECT_EQ(d0->x, 120);
    EXPECT_EQ(d0->y, 83);

    // Decode-only records are gone; the cursors' records stay.
    EXPECT_EQ(PageList(&page.pc, 7)->count, 0);
    EXPECT_EQ(PageList(&page.pc, 19)->count, 0);
    EXPECT_EQ(PageList(&page.pc, 21)->count, 1);

    // Text entries.
    ASSERT_EQ(TextEntryCount(&t), 2);
    int16_t triple[3];
    const char16_t* s = TextEntryAt(&t, 0, triple);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(triple[0], 7);
    EXPECT_EQ(triple[2], 9);
    EXPECT_EQ(std::u16string(s), u"Hi");
    s = TextEntryAt(&t, 1, triple);
    EXPECT_EQ(triple[1], -2);
    EXPECT_EQ(std::u16string(s), u"");

    // The readers check the table as they read it: with its last terminator
    // gone, no string could be trusted to end, so the table counts as empty.
    ChunkedTable* table = t.textEntries;
    const int32_t size = table->chunkSizes[0];
    uint8_t saved[2];
    std::memcpy(saved, table->chunks[0] + size - 2, 2);
    table->chunks[0][size - 2] = 'x';
    EXPECT_EQ(TextEntryCount(&t), 0);
    EXPECT_EQ(TextEntryAt(&t, 0, triple), nullptr);
    std::memcpy(table->chunks[0] + size - 2, saved, 2);
    EXPECT_EQ(TextEntryCount(&t), 2);

    // Palette: the colour record's six bytes; reading order: positions 2, 0, 1.
    EXPECT_EQ(PagePaletteLength(&page.pc), 6);
    EXPECT_EQ(PagePalette(&page.pc)[3], 40);
    ASSERT_EQ(page.pc.readingOrderCount, 3);
    EXPECT_EQ(page.pc.readingOrder[0].block, 2);
    EXPECT_EQ(page.pc.readingOrder[1].block, 0);
    EXPECT_EQ(page.pc.readingOrder[2].block, 1);
}

TEST_F(HandPage, CursorsWalkEveryLevel) {
    ASSERT_EQ(doc.err, ERR_NONE);
    LoadedPage page(doc, 1);
    ASSERT_EQ(page.err, ERR_NONE);
    CursorSet set;
    ASSERT_EQ(CursorSetCreate(&set), &set);
    for (int level : common::kWalkLevels) CursorSetRequest(&set, level, 1);
    ASSERT_EQ(CursorSetAllocate(&set), ERR_NONE);
    BlockCursor* block = SetBlock(&set, 0);
    ItemCursor* item = SetItem(&set, 0);
    LineCursor* line = SetLine(&set, 0);
    WordCursor* word = SetWord(&set, 0);
    ElementCursor* ch = SetChar(&set, 0);
    ElementCursor* shape = SetShape(&set, 0);
    ElementCursor* deco = SetDecoration(&set, 0);
    ShapeRef* ref = SetShapeRef(&set, 0);
    OutlineReader* reader = SetOutline(&set, 0);

    OpenBlock(&page.pc, block, 0);
    ASSERT_TRUE(block->flags & kCursorOn);
    EXPECT_EQ(BlockOrder(block), 2);
    std::vector<int> kinds;
    for (FirstItem(block, item); item->flags & kCursorOn; NextItem(block, item)) {
        kinds.push_back(item->kind);
        if (item->kind == TextItem) {
            EXPECT_EQ(ItemTextSize(item), 12);
            EXPECT_EQ(ItemTextSecond(item), 24);
            EXPECT_EQ(ItemPassCount(item), 3);
            Box box = TextItemBox(item);  // four items: the union of the lines
            EXPECT_EQ(box.left, 105);
            EXPECT_EQ(box.top, 59);
            EXPECT_EQ(box.right, 207);
            EXPECT_EQ(box.bottom, 122);
            // Pass 0: every character as itself, with its colour.
            std::vector<int> xs, colours, widths;
            for (uint16_t l = item->linesBefore; l < item->linesBefore + item->lineCount; ++l) {
                SeekLine(item, line, l);
                ASSERT_TRUE(line->flags & kCursorOn);
                for (uint16_t w = line->wordsBefore; w < line->wordsBefore + line->wordCount; ++w) {
                    SeekWord(line, word, w);
                    ASSERT_TRUE(word->flags & kCursorOn);
                    if (w == 1) {
                        EXPECT_EQ(WordFlags(word), 1);
                    }
                    for (uint16_t c = word->charsBefore; c < word->charsBefore + word->charCount; ++c) {
                        SeekChar(word, ch, c);
                        ASSERT_TRUE(ch->flags & kCursorOn);
                        xs.push_back(ElementX(ch));
                        colours.push_back(ElementColour(ch));
                        ElementShape(ch, ref);
                        ASSERT_NE(ref->entry, nullptr);
                        widths.push_back(ref->entry->width);
                    }
                }
            }
            EXPECT_EQ(xs, (std::vector<int>{108, 121, 132, 118, 127}));
            EXPECT_EQ(colours, (std::vector<int>{1, 2, 3, 4, 5}));
            EXPECT_EQ(widths, (std::vector<int>{10, 8, 10, 8, 8}));

            // Pass 2: only character 4 has a layer-2 overlay (glyph 2 at +50, -5, colour 7).
            item->pass = 2;
            SeekLine(item, line, 1);
            SeekWord(line, word, 2);
            SeekChar(word, ch, 3);
            EXPECT_EQ(ch->pass, 0);  // no layer-2 overlay: drawn as itself
            SeekChar(word, ch, 4);
            EXPECT_EQ(ch->pass, 2);
            EXPECT_EQ(ElementX(ch), 177);
            EXPECT_EQ(ElementY(ch), 97);
            EXPECT_EQ(ElementColour(ch), 7);
            ElementShape(ch, ref);
            ASSERT_NE(ref->entry, nullptr);
            EXPECT_EQ(ref->entry->width, 30);

            // Pass 1, seeking backwards to character 1 restarts the overlay count.
            item->pass = 1;
            SeekLine(item, line, 0);
            SeekWord(line, word, 0);
            SeekChar(word, ch, 1);
            EXPECT_EQ(ch->pass, 1);
            EXPECT_EQ(ElementX(ch), 122);
            EXPECT_EQ(ElementY(ch), 69);
            EXPECT_EQ(ElementColour(ch), 5);
            item->pass = 0;
        } else if (item->kind == ShapeRun) {
            ExpectBox(item->shapeRunBox, 110, 55, 158, 64);
            std::vector<int> out;
            for (uint16_t s = item->shapesBefore; s < item->shapesBefore + item->shapeCount; ++s) {
                SeekShape(item, shape, s);
                ElementShape(shape, ref);
                ASSERT_NE(ref->entry, nullptr);
                out.insert(out.end(), {ElementX(shape), ElementY(shape), ElementColour(shape), ref->entry->width});
            }
            EXPECT_EQ(out, (std::vector<int>{110, 55, 9, 30, 150, 52, 8, 8}));
            // The outline of shape 1 (8 x 12 rectangle): four steps, then nothing.
            ASSERT_EQ(OpenOutline(ref, reader), ERR_NONE);
            std::vector<int> steps;
            int16_t dx, dy;
            while (OutlineReaderStep(reader, &dx, &dy)) steps.insert(steps.end(), {dx, dy});
            EXPECT_EQ(steps, (std::vector<int>{8, 0, 0, 12, -8, 0, 0, -12}));
        } else if (item->kind == DecorationRun) {
            EXPECT_EQ(ItemDecorationLine(item), 0);
            SeekDecoration(item, deco, item->decorationsBefore);
            ASSERT_TRUE(deco->flags & kCursorOn);
            EXPECT_EQ(ElementX(deco), 120);
            EXPECT_EQ(ElementY(deco), 83);
            EXPECT_EQ(ElementColour(deco), 4);
            SeekDecoration(item, deco, uint16_t(item->decorationsBefore + 1));
            EXPECT_FALSE(deco->flags & kCursorOn);
        } else if (item->kind == ImageItem) {
            Box box = ImageBox(item);
            EXPECT_EQ(box.left, 300);
            EXPECT_EQ(box.top, 100);
            EXPECT_EQ(box.right, 330);
            EXPECT_EQ(box.bottom, 104);
            ASSERT_NE(item->imageEntry, nullptr);
            EXPECT_EQ(item->imageEntry->flags, kImageTileOwn);
            const ImageDescriptor* d = ItemImageDescriptor(item);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->width, 64);
            EXPECT_EQ(d->height, 32);
            EXPECT_EQ(d->colourTable, 0xFFFF);
            uint16_t length;
            ASSERT_NE(ItemImagePalette(item, &length), nullptr);
            EXPECT_EQ(length, 51);
        }
    }
    EXPECT_EQ(kinds, (std::vector<int>{TextItem, ShapeRun, DecorationRun, ImageItem}));

    // Block 1: one marker; block 2: no items; then past the end.
    OpenBlock(&page.pc, block, 1);
    FirstItem(block, item);
    ASSERT_TRUE(item->flags & kCursorOn);
    EXPECT_EQ(item->kind, MarkerItem);
    OpenBlock(&page.pc, block, 2);
    FirstItem(block, item);
    EXPECT_FALSE(item->flags & kCursorOn);
    OpenBlock(&page.pc, block, 3);
    EXPECT_FALSE(block->flags & kCursorOn);
    CursorSetFree(&set);
}

// Allocation failure at every step of load, decode and a full walk: each
// failure is -600 and leaves nothing allocated.
TEST(HandPageMemory, EveryAllocationFailureIsCleanNoMemory) {
    const Bytes bytes = HandDoc().Build();
    for (int64_t n = 1;; ++n) {
        int64_t before = PlatLiveBlocks();
        ErrorCode err;
        {
            OpenDoc doc(bytes);  // fresh document: its shape table is built under the failure too
            ASSERT_EQ(doc.err, ERR_NONE);
            PlatFailAllocAfter(n);
            LoadedPage page(doc, 1);
            err = page.err;
            if (err == ERR_NONE) err = common::WalkPage(&page.pc, true);
            PlatFailAllocAfter(0);
        }
        EXPECT_EQ(PlatLiveBlocks(), before) << "n=" << n;
        if (err == ERR_NONE) {
            EXPECT_GT(n, 5);
            break;
        }
        // ListAdd reports a failed growth of its arrays as -1, passed on unchanged.
        EXPECT_TRUE(err == ERR_NO_MEMORY || err == ERR_FAILED) << "n=" << n << " err=" << err;
        ASSERT_LT(n, 3000);
    }
}

}  // namespace
}  // namespace tvl
