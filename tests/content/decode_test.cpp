// The page decoder and the cursors over pages built in memory: chunk
// boundaries, records that disagree with the header, references outside their
// tables, reading order, text entries, borrowing and colour tables.
#include "pagefixture.h"

namespace tvl {
namespace {

using namespace testpage;

// One block (0, 0)-(100, 100) with one text item: one line, one word of two
// characters of glyphs 1 and 2, on a table of four 1 x 1 shapes.
void SmallPage(MemPage& m) {
    m.Shapes(4);
    PageHeader& h = m.pc.header;
    h.blockCount = 1;
    h.textItemCount = 1;
    h.lineCount = 1;
    h.wordCount = 1;
    h.charCount = 2;
    h.countsLength = 3;
    m.Rec(7, {0, 0, 100, 100});
    m.Rec(10, {1, TextItem});
    m.Rec(11, {1, 1, 2});
    m.Rec(12, {0, 0, 0, 0, 0});
    m.Rec(22, {1, 2});
}

Position CharAt(const PageContent& pc, uint32_t n) {
    auto* p = static_cast<Position*>(TableEntry(pc.derived.charPositions, n, 4, kPositionsPerChunk));
    EXPECT_NE(p, nullptr) << n;
    return p ? *p : Position{-1, -1};
}

// Character 16000, word 8000 and shape 2000 open the second chunks of their
// tables; the glyph of character 16001 comes from the second type-22 record.
TEST(PageDecode, ChunkBoundariesHold) {
    MemPage m;
    ShapeEntry big{0, 4, 7, 9, 0, 0};
    m.Shapes(2001, {{2000, big}});
    PageHeader& h = m.pc.header;
    h.blockCount = 1;
    h.textItemCount = 1;
    h.lineCount = 1;
    h.wordCount = 8001;
    h.charCount = 16002;
    Values counts = {1, 8001};
    counts.insert(counts.end(), 8001, 2);
    m.Rec(7, {0, 0, 30000, 1000});
    m.Rec(10, {1, TextItem});
    m.Rec(11, counts, 9);
    m.Rec(12, {0, 0, 0, 0, 0});
    m.Rec(22, Values(16000, 0), 9);
    m.Rec(22, {0, 2000}, 9);
    ASSERT_EQ(m.Decode(), ERR_NONE);

    const PageTables& t = m.pc.derived;
    ASSERT_EQ(t.charPositions->count, 2);
    ASSERT_EQ(t.wordBoxes->count, 2);
    // Each 1 x 1 glyph sits at x = its number, top = baseline - height = -1.
    EXPECT_EQ(CharAt(m.pc, 15999).x, 15999);
    Position c16000 = CharAt(m.pc, 16000);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(TableEntry(t.charPositions, 16000, 4, kPositionsPerChunk)),
              t.charPositions->chunks[1]);
    EXPECT_EQ(c16000.x, 16000);
    EXPECT_EQ(c16000.y, -1);
    EXPECT_EQ(CharAt(m.pc, 16001).y, -9);  // shape 2000 is 7 x 9
    auto* w8000 = static_cast<Box*>(TableEntry(t.wordBoxes, 8000, 8, kWordsPerChunk));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(w8000), t.wordBoxes->chunks[1]);
    EXPECT_EQ(w8000->left, 16000);
    EXPECT_EQ(w8000->top, -9);
    EXPECT_EQ(w8000->right, 16008);
    EXPECT_EQ(w8000->bottom, 0);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(DocumentShape(&m.pc, 2000)), m.doc.shapes.table->chunks[1]);

    // The cursors reach the same entries.
    BlockCursor b{};
    ItemCursor it{};
    LineCursor l{};
    WordCursor w{};
    ElementCursor c{};
    ShapeRef ref{};
    OpenBlock(&m.pc, &b, 0);
    FirstItem(&b, &it);
    SeekLine(&it, &l, 0);
    SeekWord(&l, &w, 8000);
    ASSERT_TRUE(w.flags & kCursorOn);
    EXPECT_EQ(w.charsBefore, 16000);
    ASSERT_NE(w.box, nullptr);
    EXPECT_EQ(w.box->right, 16008);
    SeekChar(&w, &c, 16001);
    EXPECT_EQ(ElementX(&c), 16001);
    ElementShape(&c, &ref);
    ASSERT_NE(ref.entry, nullptr);
    EXPECT_EQ(ref.entry->width, 7);
    // Backwards: restarts and lands on the same values as a fresh cursor.
    SeekChar(&w, &c, 16000);
    ElementShape(&c, &ref);
    EXPECT_EQ(ref.entry->width, 1);
}

