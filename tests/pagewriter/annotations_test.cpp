// Picture, link and comment records. The engine reads the image descriptors
// and the data records' headers today, and files link and comment records
// without decoding them, so their bytes are pinned by hand from the field
// tables and checked to reach the page and the document.
#include <zlib.h>

#include "builder/bookmarkwriter.h"
#include "builder/commentwriter.h"
#include "builder/imagewriter.h"
#include "builder/linkwriter.h"
#include "builder/pagerecordwriter.h"
#include "common/containerbytes.h"
#include "loading/comments.h"
#include "pagefixture.h"

using namespace tvl::builder;
using tvl::ERR_NONE;
using tvl::testwriter::Bytes;
using tvl::testwriter::LoadedPage;
using tvl::testwriter::OpenDoc;
using tvl::testwriter::RecType;

namespace {

// Reads the unpacked size as a big-endian 16-bit value from header bytes 6–7 and inflates
// everything after byte 8 with zlib's uncompress. A record whose header understates its size makes
// uncompress fail the Z_OK expectation instead of overrunning. The output is then trimmed to the
// length zlib reports.
Bytes Inflate(const Bytes& record) {
    uint16_t unpacked = uint16_t(record[6] << 8 | record[7]);
    Bytes out(unpacked);
    uLongf size = unpacked;
    EXPECT_EQ(uncompress(out.data(), &size, record.data() + 8, uLong(record.size() - 8)), Z_OK);
    out.resize(size);
    return out;
}

// Builds an uncompressed row image whose buffer is RowBytes() times the height. The pattern i * 7
// + i / 3, truncated to a byte, keeps neighbouring bytes different, so a record holding the wrong
// rows, or rows in the wrong order, fails the comparison. For example, 4 × 4 at 24 bits gives
// 12-byte rows and 48 bytes in all.
Image RowsImage(uint16_t w, uint16_t h, uint8_t bpp) {
    Image im;
    im.width = w;
    im.height = h;
    im.bitsPerPixel = bpp;
    im.rows.resize(size_t(im.RowBytes()) * h);
    for (size_t i = 0; i < im.rows.size(); ++i) im.rows[i] = uint8_t(i * 7 + i / 3);
    return im;
}

// ---- pictures -----------------------------------------------------------------------

TEST(ImageRecords, SmallRowImageIsOneCompressedRecordOfItsRows) {
    Image im;
    im.width = 3;
    im.height = 2;
    im.bitsPerPixel = 8;
    im.rows = {1, 2, 3, 4, 5, 6};
    // Six bytes of rows are far below the 16384-byte grouping limit, so a single record is
    // expected.
    std::vector<Bytes> records;
    std::string error;
    ASSERT_TRUE(ImageDataRecords(im, &records, &error)) << error;
    ASSERT_EQ(records.size(), 1u);
    // Type 40, flags 0x0080 (compressed, encoding 0), 2 rows, 6 bytes unpacked.
    EXPECT_EQ(Bytes(records[0].begin(), records[0].begin() + 8), (Bytes{0x00, 0x28, 0x00, 0x80, 0x00, 0x02, 0x00, 0x06}));
    EXPECT_EQ(records[0][8], 0x78);  // a zlib stream at the default level
    EXPECT_EQ(records[0][9], 0x9C);
    EXPECT_EQ(Inflate(records[0]), im.rows);
}

// Each record carries whole rows whose unpacked total is at most 16384 bytes. In the first case,
// rows are 2000 × 3 = 6000 bytes; three rows would be 18000, so five rows split 2, 2, 1. With
// 10-byte rows, 16384 / 10 gives 1638 rows per record, and 4000 − 2 × 1638 leaves 724. A
// 16384-byte row exactly fills one record. The 9 × 3 image at 24 bits has 27-byte rows, so all
// three fit together.
TEST(ImageRecords, RowsAreGroupedBy16384Bytes) {
    struct Case {
        uint16_t width, height;
        uint8_t bpp;
        std::vector<uint16_t> rowsPerRecord;
    };
    const Case cases[] = {
        {2000, 5, 24, {2, 2, 1}},         // 6000-byte rows: two to a record
        {5461, 3, 24, {1, 1, 1}},         // 16383-byte rows: the longest that fit
        {16384, 2, 8, {1, 1}},
        {10, 4000, 8, {1638, 1638, 724}},  // 10-byte rows
        {9, 3, 24, {3}},
    };
    for (const Case& c : cases) {
        Image im = RowsImage(c.width, c.height, c.bpp);
        std::vector<Bytes> records;
        std::string error;
        ASSERT_TRUE(ImageDataRecords(im, &records, &error)) << error;
        std::vector<uint16_t> rows;
        Bytes all;
        for (const Bytes& r : records) {
            EXPECT_EQ(RecType(r), kImageDataRecord);
            // Byte 3 is the low byte of the flags, and 0x80 marks the record as compressed.
            EXPECT_EQ(r[3], 0x80);
            rows.push_back(uint16_t(r[4] << 8 | r[5]));
            Bytes part = Inflate(r);
            // Each record must inflate to exactly its stated row count times the row length, so no
            // row is split or padded.
            EXPECT_EQ(part.size(), size_t(rows.back()) * im.RowBytes());
            all.insert(all.end(), part.begin(), part.end());
        }
        EXPECT_EQ(rows, c.rowsPerRecord) << c.width << "x" << c.height;
        // Joining the inflated parts in record order must give back the source rows unchanged.
        EXPECT_EQ(all, im.rows);
    }
}

// A JPEG stream is not recompressed. It is copied into records holding at most 64000 bytes each,
// so 130000 bytes become 64000 + 64000 + 2000. Bytes 4–5 hold the byte count, and the data starts
// at byte 6, because there is no unpacked-size field.
TEST(ImageRecords, JpegStreamIsCutIntoRecordsAsItIs) {
    Image im;
    im.kind = ImageKind::Jpeg;
    im.width = im.height = 10;
    im.jpeg.resize(130000);
    for (size_t i = 0; i < im.jpeg.size(); ++i) im.jpeg[i] = uint8_t(i * 31);
    std::vector<Bytes> records;
    std::string error;
    ASSERT_TRUE(ImageDataRecords(im, &records, &error)) << error;
    ASSERT_EQ(records.size(), 3u);
    Bytes all;
    std::vector<uint16_t> counts;
    for (const Bytes& r : records) {
        EXPECT_EQ(RecType(r), kImageDataRecord);
        EXPECT_EQ(r[2] << 8 | r[3], kJpegEncoding);  // plain, encoding 16
        counts.push_back(uint16_t(r[4] << 8 | r[5]));
        all.insert(all.end(), r.begin() + 6, r.end());
    }
    EXPECT_EQ(counts, (std::vector<uint16_t>{64000, 64000, 2000}));
    EXPECT_EQ(all, im.jpeg);
}

TEST(ImageRecords, DescriptorBytesFollowTheFieldOrder) {
    Image im;
    im.width = 3;
    im.height = 2;
    im.resX = 72;
    im.resY = 96;
    im.bitsPerPixel = 8;
    im.colourTable = 1;
    // After the three 16-bit header values come seven big-endian 16-bit values: width 3, height 2,
    // resX 72, resY 96, 8 bits per pixel, colour table 1, and 5. The last value is the index given
    // in the second argument.
    std::vector<Bytes> records = ImageDescriptorRecords({im}, {5});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (Bytes{0x00, 0x27, 0x00, 0x0C, 0x00, 0x07, 0x00, 0x03, 0x00, 0x02, 0x00, 0x48, 0x00, 0x60,
                                 0x00, 0x08, 0x00, 0x01, 0x00, 0x05}));
    // 4001 descriptors need a second record.
    std::vector<Image> many(4001, im);
    EXPECT_EQ(ImageDescriptorRecords(many, std::vector<uint16_t>(4001, 0)).size(), 2u);
}

