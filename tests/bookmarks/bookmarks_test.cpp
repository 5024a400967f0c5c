// Bookmark records: the builder's bytes, parsing them back into the same tree,
// chunking of entries and texts, malformed records and hostile links.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builder/bookmarkwriter.h"
#include "builder/containerwriter.h"
#include "common/bookmarkbuild.h"
#include "common/leakcheck.h"
#include "container/record.h"
#include "container/recordlist.h"
#include "loading/bookmarkrecord.h"
#include "platform/platform.h"

namespace tvl {
namespace {

using Bytes = std::vector<uint8_t>;
using builder::Bookmark;
using builder::BookmarkNode;

class Bookmarks : public common::LeakCheckedTest {
protected:
    void TearDown() override {
        FreeBookmarkSet(&set_, nullptr);
        LeakCheckedTest::TearDown();
    }

    // Puts owned copies of whole records (header included) into set_.list.
    void Load(const std::vector<Bytes>& records) {
        FreeBookmarkSet(&set_, nullptr);
        for (const Bytes& r : records) {
            uint8_t* copy = static_cast<uint8_t*>(PlatAlloc(int32_t(r.size())));
            std::memcpy(copy, r.data(), r.size());
            // A fatal ASSERT inside this void helper only returns from Load, not from the calling
            // test, so a failed add leaves the remaining records unloaded while the test carries
            // on.
            ASSERT_EQ(ListAdd(&set_.list, copy, kRecordNotInFile, int32_t(r.size()), kListOwned), ERR_NONE);
        }
    }
    // The tag is ORed into every entry id, so tests look entries up as tag | index, with index 0
    // being the root the builder puts first.
    ErrorCode Parse(const std::vector<Bytes>& records, uint32_t tag = kBookmarkSourcePersonal) {
        Load(records);
        return ParseBookmarks(&set_, tag, nullptr);
    }
    std::u16string Name(const BookmarkEntry* e) { return Text(e->name); }
    std::u16string Text(uint32_t ref) {
        uint32_t units = 0;
        const uint16_t* s = BookmarkString(&set_, ref, &units);
        return s ? std::u16string(reinterpret_cast<const char16_t*>(s), units) : u"<none>";
    }

