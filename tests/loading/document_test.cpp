// Document loading: the information record, the document-wide records, the
// annotation records, and the builder's writer for them. Documents are built
// with the builder's document-record writer; expected values are worked out by
// hand from the record layouts, not read back from the writer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "builder/containerwriter.h"
#include "builder/docinfowriter.h"
#include "common/leakcheck.h"
#include "common/opendoc.h"
#include "common/tempfile.h"
#include "container/docfile.h"
#include "container/record.h"
#include "loading/document.h"
#include "platform/platform.h"

namespace tvl {
namespace {

using builder::AppendRange;
using builder::DocInfoFields;
using builder::DocLayout;
using builder::MakeRecord;
using builder::RangeEntry;
using Bytes = std::vector<uint8_t>;

// ---- fixtures --------------------------------------------------------------

std::vector<std::string> gWritten;  // removed after each test

std::string WriteTemp(const Bytes& bytes) {
    gWritten.push_back(common::WriteTempFile("loading", bytes));
    return gWritten.back();
}

// A plain record of `type` with a few payload bytes.
Bytes Rec(uint16_t type, uint16_t encoding = 11, Bytes payload = {1, 2, 3, 4}) {
    return MakeRecord(type, encoding, uint16_t(payload.size()), payload);
}

// A document with the given class-1 groups (each a code and its records) and
// the information fields; page and annotation records can be added by the caller.
struct DocBuild {
    DocLayout layout;
    DocInfoFields info;
    Bytes Build() { return builder::ContainerBytes(builder::FinishDocument(info, layout)); }
};

// Opens the bytes, runs the three loads in the document services' order and
// keeps the Document until the fixture frees it.
class Loading : public common::LeakCheckedTest {
protected:
    void TearDown() override {
        Close();
        for (const std::string& path : gWritten) ::unlink(path.c_str());
        gWritten.clear();
        LeakCheckedTest::TearDown();
    }
    // Returns the first non-zero code of open, info, records, annotations.
    ErrorCode Load(const Bytes& bytes, int steps = 3) {
        Close();
        return common::OpenLoaded(WriteTemp(bytes), steps, &file_, &doc_);
    }
    void Close() {
        if (file_) common::FreeLoaded(&file_, &doc_);
    }
    DocFile* file_ = nullptr;
    Document doc_{};
};

uint16_t U16At(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// ---- the writer ------------------------------------------------------------

TEST(DocInfoWriter, PayloadHasTheFieldsBigEndianThenSixBytesPerRange) {
    DocInfoFields info;
    info.version = 0x0201;
    info.pageCount = 2;
    info.shapeCount = 0x00010203;
    info.valueB = 4;
    info.valueC = 0xA0B0C0D0;
    info.ranges = {RangeEntry{2, 1, 1, 0}, RangeEntry{1, 255, 0xFFFB, 0x0102}};
    const Bytes expected = {0x02, 0x01, 0x00, 0x02, 0x00, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x04,
                            0xA0, 0xB0, 0xC0, 0xD0, 0x00, 0x02, 0x02, 0x01, 0x00, 0x01, 0x00, 0x00,
                            0x01, 0xFF, 0xFF, 0xFB, 0x01, 0x02};
    EXPECT_EQ(builder::DocInfoPayload(info), expected);
    Bytes record = builder::MakeDocInfoRecord(info);
    ASSERT_EQ(record.size(), 6 + expected.size());
    EXPECT_EQ(record[0], 0x00);
    EXPECT_EQ(record[1], 0x01);  // type 1
}

TEST(DocInfoWriter, GroupsOfMoreThan255RecordsGetSeveralRanges) {
    DocLayout layout;
    AppendRange(&layout, builder::kClassPage, 1, {Rec(0)});
    std::vector<Bytes> many(300, Rec(0));
    EXPECT_EQ(AppendRange(&layout, builder::kClassPage, 2, many), 1u);
    EXPECT_EQ(AppendRange(&layout, builder::kClassPage, 3, {}), 301u);  // empty: no range
    ASSERT_EQ(layout.ranges.size(), 3u);
    EXPECT_EQ(layout.ranges[1].count, 255);
    EXPECT_EQ(layout.ranges[1].first, 1);
    EXPECT_EQ(layout.ranges[2].count, 45);
    EXPECT_EQ(layout.ranges[2].first, 256);
    EXPECT_EQ(layout.ranges[2].code, 2);
}

// ---- the information record --------------------------------------------------

TEST_F(Loading, InformationFieldsAndRangesMatchTheHandWorkedDocument) {
    // Records: 0 colour table (by type), 1-2 page 1, 3 page 2, 4 annotation
    // filler, 5 the information record.
    DocBuild b;
    AppendRange(&b.layout, builder::kClassDocument, builder::kCodeByType, {Rec(6, 11, {9, 9, 9})});
    AppendRange(&b.layout, builder::kClassPage, 1, {Rec(0), Rec(0)});
    AppendRange(&b.layout, builder::kClassPage, 2, {Rec(0)});
    AppendRange(&b.layout, builder::kClassAnnotation, 0, {Rec(0)});
    b.info.version = 0x0201;
    b.info.pageCount = 2;
    b.info.shapeCount = 0x12345678;
    b.info.valueB = 0xDEADBEEF;
    b.info.valueC = 7;
    ASSERT_EQ(Load(b.Build()), ERR_NONE);
    EXPECT_EQ(doc_.info.version, 0x0201);
    EXPECT_EQ(doc_.info.pageCount, 2);
    EXPECT_EQ(doc_.info.shapeCount, 0x12345678u);
    EXPECT_EQ(doc_.info.valueB, 0xDEADBEEFu);
    EXPECT_EQ(doc_.info.valueC, 7u);
    const DocRange expected[] = {{1, 1, 0, 0}, {2, 2, 1, 1}, {2, 1, 2, 3}, {3, 1, 0, 4}};
    ASSERT_EQ(doc_.info.rangeCount, 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(doc_.info.ranges[i].kind, expected[i].kind);
        EXPECT_EQ(doc_.info.ranges[i].count, expected[i].count);
        EXPECT_EQ(doc_.info.ranges[i].code, expected[i].code);
        EXPECT_EQ(doc_.info.ranges[i].first, expected[i].first);
    }
    // The groups carry their copies; the colour record is borrowed as stored.
    EXPECT_EQ(doc_.shapes.shapeCount, 0x12345678u);
    EXPECT_EQ(doc_.images.valueB, 0xDEADBEEFu);
    EXPECT_EQ(doc_.colours.valueC, 7u);
    ASSERT_EQ(doc_.colours.colours.count, 1);
    EXPECT_EQ(doc_.colours.colours.indexes[0], 0);
    EXPECT_EQ(doc_.colours.colours.lengths[0], 9);
    // Nothing else stays fetched: only the borrowed colour record holds a buffer.
    for (uint16_t i = 1; i < DocFileRecordCount(file_); ++i) EXPECT_EQ(file_->entries[i].buffer, nullptr) << i;
}

TEST_F(Loading, VersionDecidesBeforeTheRangeTableIsRead) {
    // The payload announces 40 ranges but holds none: only a version that is
    // accepted gets far enough to find that out.
    struct Case {
        uint16_t version;
        ErrorCode withBadTable;
        ErrorCode withGoodTable;
    } cases[] = {
        {0x0100, ERR_NOT_VALID_FILE, ERR_NONE},
        {0x0200, ERR_NOT_VALID_FILE, ERR_NONE},
        {0x02FF, ERR_NOT_VALID_FILE, ERR_NONE},
        {0x0300, ERR_NEWER_VERSION, ERR_NEWER_VERSION},
        {0xFF00, ERR_NEWER_VERSION, ERR_NEWER_VERSION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        DocInfoFields info;
        info.version = c.version;
        Bytes payload = builder::DocInfoPayload(info);
        payload[17] = 40;  // range count
        builder::ContainerSpec bad;
        bad.records.push_back({MakeRecord(1, 0, 0, payload)});
        EXPECT_EQ(Load(builder::ContainerBytes(bad), 1), c.withBadTable);
        EXPECT_EQ(doc_.info.ranges, nullptr);
        DocBuild good;
        good.info.version = c.version;
        EXPECT_EQ(Load(good.Build(), 1), c.withGoodTable);
    }
}

TEST_F(Loading, MalformedInformationRecordIsRefused) {
    auto withInfo = [](Bytes infoRecord, int extraRecords) {
        builder::ContainerSpec container;
        for (int i = 0; i < extraRecords; ++i) container.records.push_back({Rec(0)});
        container.records.push_back({std::move(infoRecord)});
        return builder::ContainerBytes(container);
    };
    DocInfoFields info;
    const Bytes good = builder::DocInfoPayload(info);
    // Last record of another type.
    EXPECT_EQ(Load(withInfo(MakeRecord(2, 0, 0, good), 0), 1), ERR_NOT_VALID_FILE);
    // Payload that stops inside the fixed part (17 bytes: no range count).
    EXPECT_EQ(Load(withInfo(MakeRecord(1, 0, 0, Bytes(good.begin(), good.end() - 1)), 0), 1), ERR_NOT_VALID_FILE);
    // A range ending exactly at the record count is inside; one record more is not.
    info.ranges = {RangeEntry{2, 2, 1, 0}};  // records 0 and 1 of 2 (the info record is 1)
    EXPECT_EQ(Load(withInfo(MakeRecord(1, 0, 0, builder::DocInfoPayload(info)), 1), 1), ERR_NONE);
    info.ranges = {RangeEntry{2, 1, 1, 2}};
    EXPECT_EQ(Load(withInfo(MakeRecord(1, 0, 0, builder::DocInfoPayload(info)), 1), 1), ERR_NOT_VALID_FILE);
    info.ranges = {RangeEntry{9, 255, 0, 0xFFFF}};  // unknown classes are checked too
    EXPECT_EQ(Load(withInfo(MakeRecord(1, 0, 0, builder::DocInfoPayload(info)), 1), 1), ERR_NOT_VALID_FILE);
    EXPECT_EQ(doc_.info.rangeCount, 0);
}

TEST_F(Loading, EmptyContainerFailsAsAnUnfetchableRecord) {
    EXPECT_EQ(Load(builder::ContainerBytes(builder::ContainerSpec{}), 1), ERR_NO_MEMORY);
}

// ---- document-wide records ---------------------------------------------------

TEST_F(Loading, UnknownDocumentTypeIsIgnoredAfterVersion2_0AndRefusedUpToIt) {
    for (uint16_t version : {uint16_t(0x0201), uint16_t(0x0200)}) {
        for (uint8_t kind : {builder::kClassDocument, builder::kClassAnnotation}) {
            SCOPED_TRACE(testing::Message() << version << " class " << int(kind));
            DocBuild b;
            b.info.version = version;
            AppendRange(&b.layout, kind, 0, {Rec(0), Rec(3), Rec(77)});
            EXPECT_EQ(Load(b.Build()), version == 0x0200 ? ERR_NOT_VALID_FILE : ERR_NONE);
        }
    }
}

TEST_F(Loading, SecurityMarkerRefusesTheDocument) {
    DocBuild b;
    builder::DocumentRecordOptions options;
    options.secured = true;
    builder::Model model;
    model.colourTables.push_back(builder::ColourTable{{1, 2, 3}});
    builder::AppendDocumentRecords(model, builder::DocumentTables{}, options, &b.layout);
    EXPECT_EQ(Load(b.Build()), ERR_SECURED);
}

TEST_F(Loading, ImageRecordCountMustAgreeWithTheDescriptorList) {
    // A 0xFFFF range of 5 plus two type-40 records: 7 image records.
    auto build = [](bool descriptors, bool data) {
        DocBuild b;
        if (data) {
            AppendRange(&b.layout, builder::kClassDocument, builder::kCodeImageData, std::vector<Bytes>(5, Rec(40)));
            AppendRange(&b.layout, builder::kClassDocument, builder::kCodeByType, {Rec(40), Rec(0), Rec(40)});
        }
        if (descriptors) AppendRange(&b.layout, builder::kClassDocument, builder::kCodeByType, {Rec(39, 12, Bytes(14))});
        return b.Build();
    };
    ASSERT_EQ(Load(build(true, true)), ERR_NONE);
    EXPECT_EQ(doc_.images.imageRecordCount, 7u);
    EXPECT_EQ(doc_.images.descriptors.count, 1);
    EXPECT_EQ(Load(build(false, true)), ERR_NOT_VALID_FILE);
    EXPECT_EQ(Load(build(true, false)), ERR_NOT_VALID_FILE);
    EXPECT_EQ(Load(build(false, false)), ERR_NONE);
}

TEST_F(Loading, IndexOnlyRangesFillTheirListsWithoutReadingRecords) {
    DocBuild b;
    AppendRange(&b.layout, builder::kClassDocument, builder::kCodeOutline, {Rec(37), Rec(37)});
    AppendRange(&b.layout, builder::kClassDocument, builder::kCodeContour, {Rec(35)});
    AppendRange(&b.layout, builder::kClassDocument, builder::kCodeBaseline, {Rec(36)});
    AppendRange(&b.layout, builder::kClassDocument, builder::kCodeColour, {Rec(6), Rec(6), Rec(6)});
    AppendRange(&b.layout, builder::kClassDocument, builder::kCodeType5, {Rec(5)});
    AppendRange(&b.layout, builder::kClassDocument, builder::kCodeByType, {Rec(5)});  // by type: index only too
    b.info.shapeCount = 3;
    ASSERT_EQ(Load(b.Build()), ERR_NONE);
    struct Expect {
        const RecordList* list;
        uint16_t count;
        int32_t firstIndex;
    } expects[] = {{&doc_.shapes.outlines, 2, 0}, {&doc_.shapes.contours, 1, 2}, {&doc_.shapes.baselines, 1, 3},
                   {&doc_.colours.colours, 3, 4}, {&doc_.shapes.type5, 2, 7}};
    for (const Expect& e : expects) {
        ASSERT_EQ(e.list->count, e.count);
        for (uint16_t i = 0; i < e.count; ++i) {
            EXPECT_EQ(e.list->records[i], nullptr);
            EXPECT_EQ(e.list->lengths[i], 0);
            EXPECT_EQ(e.list->indexes[i], e.firstIndex + i);
        }
    }
    for (uint16_t i = 0; i < DocFileRecordCount(file_); ++i) EXPECT_EQ(file_->entries[i].buffer, nullptr) << i;
}

TEST_F(Loading, MissingContourAndBaselineTablesAreSynthesizedAndSplitAt63994) {
    struct Case {
        uint32_t shapeCount;
        int outlines;
        bool haveBaselines;
        std::vector<uint16_t> runs;  // expected synthesized records
    } cases[] = {
        {10, 1, false, {10}},
        {63994, 1, false, {63994}},
        {63995, 1, false, {63994, 1}},
        {127993, 2, false, {63994, 63994, 5}},
        {10, 1, true, {10}},  // contours only
        {0, 1, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shapeCount);
        DocBuild b;
        AppendRange(&b.layout, builder::kClassDocument, builder::kCodeOutline, std::vector<Bytes>(c.outlines, Rec(37)));
        if (c.haveBaselines) AppendRange(&b.layout, builder::kClassDocument, builder::kCodeBaseline, {Rec(36)});
        b.info.shapeCount = c.shapeCount;
        ASSERT_EQ(Load(b.Build()), ERR_NONE);
        std::vector<std::pair<const RecordList*, uint16_t>> lists = {{&doc_.shapes.contours, kRecContour}};
        if (!c.haveBaselines) lists.push_back({&doc_.shapes.baselines, kRecBaseline});
        else EXPECT_EQ(doc_.shapes.baselines.count, 1);
        for (auto [list, type] : lists) {
            ASSERT_EQ(list->count, c.runs.size());
            for (size_t i = 0; i < c.runs.size(); ++i) {
                const uint8_t* rec = list->records[i];
                EXPECT_EQ(RecordType(rec), type);
                EXPECT_EQ(RecordEncoding(rec), 9);
                EXPECT_FALSE(RecordIsCompressed(rec));
                EXPECT_EQ(RecordItemCount(rec), c.runs[i]);
                EXPECT_EQ(list->lengths[i], 10);
                EXPECT_EQ(list->indexes[i], kRecordNotInFile);
                EXPECT_EQ(list->ownership[i], kListOwned);
                EXPECT_EQ(U16At(rec + 6), 0);          // value, processor order
                EXPECT_EQ(U16At(rec + 8), c.runs[i]);  // run length
            }
        }
    }
}

TEST_F(Loading, ShapeCountBeyondWhatTheOutlineRecordsCanHoldIsRefused) {
    DocBuild b;
    AppendRange(&b.layout, builder::kClassDocument, builder::kCodeOutline, {Rec(37)});
    b.info.shapeCount = 64001;
    EXPECT_EQ(Load(b.Build()), ERR_NOT_VALID_FILE);
    // Without outline records the count is not used, so it is not checked.
    DocBuild none;
    none.info.shapeCount = 0xFFFFFFFF;
    EXPECT_EQ(Load(none.Build()), ERR_NONE);
    EXPECT_EQ(doc_.shapes.contours.count, 0);
}

TEST_F(Loading, CompressedColourRecordIsAnOwnedInflatedCopyAndAPlainOneIsBorrowed) {
    builder::Model model;
    builder::ColourTable grey;  // 100 equal colours: deflates well
    grey.rgb.assign(300, 0x80);
    builder::ColourTable small{{1, 2, 3, 4, 5, 6}};  // does not shrink: stays plain
    model.colourTables = {grey, small};
    DocBuild b;
    builder::DocumentRecordOptions options;
    options.compressColours = true;
    options.indexOnlyRanges = false;
    builder::AppendDocumentRecords(model, builder::DocumentTables{}, options, &b.layout);
    Bytes bytes = b.Build();
    ASSERT_EQ(Load(bytes), ERR_NONE);
    const RecordList& list = doc_.colours.colours;
    ASSERT_EQ(list.count, 2);
    // Slot 0: owned, uncompressed, 300 + 6 bytes, the payload as written.
    EXPECT_EQ(list.ownership[0], kListOwned);
    EXPECT_EQ(list.lengths[0], 306);
    EXPECT_FALSE(RecordIsCompressed(list.records[0]));
    EXPECT_EQ(RecordItemCount(list.records[0]), 300);
    EXPECT_EQ(RecordEncoding(list.records[0]), 11);
    EXPECT_EQ(Bytes(list.records[0] + 6, list.records[0] + 306), grey.rgb);
    EXPECT_LT(file_->entries[0].storedLength, 306);  // it really was stored compressed
    EXPECT_EQ(file_->entries[0].buffer, nullptr);    // and the stored copy went back
    // Slot 1: the container's own buffer, 6 + 6 bytes.
    EXPECT_EQ(list.ownership[1], kListBorrowed);
    EXPECT_EQ(list.lengths[1], 12);
    EXPECT_EQ(static_cast<void*>(list.records[1]), file_->entries[1].buffer);
    EXPECT_EQ(list.records[1][6], 1);
    EXPECT_EQ(list.records[1][11], 6);
}

TEST_F(Loading, SixteenBitRecordsAreConvertedToProcessorOrderOnce) {
    // A baseline record in encoding 12 holding 0x0102, 0x0304 (big-endian on disk).
    Bytes values = {0x01, 0x02, 0x03, 0x04};
    DocBuild b;
    AppendRange(&b.layout, builder::kClassDocument, builder::kCodeOutline, {Rec(37)});
    AppendRange(&b.layout, builder::kClassDocument, builder::kCodeByType,
                {MakeRecord(36, 12, 2, values), MakeRecord(35, 9, 1, {0, 2, 0, 2}, true)});
    b.info.shapeCount = 2;
    ASSERT_EQ(Load(b.Build()), ERR_NONE);
    EXPECT_EQ(U16At(doc_.shapes.baselines.records[0] + 6), 0x0102);
    EXPECT_EQ(U16At(doc_.shapes.baselines.records[0] + 8), 0x0304);
    EXPECT_EQ(U16At(doc_.shapes.contours.records[0] + 6), 2);
    EXPECT_EQ(U16At(doc_.shapes.contours.records[0] + 8), 2);
    // The same 16-bit record named by two ranges would be converted twice.
    DocBuild twice;
    uint32_t at = AppendRange(&twice.layout, builder::kClassDocument, builder::kCodeByType, {MakeRecord(36, 12, 2, values)});
    twice.layout.ranges.push_back(RangeEntry{builder::kClassDocument, 1, 0, uint16_t(at)});
    EXPECT_EQ(Load(twice.Build()), ERR_NOT_VALID_FILE);
}

// ---- bookmarks and annotations -----------------------------------------------

// A bookmark record: the root, then one bookmark named `name` (tag 0xDE = code
// 30 with size class 3, then a one-byte length).
Bytes BookmarkRecord(const std::string& name) {
    Bytes payload = {0x05, 0x05, 0xDE, uint8_t(name.size())};
    for (char ch : name) payload.push_back(uint8_t(ch));
    return MakeRecord(41, 0, 2, payload);
}

TEST_F(Loading, BookmarksAreParsedAndCommentsKeptUnparsed) {
    DocBuild b;
    AppendRange(&b.layout, builder::kClassDocument, builder::kCodeByType, {BookmarkRecord("Doc")});
    builder::AppendAnnotationRecords({BookmarkRecord("Mine")}, {Rec(43), Rec(43)}, &b.layout);
    ASSERT_EQ(Load(b.Build()), ERR_NONE);
    EXPECT_EQ(doc_.docBookmarks.count, 2u);
    EXPECT_EQ(*doc_.docBookmarks.storageMode, 2);
    EXPECT_EQ(doc_.personalBookmarks.count, 2u);
    EXPECT_EQ(*doc_.personalBookmarks.storageMode, 1);
    const BookmarkEntry* mine = BookmarkAt(&doc_.personalBookmarks, 1);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->id, kBookmarkSourcePersonal | 1);
    uint32_t units = 0;
    const uint16_t* name = BookmarkString(&doc_.personalBookmarks, mine->name, &units);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name), units), u"Mine");
    ASSERT_EQ(doc_.comments.records.count, 2);
    EXPECT_EQ(doc_.comments.records.indexes[0], 2);
    EXPECT_EQ(doc_.comments.records.indexes[1], 3);
}