// A refused picture must return false, explain itself in the error string, and leave no records
// behind. A row of 5462 × 3 = 16386 bytes exceeds the 16384 limit, while 5461 fitted above. The
// cut-short image needs 48 bytes and has 47.
TEST(ImageRecords, PicturesThatCannotBeStoredAreRefused) {
    struct Case {
        const char* name;
        Image image;
        const char* message;
    };
    Image wrongRows = RowsImage(4, 4, 24);
    wrongRows.rows.pop_back();
    Image deep = RowsImage(4, 4, 24);
    deep.bitsPerPixel = 16;
    Image emptyJpeg;
    emptyJpeg.kind = ImageKind::Jpeg;
    emptyJpeg.width = emptyJpeg.height = 4;
    const Case cases[] = {
        {"rows too long", RowsImage(5462, 1, 24), "longer than 16384 bytes"},
        {"rows cut short", wrongRows, "bytes of pixels, not 48"},
        {"16 bits per pixel", deep, "16 bits per pixel"},
        {"empty JPEG", emptyJpeg, "without data"},
        {"no pixels", RowsImage(0, 4, 8), "without pixels"},
    };
    for (const Case& c : cases) {
        std::vector<Bytes> records;
        std::string error;
        EXPECT_FALSE(ImageDataRecords(c.image, &records, &error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        EXPECT_TRUE(records.empty()) << c.name;
    }
}

// The engine finds each placement's descriptor, and the descriptor's first
// data record is the image's first data record in the written file.
TEST(ImageRecords, PlacementsFindTheirDescriptorsAndData) {
    // harbour.jpg is placed twice but stored once, which is why the model holds two images for
    // three placements.
    Model m = tvl::testwriter::ModelOf(R"({"pages": [{"width": 600, "height": 600, "blocks": [
        {"box": [10, 10, 500, 500], "items": [
          {"type": "image", "file": "harbour.jpg", "box": [0, 0, 120, 80]},
          {"type": "image", "file": "page-icon.png", "box": [200, 0, 48, 64], "mode": "tileScreen"},
          {"type": "image", "file": "harbour.jpg", "box": [0, 300, 60, 40], "mode": "tile"}]}]}]})");
    ASSERT_EQ(m.images.size(), 2u);
    Bytes bytes = tvl::testwriter::Write(m);
    std::vector<Bytes> stored = tvl::testwriter::StoredRecords(bytes);
    OpenDoc doc(bytes);
    ASSERT_EQ(doc.err, ERR_NONE);
    // The document's image record count must equal the data records produced for every model
    // image, counted by running the same generator again.
    size_t dataRecords = 0;
    for (const Image& im : m.images) {
        std::vector<Bytes> r;
        ASSERT_TRUE(ImageDataRecords(im, &r, nullptr));
        dataRecords += r.size();
    }
    EXPECT_EQ(doc.doc.images.imageRecordCount, dataRecords);
    LoadedPage page(doc, 1);
    ASSERT_EQ(page.err, ERR_NONE);
    // The cursors walk block 0's items in the order the model lists them, so each item can be
    // matched with its item reference.
    tvl::BlockCursor block{};
    tvl::ItemCursor item{};
    tvl::OpenBlock(&page.pc, &block, 0);
    tvl::FirstItem(&block, &item);
    for (const ItemRef& ref : m.pages[0].blocks[0].items) {
        ASSERT_TRUE(item.flags & tvl::kCursorOn);
        // ref.index selects the block's placement, and p.image selects the shared image that
        // placement uses.
        const ImagePlacement& p = m.pages[0].blocks[0].images[ref.index];
        const Image& im = m.images[p.image];
        const tvl::ImageDescriptor* d = tvl::ItemImageDescriptor(&item);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->width, im.width);
        EXPECT_EQ(d->height, im.height);
        EXPECT_EQ(d->resX, im.resX);
        EXPECT_EQ(d->resY, im.resY);
        EXPECT_EQ(d->bitsPerPixel, im.bitsPerPixel);
        EXPECT_EQ(d->colourTable, im.colourTable);
        EXPECT_EQ(item.imageEntry->flags, p.flags);
        // The first data record, and the ones after it, hold the image.
        std::vector<Bytes> want;
        ASSERT_TRUE(ImageDataRecords(im, &want, nullptr));
        // firstRecord indexes the written file's stored records, so the image's records must sit
        // one after another starting there.
        for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(stored[d->firstRecord + k], want[k]) << k;
        // Images using the built-in colour table carry no palette of their own; every other image
        // must expose a palette whose length equals the model table's rgb size.
        if (im.colourTable != kBuiltinColourTable) {
            uint16_t length = 0;
            const uint8_t* palette = tvl::ItemImagePalette(&item, &length);
            ASSERT_NE(palette, nullptr);
            EXPECT_EQ(length, m.colourTables[im.colourTable].rgb.size());
        }
        tvl::NextItem(&block, &item);
    }
}