    // Value-initialised, so the first Load or TearDown frees an all-null set.
    BookmarkSet set_{};
};

// Wraps a payload in a record of type 41 and encoding 11 with the given declared bookmark count.
// The first six bytes expected in BuilderWritesTheTaggedFieldsByHand show this header.
Bytes Record(uint16_t count, const Bytes& payload) { return builder::MakeRecord(41, 11, count, payload); }

using common::BuilderRecords;
using common::Node;

// ---- the builder's bytes --------------------------------------------------------

TEST_F(Bookmarks, BuilderWritesTheTaggedFieldsByHand) {
    // The fields are picked so that the expected bytes cover a tag, one-byte and two-byte values,
    // a text, and an end position that restates only x and y because its page matches start's.
    BookmarkNode b = Node("Hi");
    b.fields.linkType = builder::kLinkWeb;
    b.fields.address = "a";
    b.fields.anchor.start = {3, 0, 0, 10, 20};
    b.fields.anchor.end = {3, 0, 0, 100, 300};
    b.fields.rotation = 90;
    b.fields.viewFlags = 1;
    b.fields.zoom = 150;
    // FlattenBookmarks puts a root ahead of the single node, which is why the record declares two
    // bookmarks.
    std::vector<Bytes> records = BuilderRecords(builder::FlattenBookmarks({b}));
    ASSERT_EQ(records.size(), 1u);
    const Bytes expected = {
        0x00, 0x29, 0x00, 0x0B, 0x00, 0x02,  // type 41, byte encoding, 2 bookmarks
        0x05, 0x64, 0x01,                    // root; first child 1 (code 36, one byte)
        0x05, 0xDE, 0x02, 'H', 'i', 0x04,    // start; name (code 30, class 3, length 2); code 4
        0x6A, 0x01,                          // linkType 1 (code 42)
        0x14, 0x57, 0x03, 0x5A, 0x0A, 0x5B, 0x14,  // start: page 3, x 10, y 20
        0x15, 0x5A, 0x64, 0x9B, 0x01, 0x2C,  // end: x 100, y 300 (two bytes); page as start's
        0x60, 0x96,                          // zoom 150 (code 32)
        0x61, 0x02,                          // rotation 90 stored as 2 (code 33)
        0x62, 0x01,                          // viewFlags (code 34)
        0xEB, 0x01, 'a',                     // address (code 43)
    };
    EXPECT_EQ(records[0], expected);
}

TEST_F(Bookmarks, BuilderValueAndLengthForms) {
    struct Case { int32_t value; Bytes bytes; };
    // 0 and 255 take one value byte and 256 takes two, so the one-byte form covers only 0..255. -1
    // falls to the two-byte form, written as its low 16 bits.
    const Case values[] = {{0, {0x5F, 0x00}}, {255, {0x5F, 0xFF}}, {256, {0x9F, 0x01, 0x00}}, {-1, {0x9F, 0xFF, 0xFF}}};
    for (const Case& c : values) {
        Bytes out;
        builder::AppendValue(out, 31, c.value);
        EXPECT_EQ(out, c.bytes) << c.value;
    }
    Bytes out;
    std::string text(200, 'x');
    ASSERT_TRUE(builder::AppendData(out, 30, text.data(), text.size()));
    // 200 bytes needs the 15-bit length form: two length bytes, 0x80 then 200 (0xC8), follow the
    // code byte, so the output is 3 + 200 = 203 bytes.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{0xDE, 0x80, 0xC8}));
    EXPECT_EQ(out.size(), 203u);
    std::string tooLong(32768, 'x');
    // 32768 is one past the largest 15-bit length, 32767, so AppendData refuses the text.
    EXPECT_FALSE(builder::AppendData(out, 30, tooLong.data(), tooLong.size()));
}

// ---- parsing back ------------------------------------------------------------

struct Seen {
    std::vector<uint32_t> ids;
    // Parallel to ids: the depth of each visited entry, with the root at 0.
    std::vector<uint32_t> depths;
};
// A BookmarkWalk visitor. Returning true lets the walk go on; WalkStopsWhenTheVisitorSaysSo shows
// that false stops it.
bool Collect(void* context, const BookmarkEntry* e, uint32_t depth) {
    static_cast<Seen*>(context)->ids.push_back(e->id);
    static_cast<Seen*>(context)->depths.push_back(depth);
    return true;
}

TEST_F(Bookmarks, BuilderTreeParsesBackIntoTheSameTree) {
    // The name goes in as UTF-8 and is expected back from BookmarkString as UTF-16 with U+00E9, so
    // texts are converted on the way through.
    BookmarkNode web = Node("Web \xC3\xA9t\xC3\xA9");  // UTF-8 e-acute
    web.fields.linkType = builder::kLinkWeb;
    web.fields.address = "http://example.org/";
    BookmarkNode text = Node("Range");
    text.fields.anchor.kind = builder::kAnchorTextRange;
    text.fields.anchor.start = {2, 4, 7, 0, 0};
    text.fields.anchor.end = {3, 1, 9, 0, 0};
    text.fields.viewMode = 2;
    text.fields.rotation = 270;
    BookmarkNode area = Node("Area", {Node("Deep")});
    area.fields.anchor.start = {5, 0, 0, 30, 40};
    area.fields.anchor.end = {5, 0, 0, 30, 40};
    area.fields.zoom = -5;
    // Flattening is depth-first: root 0, Chapter 1, its children Web 2 and Range 3, Area 4 with
    // Deep 5, then the unnamed node 6. The walk below must visit in that order.
    std::vector<Bookmark> flat = builder::FlattenBookmarks({Node("Chapter", {web, text}), area, Node("")});
    ASSERT_EQ(flat.size(), 7u);  // root, Chapter, Web, Range, Area, Deep, unnamed

    ASSERT_EQ(Parse(BuilderRecords(flat), kBookmarkSourceDocument), ERR_NONE);
    // A tree parsed with the document tag reports storage mode 2, whereas
    // PersonalTreeOwnsItsTablesInModeOne expects 1 for the personal tag.
    EXPECT_EQ(*set_.storageMode, 2);
    ASSERT_EQ(set_.count, 7u);
    EXPECT_EQ(set_.entriesStored, 7);
    // After a successful parse every record slot in the list must be null, so no record bytes are
    // left held by the list.
    for (uint16_t i = 0; i < set_.list.count; ++i) EXPECT_EQ(set_.list.records[i], nullptr) << "records kept";

    const uint32_t tag = kBookmarkSourceDocument;
    // Maps the builder's kNone to kBookmarkNone and any other index to a tagged id, so flat's
    // links compare directly with the parsed ones.
    auto link = [tag](uint16_t n) { return n == builder::kNone ? kBookmarkNone : tag | n; };
    for (uint32_t i = 0; i < flat.size(); ++i) {
        const BookmarkEntry* e = BookmarkById(&set_, tag | i);
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->id, tag | i);
        EXPECT_EQ(e->firstChild, link(flat[i].firstChild)) << i;
        EXPECT_EQ(e->nextSibling, link(flat[i].nextSibling)) << i;
        // The root has no parent index in flat; its own fields are checked after the loop.
        if (i == 0) continue;
        EXPECT_EQ(e->parent, tag | flat[i].parent) << i;
        EXPECT_EQ(e->linkType, flat[i].linkType) << i;
        EXPECT_EQ(e->viewMode, flat[i].viewMode) << i;
        EXPECT_EQ(e->zoom, flat[i].zoom) << i;
        EXPECT_EQ(e->rotation, flat[i].rotation) << i;
        EXPECT_EQ(e->anchorKind, flat[i].anchor.kind) << i;
        // Every non-root entry, whatever its anchor kind, is expected to report a valid anchor.
        EXPECT_EQ(e->anchorValid, 1);
        const auto& a = flat[i].anchor;
        const int16_t start[5] = {a.start.page, a.start.block, a.start.glyph, a.start.x, a.start.y};
        const int16_t end[5] = {a.end.page, a.end.block, a.end.glyph, a.end.x, a.end.y};
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(e->anchorStart[k], start[k]) << i << "," << k;
            EXPECT_EQ(e->anchorEnd[k], end[k]) << i << "," << k;
        }
    }
    const BookmarkEntry* root = BookmarkById(&set_, tag);
    EXPECT_EQ(root->parent, kBookmarkNone);
    EXPECT_EQ(root->linkType, 0);
    EXPECT_EQ(root->name, 0u);
    EXPECT_EQ(Name(BookmarkById(&set_, tag | 1)), u"Chapter");
    EXPECT_EQ(Name(BookmarkById(&set_, tag | 2)), u"Web \u00e9t\u00e9");
    EXPECT_EQ(Text(BookmarkById(&set_, tag | 2)->address), u"http://example.org/");
    EXPECT_EQ(BookmarkById(&set_, tag | 3)->address, 0u);
    // The builder writes no name field for an empty name, so the reference resolves to nothing
    // rather than to an empty string.
    EXPECT_EQ(Name(BookmarkById(&set_, tag | 6)), u"<none>");

