// Link records: the decoder over hand-worked records (each field, the
// completion of anchors, long addresses, chunking, damaged records), the link
// cursor, and the link services over a built document.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "builder/containerwriter.h"
#include "builder/docmodel.h"
#include "common/described.h"
#include "common/leakcheck.h"
#include "common/opendoc.h"
#include "common/tempfile.h"
#include "container/docfile.h"
#include "container/recordlist.h"
#include "content/cursors.h"
#include "content/links.h"
#include "content/pageload.h"
#include "platform/platform.h"
#include "services/docservices.h"
#include "services/linkservices.h"
#include "services/reflowservices.h"
#include "services/textservices.h"

namespace tvl {
namespace {

using Bytes = std::vector<uint8_t>;

// Field builders: a tag byte is the code in the low six bits and the size
// class in the top two.
Bytes Tag(uint8_t code) { return {code}; }
// One value byte after a size-class-1 tag: Byte(42, 1) gives {0x6A, 0x01}.
Bytes Byte(uint8_t code, uint8_t v) { return {uint8_t(0x40 | code), v}; }
// Two value bytes, high byte first, after a size-class-2 tag: Word(26, 100) gives {0x9A, 0x00,
// 0x64}, and Word(32, -3) gives {0xA0, 0xFF, 0xFD}.
Bytes Word(uint8_t code, int16_t v) { return {uint8_t(0x80 | code), uint8_t(uint16_t(v) >> 8), uint8_t(v)}; }
// A length prefix comes before the bytes. It is one byte below 0x80; otherwise it is two bytes
// with the top bit of the first set. 12000 (0x2EE0) becomes {0xAE, 0xE0}, so lengths up to 0x7FFF
// can be written.
Bytes Data(uint8_t code, const std::string& s) {
    Bytes b{uint8_t(0xC0 | code)};
    if (s.size() < 0x80) {
        b.push_back(uint8_t(s.size()));
    } else {
        b.push_back(uint8_t(0x80 | (s.size() >> 8)));
        b.push_back(uint8_t(s.size()));
    }
    b.insert(b.end(), s.begin(), s.end());
    return b;
}
// Joins the parts in the order given, so a payload reads left to right as the decoder meets it.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The page lists and tables the decoder works on, freed at the end.
struct LinkPage {
    // One record list per page list, picked with PageListIndex; only the link list is filled here.
    RecordList lists[kPageListCount] = {};
    PageHeader header{};
    PageTables tables{};
    // The header's link count is what the decoder checks first. Tests pass 0 to have the records
    // skipped and 500 to show that the cursor goes by the links actually stored.
    explicit LinkPage(uint16_t headerLinks = 1) { header.linkCount = headerLinks; }
    // Frees the lists and whatever tables and storage mode Decode left behind, so LeakCheckedTest
    // sees nothing remaining even after a failed decode.
    ~LinkPage() {
        for (RecordList& l : lists) ListFree(&l, nullptr);
        TableFree(tables.links);
        TableFree(tables.linkTexts);
        FreeStorageMode(tables.storageMode);
    }
    // A link record holding `count` links.
    void Add(const Bytes& payload, uint16_t count) {
        // Stores the payload as one link record with encoding 11. `count` must match the links the
        // payload opens, or decoding fails (see "more links than declared"). ASSERT here only
        // returns from Add, not from the calling test.
        ASSERT_EQ(ListAddRecord(&lists[PageListIndex(kLinkRecordType)], kLinkRecordType, 11, payload.data(), count,
                                int32_t(payload.size())),
                  ERR_NONE);
    }
    // kPageLinkSourceTag is combined with each link's number to make its id, so link n has id
    // kPageLinkSourceTag | n.
    ErrorCode Decode() { return DecodeLinks(lists, header, &tables, kPageLinkSourceTag, nullptr); }
    const LinkEntry* At(uint32_t n) const { return LinkAt(&tables, n); }
    std::u16string Address(uint32_t n) const {
        uint32_t units = 0;
        const uint16_t* t = LinkText(&tables, At(n)->address, &units);
        return t ? std::u16string(reinterpret_cast<const char16_t*>(t), units) : u"<none>";
    }
};

using LinkDecoder = common::LeakCheckedTest;

TEST_F(LinkDecoder, EachLinkTypeWithItsFieldsAndCompletedAnchors) {
    LinkPage page;
    // Each code 6 opens a new link, and the fields after it belong to that link. Going by the
    // checks below: 42 is the type, 43 the address, 20 and 21 select the start or end position,
    // 23/26/27 are page, x and y, 24/25 are block and glyph, 22 is the anchor kind, and code 4
    // moves later fields to the target. That makes nine links.
    page.Add(Cat({Tag(6),                                                   // link 0
                  Tag(6), Byte(42, 1), Data(43, "https://example.org/a"),  // web
                  Tag(20), Byte(23, 2), Word(26, 100), Word(27, 200),  // area start only
                  Tag(6), Tag(4), Tag(20), Byte(23, 5), Word(26, 72), Word(27, 144),  // position
                  Tag(6), Byte(42, 3), Tag(6), Byte(42, 4), Tag(6), Byte(42, 5), Tag(6), Byte(42, 6),
                  Tag(6), Tag(4), Byte(22, 2), Tag(20), Byte(24, 3), Byte(25, 7), Tag(21), Byte(25, 9),
                  Tag(6), Byte(22, 0)}),
             9);
    ASSERT_EQ(page.Decode(), ERR_NONE);
    ASSERT_EQ(page.tables.linkCount, 9);

    const LinkEntry* zero = page.At(0);
    EXPECT_EQ(zero->linkType, 0);
    EXPECT_EQ(zero->zoom, 0);
    // Link 0 opens the payload with no fields, so its area is left incomplete while the other
    // links in the record do get completed.
    EXPECT_EQ(zero->area.valid, 0) << "link 0 is not completed when others follow";
    EXPECT_EQ(zero->id, kPageLinkSourceTag);

    const LinkEntry* web = page.At(1);
    EXPECT_EQ(web->linkType, kLinkWeb);
    EXPECT_EQ(page.Address(1), u"https://example.org/a");
    EXPECT_EQ(web->id, kPageLinkSourceTag | 1);
    EXPECT_EQ(web->viewMode, 1);
    EXPECT_EQ(web->zoom, -1);
    // Only its start was given: the end takes the start's page, x and y.
    EXPECT_EQ(web->area.kind, kAnchorArea);
    EXPECT_EQ(web->area.valid, 1);
    const AnchorPosition wantEnd{2, 0, 0, 100, 200, 0};
    EXPECT_EQ(std::memcmp(&web->area.end, &wantEnd, sizeof wantEnd), 0);

    const LinkEntry* pos = page.At(2);
    EXPECT_EQ(pos->linkType, kLinkPosition);
    EXPECT_EQ(pos->address, 0u);
    EXPECT_EQ(pos->target.start.page, 5);
    EXPECT_EQ(pos->target.start.x, 72);
    EXPECT_EQ(pos->target.end.y, 144);
    EXPECT_EQ(pos->area.start.page, 0) << "fields after code 4 belong to the target";

    // Links 3 to 6 each set only a type byte equal to their own number, and the decoder keeps the
    // type as given.
    for (int n = 3; n <= 6; ++n) EXPECT_EQ(page.At(uint32_t(n))->linkType, n);

    // A text range: end's block and glyph from the start when not given, x and y 0.
    const LinkEntry* text = page.At(7);
    EXPECT_EQ(text->target.kind, kAnchorText);
    EXPECT_EQ(text->target.end.block, 3);
    EXPECT_EQ(text->target.end.glyph, 9);
    EXPECT_EQ(text->target.end.x, 0);

    // Kind 0: every position value becomes -32768.
    const LinkEntry* none = page.At(8);
    EXPECT_EQ(none->area.start.page, kAnchorUnset);
    EXPECT_EQ(none->area.end.y, kAnchorUnset);
    EXPECT_EQ(none->area.valid, 1);
}

TEST_F(LinkDecoder, RotationZoomAndViewModeRules) {
    struct Case {
        Bytes fields;
        int16_t rotation, zoom;
    } cases[] = {
        {Byte(33, 1), 0, -1},
        {Byte(33, 2), 90, -1},
        {Byte(33, 3), 270, -1},
        {Byte(33, 7), 7, -1},
        {Cat({Byte(31, 3), Word(32, 150)}), 0, 0},  // leaving Flowed carries no zoom
        {Cat({Byte(31, 1), Word(32, 30000)}), 0, 30000},
        {Word(32, -3), 0, -3},
    };
    for (const Case& c : cases) {
        LinkPage page;
        // Link 0 is empty; link 1 carries the case's fields, so the record holds two links. A zoom
        // not given reads as -1, and view mode 3 drops the zoom to 0.
        page.Add(Cat({Tag(6), Tag(6), c.fields}), 2);
        ASSERT_EQ(page.Decode(), ERR_NONE);
        EXPECT_EQ(page.At(1)->rotation, c.rotation);
        EXPECT_EQ(page.At(1)->zoom, c.zoom);
    }
}

TEST_F(LinkDecoder, LongAddressesAreReadWhole) {
    const std::string ascii(12000, 'a');
    std::string accented;
    // 6000 two-byte UTF-8 characters, 12000 bytes in all, decode to 6000 UTF-16 units.
    for (int i = 0; i < 6000; ++i) accented += "\xC3\xA9";  // é, two bytes, one unit
    // A link made only of its code 6 leaves almost no text room by the record
    // sizes; the address still arrives whole.
    {
        LinkPage page;
        Bytes payload = Tag(6);
        // 401 more bare code-6 bytes give 402 links with no fields. Only the last one, link 401,
        // gets the 12000-character address.
        for (int i = 0; i < 401; ++i) payload.push_back(6);
        payload = Cat({payload, Data(43, ascii)});
        page.Add(payload, 402);
        ASSERT_EQ(page.Decode(), ERR_NONE);
        EXPECT_EQ(page.Address(401), std::u16string(12000, u'a'));
    }
    // Several long addresses in a row spill over text chunks, each whole.
    {
        LinkPage page;
        Bytes first = Tag(6), second;
        for (int i = 0; i < 8; ++i) {
            // Links 1 to 4 go in the first record, after link 0, and links 5 to 8 in the second.
            // Even i (odd link numbers) carry the ASCII address; odd i carry the accented one.
            Bytes& payload = i < 4 ? first : second;
            payload = Cat({payload, Tag(6), Byte(42, 1), Data(43, i % 2 ? accented : ascii)});
        }
        page.Add(first, 5);
        page.Add(second, 4);
        ASSERT_EQ(page.Decode(), ERR_NONE);
        for (uint32_t n = 1; n <= 8; ++n)
            EXPECT_EQ(page.Address(n), n % 2 ? std::u16string(12000, u'a') : std::u16string(6000, u'\u00E9'));
        // Eight addresses of 12000 to 24000 bytes each cannot share one text chunk, so the text
        // table must hold several.
        EXPECT_GT(page.tables.linkTexts->count, 1);
    }
    // One that cannot fit a 64000-byte chunk is refused, not cut.
    {
        LinkPage page;
        // 32000 one-byte characters become 32000 units, which is 64000 bytes of UTF-16. The
        // decoder answers ERR_BAD_DATA rather than storing part of it.
        page.Add(Cat({Tag(6), Tag(6), Data(43, std::string(32000, 'b'))}), 2);
        EXPECT_EQ(page.Decode(), ERR_BAD_DATA);
    }
}

TEST_F(LinkDecoder, LinksFillWholeChunksAndTheCursorWalksThem) {
    LinkPage page;
    Bytes payload;
    // Each link's area starts at x equal to its number, so the cursor checks below can tell which
    // entry they landed on.
    for (int i = 0; i < 843; ++i) payload = Cat({payload, Tag(6), Tag(20), Word(26, int16_t(i))});
    page.Add(payload, 843);
    ASSERT_EQ(page.Decode(), ERR_NONE);
    ASSERT_EQ(page.tables.linkCount, 843);
    ASSERT_EQ(page.tables.links->count, 2);
    // Entries are 76 bytes each. 842 × 76 = 63992 fits under the 64000-byte limit, but 843 × 76 =
    // 64068 does not, so link 842 alone opens chunk 1.
    EXPECT_EQ(page.tables.links->chunkSizes[0], 76 * 842);
    EXPECT_EQ(page.tables.links->chunkSizes[1], 76);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(page.At(842)), page.tables.links->chunks[1]);