// ---- links ----------------------------------------------------------------------------

Link WebLink() {
    Link l;
    l.area.start = AnchorPosition{0, 0, 0, 10, 20};
    l.area.end = AnchorPosition{0, 0, 0, 110, 40};
    l.linkType = kLinkWeb;
    l.address = "a.b";
    return l;
}

TEST(LinkRecords, BytesFollowTheFieldTable) {
    // Each field byte's low six bits name the field, and its top two bits give the form. 01 means
    // one value byte, 10 means two, and 11 means a length byte followed by the data, as with 0x9B
    // 0x01 0x2C for y 300. Fields holding zero, such as page 0 or the position link's all-zero
    // area start, do not appear, yet viewMode 0 and zoom 0 are written.
    Page page;
    page.links.push_back(WebLink());
    Link pos;
    pos.area.end = AnchorPosition{0, 0, 0, 50, 10};
    pos.linkType = kLinkPosition;
    pos.target.start = AnchorPosition{2, 0, 0, 5, 300};
    pos.target.end = pos.target.start;
    pos.viewMode = kViewKeep;
    pos.zoom = 0;
    page.links.push_back(pos);
    std::vector<Bytes> records;
    std::string error;
    ASSERT_TRUE(LinkRecords(page, &records, &error)) << error;
    // Both links fit in one record. The count of three includes an empty first entry.
    ASSERT_EQ(records.size(), 1u);
    const Bytes want = {
        0x00, 0x2A, 0x00, 0x0B, 0x00, 0x03,  // type 42, bytes, three entries
        0x06,                                // entry 0, empty
        0x06, 0x6A, 0x01,                    // entry 1: linkType 1
        0x14, 0x5A, 0x0A, 0x5B, 0x14,        //   area start x 10, y 20
        0x15, 0x5A, 0x6E, 0x5B, 0x28,        //   area end x 110, y 40
        0xEB, 0x03, 'a', '.', 'b',           //   address
        0x06,                                // entry 2
        0x15, 0x5A, 0x32, 0x5B, 0x0A,        //   area from (0, 0) to (50, 10)
        0x5F, 0x00, 0x60, 0x00,              //   viewMode 0, zoom 0
        0x04,                                //   target:
        0x14, 0x57, 0x02, 0x5A, 0x05, 0x9B, 0x01, 0x2C,  // page 2, x 5, y 300
    };
    EXPECT_EQ(records[0], want);
    // Two links give three entries, because of the empty entry 0; a page without links gives none.
    EXPECT_EQ(LinkEntryCount(page), 3u);
    EXPECT_EQ(LinkEntryCount(Page{}), 0u);
}