    Seen seen;
    ASSERT_EQ(BookmarkWalk(&set_, Collect, &seen), ERR_NONE);
    EXPECT_EQ(seen.ids, (std::vector<uint32_t>{tag, tag | 1, tag | 2, tag | 3, tag | 4, tag | 5, tag | 6}));
    // Chapter's children Web and Range sit at depth 2, and Deep under Area does too, so the walk
    // reports nesting, not visiting order.
    EXPECT_EQ(seen.depths, (std::vector<uint32_t>{0, 1, 2, 2, 1, 2, 1}));
}

TEST_F(Bookmarks, EmptyListIsAnEmptyTree) {
    // Parsing no records succeeds but allocates no entries table; lookups then return null and the
    // walk calls the visitor zero times.
    ASSERT_EQ(Parse({}), ERR_NONE);
    EXPECT_EQ(set_.count, 0u);
    EXPECT_EQ(set_.entries, nullptr);
    EXPECT_EQ(BookmarkById(&set_, kBookmarkSourcePersonal), nullptr);
    Seen seen;
    EXPECT_EQ(BookmarkWalk(&set_, Collect, &seen), ERR_NONE);
    EXPECT_TRUE(seen.ids.empty());
}

TEST_F(Bookmarks, PersonalTreeOwnsItsTablesInModeOne) {
    // A single code 5 with nothing after it: just a root with no fields.
    ASSERT_EQ(Parse({Record(1, {0x05})}), ERR_NONE);
    EXPECT_EQ(*set_.storageMode, 1);
    // Both tables hold a pointer to the set's storage mode rather than a copy of its value.
    EXPECT_EQ(set_.entries->storageMode, set_.storageMode);
    EXPECT_EQ(set_.order->storageMode, set_.storageMode);
    EXPECT_NE(BookmarkById(&set_, kBookmarkSourcePersonal), nullptr);
    // Ids carry their source tag, so an id with the document tag finds nothing in a personal tree.
    EXPECT_EQ(BookmarkById(&set_, kBookmarkSourceDocument), nullptr);  // another tree's id
}

