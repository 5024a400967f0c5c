// Page loading from document files: header records, record types, the
// synthesized tables, image ranges and the document's shape table.
#include "pagefixture.h"

namespace tvl {
namespace {

using namespace testpage;

// Shared header for pages that only need to load; tests change fields on copies of it, as
// MissingTablesAreSynthesized does with blockCount and charCount.
PageHeader EmptyHeader() { return MakePageHeader(200, 300, 72, kBuiltInPalette); }

// Builds the whole document, opens it and loads one page, returning only the page's error; the
// open itself is expected to succeed, so a failing case points at page loading.
ErrorCode LoadOnly(const DocPlan& plan, uint16_t page) {
    OpenDoc doc(plan.Build());
    EXPECT_EQ(doc.err, ERR_NONE);
    LoadedPage p(doc, page);
    return p.err;
}

// One single-page document per case. The version 2.0 and 2.1 rows show that only 2.1 tolerates an
// unknown type, while a document-wide type (35) on a page stays invalid even at 2.1; types 0, 3
// and 5 are skipped even ahead of the header.
TEST(PageLoad, RecordTypesAndHeaders) {
    const struct {
        const char* name;
        uint16_t version;
        std::vector<Bytes> records;
        ErrorCode expected;
    } cases[] = {
        {"plain header", 0x0200, {HeaderRec(EmptyHeader())}, ERR_NONE},
        {"header shorter than 44 bytes", 0x0200, {HeaderRec(EmptyHeader(), 43)}, ERR_BAD_DATA},
        {"secured page", 0x0200, {HeaderRec(EmptyHeader()), ValRec(4, {0})}, ERR_SECURED},
        {"document-wide type on a page", 0x0201, {HeaderRec(EmptyHeader()), ValRec(35, {0})}, ERR_NOT_VALID_FILE},
        {"unknown type, version 2.0", 0x0200, {HeaderRec(EmptyHeader()), ValRec(77, {0})}, ERR_NOT_VALID_FILE},
        {"unknown type, version 2.1", 0x0201, {HeaderRec(EmptyHeader()), ValRec(77, {0})}, ERR_NONE},
        {"ignored types", 0x0200, {ValRec(0, {0}), ValRec(3, {0}), ValRec(5, {0}), HeaderRec(EmptyHeader())},
         ERR_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocPlan plan;
        plan.version = c.version;
        plan.pages = {c.records};
        EXPECT_EQ(LoadOnly(plan, 1), c.expected);
    }
}

TEST(PageLoad, PageWithoutRecordsLoadsEmpty) {
    DocPlan plan;
    plan.pages = {{HeaderRec(EmptyHeader())}};
    OpenDoc doc(plan.Build());
    // A page with no range is not an error: the header stays zeroed and every list empty.
    LoadedPage p(doc, 2);  // no range names page 2
    ASSERT_EQ(p.err, ERR_NONE);
    EXPECT_EQ(p.pc.header.width, 0);
    for (const RecordList& list : p.pc.lists) EXPECT_EQ(list.count, 0);
}

// Version 1 headers: old bytes 18-19 dropped, the rest moved up, no links.
TEST(PageLoad, OldHeaderLayoutIsConverted) {
    Bytes payload(44);
    // Slot i holds 100 + i, so each converted field shows the old offset it came from: 108 is old
    // bytes 16-17, 119 is old bytes 38-39.
    for (int i = 0; i < 20; ++i) StoreU16BE(&payload[2 * i], uint16_t(100 + i));
    StoreU16BE(&payload[10], 0);  // no blocks: nothing to decode
    StoreU32BE(&payload[40], 0xDEADBEEF);
    DocPlan plan;
    plan.version = 0x0100;
    plan.pages = {{builder::MakeRecord(2, 0, 0, payload)}};
    OpenDoc doc(plan.Build());
    ASSERT_EQ(doc.err, ERR_NONE);
    PageHeader h{};
    RecordList lists[kPageListCount];
    for (RecordList& l : lists) ListInit(&l);
    // Called directly rather than through LoadedPage, so only the records and header are read,
    // with no decoding; the lists must be initialised first and freed with the same file.
    ASSERT_EQ(LoadPageRecords(doc.file, 1, &doc.doc, lists, &h), ERR_NONE);
    FreePageLists(lists, doc.file);
    EXPECT_EQ(h.shapeCount, 108);      // bytes 16-17 unchanged
    EXPECT_EQ(h.textItemCount, 110);   // from old bytes 20-21
    EXPECT_EQ(h.charCount, 113);       // from old bytes 26-27
    EXPECT_EQ(h.countsLength, 118);    // from old bytes 36-37
    EXPECT_EQ(h.linkCount, 0);
    EXPECT_EQ(h.spare38, 119);
    EXPECT_EQ(h.spare40, 0xDEADBEEFu);
}

TEST(PageLoad, MissingTablesAreSynthesized) {
    PageHeader h = EmptyHeader();
    h.blockCount = 5;
    h.charCount = 65000;
    DocPlan plan;
    plan.pages = {{HeaderRec(h)}};
    OpenDoc doc(plan.Build());
    ASSERT_EQ(doc.err, ERR_NONE);
    RecordList lists[kPageListCount];
    for (RecordList& l : lists) ListInit(&l);
    PageHeader got{};
    ASSERT_EQ(LoadPageRecords(doc.file, 1, &doc.doc, lists, &got), ERR_NONE);
    // With 5 blocks and no records, the loader makes one type 9 record in encoding 9 whose single
    // pair is (1, 5).
    RecordList* backgrounds = PageListOf(lists, 9);
    ASSERT_EQ(backgrounds->count, 1);
    uint8_t* r = backgrounds->records[0];
    EXPECT_EQ(RecordEncoding(r), 9);
    EXPECT_EQ(RecordItemCount(r), 5);
    uint16_t pair[2];
    // Copied out because the payload after the 6-byte record header need not be aligned for
    // uint16_t.
    std::memcpy(pair, r + 6, 4);
    EXPECT_EQ(pair[0], 1);
    EXPECT_EQ(pair[1], 5);
    RecordList* colours = PageListOf(lists, 21);
    // The 65000 synthesized colour values are split over two records, 63994 + 1006.
    ASSERT_EQ(colours->count, 2);
    EXPECT_EQ(RecordItemCount(colours->records[0]), 63994);
    EXPECT_EQ(RecordItemCount(colours->records[1]), 1006);
    EXPECT_EQ(PageListOf(lists, 15)->count, 0);  // no lines: nothing
    FreePageLists(lists, doc.file);
}

TEST(PageLoad, ImageRangesFollowTheDescriptorRecords) {
    RecordList list;
    ListInit(&list);
    uint8_t payload[140] = {};
    // Each record holds 70 values; at seven values per descriptor that is ten descriptors, so
    // range i starts at 10 * i.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(ListAddRecord(&list, 39, 12, payload, 70, 140), ERR_NONE);
    ImageRange* ranges = nullptr;
    uint16_t count = 0;
    ASSERT_EQ(BuildImageRanges(&list, &ranges, &count), ERR_NONE);
    ASSERT_EQ(count, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ranges[i].first, 10 * i);
        EXPECT_EQ(ranges[i].count, 10);
    }
    // The ranges array belongs to the caller and is released with PlatFree.
    PlatFree(ranges);
    ListFree(&list, nullptr);
    // 16384 borrowed entries with null records; with that many, BuildImageRanges must report
    // ERR_TOO_LARGE.
    for (int i = 0; i < 16384; ++i) ASSERT_EQ(ListAdd(&list, nullptr, i, 0, kListBorrowed), ERR_NONE);
    ranges = nullptr;
    EXPECT_EQ(BuildImageRanges(&list, &ranges, &count), ERR_TOO_LARGE);
    ListFree(&list, nullptr);
}

std::vector<ShapeDef> Rects(int n, int firstWidth) {
    std::vector<ShapeDef> v;
    // firstWidth is the global index of the first shape, so shape n always has width 1 + n % 100
    // and baseline n % 7; for example Rects(200, 2100) starts at width 1, baseline 0.
    for (int i = 0; i < n; ++i) v.push_back({1 + (firstWidth + i) % 100, 3, (firstWidth + i) % 7});
    return v;
}

const ShapeEntry* Built(OpenDoc& doc, uint32_t n) {
    return static_cast<const ShapeEntry*>(TableEntry(doc.doc.shapes.table, n, sizeof(ShapeEntry), kShapesPerChunk));
}

// The table grows page by page: 2100, then 2300, then 4500 shapes, in chunks
// of 2000, 2000 and 500 entries; the second extension rewrites chunk 2.
TEST(ShapeTable, GrowsPageByPageInChunks) {
    DocPlan plan;
    plan.pageShapes = {Rects(2100, 0), Rects(200, 2100), Rects(2200, 2300)};
    plan.pages = {{HeaderRec(EmptyHeader())}, {HeaderRec(EmptyHeader())}, {HeaderRec(EmptyHeader())}};
    OpenDoc doc(plan.Build());
    ASSERT_EQ(doc.err, ERR_NONE);
    {
        LoadedPage p(doc, 1);
        ASSERT_EQ(p.err, ERR_NONE);
        EXPECT_EQ(doc.doc.shapes.built, 2100u);
        EXPECT_EQ(p.pc.derived.shapeBuilt, 2100u);
        // Shape 2100 belongs to page 2, so it is not in the table yet.
        EXPECT_EQ(DocumentShape(&p.pc, 2100), nullptr);
    }
    {
        LoadedPage p(doc, 2);
        ASSERT_EQ(p.err, ERR_NONE);
        EXPECT_EQ(doc.doc.shapes.built, 2300u);
        // 2300 entries need a second chunk: 2000 + 300.
        ASSERT_EQ(doc.doc.shapes.table->count, 2);
    }
    {
        LoadedPage p(doc, 1);  // nothing more to build
        EXPECT_EQ(doc.doc.shapes.built, 2300u);
    }
    LoadedPage p(doc, 3);
    ASSERT_EQ(p.err, ERR_NONE);
    EXPECT_EQ(doc.doc.shapes.built, 4500u);
    const ChunkedTable* t = doc.doc.shapes.table;
    ASSERT_EQ(t->count, 3);
    // 32000 bytes are 2000 entries of 16 bytes; the last chunk of 8000 bytes holds shapes 4000 to
    // 4499.
    EXPECT_EQ(t->chunkSizes[0], 32000);
    EXPECT_EQ(t->chunkSizes[1], 32000);
    EXPECT_EQ(t->chunkSizes[2], 8000);
    for (uint32_t n : {0u, 1999u, 2000u, 2099u, 2100u, 2299u, 2300u, 4499u}) {
        const ShapeEntry* e = Built(doc, n);
        ASSERT_NE(e, nullptr) << n;
        EXPECT_EQ(e->width, 1 + n % 100) << n;
        EXPECT_EQ(e->height, 3) << n;
        EXPECT_EQ(e->baseline, int(n % 7)) << n;
        // Every shape is a rectangle, whose outline has four segments.
        EXPECT_EQ(e->segments, 4u) << n;
    }
    // Each page's shapes start their own outline record.
    EXPECT_EQ(Built(doc, 2100)->outline, 1 * kOutlineRecordStride);
    // A page's first shape points at the start of that page's outline record, one stride per
    // earlier page.
    EXPECT_EQ(Built(doc, 2300)->outline, 2 * kOutlineRecordStride);
    // Every shape built: the per-shape value records are released.
    EXPECT_EQ(doc.doc.shapes.contours.count, 0);
    EXPECT_EQ(doc.doc.shapes.baselines.count, 0);
}

// One baseline record for the whole document: extending from inside its
// range must read the baselines of the new shapes, not its first values.
TEST(ShapeTable, BaselineRecordOpenedMidRangeReadsTheRightShape) {
    DocPlan plan;
    plan.oneBaselineRecord = true;
    plan.pageShapes = {{{4, 4, 1}, {4, 4, 2}}, {{5, 5, 7}, {6, 6, 9}}};
    plan.pages = {{HeaderRec(EmptyHeader())}, {HeaderRec(EmptyHeader())}};
    OpenDoc doc(plan.Build());
    ASSERT_EQ(doc.err, ERR_NONE);
    { LoadedPage p(doc, 1); }
    LoadedPage p(doc, 2);
    ASSERT_EQ(p.err, ERR_NONE);
    // Shapes 2 and 3 come from page 2 but read positions 2 and 3 of the single baseline record,
    // giving 7 and 9 rather than 1 and 2.
    ASSERT_EQ(doc.doc.shapes.built, 4u);
    EXPECT_EQ(Built(doc, 2)->baseline, 7);
    EXPECT_EQ(Built(doc, 3)->baseline, 9);
    EXPECT_EQ(Built(doc, 3)->width, 6);
}

TEST(ShapeTable, RecordsThatCannotFillItAreInvalid) {
    DocPlan plan;
    plan.pageShapes = {{{4, 4, 0}, {4, 4, 0}}};
    plan.missingOutlines = 1;  // three shapes counted, two outlines stored
    plan.pages = {{HeaderRec(EmptyHeader())}};
    OpenDoc doc(plan.Build());
    ASSERT_EQ(doc.err, ERR_NONE);
    LoadedPage p(doc, 1);
    // Three shapes are counted but only two outlines are stored, so loading fails and nothing is
    // kept: built stays 0.
    EXPECT_EQ(p.err, ERR_NOT_VALID_FILE);
    EXPECT_EQ(doc.doc.shapes.built, 0u);
}

}  // namespace
}  // namespace tvl