// Each case differs only in the bytes after the area. Rotation 90 is stored as 2, 270 as 3, and 7
// as 7. viewFlags 300 needs the two-byte form 0xA2. Rotation 0 and viewFlags 0 are left out.
TEST(LinkRecords, RotationsAndViewFieldsUseTheirCodes) {
    struct Case {
        int16_t rotation, viewFlags;
        Bytes tail;  // after the area
    };
    const Case cases[] = {
        {90, 0, {0x61, 0x02}},
        {270, 0, {0x61, 0x03}},
        {7, 0, {0x61, 0x07}},
        {0, 300, {0xA2, 0x01, 0x2C}},
    };
    for (const Case& c : cases) {
        Link l;
        l.area.end = AnchorPosition{0, 0, 0, 1, 1};
        l.linkType = kLinkNextPage;
        l.rotation = c.rotation;
        l.viewFlags = c.viewFlags;
        Bytes out;
        std::string error;
        ASSERT_TRUE(LinkFields(l, &out, &error)) << error;
        // 0x06 opens the entry and 0x6A 0x06 stores the next-page link type. The area start is all
        // zero and absent, and the end is x 1, y 1.
        Bytes want = {0x06, 0x6A, 0x06, 0x15, 0x5A, 0x01, 0x5B, 0x01};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(out, want) << c.rotation;
    }
}