TEST_F(Bookmarks, DefaultsAndValueFields) {
    // Bookmark 1 has no fields; 2..5 one field each.
    const Bytes payload = {0x05, 0x05, 0x05, 0x61, 0x02, 0x05, 0x61, 0x07, 0x05, 0x61, 0x01,
                           0x05, 0x65, 0x00, 0x64, 0x09, 0x63, 0x09};
    ASSERT_EQ(Parse({Record(6, payload)}), ERR_NONE);
    const uint32_t tag = kBookmarkSourcePersonal;
    const BookmarkEntry* plain = BookmarkById(&set_, tag | 1);
    // These are the values an entry gets when its record gives no fields at all; the parent
    // defaults to the root.
    EXPECT_EQ(plain->linkType, 2);
    EXPECT_EQ(plain->viewMode, 1);
    EXPECT_EQ(plain->zoom, -1);
    EXPECT_EQ(plain->parent, tag);
    EXPECT_EQ(plain->anchorKind, 1);
    // Area anchor with nothing given: end takes start's page, x and y.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(plain->anchorEnd[k], 0);
    struct Case { uint32_t number; int16_t rotation; };
    const Case rotations[] = {{2, 90}, {3, 7}, {4, 0}};
    // Bookmarks 2 to 4 each carry one rotation field, and the expected results show the stored
    // number is translated, not copied as given.
    for (const Case& c : rotations) EXPECT_EQ(BookmarkById(&set_, tag | c.number)->rotation, c.rotation);
    // Sibling 0 and links at or past the declared count are not taken.
    const BookmarkEntry* links = BookmarkById(&set_, tag | 5);
    // Links that are refused stay kBookmarkNone, and the parent keeps its root default.
    EXPECT_EQ(links->nextSibling, kBookmarkNone);
    EXPECT_EQ(links->firstChild, kBookmarkNone);
    EXPECT_EQ(links->parent, tag);
}

TEST_F(Bookmarks, AnchorKindsAreCompleted) {
    // 1: kind 0 -> all ten values -32768. 2: text range with only start block.
    const Bytes payload = {0x05, 0x05, 0x56, 0x00, 0x14, 0x57, 0x04, 0x05, 0x56, 0x02, 0x14, 0x58, 0x06,
                           0x15, 0x59, 0x08, 0x5A, 0x09};
    ASSERT_EQ(Parse({Record(3, payload)}), ERR_NONE);
    const BookmarkEntry* none = BookmarkById(&set_, kBookmarkSourcePersonal | 1);
    for (int k = 0; k < 5; ++k) {
        // With anchor kind 0, both ends hold -32768 in all five positions, whatever else the
        // record gives.
        EXPECT_EQ(none->anchorStart[k], -32768);
        EXPECT_EQ(none->anchorEnd[k], -32768);
    }
    const BookmarkEntry* range = BookmarkById(&set_, kBookmarkSourcePersonal | 2);
    const int16_t start[6] = {0, 6, 0, 0, 0, 0};
    const int16_t end[6] = {0, 6, 8, 0, 0, 0};  // page and block from start, glyph given, x/y cleared
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(range->anchorStart[k], start[k]) << k;
        EXPECT_EQ(range->anchorEnd[k], end[k]) << k;
    }
}

