// Document loading: the document information record, the
// document-wide records and the annotation records of an open container.
//
// The document information record is the container's last record, type 1. Its
// payload (read as stored at record + 6, never inflated) is big-endian:
//    0 u16 version (major in the high byte)   2 u16 page count
//    4 u32 shape count   8 u32 value B   12 u32 value C   16 u16 range count
//   18 range count x 6-byte ranges: u8 class, u8 count, u16 code, u16 first record
// Every field below is in processor order.
//
// `Document` is a plain record. Document loading fills the parts listed in it; the
// document services own the object and add their own fields (file,
// page-number table, text cache) after these. A zero-initialised Document
// (`Document doc{};` or memset 0) is the "cleared" state every Load* expects and
// every Free* returns to; the Free* operations accept a cleared or partly
// filled Document, so a failed load is undone by running all three of them
// (FreeAnnotations, FreeDocumentRecords, FreeDocumentInfo, in that order).
//
// Invariants after a successful LoadDocumentInfo (checked, else -163):
//   - 18 + 6 x rangeCount <= the record's payload length;
//   - every range lies inside the container: first + count <= record count.
// Invariants after a successful LoadDocumentRecords:
//   - images.descriptors is empty exactly when images.imageRecordCount is 0;
//   - when shapes.outlines is not empty and the shape count is not 0,
//     shapes.contours and shapes.baselines are not empty either (a missing
//     table is synthesized: value 0 for every shape, see SynthesizeRunRecords);
//   - shapes.shapeCount <= 64000 x outline record count (an outline position is
//     record number x 64000 + offset, and every shape takes at least one byte).
//
// Ownership: list slots are either borrowed container buffers (ownership 2,
// released to the DocFile when freed) or owned copies (ownership 1). Lists
// must therefore be freed (FreeDocumentRecords, FreeAnnotations) before the
// DocFile is closed. The shape table, its storage mode word and the bookmark
// trees are owned by the Document.
#pragma once
#include <cstdint>

#include "container/docfile.h"
#include "container/recordlist.h"
#include "container/recordtypes.h"
#include "loading/bookmarkrecord.h"
#include "platform/errors.h"

