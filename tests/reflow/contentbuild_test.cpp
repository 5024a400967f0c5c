// Building page content: record sizes refused before they wrap, appends that
// stop at what was prepared, local bar shapes and the glyph record boundary,
// all read back through the ordinary cursors.
#include <gtest/gtest.h>

#include <vector>

#include "common/leakcheck.h"
#include "content/contentbuild.h"
#include "content/cursors.h"
#include "content/pagedecode.h"

namespace tvl {
namespace {

class ContentBuild : public common::LeakCheckedTest {};

// A content under construction with its tables, freed at the end.
struct Built {
    PageContent pc{};
    ErrorCode err;
    explicit Built(const BuildCounts& c) {
        PageContentInit(&pc, nullptr, 0, nullptr, nullptr, nullptr, 1);
        pc.ownership = kReflowed;
        pc.header.resX = pc.header.resY = 96;
        pc.header.colourTable = 0xFFFF;
        err = PrepareReflowLists(&pc, c);
        if (err == ERR_NONE) err = AllocatePageTables(pc.header, &pc.derived, true);
    }
    ~Built() { PageContentFree(&pc); }

    // The building cursors of a block's one item; for a text item, of its one
    // line and that line's one word too.
    struct Cursors {
        BlockCursor block{};
        ItemCursor item{};
        LineCursor line{};
        WordCursor word{};
    };
    // Appends a block holding one item of `kind` (a text item with one line
    // of one word), each step checked.
    void AppendOneItem(Cursors* c, int16_t kind) {
        ASSERT_EQ(AppendBlock(&pc, &c->block), ERR_NONE);
        ASSERT_EQ(AppendItem(&c->block, &c->item), ERR_NONE);
        ASSERT_EQ(SetItemKind(&c->item, kind), ERR_NONE);
        if (kind != TextItem) return;
        ASSERT_EQ(AppendLine(&c->item, &c->line), ERR_NONE);
        ASSERT_EQ(AppendWord(&c->line, &c->word), ERR_NONE);
    }
};

// Sizes are worked out in 32 bits and refused when a count or a record would
// pass 16 bits, instead of wrapping into a record too small for the appends.
TEST_F(ContentBuild, PrepareRefusesSizesRecordsCannotHold) {
    struct Case {
        const char* name;
        BuildCounts counts;
        ErrorCode expected;
    } cases[] = {
        {"characters past 65535", {1, 0, 0, 0, 0, 1, 1, 1, 65536, 0, 0, 0}, ERR_BAD_DATA},
        {"word flags past one record", {1, 0, 0, 0, 0, 1, 1, 32765, 32765, 0, 0, 0}, ERR_BAD_DATA},
        {"counts stream past 16 bits", {1, 0, 0, 0, 0, 1, 30000, 30000, 30000, 0, 0, 0}, ERR_BAD_DATA},
        {"escapes beyond shapes", {1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 2}, ERR_BAD_DATA},
        {"escaped shape values past 16 bits", {1, 0, 0, 1, 40000, 0, 0, 0, 0, 0, 0, 30000}, ERR_BAD_DATA},
        {"a page that fits", {2, 0, 1, 1, 3, 1, 2, 4, 9, 1, 2, 1}, ERR_NONE},
    };
    for (const Case& c : cases) {
        Built b(c.counts);
        EXPECT_EQ(b.err, c.expected) << c.name;
    }
}

// Appending beyond the prepared counts is refused, never written.
TEST_F(ContentBuild, AppendsStopAtWhatWasPrepared) {
    Built b({1, 0, 0, 0, 0, 1, 1, 1, 2, 0, 0, 0});
    ASSERT_EQ(b.err, ERR_NONE);
    Built::Cursors c;
    ElementCursor ch{};
    ASSERT_NO_FATAL_FAILURE(b.AppendOneItem(&c, TextItem));
    ASSERT_EQ(AppendChar(&c.word, &ch), ERR_NONE);
    ASSERT_EQ(AppendChar(&c.word, &ch), ERR_NONE);
    EXPECT_EQ(AppendChar(&c.word, &ch), ERR_BAD_DATA);
    EXPECT_EQ(AppendWord(&c.line, &c.word), ERR_BAD_DATA);
    EXPECT_EQ(AppendLine(&c.item, &c.line), ERR_BAD_DATA);
    EXPECT_EQ(AppendBlock(&b.pc, &c.block), ERR_BAD_DATA);
    // A second item has a count slot but no kind slot left.
    ASSERT_EQ(AppendItem(&c.block, &c.item), ERR_NONE);
    EXPECT_EQ(SetItemKind(&c.item, TextItem), ERR_BAD_DATA);
}

// The first item of a block stores count 1 in the block item stream, the
// second 2 at the same place; the counts read back through the cursors.
TEST_F(ContentBuild, ItemCountsAndKindsReadBack) {
    Built b({2, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(b.err, ERR_NONE);
    BlockCursor block{};
    ItemCursor item{};
    ASSERT_EQ(AppendBlock(&b.pc, &block), ERR_NONE);
    ASSERT_EQ(AppendItem(&block, &item), ERR_NONE);
    ASSERT_EQ(SetItemKind(&item, TextItem), ERR_NONE);
    ASSERT_EQ(AppendItem(&block, &item), ERR_NONE);
    ASSERT_EQ(SetItemKind(&item, MarkerItem), ERR_NONE);
    ASSERT_EQ(AppendBlock(&b.pc, &block), ERR_NONE);
    ASSERT_EQ(AppendItem(&block, &item), ERR_NONE);
    ASSERT_EQ(SetItemKind(&item, ImageItem), ERR_NONE);
    ASSERT_EQ(SetImagePosition(&item, 7, 9), ERR_NONE);
    ASSERT_EQ(FinishBuiltContent(&b.pc), ERR_NONE);

    std::vector<std::vector<int>> kinds;
    BlockCursor rb{};
    ItemCursor ri{};
    for (uint16_t i = 0; i < b.pc.header.blockCount; ++i) {
        OpenBlock(&b.pc, &rb, i);
        kinds.emplace_back();
        for (FirstItem(&rb, &ri); ri.flags & kCursorOn; NextItem(&rb, &ri)) {
            kinds.back().push_back(ri.kind);
            if (ri.kind == ImageItem) {
                ASSERT_NE(ri.imageEntry, nullptr);
                EXPECT_EQ(ri.imageEntry->x, 7);
                EXPECT_EQ(ri.imageEntry->y, 9);
            }
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::vector<int>>{{TextItem, MarkerItem}, {ImageItem}}));
}

// A bar of (5, 3) and (-5, -3) is the one-byte pairs 0x53 and 0xBD; larger
// steps take three or six bytes.
TEST_F(ContentBuild, BarStepsEncoding) {
    struct Case {
        int16_t dx1, dy1, dx2, dy2;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {5, 3, -5, -3, {0x53, 0xBD}},
        {100, 2, -100, -2, {0x80, 100, 2, 0x80, 0x9C, 0xFE}},
        {300, 2, -300, -2, {0x80, 0x80, 0x2C, 0x01, 0x02, 0x00, 0x80, 0x80, 0xD4, 0xFE, 0xFE, 0xFF}},
    };
    for (const Case& c : cases) {
        uint8_t out[12];
        const uint32_t n = EncodeBarSteps(c.dx1, c.dy1, c.dx2, c.dy2, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << c.dx1;
    }
}

// A decoration made with NewLocalShape stores the escape and the local
// number, and reads back as that local shape with its two bar steps; the
// decoration after it (a document shape) stays in step.
TEST_F(ContentBuild, LocalDecorationReadsBackAsLocalShape) {
    Built b({1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0});
    ASSERT_EQ(b.err, ERR_NONE);
    Built::Cursors c;
    ElementCursor deco{};
    ShapeRef ref{};
    OutlineReader reader{};
    ASSERT_NO_FATAL_FAILURE(b.AppendOneItem(&c, DecorationRun));
    ASSERT_EQ(AppendDecoration(&c.item, &deco), ERR_NONE);
    ASSERT_EQ(SetElementPlace(&deco, 10, 20, 3), ERR_NONE);
    ASSERT_EQ(NewLocalShape(&deco, &ref), ERR_NONE);
    ASSERT_EQ(StartLocalOutline(&ref, &reader), ERR_NONE);
    ASSERT_EQ(AppendBarOutline(&reader, 5, 3, -5, -3), ERR_NONE);
    ASSERT_EQ(AppendDecoration(&c.item, &deco), ERR_NONE);
    ASSERT_EQ(SetElementValues(&deco, 30, 40, 77, 4), ERR_NONE);
    ASSERT_EQ(FinishBuiltContent(&b.pc), ERR_NONE);

    BlockCursor rb{};
    ItemCursor ri{};
    ElementCursor rd{};
    ShapeRef rref{};
    OutlineReader rr{};
    OpenBlock(&b.pc, &rb, 0);
    FirstItem(&rb, &ri);
    ASSERT_EQ(ri.kind, DecorationRun);
    ASSERT_EQ(ri.decorationCount, 2);
    SeekDecoration(&ri, &rd, 0);
    ElementShape(&rd, &rref);
    EXPECT_EQ(ElementX(&rd), 10);
    EXPECT_EQ(ElementColour(&rd), 3);
    ASSERT_NE(rref.entry, nullptr);
    EXPECT_TRUE(rref.flags & kShapeRefLocal);
    EXPECT_EQ(rref.entry, LocalShape(&b.pc, 0));
    ASSERT_EQ(OpenOutline(&rref, &rr), ERR_NONE);
    std::vector<std::pair<int, int>> steps;
    int16_t dx, dy;
    while (OutlineReaderStep(&rr, &dx, &dy)) steps.push_back({dx, dy});
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{5, 3}, {-5, -3}}));
    SeekDecoration(&ri, &rd, 1);
    EXPECT_EQ(ElementX(&rd), 30);
    EXPECT_EQ(ElementColour(&rd), 4);
    uint16_t glyph = 0;
    ASSERT_EQ(StreamValue(&rd.glyphStream, &glyph), ERR_NONE);
    EXPECT_EQ(glyph, 77);
}

// After 31997 characters the glyph values continue in a second record, and
// the cursors read each character's glyph from the record that holds it.
TEST_F(ContentBuild, GlyphsContinueInTheNextRecord) {
    const uint32_t n = 32000;
    Built b({1, 0, 0, 0, 0, 1, 1, 1, n, 0, 0, 0});
    ASSERT_EQ(b.err, ERR_NONE);
    ASSERT_EQ(PageList(&b.pc, 22)->count, 2);
    Built::Cursors c;
    ElementCursor ch{};
    ASSERT_NO_FATAL_FAILURE(b.AppendOneItem(&c, TextItem));
    for (uint32_t i = 0; i < n; ++i) {
        ASSERT_EQ(AppendChar(&c.word, &ch), ERR_NONE) << i;
        ASSERT_EQ(SetElementValues(&ch, int16_t(i % 1000), 0, uint16_t(i % 7919), 0), ERR_NONE) << i;
    }
    ASSERT_EQ(FinishBuiltContent(&b.pc), ERR_NONE);
    BlockCursor rb{};
    ItemCursor ri{};
    LineCursor rl{};
    WordCursor rw{};
    ElementCursor rc{};
    OpenBlock(&b.pc, &rb, 0);
    FirstItem(&rb, &ri);
    SeekLine(&ri, &rl, 0);
    SeekWord(&rl, &rw, 0);
    ASSERT_EQ(rw.charCount, n);
    for (uint32_t i : {0u, 31996u, 31997u, 31999u}) {
        SeekChar(&rw, &rc, uint16_t(i));
        uint16_t glyph = 0;
        ASSERT_EQ(StreamValue(&rc.glyphStream, &glyph), ERR_NONE) << i;
        EXPECT_EQ(glyph, i % 7919) << i;
        EXPECT_EQ(ElementX(&rc), int(i % 1000)) << i;
    }
}

}  // namespace
}  // namespace tvl