// ---- malformed records -------------------------------------------------------

TEST_F(Bookmarks, MalformedRecordsGetTheirCodes) {
    // Besides the error code, each case checks that count equals entriesStored, so a failed parse
    // never claims entries that were not stored.
    struct Case { const char* what; uint16_t declared; Bytes payload; ErrorCode code; };
    const Case cases[] = {
        {"field code 0", 2, {0x05, 0x00}, ERR_BAD_DATA},
        {"field code 0 with a size class", 2, {0x05, 0xC0, 0x00}, ERR_BAD_DATA},
        {"tag before the first code 5", 2, {0x04, 0x05}, ERR_BAD_DATA},
        {"value before the first code 5", 2, {0x5F, 0x01, 0x05}, ERR_BAD_DATA},
        {"skipped data before the first code 5", 2, {0xCA, 0x00, 0x05}, ERR_BAD_DATA},
        {"two-byte value past the payload", 2, {0x05, 0x05, 0x9F, 0x01}, ERR_BAD_DATA},
        {"one-byte value past the payload", 2, {0x05, 0x05, 0x5F}, ERR_BAD_DATA},
        {"name past the payload", 2, {0x05, 0x05, 0xDE, 0x05, 'a'}, ERR_BAD_DATA},
        {"15-bit length cut short", 2, {0x05, 0x05, 0xDE, 0x80}, ERR_BAD_DATA},
        {"15-bit length past the payload", 2, {0x05, 0x05, 0xEB, 0x80, 0x02, 'a'}, ERR_BAD_DATA},
        {"skipped field past the payload", 2, {0x05, 0x05, 0xCA, 0x10, 1, 2}, ERR_BAD_DATA},
        {"class-2 data past the payload", 2, {0x05, 0x05, 0x8A, 1}, ERR_BAD_DATA},
        {"position with none selected", 2, {0x05, 0x05, 0x57, 0x01}, ERR_BAD_DATA},
        {"selection does not outlive its bookmark", 3, {0x05, 0x05, 0x14, 0x05, 0x57, 0x01}, ERR_BAD_DATA},
        {"more bookmarks than declared", 2, {0x05, 0x05, 0x05}, ERR_BAD_DATA},
        {"bookmarks with none declared", 0, {0x05}, ERR_BAD_DATA},
        {"name that cannot be converted", 2, {0x05, 0x05, 0xDE, 0x02, 0xFF, 0xFE, 0x04, 0x04}, ERR_NOT_VALID_FILE},
    };
    for (const Case& c : cases) {
        // Load frees the previous case's set first, so the cases do not see each other's entries.
        EXPECT_EQ(Parse({Record(c.declared, c.payload)}), c.code) << c.what;
        EXPECT_EQ(set_.count, set_.entriesStored) << c.what;
    }
}

TEST_F(Bookmarks, ShortRecordAndHugeCountsAreRefused) {
    // Four bytes are only the type and encoding, shorter than the six-byte header.
    EXPECT_EQ(Parse({Bytes{0, 41, 0, 11}}), ERR_BAD_DATA);
    EXPECT_EQ(Parse({Record(32001, {0x05})}), ERR_BAD_DATA);
    // The 32000 limit applies to the sum over records: 32000 + 1 is refused, while 32000 alone
    // parses and counts only the one bookmark actually present.
    EXPECT_EQ(Parse({Record(32000, {0x05}), Record(1, {})}), ERR_BAD_DATA);
    EXPECT_EQ(Parse({Record(32000, {0x05})}), ERR_NONE);
    EXPECT_EQ(set_.count, 1u);
}

TEST_F(Bookmarks, TooManyBookmarksStopBeforeTheDeclaredCountIsPassed) {
    // 1001 declared, 1002 present: the 1002nd is refused; nothing past the
    // entry buffer or the order table is written (ASan watches).
    Bytes payload(1002, 0x05);
    EXPECT_EQ(Parse({Record(1001, payload)}), ERR_BAD_DATA);
    // What was flushed before the error stays and is counted.
    EXPECT_EQ(set_.entriesStored, 1000);
    // 1000 is exactly one full entry chunk, the size checked in
    // ManyBookmarksFillChunksOfAThousand. The 1001st bookmark, though within the declared count,
    // is not among them.
    EXPECT_EQ(set_.count, 1000u);
}