    PageContent content{};
    content.header = page.header;
    content.derived = page.tables;
    LinkCursor cursor{};
    // Seeks forward across the chunk boundary and then back, to show the cursor does not depend on
    // the previous position.
    for (uint16_t n : {uint16_t(5), uint16_t(842), uint16_t(1)}) {
        SeekLink(&content, &cursor, n);
        ASSERT_TRUE(cursor.flags & kCursorOn) << n;
        EXPECT_EQ(reinterpret_cast<const LinkEntry*>(cursor.entry)->id, kPageLinkSourceTag | n);
        EXPECT_EQ(reinterpret_cast<const LinkEntry*>(cursor.entry)->area.start.x, int16_t(n));
    }
    // Link 843 is one past the last stored link, so the cursor turns off rather than pointing past
    // the table.
    SeekLink(&content, &cursor, 843);
    EXPECT_FALSE(cursor.flags & kCursorOn);
}

TEST_F(LinkDecoder, TheCursorStopsAtTheLinksStoredNotTheHeadersCount) {
    // The header claims 500 links but the record holds 3. Seeks at and beyond 3 must fail, and so
    // must a lookup by id.
    LinkPage page(500);
    page.Add(Cat({Tag(6), Tag(6), Tag(6)}), 3);
    ASSERT_EQ(page.Decode(), ERR_NONE);
    PageContent content{};
    content.header = page.header;
    content.derived = page.tables;
    LinkCursor cursor{};
    SeekLink(&content, &cursor, 2);
    EXPECT_TRUE(cursor.flags & kCursorOn);
    SeekLink(&content, &cursor, 3);
    EXPECT_FALSE(cursor.flags & kCursorOn);
    SeekLink(&content, &cursor, 499);
    EXPECT_FALSE(cursor.flags & kCursorOn);
    EXPECT_EQ(LinkById(&page.tables, kPageLinkSourceTag | 3), nullptr);
}

TEST_F(LinkDecoder, DamagedRecordsAreBadData) {
    // Positions and kinds need an open link, and a position needs a selected start or end. Every
    // value must lie inside the payload, including a two-byte length's second byte. The link count
    // must match the record. An address that converts to nothing is ERR_NOT_VALID_FILE. Unknown
    // codes are skipped with their sized value.
    struct Case {
        const char* what;
        Bytes payload;
        uint16_t count;
        ErrorCode want;
    } cases[] = {
        {"field code 0", Cat({Tag(6), Tag(0)}), 1, ERR_BAD_DATA},
        {"a position with none selected", Cat({Tag(6), Tag(6), Byte(23, 1)}), 2, ERR_BAD_DATA},
        {"a position before any link", Cat({Tag(20), Byte(23, 1), Tag(6)}), 1, ERR_BAD_DATA},
        {"a kind before any link", Cat({Byte(22, 2), Tag(6)}), 1, ERR_BAD_DATA},
        {"a value past the payload", Cat({Tag(6), Tag(6), Bytes{0x80 | 31, 0x01}}), 2, ERR_BAD_DATA},
        {"a tagged value with nothing after", Cat({Tag(6), Tag(6), Bytes{0x40 | 42}}), 2, ERR_BAD_DATA},
        {"an address longer than the payload", Cat({Tag(6), Tag(6), Bytes{0xC0 | 43, 40, 'h'}}), 2, ERR_BAD_DATA},
        {"an unknown data field past the payload", Cat({Tag(6), Bytes{0xC0 | 50, 0x81}}), 1, ERR_BAD_DATA},
        {"more links than declared", Cat({Tag(6), Tag(6), Tag(6)}), 2, ERR_BAD_DATA},
        {"an address of which nothing converts", Cat({Tag(6), Tag(6), Data(43, "\xFF\xFE")}), 2, ERR_NOT_VALID_FILE},
        {"unknown fields are skipped", Cat({Tag(6), Tag(6), Data(50, "xyz"), Tag(1), Byte(9, 1)}), 2, ERR_NONE},
    };
    for (const Case& c : cases) {
        LinkPage page;
        page.Add(c.payload, c.count);
        EXPECT_EQ(page.Decode(), c.want) << c.what;
    }
}

TEST_F(LinkDecoder, AHeaderWithoutLinksSkipsTheRecords) {
    LinkPage page(0);
    // Code 0 would be refused, so ERR_NONE proves the record was never read when the header counts
    // no links.
    page.Add(Cat({Tag(0)}), 1);  // would be refused if it were read
    EXPECT_EQ(page.Decode(), ERR_NONE);
    EXPECT_EQ(page.tables.links, nullptr);
    EXPECT_EQ(page.tables.linkCount, 0);
}

TEST_F(LinkDecoder, RecordsSplitLinksAcrossThemAndCountOnFromRecordToRecord) {
    LinkPage page;
    page.Add(Cat({Tag(6), Tag(6), Byte(42, 3)}), 2);
    // Numbering goes on across records, so this record's only link is link 2.
    page.Add(Cat({Tag(6), Byte(42, 4)}), 1);
    ASSERT_EQ(page.Decode(), ERR_NONE);
    ASSERT_EQ(page.tables.linkCount, 3);
    EXPECT_EQ(page.At(2)->linkType, kLinkLastPage);
    EXPECT_EQ(page.At(2)->id, kPageLinkSourceTag | 2);
    // The decoder empties the link list once its records are turned into tables.
    EXPECT_EQ(page.lists[PageListIndex(kLinkRecordType)].count, 0) << "the records are released";
}

TEST_F(LinkDecoder, AllocationFailuresAreNoMemoryAndLeakNothing) {
    Bytes payload = Tag(6);
    // 901 links with distinct addresses make the decode allocate for both the entry table and the
    // text table.
    for (int i = 0; i < 900; ++i) payload = Cat({payload, Tag(6), Byte(42, 1), Data(43, "https://x.org/" + std::to_string(i))});
    // Fails the k-th allocation for k = 1, 2, … until a decode succeeds. Each failing run must
    // report ERR_NO_MEMORY or ERR_FAILED, and the leak check must find every block freed.
    for (int64_t k = 1;; ++k) {
        LinkPage page;
        page.Add(payload, 901);
        PlatFailAllocAfter(k);
        ErrorCode err = page.Decode();
        // Resets failure injection before the checks and before the destructor frees the tables.
        PlatFailAllocAfter(0);
        if (err == ERR_NONE) {
            EXPECT_EQ(page.tables.linkCount, 901);
            // A success only after more than four allocations shows the loop did cover failures
            // inside the decode.
            EXPECT_GT(k, 4);
            break;
        }
        ASSERT_TRUE(err == ERR_NO_MEMORY || err == ERR_FAILED) << "allocation " << k << ": " << err;
    }
}

TEST(LinkZoom, FromTheFileToAPercentOrWholePage) {
    // Going by these pairs, -1 to -5 give -1, other values below 10 give 10, and values above 300
    // give 300.
    const std::pair<int16_t, int16_t> cases[] = {{-5, -1}, {-1, -1}, {-6, 10}, {0, 10},   {9, 10},
                                                 {10, 10}, {150, 150}, {300, 300}, {301, 300}, {30000, 300}};
    for (auto [in, want] : cases) EXPECT_EQ(LinkZoomPercent(in), want) << in;
}

// ---- services over a built document ---------------------------------------

struct BuiltModel {
    // The model sits in the first base, so it is constructed before ServicesDocument, whose
    // initializer calls Build to fill it.
    builder::Model model;
};
struct BuiltDocument : BuiltModel, common::ServicesDocument {
    // `tweak` may change the built model (areas the description cannot name)
    // before it is written.
    explicit BuiltDocument(const std::string& json, const std::function<void(builder::Model&)>& tweak = nullptr)
        : ServicesDocument(Build(json, tweak, &model), "links") {
        // A null document means building or opening failed; `err` holds the reason.
        EXPECT_NE(doc, nullptr) << err;
    }
    static std::vector<uint8_t> Build(const std::string& json, const std::function<void(builder::Model&)>& tweak,
                                      builder::Model* model) {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_TRUE(common::BuildDescribed(json, "links.json", &bytes, &error, tweak, model)) << error;
        return bytes;
    }
};

TEST(LinkServices, FindByPointAndById) {
    BuiltDocument built(R"({"resolution": 96, "pages": [
        {"width": 400, "height": 400, "blocks": [],
         "links": [{"box": [10, 10, 100, 20], "page": 2},
                   {"box": [50, 15, 100, 20], "url": "mailto:a@b.org"},
                   {"box": [10, 300, 50, 50], "go": "last"}]},
        {"width": 400, "height": 400, "blocks": []}]})");
    ErrorCode err = ERR_NONE;
    Page* page = LoadPage(built.doc, 0, nullptr, &err);
    ASSERT_NE(page, nullptr) << err;
    // Four links: link 0 plus the three described. Boxes read as x, y, width, height, so link 1
    // spans x 10–110, y 10–30.
    EXPECT_EQ(GetLinkCount(page), 4);
    struct Probe {
        int16_t x, y;
        uint32_t want;
    } probes[] = {
        {10, 10, kPageLinkSourceTag | 1},   // corner
        {60, 20, kPageLinkSourceTag | 1},   // both links: the first in link order
        {140, 32, kPageLinkSourceTag | 2},
        {5, 5, 0},
        {35, 320, kPageLinkSourceTag | 3},
    };
    // A probe at (60, 20) lies in both link 1 and link 2 and returns link 1. (140, 32) is past
    // link 1's right and bottom edges, so it finds link 2. (5, 5) hits nothing and gives 0.
    for (const Probe& p : probes) EXPECT_EQ(LinkAtPoint(page, 128, false, p.x, p.y, p.x, p.y), p.want) << p.x;
    EXPECT_EQ(LinkAtPoint(page, 128, true, 20, 20, 20, 20), 0u) << "rectangles count only outside flowed content";

    LinkInfo info{};
    ASSERT_EQ(GetLink(page, kPageLinkSourceTag | 2, &info), ERR_NONE);
    EXPECT_EQ(info.linkType, kLinkWeb);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.address), info.addressUnits), u"mailto:a@b.org");
    ASSERT_EQ(GetLink(page, kPageLinkSourceTag | 1, &info), ERR_NONE);
    // The description's page 2 comes back as page 1.
    EXPECT_EQ(info.target.start.page, 1);
    // Only ids 0 to 3 exist, and an id with another source tag is refused as well.
    EXPECT_EQ(GetLink(page, kPageLinkSourceTag | 4, &info), ERR_BAD_DATA);
    EXPECT_EQ(GetLink(page, 0x02000000 | 1, &info), ERR_BAD_DATA);
    int16_t box[4];
    ASSERT_TRUE(AnchorBox(page, false, info.target, box));
    UnloadPage(page);
}