// ---- allocation failures -------------------------------------------------------

// A document that exercises every allocating path: inflated and borrowed
// colours, index-only and by-type records, synthesized tables, both bookmark
// trees and comments.
Bytes RichDocument() {
    builder::Model model;
    builder::ColourTable grey;
    grey.rgb.assign(300, 0x40);
    model.colourTables = {grey, builder::ColourTable{{1, 2, 3}}};
    builder::DocumentTables tables;
    tables.outlines = {Rec(37), Rec(37)};
    tables.imageData = {{Rec(40), Rec(40)}, {Rec(40)}};
    tables.imageDescriptors = [](const std::vector<uint16_t>& first) {
        Bytes entries;
        for (uint16_t f : first) {
            Bytes one = {0, 4, 0, 4, 0, 96, 0, 96, 0, 24, 0xFF, 0xFF, uint8_t(f >> 8), uint8_t(f)};
            entries.insert(entries.end(), one.begin(), one.end());
        }
        return std::vector<Bytes>{MakeRecord(39, 12, uint16_t(entries.size() / 2), entries)};
    };
    tables.bookmarks = {BookmarkRecord("Chapter")};
    builder::DocumentRecordOptions options;
    options.compressColours = true;
    DocBuild b;
    builder::AppendDocumentRecords(model, tables, options, &b.layout);
    AppendRange(&b.layout, builder::kClassDocument, builder::kCodeByType, {MakeRecord(36, 12, 2, {0, 1, 0, 2}, false)});
    AppendRange(&b.layout, builder::kClassPage, 1, {Rec(0)});
    builder::AppendAnnotationRecords({BookmarkRecord("Note")}, {Rec(43)}, &b.layout);
    b.info.pageCount = 1;
    b.info.shapeCount = 70000;  // two synthesized contour records
    return b.Build();
}