TEST(LinkRecords, LinksThatCannotBeStoredAreRefused) {
    struct Case {
        const char* name;
        void (*spoil)(Link&);
        const char* message;
    };
    // Only the second link is spoiled, so every error must name it as "link 2". Addresses may hold
    // up to 5119 bytes, so 5120 is refused. "a\xC3" ends partway through a two-byte UTF-8
    // sequence.
    const Case cases[] = {
        {"rotation code", [](Link& l) { l.rotation = 2; }, "rotation 2 cannot be stored"},
        {"long address", [](Link& l) { l.address.assign(5120, 'x'); }, "longer than 5119 bytes"},
        {"bad UTF-8", [](Link& l) { l.address = "a\xC3"; }, "not valid UTF-8"},
        {"end of -1", [](Link& l) { l.area.end.x = -1; }, "area has an end value of -1"},
        {"target end of -1", [](Link& l) {
             l.linkType = kLinkPosition;
             l.target.end.y = -1;
         }, "target has an end value of -1"},
    };
    for (const Case& c : cases) {
        Page page;
        page.links = {WebLink(), WebLink()};
        c.spoil(page.links[1]);
        std::vector<Bytes> records;
        std::string error;
        EXPECT_FALSE(LinkRecords(page, &records, &error)) << c.name;
        EXPECT_NE(error.find("link 2: "), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
    // An end of -1 that equals the start reads back as it is.
    Link same = WebLink();
    // An end of -1 is refused only when it differs from the start. Here both are -1, so the link
    // is written.
    same.area.start.x = same.area.end.x = -1;
    Bytes out;
    EXPECT_TRUE(LinkFields(same, &out, nullptr));
}

TEST(LinkRecords, ManyLinksFillSeveralRecordsOfWholeLinks) {
    // Forty 5000-byte addresses far exceed one record's size limit, forcing the writer to spread
    // the links over several records.
    Page page;
    for (int i = 0; i < 40; ++i) {
        page.links.push_back(WebLink());
        page.links.back().address.assign(5000, char('a' + i % 26));
    }
    std::vector<Bytes> records;
    std::string error;
    ASSERT_TRUE(LinkRecords(page, &records, &error)) << error;
    ASSERT_GT(records.size(), 3u);
    uint32_t entries = 0;
    for (const Bytes& r : records) {
        EXPECT_LE(r.size(), kMaxAnnotationRecord);
        // Summing each record's entry count must give 41: the 40 links plus the single empty entry
        // 0.
        entries += uint32_t(r[4] << 8 | r[5]);
        // A record starting with 0x06 shows that no link was split across a record boundary.
        EXPECT_EQ(r[6], 0x06) << "every record starts with a whole link";
    }
    EXPECT_EQ(entries, 41u);
}

// A written document files the link records with the page and states the
// entry count in the page header.
TEST(LinkRecords, PageHeaderCountsTheEntriesAndTheRecordsReachThePage) {
    // The first page has three links, so its header counts four entries, including the empty one.
    // The second page has none and counts zero.
    Model m = tvl::testwriter::ModelOf(R"({"pages": [{"width": 300, "height": 300, "links": [
        {"box": [10, 20, 100, 20], "url": "https://example.org/"},
        {"box": [10, 60, 100, 20], "page": 2, "x": 5, "y": 30},
        {"box": [10, 90, 100, 20], "go": "next"}]},
      {"width": 300, "height": 300}]})");
    Bytes bytes = tvl::testwriter::Write(m);
    OpenDoc doc(bytes);
    ASSERT_EQ(doc.err, ERR_NONE);
    LoadedPage page(doc, 1);
    ASSERT_EQ(page.err, ERR_NONE);
    EXPECT_EQ(page.pc.header.linkCount, 4);
    // Loading decodes the link records into the page's link table and
    // releases them.
    EXPECT_EQ(page.pc.derived.linkCount, 4);
    // After decoding, the page keeps no raw link records.
    EXPECT_EQ(tvl::PageList(&page.pc, kLinkRecord)->count, 0);
    // The records the page gathers before decoding are the ones written.
    std::vector<Bytes> want;
    ASSERT_TRUE(LinkRecords(m.pages[0], &want, nullptr));
    // A separate page content loads the records without decoding them, so the raw link record can
    // be compared byte for byte with a freshly written one. It must be freed afterwards.
    tvl::PageContent raw;
    tvl::PageContentInit(&raw, doc.file, 0, &doc.doc, nullptr, nullptr, 1);
    ASSERT_EQ(tvl::LoadPageRecords(doc.file, 1, &doc.doc, raw.lists, &raw.header), ERR_NONE);
    const tvl::RecordList* list = tvl::PageList(&raw, kLinkRecord);
    ASSERT_EQ(list->count, 1);
    EXPECT_EQ(Bytes(list->records[0], list->records[0] + list->lengths[0]), want[0]);
    tvl::PageContentFree(&raw);
    LoadedPage second(doc, 2);
    ASSERT_EQ(second.err, ERR_NONE);
    EXPECT_EQ(second.pc.header.linkCount, 0);
}

