// Damaged documents, one kind of damage per row, each with the code it must
// give and the step that must give it. Every file starts as the
// every-record-kind document (robustness/fulldoc.h) and is damaged either
// record by record before the container is laid out, or byte by byte after.
// Each file then goes the viewer's way: container open, document open, every
// page loaded and rendered at 1, 8 and 24 bits. A row passes when the first
// failing step and its code are the expected ones, nothing leaks, and (under
// the sanitizer build) nothing reads or writes out of bounds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "builder/bookmarkwriter.h"
#include "builder/containerwriter.h"
#include "common/tempfile.h"
#include "container/docfile.h"
#include "content/pageload.h"
#include "loading/bookmarkrecord.h"
#include "platform/platform.h"
#include "robustness/fulldoc.h"
#include "services/docservices.h"

namespace tvl {
namespace {

using fulldoc::Bytes;
using fulldoc::FullDoc;
using fulldoc::Values;
using fulldoc::ValRec;

// The steps in the order the viewer's path takes them; None means every step passed, and
// Render1/Render2 mean rendering page index 0 or 1.
enum class Step { None, Container, Document, Page1, Page2, Render1, Render2 };

// Gives each step a readable name so the table test can compare names as strings and print them on
// a mismatch.
const char* StepName(Step s) {
    switch (s) {
        case Step::None: return "none";
        case Step::Container: return "container";
        case Step::Document: return "document";
        case Step::Page1: return "page 1";
        case Step::Page2: return "page 2";
        case Step::Render1: return "render 1";
        case Step::Render2: return "render 2";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

// What the viewer's path makes of a file; `check` runs on the open document
// (when the document opened) for rows that must prove more than a code.
struct Outcome {
    // Stays None when every step passed; `code` is then ERR_NONE and is only meaningful together
    // with `step`.
    Step step = Step::None;
    ErrorCode code = ERR_NONE;
};

using DocCheck = std::function<void(Document*)>;
using PageCheck = std::function<void(Page*)>;

// The samples directory sits beside the directory named by TVL_TEST_DATA, one level up.
std::string SamplesDir() { return std::string(TVL_TEST_DATA) + "/../samples"; }

// Writes the bytes to a temporary file and walks it as the viewer does: container open, document
// open, then at most two pages, each loaded, optionally checked, rendered at 1, 8 and 24 bits and
// unloaded. The first failing step and its code are returned and nothing after it runs. Everything
// opened is closed in reverse order and the temporary file is removed on every return path.
Outcome RunViewerPath(const Bytes& bytes, const DocCheck& docCheck, const PageCheck& pageCheck) {
    std::string path = common::WriteTempFile("malformed", bytes);
    Outcome out;
    // One error slot shared by every call below; each call overwrites it, so it is read right
    // after the call that set it.
    ErrorCode err = ERR_NONE;
    DocFile* file = DocFileOpenUtf8(path.c_str(), &err);
    // No container means no document to close, so the file is removed and the outcome returned at
    // once.
    if (!file) {
        unlink(path.c_str());
        return {Step::Container, err};
    }
    Document* doc = OpenDocument(file, &err);
    // A document that fails to open leaves `doc` null, so only the container is closed below.
    if (!doc) {
        out = {Step::Document, err};
    } else {
        // Runs only on an open document, before any page is loaded.
        if (docCheck) docCheck(doc);
        // Sized for 256 three-byte entries and shared by every render and every call.
        static uint8_t palette[256 * 3];
        // Stops at the page count, after two pages, or once a render failure on the previous page
        // has set `out.step`.
        for (uint16_t p = 0; p < GetPageCount(doc) && p < 2 && out.step == Step::None; ++p) {
            PageInfo info{};
            Page* page = LoadPage(doc, p, &info, &err);
            if (!page) {
                // Page index 0 maps to Page1 and any later one to Page2; no page was made, so
                // there is nothing to unload.
                out = {p == 0 ? Step::Page1 : Step::Page2, err};
                break;
            }
            // The page check runs on the first page only.
            if (pageCheck && p == 0) pageCheck(page);
            for (int16_t bits : {1, 8, 24}) {
                RenderRequest r{};
                // Scale 32 renders at a quarter, so the target is a quarter of the page plus one;
                // a page of width 2000 gives 501. A width or height of zero or below falls back to
                // 8.
                r.scale = 32;
                r.right = int16_t(info.width > 0 ? info.width / 4 + 1 : 8);
                r.bottom = int16_t(info.height > 0 ? info.height / 4 + 1 : 8);
                // Row bytes rounded up to whole 32-bit words: 501 pixels at 1 bit give (501 + 31)
                // / 32 = 16 words, 64 bytes; at 24 bits (12024 + 31) / 32 = 376 words, 1504 bytes.
                r.stride = int16_t((r.right * bits + 31) / 32 * 4);
                // The product is taken in size_t so stride times rows cannot overflow the 16-bit
                // fields.
                std::vector<uint8_t> pixels(size_t(r.stride) * size_t(r.bottom));
                r.pixels = pixels.data();
                r.bitsPerPixel = bits;
                r.palette = palette;
                r.drawPageFrame = 1;
                r.drawHighlights = 1;
                r.drawImages = 1;
                err = RenderPage(page, &r);
                // The first render error is recorded and the remaining bit depths are skipped; the
                // outer loop then stops because `out.step` is no longer None.
                if (err != ERR_NONE) {
                    out = {p == 0 ? Step::Render1 : Step::Render2, err};
                    break;
                }
            }
            // Reached after a render failure too, since the break above only leaves the bit-depth
            // loop.
            UnloadPage(page);
        }
        // The document is closed before its container.
        CloseDocument(doc);
    }
    DocFileClose(file);
    unlink(path.c_str());
    return out;
}

// ---- damage helpers ------------------------------------------------------------

constexpr size_t kHeader = 78;
// The record count is the big-endian 16-bit value in the last two bytes of the 78-byte header.
uint16_t RecordCount(const Bytes& b) { return LoadU16BE(&b[76]); }
// Directory entry i is 8 bytes starting right after the header, and its first 4 bytes are the
// record's offset; record 3's entry starts at 78 + 24 = 102.
uint32_t RecordOffset(const Bytes& b, uint16_t i) { return LoadU32BE(&b[kHeader + 8 * i]); }
// Overwrites only the offset, leaving the entry's other 4 bytes as they were.
void SetRecordOffset(Bytes& b, uint16_t i, uint32_t off) { StoreU32BE(&b[kHeader + 8 * i], off); }


// Replaces one range entry of the information record (payload offset 18 + 6i).
void SetRange(FullDoc& d, size_t i, uint8_t kind, uint8_t count, uint16_t code, uint16_t first) {
    // The range table starts after the 6-byte record header and the 18-byte fixed payload (16
    // bytes of fields, then the 2-byte range count); each entry is class, count, then big-endian
    // code and first record.
    Bytes& info = d.RecordRef("info");
    // Rewrites an existing entry in place without touching the range count, so `i` must be below
    // it.
    uint8_t* r = &info[6 + 18 + 6 * i];
    r[0] = kind;
    r[1] = count;
    StoreU16BE(r + 2, code);
    StoreU16BE(r + 4, first);
}
// Appends a range entry to the information record.
void AddRange(FullDoc& d, uint8_t kind, uint8_t count, uint16_t code, uint16_t first) {
    // The range count is bumped at payload offset 16 and the entry is appended at the end of the
    // record, which places it in the table only because the range table is the last part of the
    // payload.
    Bytes& info = d.RecordRef("info");
    StoreU16BE(&info[6 + 16], uint16_t(LoadU16BE(&info[6 + 16]) + 1));
    info.insert(info.end(), {kind, count, uint8_t(code >> 8), uint8_t(code), uint8_t(first >> 8), uint8_t(first)});
}

// A page header record with one field (by byte offset) changed.
void SetHeaderField(FullDoc& d, const std::string& role, size_t byteOffset, uint16_t v) {
    // The offset counts from the start of the payload, past the 6-byte record header; the value is
    // stored big-endian.
    StoreU16BE(&d.RecordRef(role)[6 + byteOffset], v);
}

// Bookmark records written by hand: each bookmark is a list of fields.
Bytes BookmarkRecord(uint16_t declared, const std::vector<Bytes>& bookmarks) {
    // Each bookmark starts with tag 5 followed by its fields; `declared` goes into the record's
    // count field regardless of how many bookmarks were written, so the two can be made to
    // disagree.
    Bytes payload;
    for (const Bytes& b : bookmarks) {
        builder::AppendTag(payload, 5);
        payload.insert(payload.end(), b.begin(), b.end());
    }
    return builder::MakeRecord(41, 11, declared, payload);
}
// Writes each pair with AppendValue in the order given, so a case can repeat codes or put them out
// of order.
Bytes Fields(std::initializer_list<std::pair<uint8_t, int32_t>> values) {
    Bytes out;
    for (auto [code, v] : values) builder::AppendValue(out, code, v);
    return out;
}

// One row: the damage (either function may be empty), the step and code the viewer's path must
// stop at, and optional checks on the open document or first page.
struct Case {
    const char* name;
    std::function<void(FullDoc&)> records;  // damage before layout (may be empty)
    std::function<void(Bytes&)> bytes;       // damage after layout (may be empty)
    Step step;
    ErrorCode code;
    DocCheck docCheck = nullptr;
    PageCheck pageCheck = nullptr;
};

// Renders the page at a quarter and counts what names no shape; bands drawn
// side by side count each once, as one band does.
uint32_t MissingShapes(Page* page, int16_t threads = 1) {
    // Renders a 512 by 512 area at 24 bits; 512 * 3 = 1536 bytes a row is already a multiple of 4.
    RenderRequest r{};
    r.threads = threads;
    r.scale = 32;
    r.right = 512;
    r.bottom = 512;
    r.stride = 512 * 3;
    std::vector<uint8_t> pixels(512 * 512 * 3);
    r.pixels = pixels.data();
    r.bitsPerPixel = 24;
    // Starts at the largest value so a render that never writes the count cannot pass as zero
    // missing shapes.
    uint32_t missing = 0xFFFFFFFF;
    r.missingShapes = &missing;
    // The count is only meaningful if the render itself succeeded.
    EXPECT_EQ(RenderPage(page, &r), ERR_NONE);
    return missing;
}

// At least one shape must be missing, and rendering in 2 or 3 bands must give the same count, so a
// shape on a band boundary is neither counted twice nor dropped.
void ExpectShapesMissing(Page* page) {
    const uint32_t missing = MissingShapes(page);
    EXPECT_GT(missing, 0u);
    EXPECT_EQ(MissingShapes(page, 2), missing);
    EXPECT_EQ(MissingShapes(page, 3), missing);
}

// The tree walk stops however the links run, and visits each entry at most once.
void ExpectBoundedWalk(Document* doc) {
    // Passed through the walk's void pointer, since the callback is a lambda without captures.
    struct Count {
        uint32_t visits = 0;
    } count;
    // The callback returns true on every entry, so only the walk's own rules can end it.
    ASSERT_EQ(BookmarkWalk(&doc->docBookmarks,
                           [](void* c, const BookmarkEntry*, uint32_t) {
                               ++static_cast<Count*>(c)->visits;
                               return true;
                           },
                           &count),
              ERR_NONE);
    // A walk caught in a cycle would visit more entries than the tree holds.
    EXPECT_LE(count.visits, doc->docBookmarks.count);
}

// Every block appears once in the reading order.
void ExpectEveryBlockOnce(Page* page) {
    PageContent& pc = page->laidOut;
    // When the reading order cannot be built there is nothing to check, and the row is judged by
    // its step and code alone.
    if (BuildReadingOrder(&pc) != ERR_NONE) return;
    // Equal counts plus exactly one sighting of each block rule out both repeats and omissions.
    ASSERT_EQ(pc.readingOrderCount, pc.header.blockCount);
    std::vector<int> seen(pc.header.blockCount, 0);
    for (uint16_t i = 0; i < pc.readingOrderCount; ++i) {
        ASSERT_LT(pc.readingOrder[i].block, pc.header.blockCount);
        ++seen[pc.readingOrder[i].block];
    }
    for (int s : seen) EXPECT_EQ(s, 1);
}

// Every row starts from a fresh full document; the order here is only the order the rows run in.
std::vector<Case> Cases() {
    std::vector<Case> c;
    // Builds a byte-damage function that cuts the file to `n` bytes.
    auto truncate = [](size_t n) { return [n](Bytes& b) { b.resize(n); }; };

    // ---- container: truncation, codes, directory --------------------------------
    c.push_back({"empty file", nullptr, truncate(0), Step::Container, ERR_NOT_VALID_FILE});
    // One byte short of the 78-byte header is not a container at all, while a whole header with no
    // directory after it is a read failure.
    c.push_back({"77 bytes", nullptr, truncate(77), Step::Container, ERR_NOT_VALID_FILE});
    c.push_back({"header only", nullptr, truncate(78), Step::Container, ERR_FILE_READ});
    // Cuts 5 bytes into the fourth directory entry: 78 + 24 + 5 = 107 bytes.
    c.push_back({"directory cut short", nullptr, [](Bytes& b) { b.resize(kHeader + 8 * 3 + 5); },
                 Step::Container, ERR_FILE_READ});
    // Keeps the whole directory plus 4 bytes, stopping inside the block the row names.
    c.push_back({"application block cut short",
                 nullptr, [](Bytes& b) { b.resize(kHeader + 8 * RecordCount(b) + 4); }, Step::Container,
                 ERR_FILE_READ});
    c.push_back({"wrong creator", nullptr, [](Bytes& b) { b[64] = 'X'; }, Step::Container, ERR_NOT_VALID_FILE});
    c.push_back({"wrong type", nullptr, [](Bytes& b) { b[61] = 'p'; }, Step::Container, ERR_NOT_VALID_FILE});
    // Points the 32-bit field at byte 52 at a place 8 bytes before the end of the file.
    c.push_back({"application block away from the directory",
                 nullptr, [](Bytes& b) { StoreU32BE(&b[52], uint32_t(b.size() - 8)); }, Step::Container,
                 ERR_NOT_VALID_FILE});
    // Swapping two neighbouring offsets makes the directory go backwards, which the container
    // refuses.
    c.push_back({"offsets reversed",
                 nullptr,
                 [](Bytes& b) {
                     uint32_t a = RecordOffset(b, 3), z = RecordOffset(b, 4);
                     SetRecordOffset(b, 3, z);
                     SetRecordOffset(b, 4, a);
                 },
                 Step::Container, ERR_NOT_VALID_FILE});
    // The last record is made to start one byte past the end of the file.
    c.push_back({"offset past the end",
                 nullptr, [](Bytes& b) { SetRecordOffset(b, uint16_t(RecordCount(b) - 1), uint32_t(b.size() + 1)); },
                 Step::Container, ERR_NOT_VALID_FILE});
    // Byte 80 lies inside the header and directory area, which ends well after byte 78.
    c.push_back({"offset inside the directory", nullptr, [](Bytes& b) { SetRecordOffset(b, 0, kHeader + 2); },
                 Step::Container, ERR_NOT_VALID_FILE});
    // The 65530-byte payload plus its 6-byte header makes a 65536-byte record at the front, so
    // records 0 and 1 end up 65536 bytes apart.
    c.push_back({"records 65536 bytes apart",
                 [](FullDoc& d) {
                     // A filler record too long for a 16-bit length (the writer produces it anyway).
                     d.container.records.insert(d.container.records.begin(),
                                           builder::ContainerRecord{builder::MakeRecord(0, 0, 0, Bytes(65530, 0))});
                 },
                 nullptr, Step::Container, ERR_NOT_VALID_FILE});
    // A count of 65535 asks for 65535 * 8 = 524280 directory bytes, more than the file holds, so
    // reading the directory fails.
    c.push_back({"record count 65535 with a short directory", nullptr, [](Bytes& b) { StoreU16BE(&b[76], 0xFFFF); },
                 Step::Container, ERR_FILE_READ});

    // ---- document information and document-wide records -----------------------------
    c.push_back({"information record cut at its range table",
                 nullptr, [](Bytes& b) { b.resize(RecordOffset(b, uint16_t(RecordCount(b) - 1)) + 6 + 20); },
                 Step::Document, ERR_NOT_VALID_FILE});
    // Cutting at the last record's offset leaves the information record with no bytes, which the
    // container accepts and the document open refuses.
    c.push_back({"information record empty",
                 nullptr, [](Bytes& b) { b.resize(RecordOffset(b, uint16_t(RecordCount(b) - 1))); },
                 Step::Document, ERR_NOT_VALID_FILE});
    // The first two bytes of a record are its big-endian type.
    c.push_back({"information record of another type",
                 [](FullDoc& d) { StoreU16BE(d.RecordRef("info").data(), 2); }, nullptr, Step::Document,
                 ERR_NOT_VALID_FILE});
    // The version is the first payload field; 0x0300 is past what the document open accepts.
    c.push_back({"version 3.0", [](FullDoc& d) { StoreU16BE(&d.RecordRef("info")[6], 0x0300); }, nullptr,
                 Step::Document, ERR_NEWER_VERSION});
    // The count promises one more entry than the payload holds.
    c.push_back({"range count beyond the payload",
                 [](FullDoc& d) { StoreU16BE(&d.RecordRef("info")[6 + 16], uint16_t(d.ranges.size() + 1)); },
                 nullptr, Step::Document, ERR_NOT_VALID_FILE});
    // Rewrites range 0 as 5 class-1 records starting at the second-to-last record, so with N
    // records the range runs to N + 3, past N.
    c.push_back({"range past the last record",
                 [](FullDoc& d) { SetRange(d, 0, 1, 5, 0, uint16_t(d.container.records.size() - 2)); }, nullptr,
                 Step::Document, ERR_NOT_VALID_FILE});
    // The page count is the second payload field.
    c.push_back({"page count 0", [](FullDoc& d) { StoreU16BE(&d.RecordRef("info")[6 + 2], 0); }, nullptr,
                 Step::Document, ERR_NOT_VALID_FILE});
    // The full document is version 2.0, so an unknown document-wide type is refused; the next row
    // shows the same type ignored once the version is 2.1.
    c.push_back({"unknown document-wide record type in version 2.0",
                 [](FullDoc& d) { StoreU16BE(d.RecordRef("type5").data(), 77); }, nullptr, Step::Document,
                 ERR_NOT_VALID_FILE});
    c.push_back({"unknown document-wide record type in version 2.1 is ignored",
                 [](FullDoc& d) {
                     StoreU16BE(d.RecordRef("type5").data(), 77);
                     StoreU16BE(&d.RecordRef("info")[6], 0x0201);
                 },
                 nullptr, Step::None, ERR_NONE});
    // Type 4 is the security marker, refused whichever record carries it.
    c.push_back({"secured marker", [](FullDoc& d) { StoreU16BE(d.RecordRef("type5").data(), 4); }, nullptr,
                 Step::Document, ERR_SECURED});
    // Retyping every image data record that exists leaves the descriptor list with no image
    // records to match its count.
    c.push_back({"image descriptors without image data",
                 [](FullDoc& d) {
                     for (const char* r : {"image.zlib", "image.jpeg1", "image.jpeg2"})
                         if (d.at.count(r)) StoreU16BE(d.RecordRef(r).data(), 0);
                 },
                 nullptr, Step::Document, ERR_NOT_VALID_FILE});
    // Bytes 6 to 9 (the unpacked length and the stream's first two bytes) are kept and the rest is
    // scrambled, so the failure comes from inflating, which is reported as no memory.
    c.push_back({"bad compression in a colour record",
                 [](FullDoc& d) {
                     Bytes& r = d.RecordRef("colours1");
                     for (size_t i = 10; i < r.size(); ++i) r[i] ^= 0x5A;
                 },
                 nullptr, Step::Document, ERR_NO_MEMORY});
    // The unpacked length is the first two payload bytes of a compressed record; 10 is less than
    // the stream inflates to.
    c.push_back({"unpacked length shorter than the stream",
                 [](FullDoc& d) { StoreU16BE(&d.RecordRef("colours1")[6], 10); }, nullptr, Step::Document,
                 ERR_NO_MEMORY});
    // 0x8B sets the compressed bit on encoding 11, as 0x8C does on encoding 12 below, but a
    // one-byte payload cannot hold the 2-byte unpacked length.
    c.push_back({"compressed flag on a record too short for its length field",
                 [](FullDoc& d) { d.RecordRef("type5") = {0, 5, 0, 0x8B, 0, 0, 1}; }, nullptr, Step::Document,
                 ERR_NOT_VALID_FILE});

    // ---- bookmarks ----------------------------------------------------------------------
    auto bookmarks = [](Bytes record) {
        // Replaces the document's bookmark record wholesale with the given bytes.
        return [record](FullDoc& d) {
            d.RecordRef("bookmarks0") = record;
        };
    };
    // A tag's top two bits are its size class and the low six its code (0xDE is class 3, code 30),
    // so 0x40 is class 1 with code 0.
    c.push_back({"bookmark field code 0", bookmarks(BookmarkRecord(2, {{}, {0x40, 1}})), nullptr, Step::Document,
                 ERR_BAD_DATA});
    // Code 23 carries a value, yet nothing earlier in the bookmark selects a position for it.
    c.push_back({"bookmark anchor value with no position selected",
                 bookmarks(BookmarkRecord(2, {{}, Fields({{23, 4}})})), nullptr, Step::Document, ERR_BAD_DATA});
    // Code 31 in size class 1 comes before any tag 5 has started a bookmark.
    c.push_back({"bookmark field before the first bookmark",
                 bookmarks(builder::MakeRecord(41, 11, 1, {0x40 | 31, 1})), nullptr, Step::Document, ERR_BAD_DATA});
    // Code 30 in size class 3 is a name of 3 bytes, and FF FE FD do not form UTF-8; this is the
    // one bookmark row expected to give ERR_NOT_VALID_FILE.
    c.push_back({"bookmark name not UTF-8",
                 bookmarks(BookmarkRecord(2, {{}, {0xC0 | 30, 3, 0xFF, 0xFE, 0xFD}})), nullptr, Step::Document,
                 ERR_NOT_VALID_FILE});
    // The name claims 40 bytes but only 2 follow before the record ends.
    c.push_back({"bookmark name running past the record",
                 bookmarks(BookmarkRecord(2, {{}, {0xC0 | 30, 40, 'a', 'b'}})), nullptr, Step::Document,
                 ERR_BAD_DATA});
    // Four bookmarks written against a declared 2.
    c.push_back({"more bookmarks than declared", bookmarks(BookmarkRecord(2, {{}, {}, {}, {}})), nullptr,
                 Step::Document, ERR_BAD_DATA});
    // The declared count alone is refused, even though only two bookmarks follow.
    c.push_back({"more than 32000 bookmarks declared", bookmarks(BookmarkRecord(32001, {{}, {}})), nullptr,
                 Step::Document, ERR_BAD_DATA});
    // A declared count above what is written is accepted; the walk must still stay within the
    // tree's count.
    c.push_back({"fewer bookmarks than declared", bookmarks(BookmarkRecord(30, {{}, {}})), nullptr, Step::None,
                 ERR_NONE, ExpectBoundedWalk});
    // Codes 35 to 37 hold link values that point back and forth among entries 1 to 3; the load
    // succeeds and the walk must still stop.
    c.push_back({"cyclic bookmark links",
                 bookmarks(BookmarkRecord(4, {Fields({{36, 1}}), Fields({{35, 2}, {36, 2}, {37, 3}}),
                                              Fields({{35, 1}, {36, 1}, {37, 1}}), Fields({{35, 3}, {37, 1}, {36, 3}})})),
                 nullptr, Step::None, ERR_NONE, ExpectBoundedWalk});
    // Link values of 700 and 9000 are far past the 2 declared bookmarks; the load succeeds without
    // them.
    c.push_back({"bookmark links out of range are dropped",
                 bookmarks(BookmarkRecord(2, {Fields({{36, 700}}), Fields({{35, 9000}, {37, 2}, {36, 1}})})),
                 nullptr, Step::None, ERR_NONE, ExpectBoundedWalk});
    // The personal bookmark tree is parsed too: its one bookmark has a field byte of 0, code 0 in
    // size class 0.
    c.push_back({"personal bookmark field code 0",
                 [](FullDoc& d) { d.RecordRef("personal0") = BookmarkRecord(1, {{0x00}}); }, nullptr,
                 Step::Document, ERR_BAD_DATA});
    // Annotation records follow the same version rule as document-wide ones.
    c.push_back({"unknown annotation record type in version 2.0",
                 [](FullDoc& d) { StoreU16BE(d.RecordRef("comments").data(), 44); }, nullptr, Step::Document,
                 ERR_NOT_VALID_FILE});

    // ---- shapes ------------------------------------------------------------------------------
    c.push_back({"outline that never closes",
                 [](FullDoc& d) {
                     // Steps (1, 1) only: the sums never come back to (0, 0).
                     d.RecordRef("outlines1") = builder::MakeRecord(37, 0, 4, Bytes(200, 0x00));
                 },
                 nullptr, Step::Page1, ERR_NOT_VALID_FILE});
    // A five-byte outline whose one step jumps beyond the record's end.
    c.push_back({"outline jump past its record",
                 [](FullDoc& d) {
                     d.RecordRef("outlines1") = builder::MakeRecord(37, 0, 4, {0xFE, 0xCF, 0xFF, 0x00, 0x00});
                 },
                 nullptr, Step::Page1, ERR_NOT_VALID_FILE});
    // The contour record counts more shapes than the outline record outlines.
    c.push_back({"more shapes counted than outlined",
                 [](FullDoc& d) { d.RecordRef("contours1") = ValRec(35, {0, 0, 0, 1, 0, 0, 0, 0, 0}, 4); }, nullptr,
                 Step::Page1, ERR_NOT_VALID_FILE});
    // A contour count larger than one outline holds is refused at page load.
    c.push_back({"contour count larger than the outline holds",
                 [](FullDoc& d) { d.RecordRef("contours1") = ValRec(35, {0, 0, 0, 9}, 4); }, nullptr, Step::Page1,
                 ERR_NOT_VALID_FILE});
    // A shape number past the shape table is an empty shape: nothing to draw.
    c.push_back({"glyph number past the shape table draws nothing",
                 [](FullDoc& d) { d.RecordRef("page1.22b") = ValRec(22, {1, 999}, 12); }, nullptr, Step::None,
                 ERR_NONE, nullptr, ExpectShapesMissing});
    // Shape numbers are only looked up when drawing, so a number past the table loads and renders
    // without error.
    c.push_back({"shape-run shape number past the shape table draws nothing",
                 [](FullDoc& d) { d.RecordRef("page1.28") = ValRec(28, {2, 40000}, 12); }, nullptr, Step::None,
                 ERR_NONE});
    // 0xFFFF as a shape number in laid-out content also renders without error.
    c.push_back({"shape-run shape number 0xFFFF in laid-out content draws nothing",
                 [](FullDoc& d) { d.RecordRef("page1.28") = ValRec(28, {0xFFFF, 7}, 12); }, nullptr, Step::None,
                 ERR_NONE});
    // An overlay's glyph past the shape table renders without error.
    c.push_back({"overlay glyph past the shape table draws nothing",
                 [](FullDoc& d) { d.RecordRef("page1.25") = ValRec(25, {1, 0, 5}, 12); }, nullptr, Step::None,
                 ERR_NONE});
    // An image's clip outline past the shape table renders without error.
    c.push_back({"image clip outline past the shape table draws nothing",
                 [](FullDoc& d) { d.RecordRef("page1.38") = ValRec(38, {300, 100, 0, 4000, 4}, 12); }, nullptr,
                 Step::None, ERR_NONE});

    // ---- page records ---------------------------------------------------------------------------
    c.push_back({"page header shorter than 44 bytes",
                 [](FullDoc& d) { d.RecordRef("page1.header").resize(6 + 40); }, nullptr, Step::Page1, ERR_BAD_DATA});
    // Type 37 is a document-wide outline record, which a page may not hold.
    c.push_back({"outline record on a page", [](FullDoc& d) { StoreU16BE(d.RecordRef("page1.14").data(), 37); },
                 nullptr, Step::Page1, ERR_NOT_VALID_FILE});
    // The security marker on a page fails page load with the same code as at document level.
    c.push_back({"secured marker on a page", [](FullDoc& d) { StoreU16BE(d.RecordRef("page1.14").data(), 4); },
                 nullptr, Step::Page1, ERR_SECURED});
    // Unknown page record types follow the same version rule: refused in 2.0.
    c.push_back({"unknown page record type in version 2.0",
                 [](FullDoc& d) { StoreU16BE(d.RecordRef("page1.14").data(), 90); }, nullptr, Step::Page1,
                 ERR_NOT_VALID_FILE});
    // The same item record appears below with the version raised to 2.1, where the kind is
    // accepted and draws nothing.
    c.push_back({"item kind 5 in version 2.0",
                 [](FullDoc& d) { d.RecordRef("page1.10") = ValRec(10, {4, 2, 3, 6, 1, 1, 5, 0}, 1); }, nullptr,
                 Step::Page1, ERR_NOT_VALID_FILE});
    c.push_back({"item kind 5 in version 2.1 draws nothing",
                 [](FullDoc& d) {
                     d.RecordRef("page1.10") = ValRec(10, {4, 2, 3, 6, 1, 1, 5, 0}, 1);
                     StoreU16BE(&d.RecordRef("info")[6], 0x0201);
                 },
                 nullptr, Step::None, ERR_NONE});
    // The header field at byte 24 is set below the number of characters the page's records hold.
    c.push_back({"more characters than the header counts",
                 [](FullDoc& d) { SetHeaderField(d, "page1.header", 24, 4); }, nullptr, Step::Page1,
                 ERR_NOT_VALID_FILE});
    // The same header field raised to 6 with a counts record that holds fewer characters.
    c.push_back({"more characters counted than the records hold",
                 [](FullDoc& d) {
                     SetHeaderField(d, "page1.header", 24, 6);
                     d.RecordRef("page1.11") = ValRec(11, {2, 2, 1, 2, 1, 3, 2, 1}, 4);
                 },
                 nullptr, Step::Page1, ERR_NOT_VALID_FILE});
    // The last two values make the items run past the end of their record.
    c.push_back({"items past the end of the item record",
                 [](FullDoc& d) { d.RecordRef("page1.10") = ValRec(10, {4, 2, 3, 6, 1, 1, 4, 9}, 1); }, nullptr,
                 Step::Page1, ERR_NOT_VALID_FILE});
    // A counts record cut to three values cannot hold all of its sections.
    c.push_back({"counts record shorter than its sections",
                 [](FullDoc& d) { d.RecordRef("page1.11") = ValRec(11, {2, 2, 1}, 4); }, nullptr, Step::Page1,
                 ERR_NOT_VALID_FILE});
    // Two values are not enough for the page's block boxes.
    c.push_back({"block boxes missing", [](FullDoc& d) { d.RecordRef("page1.7") = ValRec(7, {100, 50}, 12); },
                 nullptr, Step::Page1, ERR_NOT_VALID_FILE});
    // Byte 3 is the low byte of the encoding field that follows the type; 14 is an encoding with
    // no reader.
    c.push_back({"a content record in an encoding with no reader",
                 [](FullDoc& d) { d.RecordRef("page1.20")[3] = 14; }, nullptr, Step::Page1, ERR_NOT_VALID_FILE});
    // Three payload bytes leave a run-length pair cut in half.
    c.push_back({"run-length pairs cut in the middle",
                 [](FullDoc& d) { d.RecordRef("page1.15").resize(6 + 3); }, nullptr, Step::Page1,
                 ERR_NOT_VALID_FILE});
    // Fifteen payload bytes leave an overlay element cut in the middle.
    c.push_back({"overlay elements cut in the middle",
                 [](FullDoc& d) { d.RecordRef("page1.23").resize(6 + 15); }, nullptr, Step::Page1,
                 ERR_NOT_VALID_FILE});
    // Decompression failures of any kind are reported as no memory.
    c.push_back({"bad compression in a page record",
                 [](FullDoc& d) {
                     // Type 7, encoding 12, compressed, 24 bytes unpacked, and a stream that is not zlib.
                     d.RecordRef("page1.7") = {0, 7, 0, 0x8C, 0, 12, 0, 24, 0x78, 0x9C, 1, 2, 3, 4, 5, 6, 7, 8};
                 },
                 nullptr, Step::Page1, ERR_NO_MEMORY});
    // Counts that do not agree with the records are inconsistent tables.
    c.push_back({"every header count at 65535",
                 [](FullDoc& d) {
                     // The ten 16-bit header fields at payload offsets 10 to 28 are all set to
                     // 65535.
                     for (size_t off = 10; off <= 28; off += 2) SetHeaderField(d, "page1.header", off, 0xFFFF);
                 },
                 nullptr, Step::Page1, ERR_NOT_VALID_FILE});
    // The line table is one chunk of 10 bytes a line: 6400 lines fit 64000
    // bytes, 6401 do not. The page's one text item gets that many lines (the
    // extra ones empty) and the per-line tables are left to be synthesized.
    for (int lines : {6400, 6401}) {
        // At 10 bytes a line, 6400 lines take exactly 64000 bytes and 6401 take 64010; the second
        // fails page load as no memory.
        c.push_back({lines == 6400 ? "6400 lines fill the line table's one chunk"
                                   : "6401 lines are more than the line table's one chunk",
                     [lines](FullDoc& d) {
                         // The field at byte 20 takes the line count, and the field at byte 34
                         // takes the number of values the counts record gets below.
                         SetHeaderField(d, "page1.header", 20, uint16_t(lines));
                         SetHeaderField(d, "page1.header", 34, uint16_t(lines + 6));
                         // The counts record holds 3 + (lines - 2) + 5 = lines + 6 values, 6406
                         // for 6400 lines, matching the header field at byte 34.
                         Values counts = {lines, 2, 1};
                         counts.insert(counts.end(), size_t(lines - 2), 0);
                         counts.insert(counts.end(), {2, 1, 2, 2, 1});
                         d.RecordRef("page1.11") = ValRec(11, counts, 4);
                         // Zeroing the type takes the three per-line records out of the page.
                         for (const char* r : {"page1.15", "page1.16", "page1.17"}) StoreU16BE(d.RecordRef(r).data(), 0);
                         d.RecordRef("page1.12") = ValRec(12, {3, 5, 3, 1, 0}, 3);  // small advance: baselines stay on the page
                     },
                     nullptr, lines == 6400 ? Step::None : Step::Page1,
                     lines == 6400 ? ERR_NONE : ERR_NO_MEMORY});
    }
    // 16384 descriptor records, one more than 16383, fail page load as too large.
    c.push_back({"more than 16383 image descriptor records",
                 [](FullDoc& d) {
                     // One range per 255 records after the last document-wide record.
                     const uint16_t first = uint16_t(d.container.records.size() - 1);
                     std::vector<builder::ContainerRecord> extra(16384, {ValRec(39, {1, 1, 96, 96, 24, 0xFFFF, 0})});
                     // Inserted before the last record so that the information record stays last.
                     d.container.records.insert(d.container.records.end() - 1, extra.begin(), extra.end());
                     // The information record has moved, so its role must name its new index for
                     // RecordRef.
                     d.at["info"] = uint16_t(d.container.records.size() - 1);
                     // Ranges hold at most 255 records: 16384 = 64 * 255 + 64, so 65 ranges are
                     // added, the last holding 64.
                     for (uint32_t at = 0; at < 16384; at += 255)
                         AddRange(d, 1, uint8_t(16384 - at < 255 ? 16384 - at : 255), 0, uint16_t(first + at));
                 },
                 nullptr, Step::Page1, ERR_TOO_LARGE});
    // 8000 text entries with their values make the entry data larger than 64000 bytes.
    c.push_back({"text entries above 64000 bytes",
                 [](FullDoc& d) {
                     Values v = {8000};
                     for (int i = 0; i < 8000; ++i) v.insert(v.end(), {1, 2, 3});
                     v.insert(v.end(), 8000, 0);
                     d.RecordRef("page1.44") = ValRec(44, v, 12);
                 },
                 nullptr, Step::Page1, ERR_TOO_LARGE});
    // The entry strings end without a terminator.
    c.push_back({"text entry strings without terminators",
                 [](FullDoc& d) { d.RecordRef("page1.44") = ValRec(44, {2, 7, 8, 9, -1, -2, -3, 'H', 'i'}, 12); },
                 nullptr, Step::Page1, ERR_BAD_DATA});
    // A count of 30000 with only two values after it.
    c.push_back({"text entry count past the record",
                 [](FullDoc& d) { d.RecordRef("page1.44") = ValRec(44, {30000, 1, 2}, 12); }, nullptr, Step::Page1,
                 ERR_BAD_DATA});
    // Positions 0xFFFF and 7 fall outside the page's blocks; the page still loads and its reading
    // order must still cover every block once.
    c.push_back({"reading-order positions out of range",
                 [](FullDoc& d) { d.RecordRef("page1.8") = ValRec(8, {7, 0xFFFF, 4}, 12); }, nullptr, Step::None,
                 ERR_NONE, nullptr, ExpectEveryBlockOnce});
    // The same position repeated; the built order must still hold each block exactly once.
    c.push_back({"reading-order positions repeated",
                 [](FullDoc& d) { d.RecordRef("page1.8") = ValRec(8, {1, 1, 1}, 11); }, nullptr, Step::None,
                 ERR_NONE, nullptr, ExpectEveryBlockOnce});
    // With the record's type zeroed the page has no reading-order record, and one is still built.
    c.push_back({"reading-order record missing",
                 [](FullDoc& d) { StoreU16BE(d.RecordRef("page1.8").data(), 0); }, nullptr, Step::None, ERR_NONE,
                 nullptr, ExpectEveryBlockOnce});
    // Page records whose values need converting are copied first, so one
    // record may serve twice; a borrowed document-wide record may not.
    c.push_back({"one record named twice by a page's ranges",
                 [](FullDoc& d) { AddRange(d, 2, 1, 1, d.at["page1.15"]); }, nullptr, Step::None, ERR_NONE});
    // Baselines are converted to processor order in place; a second range naming the same borrowed
    // record would convert it twice, so the document open refuses it.
    c.push_back({"one 16-bit document-wide record named by two ranges",
                 [](FullDoc& d) { AddRange(d, 1, 1, 0, d.at["baselines2"]); }, nullptr, Step::Document,
                 ERR_NOT_VALID_FILE});
    // Another page naming page 1's record loads, since page records that need converting are
    // copied first.
    c.push_back({"one record named by two pages",
                 [](FullDoc& d) { AddRange(d, 2, 1, 2, d.at["page1.15"]); }, nullptr, Step::None, ERR_NONE});
    // Colour numbers 200 and 255 past the colour table still render without error.
    c.push_back({"colour numbers past the colour table draw",
                 [](FullDoc& d) { d.RecordRef("page1.21") = ValRec(21, {1, 200, 3, 4, 255}, 11); }, nullptr,
                 Step::None, ERR_NONE});
    // The header field at byte 8 names colour table 9, past the colour list; the page still
    // renders.
    c.push_back({"colour table number past the colour list draws",
                 [](FullDoc& d) { SetHeaderField(d, "page1.header", 8, 9); }, nullptr, Step::None, ERR_NONE});
    // ---- images (drawn while rendering) -------------------------------------------------
    c.push_back({"image rows with bad compression",
                 [](FullDoc& d) {
                     // Image rows are inflated while rendering, so scrambling the stream past byte
                     // 10 fails the first render, reported as no memory.
                     Bytes& r = d.RecordRef("image.zlib");
                     for (size_t i = 10; i < r.size(); ++i) r[i] ^= 0xA5;
                 },
                 nullptr, Step::Render1, ERR_NO_MEMORY});
    // Rows that inflate to less than the image needs fail the first render as no memory.
    c.push_back({"image rows shorter than the image",
                 [](FullDoc& d) { d.RecordRef("image.zlib") = builder::MakeRecord(40, 0, 1, Bytes(12, 9), true); },
                 nullptr, Step::Render1, ERR_NO_MEMORY});
    // ORing 5 into the encoding byte gives an image data kind the renderer does not draw.
    c.push_back({"image data of an unsupported kind", [](FullDoc& d) { d.RecordRef("image.zlib")[3] |= 5; },
                 nullptr, Step::Render1, ERR_BAD_DATA});
    c.push_back({"image data record past the container",
                 [](FullDoc& d) {
                     // The field at payload offset 12 is set to 60000, more records than the
                     // container holds.
                     Bytes& r = d.RecordRef("descriptors");
                     StoreU16BE(&r[6 + 12], 60000);
                 },
                 nullptr, Step::Render1, ERR_BAD_DATA});
    // The first descriptor field is set to zero, a width of 0.
    c.push_back({"image of width 0 draws nothing",
                 [](FullDoc& d) { StoreU16BE(&d.RecordRef("descriptors")[6], 0); }, nullptr, Step::None, ERR_NONE});
    // Descriptor 9 is not in the list; the placement renders nothing and no error is raised.
    c.push_back({"image placement naming a descriptor that does not exist draws nothing",
                 [](FullDoc& d) { d.RecordRef("page1.38") = ValRec(38, {300, 100, 9, 2, 4}, 12); }, nullptr,
                 Step::None, ERR_NONE});
    c.push_back({"JPEG stream that is not JPEG",
                 [](FullDoc& d) {
                     // A zero first payload byte leaves the JPEG stream unreadable; the row
                     // expects the failure at the second page's render.
                     if (d.at.count("image.jpeg1")) d.RecordRef("image.jpeg1")[6] = 0x00;
                 },
                 nullptr, Step::Render2, ERR_BAD_DATA});
    c.push_back({"JPEG stream cut after its first record",
                 [](FullDoc& d) {
                     if (!d.at.count("image.jpeg2")) return;
                     Bytes& r = d.RecordRef("image.jpeg2");
                     // Keeps two payload bytes and sets the count field to 2, so the stream is
                     // just an end-of-image marker.
                     r.resize(6 + 2);
                     StoreU16BE(&r[4], 2);
                     r[6] = 0xFF;
                     r[7] = 0xD9;  // end of image
                 },
                 nullptr, Step::Render2, ERR_BAD_DATA});
    c.push_back({"JPEG value count past its record reads only the record",
                 [](FullDoc& d) {
                     // The count field claims 65535 values, but the decoder reads only the bytes
                     // the record holds.
                     if (d.at.count("image.jpeg1")) StoreU16BE(&d.RecordRef("image.jpeg1")[4], 0xFFFF);
                 },
                 nullptr, Step::None, ERR_NONE});
    c.push_back({"page size 0 renders nothing",
                 [](FullDoc& d) {
                     // Zero width and height make RunViewerPath fall back to an 8 by 8 target, and
                     // the first render is refused as bad data.
                     SetHeaderField(d, "page1.header", 0, 0);
                     SetHeaderField(d, "page1.header", 2, 0);
                 },
                 nullptr, Step::Render1, ERR_BAD_DATA});
    return c;
}

// Cutting the file at every record boundary: the container refuses the
// records that would lie past the end; a cut right at the information record
// leaves it empty, which the document open refuses.
TEST(Malformed, TruncatedAtEveryRecordBoundary) {
    // Each cut is made at a record's offset and 3 bytes past it, for every record in the
    // container.
    const Bytes whole = fulldoc::MakeFullDoc(SamplesDir() + "/harbour.jpg").Bytes_();
    const uint16_t count = RecordCount(whole);
    for (uint16_t i = 0; i < count; ++i) {
        for (int inside : {0, 3}) {
            // The offset is cast to long so it can be added to the iterator.
            Bytes b(whole.begin(), whole.begin() + long(RecordOffset(whole, i)) + inside);
            // Measured before the walk, so any block the walk leaves behind shows up as a
            // difference.
            const int64_t live = PlatLiveBlocks();
            Outcome o = RunViewerPath(b, nullptr, nullptr);
            EXPECT_EQ(PlatLiveBlocks(), live);
            // The information record is last, so only a cut at or inside it passes the container
            // and fails at the document open.
            const bool last = i + 1 == count;
            EXPECT_EQ(o.step, last ? Step::Document : Step::Container) << "cut at record " << i << " + " << inside;
            EXPECT_EQ(o.code, ERR_NOT_VALID_FILE) << "cut at record " << i << " + " << inside;
        }
    }
}

TEST(Malformed, UndamagedDocumentGoesThrough) {
    // With no damage every check runs: bounded bookmark walk, each block once in the reading
    // order, and no missing shapes.
    Outcome o = RunViewerPath(fulldoc::MakeFullDoc(SamplesDir() + "/harbour.jpg").Bytes_(), ExpectBoundedWalk,
                              [](Page* page) {
                                  ExpectEveryBlockOnce(page);
                                  EXPECT_EQ(MissingShapes(page), 0u);
                              });
    // Streams the code so a failure shows which code stopped the walk.
    EXPECT_EQ(o.step, Step::None) << o.code;
}

TEST(Malformed, EachDamageGivesItsCode) {
    // Each row builds its own full document, since the damage changes it in place.
    for (const Case& k : Cases()) {
        SCOPED_TRACE(k.name);
        FullDoc d = fulldoc::MakeFullDoc(SamplesDir() + "/harbour.jpg");
        if (k.records) k.records(d);
        Bytes bytes;
        builder::WriteContainer(d.container, &bytes);  // written even when the layout breaks a limit
        if (k.bytes) k.bytes(bytes);
        // Measured after the file is written, so only the viewer path's allocations are counted.
        const int64_t live = PlatLiveBlocks();
        Outcome o = RunViewerPath(bytes, k.docCheck, k.pageCheck);
        EXPECT_EQ(PlatLiveBlocks(), live);
        // Step names are compared as strings so a mismatch prints readable names.
        EXPECT_EQ(StepName(o.step), std::string(StepName(k.step)));
        EXPECT_EQ(o.code, k.code);
    }
}

}  // namespace
}  // namespace tvl