TEST_F(Bookmarks, FewerThanDeclaredCountsOnlyThoseStored) {
    // Declared 6, three present; bookmark 1 links to 4 and 5, which never come.
    const Bytes payload = {0x05, 0x64, 0x01, 0x05, 0x64, 0x04, 0x65, 0x05, 0x63, 0x04, 0x05, 0x63, 0x01};
    ASSERT_EQ(Parse({Record(6, payload)}), ERR_NONE);
    EXPECT_EQ(set_.count, 3u);
    // count follows what was stored (3), while the order table's first chunk is still sized for
    // the declared 6.
    EXPECT_EQ(set_.order->chunkSizes[0], 6);
    const uint32_t tag = kBookmarkSourcePersonal;
    const BookmarkEntry* one = BookmarkById(&set_, tag | 1);
    // All three of bookmark 1's links name entries that were declared but never stored, so they
    // come back as kBookmarkNone. Bookmark 2's link to 1, which exists, is kept.
    EXPECT_EQ(one->firstChild, kBookmarkNone);
    EXPECT_EQ(one->nextSibling, kBookmarkNone);
    EXPECT_EQ(one->parent, kBookmarkNone);
    EXPECT_EQ(BookmarkById(&set_, tag | 2)->parent, tag | 1);
    EXPECT_EQ(BookmarkById(&set_, tag | 3), nullptr);
    // Index 3 is within the declared 6 but was never stored, and 0xFFFF is far past it; both
    // lookups give null.
    EXPECT_EQ(BookmarkById(&set_, tag | 0xFFFF), nullptr);
}

TEST_F(Bookmarks, CyclicLinksCannotHangAWalk) {
    struct Case { const char* what; Bytes payload; };
    const Case cases[] = {
        // root -> 1 -> child 2 -> child 1 ...
        {"child cycle", {0x05, 0x64, 0x01, 0x05, 0x64, 0x02, 0x05, 0x64, 0x01}},
        // 1's next sibling is itself
        {"sibling loop", {0x05, 0x64, 0x01, 0x05, 0x65, 0x01, 0x05}},
        // 2's next sibling is its own parent
        {"sibling back to the parent", {0x05, 0x64, 0x01, 0x05, 0x64, 0x02, 0x05, 0x65, 0x01}},
    };
    // For each cyclic shape the walk must finish without error, visit at most the three stored
    // entries, and start at the root.
    for (const Case& c : cases) {
        ASSERT_EQ(Parse({Record(3, c.payload)}), ERR_NONE) << c.what;
        Seen seen;
        ASSERT_EQ(BookmarkWalk(&set_, Collect, &seen), ERR_NONE);
        EXPECT_LE(seen.ids.size(), 3u) << c.what;
        EXPECT_EQ(seen.ids[0], kBookmarkSourcePersonal) << c.what;
    }
}

TEST_F(Bookmarks, WalkStopsWhenTheVisitorSaysSo) {
    ASSERT_EQ(Parse(BuilderRecords(builder::FlattenBookmarks({Node("a"), Node("b"), Node("c")}))), ERR_NONE);
    int calls = 0;
    // Counts calls through ctx and returns false on the second, so only the root and "a" of the
    // four entries are visited.
    auto stopAtTwo = [](void* ctx, const BookmarkEntry*, uint32_t) { return ++*static_cast<int*>(ctx) < 2; };
    ASSERT_EQ(BookmarkWalk(&set_, stopAtTwo, &calls), ERR_NONE);
    EXPECT_EQ(calls, 2);
    PlatFailAllocAfter(1);
    // Once allocation is made to fail, the walk reports ERR_NO_MEMORY, so BookmarkWalk itself
    // allocates working memory before or while visiting.
    EXPECT_EQ(BookmarkWalk(&set_, stopAtTwo, &calls), ERR_NO_MEMORY);
}

// ---- texts ---------------------------------------------------------------------