// ---- comments ------------------------------------------------------------------------

std::vector<Comment> TwoComments() {
    // Builds a type-0 root entry with no title, then a note and a highlight. Both of the last two
    // have the title "T", so the third comment exercises title references.
    Comment root;
    root.commentType = 0;
    root.colour = 0;
    root.anchor = AnchorRange{0, {}, {}};
    Comment note;
    note.commentType = kCommentNote;
    note.title = "T";
    note.text = "hi";
    note.created = 0x12345678;
    note.anchor.start = AnchorPosition{1, 0, 0, 30, 40};
    note.anchor.end = note.anchor.start;
    note.firstOfPage = true;
    note.next = 2;
    Comment mark;
    mark.commentType = kCommentHighlight;
    mark.title = "T";
    mark.text = "lo";
    mark.colour = 0x0000FF;
    mark.anchor.kind = kAnchorTextRange;
    mark.anchor.start = AnchorPosition{1, 0, 3, 0, 0};
    mark.anchor.end = AnchorPosition{1, 0, 7, 0, 0};
    return {root, note, mark};
}

TEST(CommentRecords, BytesFollowTheFieldTable) {
    std::vector<Bytes> records;
    std::string error;
    // All three comments fit in one record. The highlight's title "T" is written as a reference to
    // the note's title, not repeated.
    ASSERT_TRUE(CommentRecords(TwoComments(), &records, &error)) << error;
    ASSERT_EQ(records.size(), 1u);
    const Bytes want = {
        0x00, 0x2B, 0x00, 0x0B, 0x00, 0x03,      // type 43, bytes, three comments
        0x08, 0x66, 0x00,                        // root: 8, type 0
        0x08, 0x66, 0x02,                        // note: type 2
        0x65, 0x02,                              //   next 2
        0xE7, 0x04, 0x12, 0x34, 0x56, 0x78,      //   created, four bytes
        0x14, 0x57, 0x01, 0x5A, 0x1E, 0x5B, 0x28,  // anchor start page 1, x 30, y 40
        0x29,                                    //   first of its page
        0xE8, 0x01, 'T',                         //   title
        0xDD, 0x02, 'h', 'i',                    //   text
        0x08,                                    // highlight: type 1 is the default
        0x67, 0x00,                              //   created 0
        0x5C, 0xFF,                              //   colour 0x0000FF
        0x56, 0x02,                              //   kind 2
        0x14, 0x57, 0x01, 0x59, 0x03,            //   start page 1, glyph 3
        0x15, 0x59, 0x07,                        //   end glyph 7
        0x68, 0x00,                              //   the same title: a reference to offset 0
        0xDD, 0x02, 'l', 'o',
    };
    EXPECT_EQ(records[0], want);
}

