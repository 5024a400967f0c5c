// Saving annotations: builder-made documents whose personal bookmarks are
// replaced in memory, saved, and read back from the file by a fresh open.
// The bookmark writer is checked against the builder's writer, which writes
// bookmark records the way the viewer is meant to.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "builder/bookmarkwriter.h"
#include "builder/containerwriter.h"
#include "builder/docinfowriter.h"
#include "common/bookmarkbuild.h"
#include "common/leakcheck.h"
#include "common/opendoc.h"
#include "container/docfile.h"
#include "container/docsave.h"
#include "container/record.h"
#include "container/recordlist.h"
#include "loading/annotsave.h"
#include "loading/bookmarkrecord.h"
#include "loading/document.h"
#include "platform/platform.h"
#include "savefixture.h"

namespace tvl {
namespace {

using namespace savetest;
using builder::Bookmark;
using builder::BookmarkNode;
using builder::MakeRecord;

// ---- documents -------------------------------------------------------------------

using common::BuilderRecords;
using common::Node;

// A tree that uses every field the writer has.
std::vector<Bookmark> RichTree() {
    BookmarkNode web = Node("Web \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");  // e-acute, an emoji (a surrogate pair)
    web.fields.linkType = builder::kLinkWeb;
    web.fields.address = "http://example.org/";
    BookmarkNode range = Node("Range");
    range.fields.anchor.kind = builder::kAnchorTextRange;
    range.fields.anchor.start = {2, 4, 7, 0, 0};
    range.fields.anchor.end = {3, 1, 300, 0, 0};
    range.fields.viewMode = 2;
    range.fields.rotation = 270;
    BookmarkNode area = Node("Area", {Node("Deep")});
    area.fields.anchor.start = {5, 0, 0, 30, 400};
    area.fields.anchor.end = {5, 0, 0, 90, 400};
    area.fields.zoom = 150;
    area.fields.rotation = 90;
    area.fields.viewFlags = 1;
    BookmarkNode keep = Node("Keep rotation");
    keep.fields.rotation = 7;
    keep.fields.linkType = builder::kLinkNextPage;
    return builder::FlattenBookmarks({Node("Chapter", {web, range}), area, keep, Node("")});
}

// `count` bookmarks with names of `nameLength` bytes, unlike one another.
// (Names stay well below 5120 units: the bookmark parser keeps only 10240
// bytes of room for the texts of one bookmark.)
std::vector<Bookmark> WideTree(int count, size_t nameLength) {
    std::vector<BookmarkNode> top;
    for (int i = 0; i < count; ++i) {
        std::string name(nameLength, 'a');
        for (size_t k = 0; k < nameLength; ++k) name[k] = char('!' + (k * 7 + size_t(i) * 13 + k / 5) % 90);
        top.push_back(Node(name));
    }
    return builder::FlattenBookmarks(top);
}

// A stored record as its plain form (inflated when compressed).
Bytes Plain(const Bytes& record) {
    if ((Be16(record, 2) & 0x80) == 0) return record;
    PlatHandle h = nullptr;
    uint32_t payload = 0;
    EXPECT_EQ(InflateRecord(record.data(), uint32_t(record.size() - 8), &h, &payload), ERR_NONE);
    if (!h) return {};
    const uint8_t* p = static_cast<const uint8_t*>(h);
    Bytes out(p, p + 6 + payload);
    PlatHandleFree(h);
    return out;
}

struct DocShape {
    std::vector<Bytes> personal;   // the annotation range's type-41 records
    std::vector<Bytes> comments;   // its type-43 records, after them
    bool baselineAfter = false;    // a class-1 encoding-9 record after the annotations
    uint16_t version = 0x0200;
};

const Bytes kBaselinePayload = {0x12, 0x34, 0x00, 0x05};

Bytes BuildDocument(const DocShape& shape) {
    builder::DocLayout layout;
    builder::AppendRange(&layout, builder::kClassDocument, builder::kCodeByType,
                         {MakeRecord(6, 11, 6, {1, 2, 3, 4, 5, 6})});
    builder::AppendRange(&layout, builder::kClassPage, 1, {MakeRecord(60, 11, 1, Pattern(3000, 1))});
    builder::AppendAnnotationRecords(shape.personal, shape.comments, &layout);
    if (shape.baselineAfter)
        builder::AppendRange(&layout, builder::kClassDocument, builder::kCodeByType,
                             {MakeRecord(36, 9, 2, kBaselinePayload)});
    builder::AppendRange(&layout, builder::kClassPage, 2, {MakeRecord(60, 11, 1, Pattern(2000, 2))});
    builder::DocInfoFields info;
    info.version = shape.version;
    info.pageCount = 2;
    return builder::ContainerBytes(builder::FinishDocument(info, std::move(layout)));
}

// One bookmark as a walk sees it: everything the file keeps, ids left out
// (a save renumbers).
struct Seen {
    uint32_t depth;
    std::u16string name, address;
    int linkType, anchorKind, viewMode, zoom, rotation, viewFlags;
    std::array<int16_t, 10> anchor;
    bool operator==(const Seen& o) const {
        return depth == o.depth && name == o.name && address == o.address && linkType == o.linkType &&
               anchorKind == o.anchorKind && viewMode == o.viewMode && zoom == o.zoom && rotation == o.rotation &&
               viewFlags == o.viewFlags && anchor == o.anchor;
    }
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{depth " << s.depth << ", " << s.name.size() << " name units, link " << s.linkType << "}";
}

struct Walk {
    const BookmarkSet* set;
    std::vector<Seen> seen;
};

std::u16string Text(const BookmarkSet* set, uint32_t ref) {
    uint32_t units = 0;
    const uint16_t* s = BookmarkString(set, ref, &units);
    return s ? std::u16string(reinterpret_cast<const char16_t*>(s), units) : std::u16string();
}

bool Collect(void* context, const BookmarkEntry* e, uint32_t depth) {
    Walk* w = static_cast<Walk*>(context);
    Seen s{depth, Text(w->set, e->name), Text(w->set, e->address), e->linkType, e->anchorKind, e->viewMode,
           e->zoom, e->rotation, e->viewFlags, {}};
    for (int k = 0; k < 5; ++k) {
        s.anchor[k] = e->anchorStart[k];
        s.anchor[5 + k] = e->anchorEnd[k];
    }
    w->seen.push_back(s);
    return true;
}

std::vector<Seen> TreeOf(const BookmarkSet* set) {
    Walk w{set, {}};
    EXPECT_EQ(BookmarkWalk(set, Collect, &w), ERR_NONE);
    return w.seen;
}

// Parses whole records (owned copies) into `set`.
ErrorCode ParseInto(BookmarkSet* set, const std::vector<Bytes>& records) {
    for (const Bytes& r : records) {
        uint8_t* copy = static_cast<uint8_t*>(PlatAlloc(int32_t(r.size())));
        std::memcpy(copy, r.data(), r.size());
        ErrorCode e = ListAdd(&set->list, copy, kRecordNotInFile, int32_t(r.size()), kListOwned);
        if (e != ERR_NONE) return e;
    }
    return ParseBookmarks(set, kBookmarkSourcePersonal, nullptr);
}

// The tree a list of builder bookmarks parses into.
std::vector<Seen> ExpectedTree(const std::vector<Bookmark>& flat) {
    BookmarkSet set{};
    EXPECT_EQ(ParseInto(&set, BuilderRecords(flat)), ERR_NONE);
    std::vector<Seen> tree = TreeOf(&set);
    FreeBookmarkSet(&set, nullptr);
    return tree;
}

class Saving : public DocInDirTest {
protected:
    // Writes the document and opens it as the document services do.
    void Load(const Bytes& bytes) {
        Close();
        WriteAll(path_, bytes);
        Reopen();
    }
    void Reopen() {
        Close();
        const ErrorCode err = common::OpenLoaded(path_, 3, &file_, &doc_);
        ASSERT_NE(file_, nullptr) << err;
        ASSERT_EQ(err, ERR_NONE);
    }
    void Close() override {
        if (file_) common::FreeLoaded(&file_, &doc_);
    }
    // The user's bookmarks become `flat` (as if edited in the viewer).
    void Replace(const std::vector<Bookmark>& flat, uint16_t flags = 2) {
        FreeBookmarkSet(&doc_.personalBookmarks, file_);
        ASSERT_EQ(ParseInto(&doc_.personalBookmarks, BuilderRecords(flat)), ERR_NONE);
        doc_.personalBookmarks.flags = flags;
    }
    // The record indexes of type-41 records in the annotation range.
    std::vector<uint16_t> PersonalIndexes() {
        std::vector<uint16_t> out;
        for (uint16_t r = 0; r < doc_.info.rangeCount; ++r) {
            const DocRange& range = doc_.info.ranges[r];
            if (range.kind != kRangeAnnotation) continue;
            for (uint16_t i = 0; i < range.count; ++i) {
                const Bytes record = StoredRecords(ReadFileBytes(path_))[range.first + i];
                if (Be16(record, 0) == 41) out.push_back(uint16_t(range.first + i));
            }
        }
        return out;
    }
    DocFile* file_ = nullptr;
    Document doc_{};
};

// ---- the bookmark writer -----------------------------------------------------------

TEST_F(Saving, WriterProducesTheBuilderRecordsOfTheSameTree) {
    struct Case {
        const char* name;
        std::vector<Bookmark> flat;
        size_t records;
    };
    const Case cases[] = {
        {"every field", RichTree(), 1},
        {"split over records, no bookmark divided", WideTree(30, 5000), 3},
        {"root only", builder::FlattenBookmarks({}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Bytes> expected = BuilderRecords(c.flat);
        ASSERT_EQ(expected.size(), c.records);
        BookmarkSet set{};
        ASSERT_EQ(ParseInto(&set, expected), ERR_NONE);
        RecordList out;
        ListInit(&out);
        ASSERT_EQ(SerializeBookmarks(&set, &out), ERR_NONE);
        ASSERT_EQ(out.count, expected.size());
        for (uint16_t i = 0; i < out.count; ++i) {
            EXPECT_EQ(Bytes(out.records[i], out.records[i] + out.lengths[i]), expected[i]) << "record " << i;
            EXPECT_LE(out.lengths[i], int32_t(kMaxAnnotationRecord));
        }
        ListFree(&out, nullptr);
        FreeBookmarkSet(&set, nullptr);
    }
}

TEST_F(Saving, WriterRenumbersAroundRemovedBookmarks) {
    // Root, A (B, C), D: remove B the way the tree operations do (id none,
    // unlinked); C and D move up to numbers 2 and 3 and the links follow.
    const std::vector<Bookmark> flat = builder::FlattenBookmarks({Node("A", {Node("B"), Node("C")}), Node("D")});
    BookmarkSet set{};
    ASSERT_EQ(ParseInto(&set, BuilderRecords(flat)), ERR_NONE);
    const uint32_t tag = kBookmarkSourcePersonal;
    BookmarkById(&set, tag | 1)->firstChild = tag | 3;
    BookmarkById(&set, tag | 2)->id = tag | kBookmarkNone;
    set.flags = 1;
    RecordList out;
    ListInit(&out);
    ASSERT_EQ(SerializeBookmarks(&set, &out), ERR_NONE);
    ASSERT_EQ(out.count, 1);
    std::vector<Bytes> records = {Bytes(out.records[0], out.records[0] + out.lengths[0])};
    EXPECT_EQ(records, BuilderRecords(builder::FlattenBookmarks({Node("A", {Node("C")}), Node("D")})));
    ListFree(&out, nullptr);
    FreeBookmarkSet(&set, nullptr);
}

TEST_F(Saving, UnpairedSurrogateInANameBecomesAReplacementCharacter) {
    BookmarkSet set{};
    ASSERT_EQ(ParseInto(&set, BuilderRecords(builder::FlattenBookmarks({Node("abcd")}))), ERR_NONE);
    // Turn "abcd" into "a", a lone high surrogate, "cd" in place.
    uint16_t* name = const_cast<uint16_t*>(BookmarkString(&set, BookmarkById(&set, kBookmarkSourcePersonal | 1)->name, nullptr));
    name[1] = 0xD800;
    RecordList out;
    ListInit(&out);
    ASSERT_EQ(SerializeBookmarks(&set, &out), ERR_NONE);
    FreeBookmarkSet(&set, nullptr);
    std::vector<Bytes> records = {Bytes(out.records[0], out.records[0] + out.lengths[0])};
    ListFree(&out, nullptr);
    ASSERT_EQ(ParseInto(&set, records), ERR_NONE);
    EXPECT_EQ(Text(&set, BookmarkById(&set, kBookmarkSourcePersonal | 1)->name), u"a\uFFFDcd");
    FreeBookmarkSet(&set, nullptr);
}

// ---- saving ------------------------------------------------------------------------

TEST_F(Saving, NothingFlaggedLeavesTheFileAlone) {
    const Bytes original = BuildDocument({BuilderRecords(RichTree()), {}, false});
    Load(original);
    const ino_t inode = InodeOf(path_);
    EXPECT_EQ(SaveAnnotations(file_, &doc_), ERR_NONE);
    // Flagged but unchanged: the records already hold these bytes.
    doc_.personalBookmarks.flags = 4;
    EXPECT_EQ(SaveAnnotations(file_, &doc_), ERR_NONE);
    EXPECT_EQ(doc_.personalBookmarks.flags, 0);
    EXPECT_EQ(ReadFileBytes(path_), original);
    EXPECT_EQ(InodeOf(path_), inode) << "the file was replaced";
    EXPECT_EQ(DirNames(dir_), std::vector<std::string>{"doc.tvl"});
}

TEST_F(Saving, SavedBookmarksReopenExactlyAndOtherRecordsStayAsTheyWere) {
    const Bytes original = BuildDocument({BuilderRecords(builder::FlattenBookmarks({Node("Old")})), {}, false});
    Load(original);
    Replace(RichTree());
    ASSERT_EQ(SaveAnnotations(file_, &doc_), ERR_NONE);
    EXPECT_EQ(doc_.personalBookmarks.flags, 0);
    // The tree in memory is untouched by the save.
    EXPECT_EQ(TreeOf(&doc_.personalBookmarks), ExpectedTree(RichTree()));

    const std::vector<Bytes> before = StoredRecords(original), after = StoredRecords(ReadFileBytes(path_));
    ASSERT_EQ(before.size(), after.size());
    const std::vector<uint16_t> personal = PersonalIndexes();
    ASSERT_EQ(personal.size(), 1u);
    for (size_t i = 0; i < before.size(); ++i) {
        if (i == personal[0]) continue;
        EXPECT_EQ(after[i], before[i]) << "record " << i;
    }
    Reopen();
    EXPECT_EQ(TreeOf(&doc_.personalBookmarks), ExpectedTree(RichTree()));
}

TEST_F(Saving, RemovedBookmarksStayRemovedAfterReopening) {
    const std::vector<Bookmark> flat = builder::FlattenBookmarks({Node("A", {Node("B"), Node("C")}), Node("D")});
    Load(BuildDocument({BuilderRecords(flat), {}, false}));
    const uint32_t tag = kBookmarkSourcePersonal;
    BookmarkById(&doc_.personalBookmarks, tag | 1)->firstChild = tag | 3;
    BookmarkById(&doc_.personalBookmarks, tag | 2)->id = tag | kBookmarkNone;
    doc_.personalBookmarks.flags = 1;
    ASSERT_EQ(SaveAnnotations(file_, &doc_), ERR_NONE);
    Reopen();
    EXPECT_EQ(TreeOf(&doc_.personalBookmarks), ExpectedTree(builder::FlattenBookmarks({Node("A", {Node("C")}), Node("D")})));
}

TEST_F(Saving, BookmarksFillTheRecordsInOrderAndSurplusRecordsAreEmptied) {
    // Three bookmark records in the document; the new tree needs two.
    const std::vector<Bookmark> old = builder::FlattenBookmarks({Node("x")});
    std::vector<Bytes> personal = {BuilderRecords(old)[0], BuilderRecords(old)[0], BuilderRecords(old)[0]};
    Load(BuildDocument({personal, {}, false}));
    const std::vector<Bookmark> flat = WideTree(16, 5000);  // 12 bookmarks to a record at most
    ASSERT_EQ(BuilderRecords(flat).size(), 2u);
    Replace(flat);
    ASSERT_EQ(SaveAnnotations(file_, &doc_), ERR_NONE);

    const std::vector<uint16_t> indexes = PersonalIndexes();
    ASSERT_EQ(indexes.size(), 3u);
    const std::vector<Bytes> records = StoredRecords(ReadFileBytes(path_));
    const Bytes& last = records[indexes[2]];
    EXPECT_EQ(last, (Bytes{0x00, 0x29, 0x00, 0x0B, 0x00, 0x00})) << "an empty bookmark record";
    const std::vector<Bytes> expected = BuilderRecords(flat);
    EXPECT_EQ(Plain(records[indexes[0]]), expected[0]);
    EXPECT_EQ(Plain(records[indexes[1]]), expected[1]);
    Reopen();
    EXPECT_EQ(TreeOf(&doc_.personalBookmarks), ExpectedTree(flat));
}

TEST_F(Saving, ListThatDoesNotFitTheDocumentFailsAndChangesNothing) {
    struct Case {
        const char* name;
        std::vector<Bytes> personal;
        std::vector<Bookmark> flat;
        ErrorCode code;
    };
    const std::vector<Bytes> one = BuilderRecords(builder::FlattenBookmarks({Node("x")}));
    // Texts that a reader could not take back whole wherever the bookmark lands.
    BookmarkNode wordy = Node(std::string(5000, 'n'));
    wordy.fields.linkType = builder::kLinkWeb;
    wordy.fields.address = "http://example.org/" + std::string(200, 'a');
    const Case cases[] = {
        // Too few records is bad data; a bookmark no record can hold is too large.
        {"no bookmark record at all", {}, builder::FlattenBookmarks({Node("new")}), ERR_BAD_DATA},
        {"one record, two needed", one, WideTree(16, 5000), ERR_BAD_DATA},
        {"texts too long to come back whole", one, builder::FlattenBookmarks({wordy}), ERR_TOO_LARGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes original = BuildDocument({c.personal, {MakeRecord(43, 11, 1, {0x08})}, false});
        Load(original);
        Replace(c.flat);
        EXPECT_EQ(SaveAnnotations(file_, &doc_), c.code);
        EXPECT_EQ(doc_.personalBookmarks.flags, 2);
        EXPECT_FALSE(DocFileHasChanges(file_));
        EXPECT_EQ(ReadFileBytes(path_), original);
        EXPECT_EQ(TreeOf(&doc_.personalBookmarks), ExpectedTree(c.flat)) << "the user's bookmarks are still there";
    }
}

TEST_F(Saving, RecordIsStoredCompressedOnlyWhenThatIsShorter) {
    struct Case {
        const char* name;
        std::vector<Bookmark> flat;
        bool compressed;
    };
    const Case cases[] = {
        {"long repetitive name", builder::FlattenBookmarks({Node(std::string(3000, 'z'))}), true},
        {"short name", builder::FlattenBookmarks({Node("q")}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(BuildDocument({BuilderRecords(builder::FlattenBookmarks({Node("x")})), {}, false}));
        Replace(c.flat);
        ASSERT_EQ(SaveAnnotations(file_, &doc_), ERR_NONE);
        const Bytes stored = StoredRecords(ReadFileBytes(path_))[PersonalIndexes()[0]];
        const Bytes plain = BuilderRecords(c.flat)[0];
        EXPECT_EQ((Be16(stored, 2) & 0x80) != 0, c.compressed);
        if (c.compressed) {
            EXPECT_LT(stored.size() - 8, plain.size() - 6);
            EXPECT_EQ(Be16(stored, 6), plain.size() - 6) << "unpacked length";
            EXPECT_EQ(Be16(stored, 4), Be16(plain, 4)) << "item count";
        } else {
            EXPECT_EQ(stored, plain);
        }
        Reopen();
        EXPECT_EQ(TreeOf(&doc_.personalBookmarks), ExpectedTree(c.flat));
    }
}

TEST_F(Saving, ConvertedAndBorrowedRecordsAfterTheBookmarksSurvive) {
    // A comment record (loaded into the comment store, its slot kept by index)
    // and an encoding-9 record (borrowed and converted to processor order) both
    // lie after the bookmark record, so the save moves them.
    const Bytes comment = MakeRecord(43, 11, 1, {0x08, 0x01, 0x02});
    const Bytes original = BuildDocument({BuilderRecords(builder::FlattenBookmarks({Node("x")})), {comment}, true});
    Load(original);
    ASSERT_EQ(doc_.shapes.baselines.count, 1);
    ASSERT_EQ(doc_.comments.records.count, 1);
    const uint8_t* baseline = doc_.shapes.baselines.records[0];
    EXPECT_EQ(doc_.comments.records.records[0], nullptr) << "the comment store keeps no record bytes";
    const uint16_t commentIndex = uint16_t(doc_.comments.records.indexes[0]);
    Replace(WideTree(2, 500));
    ASSERT_EQ(SaveAnnotations(file_, &doc_), ERR_NONE);

    // In the file: exactly the stored bytes, moved.
    const std::vector<Bytes> before = StoredRecords(original), after = StoredRecords(ReadFileBytes(path_));
    const uint16_t baselineIndex = uint16_t(doc_.shapes.baselines.indexes[0]);
    EXPECT_EQ(after[baselineIndex], before[baselineIndex]);
    EXPECT_EQ(Bytes(after[baselineIndex].begin() + 6, after[baselineIndex].end()), kBaselinePayload);
    EXPECT_NE(RecordOffsets(ReadFileBytes(path_))[baselineIndex], RecordOffsets(original)[baselineIndex]);
    // In memory: the lists' buffers are still there and still as loaded.
    EXPECT_EQ(doc_.shapes.baselines.records[0], baseline);
    uint16_t value;
    std::memcpy(&value, baseline + 6, 2);
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(after[commentIndex], comment) << "the unchanged comment record is copied as stored";
    Reopen();
    EXPECT_EQ(TreeOf(&doc_.personalBookmarks), ExpectedTree(WideTree(2, 500)));
}

TEST_F(Saving, RecordNamedByTwoRangesIsWrittenOnce) {
    // Ranges [a, b] and [b] name record b twice. Were it a target twice, the
    // emptying of the "third" record would wipe the second half of the bookmarks.
    const std::vector<Bytes> two = BuilderRecords(WideTree(16, 5000));
    ASSERT_EQ(two.size(), 2u);
    builder::DocLayout layout;
    builder::AppendRange(&layout, builder::kClassPage, 1, {MakeRecord(60, 11, 1, Pattern(100, 1))});
    const uint32_t first = builder::AppendRange(&layout, builder::kClassAnnotation, 0, two);
    layout.ranges.push_back(builder::RangeEntry{builder::kClassAnnotation, 1, 0, uint16_t(first + 1)});
    builder::DocInfoFields info;
    info.pageCount = 1;
    Load(builder::ContainerBytes(builder::FinishDocument(info, std::move(layout))));
    const std::vector<Bookmark> flat = WideTree(20, 5000);
    Replace(flat);
    ASSERT_EQ(SaveAnnotations(file_, &doc_), ERR_NONE);
    const std::vector<Bytes> records = StoredRecords(ReadFileBytes(path_));
    EXPECT_EQ(Plain(records[first]), BuilderRecords(flat)[0]);
    EXPECT_EQ(Plain(records[first + 1]), BuilderRecords(flat)[1]);
}

TEST_F(Saving, RefusalsChangeNothing) {
    const Bytes original = BuildDocument({BuilderRecords(builder::FlattenBookmarks({Node("x")})),
                                          {MakeRecord(77, 11, 1, {1})}, false, 0x0201});
    Load(original);
    Replace(RichTree());
    file_->readOnly = 1;
    EXPECT_EQ(SaveAnnotations(file_, &doc_), ERR_FILE_WRITE);
    file_->readOnly = 0;
    // Type 77 is ignored by a version 2.1 document, refused by 2.0 and older.
    doc_.info.version = 0x0200;
    EXPECT_EQ(SaveAnnotations(file_, &doc_), ERR_NOT_VALID_FILE);
    EXPECT_EQ(doc_.personalBookmarks.flags, 2);
    EXPECT_FALSE(DocFileHasChanges(file_));
    EXPECT_EQ(ReadFileBytes(path_), original);
    doc_.info.version = 0x0201;
    EXPECT_EQ(SaveAnnotations(file_, &doc_), ERR_NONE);
}

// Every file operation of a save fails in turn (see the commit's own test):
// the file stays as it was, the flags stay set, no staged record is left in
// the container, and the save succeeds once the fault is gone.
TEST_F(Saving, FailingFileOperationsLeaveTheFileAndTheFlags) {
    const Bytes original = BuildDocument({BuilderRecords(builder::FlattenBookmarks({Node("x")})),
                                          {MakeRecord(43, 11, 1, {0x08})}, true});
    const std::vector<Bookmark> flat = RichTree();
    const PlatFileOp ops[] = {PlatFileOp::Write, PlatFileOp::SetSize, PlatFileOp::Sync, PlatFileOp::Rename,
                              PlatFileOp::Open,  PlatFileOp::Read,    PlatFileOp::Seek};
    for (PlatFileOp op : ops) {
        for (int n = 1; n < 100; ++n) {
            SCOPED_TRACE("op " + std::to_string(int(op)) + " #" + std::to_string(n));
            Load(original);
            Replace(flat);
            PlatFailFileOpAfter(op, n);
            const ErrorCode err = SaveAnnotations(file_, &doc_);
            PlatResetFaults();
            if (err == ERR_NONE) break;
            EXPECT_EQ(DirNames(dir_), std::vector<std::string>{"doc.tvl"});
            EXPECT_EQ(doc_.personalBookmarks.flags, 2);
            EXPECT_FALSE(DocFileHasChanges(file_));
            if (ReadFileBytes(path_) == original) {
                EXPECT_TRUE(err == ERR_FILE_WRITE || err == ERR_FILE_READ) << err;
            } else {
                EXPECT_EQ(op, PlatFileOp::Sync) << "only the directory flush comes after the rename";
            }
            ASSERT_EQ(SaveAnnotations(file_, &doc_), ERR_NONE);
            EXPECT_EQ(doc_.personalBookmarks.flags, 0);
            Reopen();
            EXPECT_EQ(TreeOf(&doc_.personalBookmarks), ExpectedTree(flat));
        }
    }
}

TEST_F(Saving, EveryAllocationFailureIsReportedAndCleanedUp) {
    const Bytes original = BuildDocument({BuilderRecords(builder::FlattenBookmarks({Node("x")})),
                                          {MakeRecord(43, 11, 1, {0x08})}, true});
    const std::vector<Bookmark> flat = RichTree();
    int failures = 0;
    for (int n = 1; n < 500; ++n) {
        SCOPED_TRACE(n);
        Load(original);
        Replace(flat);
        const int64_t live = PlatLiveBlocks();
        const int64_t count = PlatAllocCount();
        PlatFailAllocAfter(n);
        const ErrorCode err = SaveAnnotations(file_, &doc_);
        PlatFailAllocAfter(0);
        const bool reached = PlatAllocCount() - count >= n;
        EXPECT_EQ(PlatLiveBlocks(), live);
        if (err == ERR_NONE) {
            // Compression is only a saving: without memory for it the plain record is stored.
            Reopen();
            EXPECT_EQ(TreeOf(&doc_.personalBookmarks), ExpectedTree(flat));
            if (!reached) break;
            continue;
        }
        ++failures;
        EXPECT_EQ(err, ERR_NO_MEMORY);
        EXPECT_EQ(ReadFileBytes(path_), original);
        EXPECT_EQ(doc_.personalBookmarks.flags, 2);
        EXPECT_FALSE(DocFileHasChanges(file_));
    }
    EXPECT_GE(failures, 5);
}

}  // namespace
}  // namespace tvl