TEST_F(Bookmarks, TextsAreAlwaysTerminated) {
    // Each case checks the converted text and also that the unit at index units is 0, so the
    // pointer BookmarkString returns can be read as a zero-terminated string.
    struct Case { const char* what; uint16_t declared; Bytes payload; std::u16string name; };
    const Case cases[] = {
        {"no terminator in the data", 2, {0x05, 0x05, 0xDE, 0x02, 'o', 'k'}, u"ok"},
        {"terminator in the data", 2, {0x05, 0x05, 0xDE, 0x03, 'o', 'k', 0}, u"ok"},
        {"empty name", 2, {0x05, 0x05, 0x1E}, u""},
        // Declared more than present: the text buffer (P - 2N + 2 units) is
        // smaller than the text, and the terminator takes the last unit.
        {"buffer of two units", 3, {0x05, 0x05, 0x9E, 'a', 'b', 0x01}, u"a"},
        {"buffer of one unit", 3, {0x05, 0x05, 0x9E, 'a', 'b'}, u""},
    };
    for (const Case& c : cases) {
        // Tracing the formula: declared 3 with a six-byte payload gives 6 - 6 + 2 = 2 units, room
        // for 'a' plus the terminator. Five bytes give 1 unit, room for the terminator alone.
        ASSERT_EQ(Parse({Record(c.declared, c.payload)}), ERR_NONE) << c.what;
        const BookmarkEntry* e = BookmarkById(&set_, kBookmarkSourcePersonal | 1);
        EXPECT_EQ(Name(e), c.name) << c.what;
        uint32_t units = 0;
        const uint16_t* s = BookmarkString(&set_, e->name, &units);
        ASSERT_NE(s, nullptr) << c.what;
        EXPECT_EQ(s[units], 0) << c.what;
    }
    // No room at all: a text with content cannot be converted.
    EXPECT_EQ(Parse({Record(4, {0x05, 0x05, 0x9E, 'a', 'b'})}), ERR_NOT_VALID_FILE);
}

TEST_F(Bookmarks, ManyBookmarksFillChunksOfAThousand) {
    std::vector<BookmarkNode> nodes;
    // 1099 named nodes plus the builder's root make 1100 bookmarks.
    for (int i = 1; i < 1100; ++i) nodes.push_back(Node("b" + std::to_string(i)));
    std::vector<Bytes> records = BuilderRecords(builder::FlattenBookmarks(nodes));
    ASSERT_EQ(Parse(records, kBookmarkSourceDocument), ERR_NONE);
    EXPECT_EQ(set_.count, 1100u);
    ASSERT_EQ(set_.entries->count, 2);
    // 64000 bytes for the first 1000 entries means 64 bytes per entry, so the remaining 100 take
    // 100 * 64 = 6400 bytes in the second chunk.
    EXPECT_EQ(set_.entries->chunkSizes[0], 64000);
    EXPECT_EQ(set_.entries->chunkSizes[1], 100 * 64);
    const BookmarkEntry* first = BookmarkAt(&set_, 1000);
    ASSERT_NE(first, nullptr);
    // Index 1000 is the first entry of the second chunk, so BookmarkAt must land exactly at that
    // chunk's start; 999 is the last entry of chunk 0.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(first), set_.entries->chunks[1]);
    EXPECT_EQ(first->id, kBookmarkSourceDocument | 1000);
    EXPECT_EQ(Name(first), u"b1000");
    EXPECT_EQ(Name(BookmarkAt(&set_, 999)), u"b999");
    // Index 1100 equals the count, one past the last entry, and gives null.
    EXPECT_EQ(BookmarkAt(&set_, 1100), nullptr);
    Seen seen;
    ASSERT_EQ(BookmarkWalk(&set_, Collect, &seen), ERR_NONE);
    EXPECT_EQ(seen.ids.size(), 1100u);
}