// AppendValue32 picks the shortest form for field 28. Values 0 to 255 take one byte. Other values
// from −32768 to 32767 take two signed bytes, so −5 becomes 0xFFFB. Values in the 24-bit signed
// range take a length of 3, and larger ones a length of 4. For example, 0xFFFF00 is 16776960,
// which is above 8388607, so it needs four bytes.
TEST(CommentRecords, ThirtyTwoBitValuesTakeTheirShortestForm) {
    struct Case {
        int32_t value;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, {0x5C, 0x00}},
        {255, {0x5C, 0xFF}},
        {300, {0x9C, 0x01, 0x2C}},
        {-5, {0x9C, 0xFF, 0xFB}},
        {32767, {0x9C, 0x7F, 0xFF}},
        {32768, {0xDC, 0x03, 0x00, 0x80, 0x00}},
        {-8388608, {0xDC, 0x03, 0x80, 0x00, 0x00}},
        {8388608, {0xDC, 0x04, 0x00, 0x80, 0x00, 0x00}},
        {0xFFFF00, {0xDC, 0x04, 0x00, 0xFF, 0xFF, 0x00}},
    };
    for (const Case& c : cases) {
        Bytes out;
        AppendValue32(out, 28, c.value);
        EXPECT_EQ(out, c.bytes) << c.value;
    }
}

// Offsets count every text written as data, in 16-bit units with their
// terminators: "Ab" is 3 units, "é😀" 4 (a surrogate pair), "X" 2.
TEST(CommentRecords, TitleReferencesCountUnitsOfEveryEarlierText) {
    // Builds five comments: the root, the note titled "Ab" with text "é😀", two copies titled "X"
    // with empty text, and one more titled "Ab".
    std::vector<Comment> list = TwoComments();
    list.resize(2);
    list[1].next = kNone;
    list[1].title = "Ab";
    list[1].text = "\xC3\xA9\xF0\x9F\x98\x80";
    Comment x = list[1];
    // With firstOfPage cleared, the copies carry no 0x29 marker, as the expected tail shows.
    x.firstOfPage = false;
    x.title = "X";
    x.text.clear();
    list.push_back(x);
    list.push_back(x);
    Comment again = x;
    again.title = "Ab";
    list.push_back(again);
    std::vector<Bytes> records;
    ASSERT_TRUE(CommentRecords(list, &records, nullptr));
    const Bytes& r = records[0];
    // The fourth comment refers to "X" at 3 + 4 = 7, the fifth to "Ab" at 0.
    const Bytes tail = {0x68, 0x07, 0x08, 0x66, 0x02, 0xE7, 0x04, 0x12, 0x34, 0x56, 0x78,
                        0x14, 0x57, 0x01, 0x5A, 0x1E, 0x5B, 0x28, 0x68, 0x00};
    ASSERT_GE(r.size(), tail.size());
    // The tail holds the second "X" comment's reference to 7, then the whole last comment, ending
    // with its reference to "Ab" at 0.
    EXPECT_EQ(Bytes(r.end() - tail.size(), r.end()), tail);
}