// A link over the word "beta" of "alpha beta" is hit on its glyphs and not
// beside them, on the laid-out page and in the reflowed text, where the word
// sits elsewhere; a rectangle link over the same glyphs counts only laid out.
TEST(LinkServices, TextRangeLinksAreHitOnTheirGlyphs) {
    BuiltDocument built(R"({"resolution": 96, "pages": [
        {"width": 400, "height": 300, "blocks": [
          {"box": [10, 10, 380, 0], "items": [{"type": "text", "paragraphs": ["alpha beta", "gamma"]}]}],
         "links": [{"box": [1, 1, 2, 2], "page": 1}, {"box": [10, 10, 380, 60], "go": "next"}]},
        {"width": 400, "height": 300, "blocks": []}]})",
                        [](builder::Model& m) {
                            // Link 1 becomes a range over glyphs 5..8 ("beta").
                            builder::AnchorRange& a = m.pages[0].links[0].area;
                            a.kind = builder::kAnchorTextRange;
                            a.start = {0, 0, 5, 0, 0};
                            a.end = {0, 0, 9, 0, 0};
                        });
    ErrorCode err = ERR_NONE;
    Page* page = LoadPage(built.doc, 0, nullptr, &err);
    ASSERT_NE(page, nullptr) << err;
    const uint32_t textLink = kPageLinkSourceTag | 1, boxLink = kPageLinkSourceTag | 2;

    // The centre of glyph g's box on the content shown.
    auto centre = [&](bool inFlowed, int32_t g, int16_t* x, int16_t* y) {
        AnchorRange one{kAnchorText, 1, {0, 0, int16_t(g), 0, 0, 0}, {0, 0, int16_t(g + 1), 0, 0, 0}};
        RangeRect r{};
        uint32_t count = 1;
        ASSERT_EQ(RangeRects(page, inFlowed, false, &one, &r, &count), ERR_NONE);
        ASSERT_EQ(count, 1u);
        *x = int16_t((r.left + r.right) / 2);
        *y = int16_t((r.top + r.bottom) / 2);
    };
    for (bool inFlowed : {false, true}) {
        SCOPED_TRACE(inFlowed ? "flowed" : "laid out");
        if (inFlowed) {
            // Narrow enough that "beta" wraps below "alpha".
            uint16_t height = 0;
            // The reflow moves the glyphs, so the centres are measured again afterwards on the
            // flowed content.
            ASSERT_EQ(ReflowPage(page, 128, 60, &height), ERR_NONE);
        }
        int16_t bx, by, ax, ay, gx, gy;
        centre(inFlowed, 7, &bx, &by);  // "t"
        centre(inFlowed, 1, &ax, &ay);  // "l" of alpha
        centre(inFlowed, 12, &gx, &gy); // "m" of gamma
        // In flowed content no rectangle link counts, so a miss there gives 0. Laid out, link 2's
        // box covers the whole block, so a miss on the range still finds link 2.
        const uint32_t beside = inFlowed ? 0 : boxLink;  // the rectangle link lies under all the text
        struct Probe {
            const char* name;
            int16_t x, y;
            uint32_t want;
        } probes[] = {
            {"on beta", bx, by, textLink},
            {"on alpha", ax, ay, beside},
            {"on gamma", gx, gy, beside},
            {"past the line's end", int16_t(bx + 200), by, beside},
        };
        for (const Probe& p : probes)
            EXPECT_EQ(LinkAtPoint(page, 128, inFlowed, p.x, p.y, p.x, p.y), p.want) << p.name;
    }
    UnloadPage(page);
}

}  // namespace
}  // namespace tvl