namespace tvl {

// ---- range codes ------------------------------------------------------------
// Record types are named in container/recordtypes.h.

// Range classes.
constexpr uint8_t kRangeDocument = 1;    // document-wide records
constexpr uint8_t kRangePage = 2;        // the records of one page; code = page number from 1
constexpr uint8_t kRangeAnnotation = 3;  // personal bookmarks and comments

// Class-1 range codes; any other code: dispatch each record by its type.
constexpr uint16_t kRangeCodeImageData = 0xFFFF;  // not read; count added to the image record count
constexpr uint16_t kRangeCodeOutline = 0xFFFE;    // outline list (37), by index only
constexpr uint16_t kRangeCodeContour = 0xFFFD;    // contour list (35), by index only
constexpr uint16_t kRangeCodeBaseline = 0xFFFC;   // baseline list (36), by index only
constexpr uint16_t kRangeCodeColour = 0xFFFB;     // colour list (6), by index only
constexpr uint16_t kRangeCodeType5 = 0xFFFA;      // type-5 list, by index only

// Byte offsets and sizes inside the information payload.
constexpr uint32_t kDocInfoFixedSize = 18;  // through the range count
constexpr uint32_t kDocRangeSize = 6;

// Largest element count of one synthesized run record (encoding 9): more
// elements are split over several records, as page loading splits its runs.
constexpr uint32_t kMaxSynthesizedRun = 63994;

// Highest version whose unknown record types are refused (-163); newer minor
// versions ignore them. Major versions above kMaxMajorVersion are refused (-183).
constexpr uint16_t kStrictTypesVersion = 0x0200;
constexpr uint8_t kMaxMajorVersion = 2;

// ---- the parts of a Document -----------------------------------------------

// One range entry, processor order.
struct DocRange {
    uint8_t kind;    // class: kRangeDocument, kRangePage or kRangeAnnotation (others are skipped)
    uint8_t count;   // consecutive records, 0 to 255
    uint16_t code;   // class 1: range code; class 2: page number from 1; class 3: not interpreted
    uint16_t first;  // index of the first record
};

// The information part.
struct DocInfo {
    uint16_t version;     // high byte major, low byte minor
    uint16_t pageCount;
    uint32_t shapeCount;
    uint32_t valueB;      // image group value, not interpreted
    uint32_t valueC;      // colour group value, not interpreted
    uint16_t rangeCount;
    DocRange* ranges;     // rangeCount entries (PlatAlloc), null when rangeCount is 0
};

// The shape group. The lists are filled by LoadDocumentRecords; the table is
// built page by page by ExtendShapeTable (page loading) and freed here.
struct ShapeGroup {
    RecordList outlines;         // type 37
    uint32_t shapeCount;         // copy of DocInfo::shapeCount
    RecordList baselines;        // type 36 (possibly synthesized: encoding 9, value 0)
    RecordList contours;         // type 35 (possibly synthesized: encoding 9, value 0)
    RecordList type5;            // type 5, by index only
    ChunkedTable* table;         // ShapeEntry table (page loading), null until built
    uint16_t* tableMode;         // its storage mode word (2), null until built
    uint32_t built;              // entries built so far
};

// The image group. The format keeps the image record count as the count of an
// otherwise empty RecordList; a plain u32 holds it here (no 16-bit wrap).
struct ImageGroup {
    uint32_t valueB;             // copy of DocInfo::valueB
    RecordList descriptors;      // type 39
    uint32_t imageRecordCount;   // records of 0xFFFF ranges plus type-40 records
};

// The colour group.
struct ColourGroup {
    uint32_t valueC;             // copy of DocInfo::valueC
    RecordList colours;          // type 6
};

// The comments: the type-43 records (index only once loaded) and the store
// built from them (loading/comments.h), owned.
struct CommentStore;
struct CommentSet {
    RecordList records;          // type 43
    CommentStore* store;         // null until LoadComments
};

struct Document {
    DocInfo info;                 // LoadDocumentInfo / FreeDocumentInfo
    ShapeGroup shapes;            // LoadDocumentRecords / FreeDocumentRecords
    ImageGroup images;            //   "
    ColourGroup colours;          //   "
    BookmarkSet docBookmarks;     //   " (kBookmarkSourceDocument)
    BookmarkSet personalBookmarks;  // LoadAnnotations / FreeAnnotations (kBookmarkSourcePersonal)
    CommentSet comments;          //   " (the comment loader gets kBookmarkSourcePersonal)
    // The document services add their fields below.
    DocFile* file;                        // the open container, not owned (OpenDocument)
    struct PageNumberEntry* pageNumbers;  // one entry per page, owned (docservices.h)
    struct TextCache* textCache;          // page texts, owned, made on first use (text/textcache.h)
    struct RenderScratch* renderScratch;  // rendering's kept blocks, owned, made on first render (raster/scratch.h)
    uint32_t undoComment;                 // the last highlight or note added, 0 = none (annotservices.h)
};

// ---- operations --------------------------------------------------------------

// Reads the information record (the last record, type 1) into doc->info.
// `doc` must be cleared. Errors: -600 the record cannot be fetched (an empty
// container included) or no memory; -163 not type 1, payload shorter than its
// fixed 18 bytes or than its range table, or a range outside the container;
// -183 major version above 2 (tested before the range table is read); any other
// fetch error (-407) unchanged. The record is released in every case; on
// failure doc->info is left cleared.
ErrorCode LoadDocumentInfo(Document* doc, DocFile* file);

// Collects the class-1 records into the shape, image and colour groups and the
// document bookmark list, synthesizes missing contour/baseline tables and parses
// the document bookmarks (ParseBookmarks). Errors: -600, -163, -2000 (type-4 record),
// bookmark parsing codes. What was kept before an error stays in the lists and
// is freed by FreeDocumentRecords.
ErrorCode LoadDocumentRecords(DocFile* file, Document* doc);

// Collects the class-3 records into the personal bookmark list and the comment
// list, parses the personal bookmarks and loads the comment store (LoadComments,
// with the information record's page count). Errors as LoadDocumentRecords
// and LoadComments.
ErrorCode LoadAnnotations(DocFile* file, Document* doc);

void FreeDocumentInfo(Document* doc);                        // null allowed
void FreeDocumentRecords(Document* doc, DocFile* file);      // null doc allowed
void FreeAnnotations(Document* doc, DocFile* file);          // null doc allowed

// ---- helpers shared with page loading -----------------------------

// Keeps a record that was fetched with DocFileGetRecord (index `index`, handle
// `handle`) in `list`, as the document loader keeps every listed record: a compressed record
// is inflated into an owned copy (ownership 1, length unpacked length + 6) and
// the stored one released; otherwise the locked stored record is borrowed
// (ownership 2, its stored length). Encodings 9, 12 and 15 get their payload
// converted to processor order as 16-bit values. A borrowed record that needs
// that conversion but is already held by someone else (the same record in two
// ranges) is refused with -163 rather than converted twice. On any failure the
// record is released and an owned copy freed: the caller has nothing to undo.
ErrorCode KeepFetchedRecord(DocFile* file, uint16_t index, PlatHandle handle, RecordList* list);

// Appends to `list` synthesized records of `type`: encoding 9, not compressed,
// payload (value, run length) in processor order, covering `count` elements in
// records of at most kMaxSynthesizedRun elements (full ones first). A count of
// 0 adds nothing. Errors: -600 (records added before the failure stay in the list).
ErrorCode SynthesizeRunRecords(RecordList* list, uint16_t type, uint16_t value, uint32_t count);

// The major version (high byte) of a version word.
inline uint8_t VersionMajor(uint16_t version) { return static_cast<uint8_t>(version >> 8); }

}  // namespace tvl