TEST(CommentRecords, ReferencesStopWhereAReaderMayHaveMovedTheTextsOn) {
    // 1200 comments with one shared title: references only below comment 1142.
    std::vector<Comment> list = TwoComments();
    list.resize(2);
    list[1].next = kNone;
    list[1].text.clear();
    list.resize(1200, list[1]);
    std::vector<Bytes> records;
    std::string error;
    ASSERT_TRUE(CommentRecords(list, &records, &error)) << error;
    size_t references = 0, titles = 0;
    const Bytes& r = records[0];
    // A reference to offset 0 followed by 0x08 closes one comment before the next begins. The last
    // comment writes its title in full, so ending the scan early loses nothing.
    for (size_t i = 6; i + 2 < r.size(); ++i) {
        if (r[i] == 0x68 && r[i + 1] == 0x00 && r[i + 2] == 0x08) ++references;
        if (r[i] == 0xE8 && r[i + 1] == 0x01 && r[i + 2] == 'T') ++titles;
    }
    EXPECT_EQ(titles, 1u + (1200 - 1142));
    EXPECT_EQ(references, 1142u - 2);
}

TEST(CommentRecords, CommentsThatCannotBeStoredAreRefused) {
    // Unlike links, comment errors name the list index as it stands. Index 2 is reported as "note
    // or highlight 2".
    std::string error;
    std::vector<Bytes> records;
    std::vector<Comment> bad = TwoComments();
    bad[2].text = "\xFF";
    EXPECT_FALSE(CommentRecords(bad, &records, &error));
    EXPECT_NE(error.find("note or highlight 2: its text is not valid UTF-8"), std::string::npos) << error;
    // Three 30000-byte texts cannot share one record, and comments may not spill into a second
    // record.
    std::vector<Comment> big = TwoComments();
    big[1].text.assign(30000, 'a');
    big[2].text.assign(30000, 'b');
    big.push_back(big[2]);
    EXPECT_FALSE(CommentRecords(big, &records, &error));
    EXPECT_NE(error.find("do not fit one record"), std::string::npos) << error;
    // 32001 comments exceed the limit of 32000 comments.
    std::vector<Comment> many(32001, TwoComments()[2]);
    EXPECT_FALSE(CommentRecords(many, &records, &error));
    EXPECT_NE(error.find("more than 32000"), std::string::npos) << error;
}

// The handbook's notes and highlights reach the document's comment list as one
// record holding every comment.
TEST(CommentRecords, WrittenDocumentCarriesTheRecord) {
    // The sample model must contain comments, or the checks below would prove nothing.
    Model m = tvl::testwriter::SampleModel("handbook.json");
    ASSERT_FALSE(m.comments.empty());
    OpenDoc doc(tvl::testwriter::Write(m));
    ASSERT_EQ(doc.err, ERR_NONE);
    const tvl::RecordList& list = doc.doc.comments.records;
    ASSERT_EQ(list.count, 1);
    std::vector<Bytes> want;
    ASSERT_TRUE(CommentRecords(m.comments, &want, nullptr));
    // The comment store keeps only the record's index once it has read it.
    const Bytes stored = tvl::common::StoredRecords(tvl::common::ReadFileBytes(doc.path))[size_t(list.indexes[0])];
    EXPECT_EQ(stored, want[0]);
    // The record's item count and the store's live count must both equal the number of model
    // comments, the root entry included.
    EXPECT_EQ(tvl::RecordItemCount(stored.data()), m.comments.size());
    ASSERT_NE(doc.doc.comments.store, nullptr);
    EXPECT_EQ(doc.doc.comments.store->live, m.comments.size());
}

}  // namespace