// Records that disagree with the header never write past a table.
TEST(PageDecode, MismatchesAreInvalidFile) {
    struct Case {
        const char* name;
        void (*change)(MemPage&);
        uint16_t version;
        ErrorCode expected;
    };
    const Case cases[] = {
        {"valid", [](MemPage&) {}, 0x0200, ERR_NONE},
        {"header announces more characters", [](MemPage& m) { m.pc.header.charCount = 3; }, 0x0200,
         ERR_NOT_VALID_FILE},
        {"records hold more characters", [](MemPage& m) { m.pc.header.charCount = 1; }, 0x0200,
         ERR_NOT_VALID_FILE},
        {"text item the header does not count", [](MemPage& m) { m.pc.header.textItemCount = 0; }, 0x0200,
         ERR_NOT_VALID_FILE},
        {"more lines than the header",
         [](MemPage& m) {
             ListFree(PageList(&m.pc, 11), nullptr);
             m.Rec(11, {2, 1, 2});
         },
         0x0200, ERR_NOT_VALID_FILE},
        {"glyph record too short",
         [](MemPage& m) {
             ListFree(PageList(&m.pc, 22), nullptr);
             m.Rec(22, {1});
         },
         0x0200, ERR_NOT_VALID_FILE},
        {"block record too short",
         [](MemPage& m) {
             ListFree(PageList(&m.pc, 7), nullptr);
             m.Rec(7, {0, 0, 100});
         },
         0x0200, ERR_NOT_VALID_FILE},
        {"unknown item kind in version 2.0",
         [](MemPage& m) {
             ListFree(PageList(&m.pc, 10), nullptr);
             m.Rec(10, {2, TextItem, 5});
         },
         0x0200, ERR_NOT_VALID_FILE},
        {"unknown item kind in version 2.1",
         [](MemPage& m) {
             ListFree(PageList(&m.pc, 10), nullptr);
             m.Rec(10, {2, TextItem, 5});
         },
         0x0201, ERR_NONE},
        {"65535 marker items: more values than a record holds",
         [](MemPage& m) {
             ListFree(PageList(&m.pc, 10), nullptr);
             Values v = {65535};
             v.insert(v.end(), 65535, MarkerItem);
             m.Rec(10, v, 9);
         },
         0x0201, ERR_NOT_VALID_FILE},
        {"shape number outside the table is an empty shape",
         [](MemPage& m) {
             ListFree(PageList(&m.pc, 22), nullptr);
             m.Rec(22, {99, 0xFFFF});
         },
         0x0200, ERR_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemPage m;
        SmallPage(m);
        c.change(m);
        bool newer = false;
        EXPECT_EQ(m.Decode(c.version, &newer), c.expected);
        if (c.version == 0x0201 && c.expected == ERR_NONE) {
            EXPECT_TRUE(newer);
        }
    }
}

// The pass count is the highest overlay layer + 1, clamped to what its byte
// holds: layer 255 must not wrap to 0 passes (which would hide the text).
TEST(PageDecode, PassCountsClampInsteadOfWrapping) {
    const struct {
        int layer;
        int expected;
    } cases[] = {{1, 2}, {254, 255}, {255, 255}, {0xFFFF, 255}};
    for (auto c : cases) {
        MemPage m;
        SmallPage(m);
        m.Rec(24, {0, 2}, 11);
        m.Overlays({{1, 0, 0, 0}, {c.layer, 0, 0, 0}});
        m.Rec(25, {0, 0});
        ASSERT_EQ(m.Decode(), ERR_NONE);
        EXPECT_EQ(*static_cast<uint8_t*>(TableEntry(m.pc.derived.passCounts, 0, 1, 0)), c.expected) << c.layer;
    }
}

// References outside their tables draw nothing instead of reading outside.
TEST(Cursors, OutOfTableReferencesDrawNothing) {
    MemPage m;
    m.Shapes(2, {{1, ShapeEntry{5 * kOutlineRecordStride, 4, 3, 3, 0, 0}}});
    PageHeader& h = m.pc.header;
    h.blockCount = 1;
    h.shapeRunCount = 1;
    h.shapeCount = 4;
    h.imageCount = 2;
    h.textItemCount = 1;
    // Items: an empty text item, a shape run, two images (the placement
    // record holds only one).
    m.Rec(10, {4, TextItem, ShapeRun, ImageItem, ImageItem});
    m.Rec(11, {0, 4});
    // Glyphs: local 5 (outside), local 0, document 7 (outside), document 1.
    m.Rec(28, {0xFFFF, 5, 0xFFFF, 0, 7, 1});
    m.Rec(27, {1, 2, 3, 4}, 11);
    m.Rec(38, {10, 20, 0, 1, 0});
    m.pc.localShapes = static_cast<ShapeEntry*>(PlatAllocZero(sizeof(ShapeEntry)));
    m.pc.localShapes[0] = ShapeEntry{0, 0, 6, 6, 0, 0};
    m.pc.localShapeCount = m.pc.localShapeCapacity = 1;

    BlockCursor b{};
    ItemCursor it{};
    ElementCursor s{};
    ShapeRef ref{};
    OutlineReader rd{};
    OpenBlock(&m.pc, &b, 0);
    FirstItem(&b, &it);
    ASSERT_EQ(it.kind, TextItem);
    EXPECT_TRUE(BoxIsEmpty(TextItemBox(&it)));  // no lines: an empty box callers skip

    NextItem(&b, &it);
    ASSERT_EQ(it.kind, ShapeRun);
    std::vector<const ShapeEntry*> got;
    std::vector<int> colours;
    for (uint16_t i = 0; i < 4; ++i) {
        SeekShape(&it, &s, i);
        ElementShape(&s, &ref);
        got.push_back(ref.entry);
        colours.push_back(ElementColour(&s));
    }
    EXPECT_EQ(got[0], nullptr);
    EXPECT_EQ(got[1], &m.pc.localShapes[0]);
    EXPECT_EQ(got[2], nullptr);
    EXPECT_EQ(got[3], DocumentShape(&m.pc, 1));
    EXPECT_EQ(colours, (std::vector<int>{1, 2, 3, 4}));
    // Jumping ahead over escapes finds the same element as walking.
    ElementCursor jump{};
    SeekShape(&it, &jump, 3);
    ElementShape(&jump, &ref);
    EXPECT_EQ(ref.entry, DocumentShape(&m.pc, 1));
    // Its outline names record 5, which does not exist: no steps.
    ASSERT_EQ(OpenOutline(&ref, &rd), ERR_NONE);
    int16_t dx, dy;
    EXPECT_EQ(rd.stepCount, 0u);
    EXPECT_FALSE(OutlineReaderStep(&rd, &dx, &dy));
    // A reference without an entry opens with no steps too.
    ShapeRef none{&m.pc, nullptr, 0};
    ASSERT_EQ(OpenOutline(&none, &rd), ERR_NONE);
    EXPECT_FALSE(OutlineReaderStep(&rd, &dx, &dy));

    NextItem(&b, &it);
    ASSERT_EQ(it.kind, ImageItem);
    Box box = ImageBox(&it);
    EXPECT_EQ(box.left, 10);
    EXPECT_EQ(box.right, 13);
    EXPECT_EQ(ItemImageDescriptor(&it), nullptr);  // no descriptor records
    NextItem(&b, &it);
    ASSERT_EQ(it.kind, ImageItem);
    EXPECT_EQ(it.imageEntry, nullptr);  // past the placement record's payload
    EXPECT_TRUE(BoxIsEmpty(ImageBox(&it)));
    ImageShape(&it, &ref);
    EXPECT_EQ(ref.entry, nullptr);
    NextItem(&b, &it);
    EXPECT_FALSE(it.flags & kCursorOn);
}

TEST(Cursors, MissingListsReadAsZero) {
    MemPage m;
    SmallPage(m);
    ASSERT_EQ(m.Decode(), ERR_NONE);
    BlockCursor b{};
    ItemCursor it{};
    OpenBlock(&m.pc, &b, 0);
    FirstItem(&b, &it);
    ASSERT_EQ(it.kind, TextItem);
    EXPECT_EQ(ItemTextSize(&it), 0);  // no type-13 record
    EXPECT_EQ(BlockBackground(&b), 0);
    // A page without blocks: nothing to stand on.
    MemPage empty;
    BlockCursor e{};
    OpenBlock(&empty.pc, &e, 0);
    EXPECT_FALSE(e.flags & kCursorOn);
}

// Reading order: positions outside 1..blocks and repeated positions are
// ignored (the block joins the unordered ones) instead of being written
// outside the table or dropping a block.
TEST(ReadingOrder, BadPositionsAreIgnored) {
    MemPage m;
    m.pc.header.blockCount = 5;
    m.pc.header.textItemCount = 5;
    m.Rec(8, {3, 3, 0, 9, 1});
    m.Rec(10, {1, TextItem, 1, TextItem, 1, TextItem, 1, TextItem, 1, TextItem});
    ASSERT_EQ(BuildReadingOrder(&m.pc), ERR_NONE);
    ASSERT_EQ(m.pc.readingOrderCount, 5);
    const uint16_t blocks[5] = {4, 0, 1, 2, 3};
    const uint16_t flow[5] = {0, 1, 0xFFFF, 0xFFFF, 0xFFFF};
    const uint16_t flowable[5] = {1, 1, 0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(m.pc.readingOrder[i].block, blocks[i]) << i;
        EXPECT_EQ(m.pc.readingOrder[i].flowIndex, flow[i]) << i;
        EXPECT_EQ(m.pc.readingOrder[i].flowable, flowable[i]) << i;
    }
}

TEST(TextEntries, BoundedByTheirPayload) {
    const struct {
        const char* name;
        Values values;
        ErrorCode expected;
    } cases[] = {
        {"count beyond the triples", {3, 1, 2, 3, 'a', 0}, ERR_BAD_DATA},
        {"negative count", {-1, 1, 2, 3}, ERR_BAD_DATA},
        {"string without terminator", {1, 1, 2, 3, 'a', 'b'}, ERR_BAD_DATA},
        {"no entries", {0}, ERR_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemPage m;
        m.Rec(44, c.values);
        EXPECT_EQ(DecodePageTextEntries(m.pc.lists, &m.pc.derived, nullptr), c.expected);
        EXPECT_EQ(PageList(&m.pc, 44)->count, 0);  // released either way
    }
    MemPage big;
    Values v = {1, 1, 2, 3};
    v.insert(v.end(), 32000, 'x');
    v.push_back(0);
    big.Rec(44, v);
    EXPECT_EQ(DecodePageTextEntries(big.pc.lists, &big.pc.derived, nullptr), ERR_TOO_LARGE);
}

TEST(PageContentOps, BorrowedContentFreesWithoutTouchingTheLaidOutPage) {
    MemPage m;
    SmallPage(m);
    m.Rec(13, {11, 22});
    m.pc.header.colourTable = kBuiltInPalette;
    ASSERT_EQ(m.Decode(), ERR_NONE);
    PageContent flowed;
    PageContentInit(&flowed, nullptr, 0, nullptr, nullptr, nullptr, 1);
    PageContentBorrow(&flowed, &m.pc);
    EXPECT_EQ(flowed.ownership, kReflowed);
    EXPECT_EQ(flowed.derived.shapeTable, m.pc.derived.shapeTable);
    EXPECT_EQ(PageList(&flowed, 13)->records, PageList(&m.pc, 13)->records);
    EXPECT_EQ(flowed.header.colourTable, kBuiltInPalette);
    PageContentBorrow(&flowed, nullptr);
    PageContentFree(&flowed);
    // The laid-out page still has its records and tables.
    BlockCursor b{};
    ItemCursor it{};
    OpenBlock(&m.pc, &b, 0);
    FirstItem(&b, &it);
    EXPECT_EQ(ItemTextSize(&it), 11);
    EXPECT_EQ(CharAt(m.pc, 1).x, 1);
}

TEST(PageContentOps, PalettesAreBoundedByTheirRecords) {
    MemPage m;
    m.pc.document = &m.doc;
    m.pc.header.colourTable = kBuiltInPalette;
    ASSERT_EQ(PagePaletteLength(&m.pc), 51);
    const uint8_t* grey = PagePalette(&m.pc);
    EXPECT_EQ(grey[0], 0);
    EXPECT_EQ(grey[3], 255);
    EXPECT_EQ(grey[50], 239);
    // A colour record claiming 300 values over a 6-byte payload gives 6.
    const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(ListAddRecord(&m.doc.colours.colours, 6, 11, rgb, 300, 6), ERR_NONE);
    m.pc.header.colourTable = 0;
    EXPECT_EQ(PagePaletteLength(&m.pc), 6);
    EXPECT_EQ(PagePalette(&m.pc)[5], 6);
    m.pc.header.colourTable = 1;  // no such record
    EXPECT_EQ(PagePalette(&m.pc), nullptr);
    EXPECT_EQ(PagePaletteLength(&m.pc), 0);
    ListFree(&m.doc.colours.colours, nullptr);
}

TEST(CursorSetOps, OneBlockForAllLevels) {
    CursorSet* set = CursorSetCreate(nullptr);
    ASSERT_NE(set, nullptr);
    CursorSetRequest(set, kLevelBlock, 2);
    CursorSetRequest(set, kLevelChar, 3);
    CursorSetRequest(set, 4, 5);  // a numbered slot without a cursor type
    ASSERT_EQ(CursorSetAllocate(set), ERR_NONE);
    EXPECT_NE(SetBlock(set, 1), nullptr);
    EXPECT_EQ(SetBlock(set, 2), nullptr);
    EXPECT_EQ(SetItem(set, 0), nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(SetChar(set, 0)),
              reinterpret_cast<uint8_t*>(SetBlock(set, 0)) + 2 * sizeof(BlockCursor));
    int64_t live = PlatLiveBlocks();
    CursorSetFree(set);
    EXPECT_EQ(PlatLiveBlocks(), live - 2);
    PlatFailAllocAfter(1);
    EXPECT_EQ(CursorSetCreate(nullptr), nullptr);
    PlatFailAllocAfter(0);
}

}  // namespace
}  // namespace tvl