TEST_F(Loading, EveryAllocationFailureIsReportedAndLeavesNothingBehind) {
    const Bytes bytes = RichDocument();
    const std::string path = WriteTemp(bytes);
    ASSERT_EQ(Load(bytes), ERR_NONE);
    EXPECT_EQ(doc_.shapes.contours.count, 2);
    EXPECT_EQ(doc_.images.imageRecordCount, 3u);
    Close();
    bool succeeded = false;
    int failures = 0;
    for (int64_t n = 1; !succeeded && n < 10000; ++n) {
        SCOPED_TRACE(n);
        const int64_t before = PlatAllocCount();
        PlatFailAllocAfter(n);
        DocFile* file = nullptr;
        Document doc{};
        const ErrorCode err = common::OpenLoaded(path, 3, &file, &doc);
        common::FreeLoaded(&file, &doc);
        const bool tripped = PlatAllocCount() - before >= n;  // the n-th allocation was made, and failed
        PlatFailAllocAfter(0);
        if (tripped) {
            ++failures;
            EXPECT_EQ(err, ERR_NO_MEMORY);
        } else {
            EXPECT_EQ(err, ERR_NONE);
            succeeded = true;
        }
        ASSERT_EQ(PlatLiveBlocks(), live_);
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(failures, 30);  // open, ranges, lists, inflation, synthesis, both trees
}

}  // namespace
}  // namespace tvl