TEST_F(Bookmarks, LongTextsSpreadOverTextChunksAndStillResolve) {
    // 60 names of 1500 bytes: 90000 bytes of UTF-16 need several text chunks,
    // and the records split (none over 63999 bytes, no bookmark split).
    std::vector<BookmarkNode> nodes;
    // Each name is 1500 copies of one letter followed by its index, so every name differs and a
    // wrong text lookup shows as a mismatch.
    for (int i = 0; i < 60; ++i) nodes.push_back(Node(std::string(1500, char('A' + i % 26)) + std::to_string(i)));
    std::vector<Bytes> records = BuilderRecords(builder::FlattenBookmarks(nodes));
    ASSERT_GE(records.size(), 2u);
    uint32_t declared = 0;
    for (const Bytes& r : records) {
        EXPECT_LE(r.size(), 63999u);
        declared += RecordItemCount(r.data());
    }
    // 60 nodes plus the root: the declared counts across the split records add to 61, so no
    // bookmark is counted in two records.
    EXPECT_EQ(declared, 61u);
    ASSERT_EQ(Parse(records), ERR_NONE);
    EXPECT_GE(set_.texts->count, 2);
    for (int32_t c = 0; c < set_.texts->count; ++c) EXPECT_LE(set_.texts->chunkSizes[c], 64000);
    // textBytes must equal the summed size of all text chunks.
    EXPECT_EQ(int64_t(set_.textBytes), TableSize(set_.texts));
    for (int i = 0; i < 60; ++i) {
        std::string expected = std::string(1500, char('A' + i % 26)) + std::to_string(i);
        // The names are ASCII, so widening byte by byte gives the expected UTF-16.
        EXPECT_EQ(Name(BookmarkById(&set_, kBookmarkSourcePersonal | (i + 1))),
                  std::u16string(expected.begin(), expected.end()))
            << i;
    }
}

TEST_F(Bookmarks, ReferencesOutsideTheTextsResolveToNothing) {
    // 'x' becomes one UTF-16 unit plus a terminator, 2 units or 4 bytes, which is why offset 4 is
    // the first byte past the stored texts.
    ASSERT_EQ(Parse({Record(2, {0x05, 0x05, 0xDE, 0x01, 'x'})}), ERR_NONE);
    // Raw reference 0 means no text.
    EXPECT_EQ(BookmarkString(&set_, 0, nullptr), nullptr);
    EXPECT_EQ(BookmarkString(&set_, BookmarkTextRef(4), nullptr), nullptr);  // past the 4 bytes stored
    // Offset 1 falls inside a two-byte unit, so it resolves to nothing.
    EXPECT_EQ(BookmarkString(&set_, BookmarkTextRef(1), nullptr), nullptr);  // not on a unit
}

// ---- allocation failures ---------------------------------------------------------

TEST_F(Bookmarks, EveryAllocationFailureIsCleanedUp) {
    std::vector<BookmarkNode> nodes;
    // 30 parents with 2500-byte names and one child each give 60 nodes plus the root, and the long
    // names spread over several text chunks, so the parse has many distinct allocations to fail.
    for (int i = 0; i < 30; ++i) nodes.push_back(Node(std::string(2500, 'q'), {Node("child")}));
    std::vector<Bytes> records = BuilderRecords(builder::FlattenBookmarks(nodes));
    // Each pass moves the failure point one allocation later, until a parse gets through; every
    // failed pass must leave the block count where it started.
    for (int n = 1;; ++n) {
        // Sampled before Load, so the record copies Load makes are included and must also be gone
        // after FreeBookmarkSet.
        int64_t live = PlatLiveBlocks();
        Load(records);
        PlatFailAllocAfter(n);
        ErrorCode e = ParseBookmarks(&set_, kBookmarkSourcePersonal, nullptr);
        // Reset right after the parse, so that FreeBookmarkSet and the checks run without injected
        // failures.
        PlatFailAllocAfter(0);
        if (e == ERR_NONE) break;
        ASSERT_TRUE(e == ERR_NO_MEMORY || e == ERR_FAILED) << "n=" << n << " code " << e;
        EXPECT_EQ(set_.count, set_.entriesStored);
        FreeBookmarkSet(&set_, nullptr);
        EXPECT_EQ(PlatLiveBlocks(), live) << "n=" << n;
        // Bounds the loop, so a parse that never succeeds fails the test instead of looping
        // forever.
        ASSERT_LT(n, 200);
    }
    // The last pass's successful parse is left in set_ for TearDown to free.
    EXPECT_EQ(set_.count, 61u);
}

}  // namespace
}  // namespace tvl
