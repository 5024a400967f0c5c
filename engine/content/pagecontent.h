// Page content: the in-memory context of one page (laid out or reflowed).
//
// A page is stored column by column: every per-element value (a block's box, a
// character's glyph, a shape's colour, ...) lives in its own record type as a
// value stream. PageContent holds the page header, the page's records grouped
// into 31 record lists by type, the geometry tables the page decoder derives
// from them (PageTables), and for a reflowed page the local shapes and their
// outlines. Nothing walks the columns directly: the cursors (content/cursors.h)
// do.
//
// Invariants and ownership:
//   - header fields are in processor order (the loader converts them);
//   - a laid-out content (ownership kLaidOut) owns its list records; a reflowed
//     content (kReflowed) borrows the lists of types 13 and 26, the link and
//     text-entry tables, imageRanges and readingOrder from the laid-out one
//     (PageContentBorrow) and owns only what reflow created;
//   - derived.shapeTable is the document's shape table, always borrowed;
//     derived.shapeBuilt is how many of its entries were built when the page was
//     loaded (the table only grows, so the count never overstates it);
//   - after a successful decode every position table holds exactly the header's
//     count of entries (the decoder checks its running totals against them).
// Coordinates are page units (i16); all chunks stay at or below 64000 bytes.
#pragma once
#include <cstdint>

#include "container/recordlist.h"
#include "container/recordtypes.h"
#include "platform/errors.h"

namespace tvl {

struct DocFile;
struct Document;

// The kinds of a block's items (values of the block item stream, type 10).
enum ItemKind : int16_t {
    ImageItem = 1,
    TextItem = 2,
    ShapeRun = 3,
    MarkerItem = 4,
    DecorationRun = 6,
};

// The 44-byte page header, processor order (disk: big-endian, same layout).
struct PageHeader {
    uint16_t width;               // 0  page units
    uint16_t height;              // 2
    uint16_t resX;                // 4  page units per inch; 0 = content not loaded
    uint16_t resY;                // 6
    uint16_t colourTable;         // 8  colour record number, 0xFFFF = built-in table
    uint16_t blockCount;          // 10
    uint16_t imageCount;          // 12
    uint16_t shapeRunCount;       // 14
    uint16_t shapeCount;          // 16 shapes in all shape runs
    uint16_t textItemCount;       // 18
    uint16_t lineCount;           // 20
    uint16_t wordCount;           // 22
    uint16_t charCount;           // 24
    uint16_t decorationRunCount;  // 26
    uint16_t decorationCount;     // 28
    uint16_t spare30;             // 30 not interpreted; carried into reflowed content
    uint16_t spare32;             // 32 not interpreted
    uint16_t countsLength;        // 34 values in the counts record (type 11)
    uint16_t linkCount;           // 36
    uint16_t spare38;             // 38 not interpreted; carried into reflowed content
    uint32_t spare40;             // 40 not interpreted; carried into reflowed content
};
static_assert(sizeof(PageHeader) == 44, "the page header is 44 bytes");

constexpr uint16_t kBuiltInPalette = 0xFFFF;
constexpr int kPageListCount = 31;

// Record type of each of the 31 lists, in their order inside PageContent.
extern const uint16_t kPageListTypes[kPageListCount];
// The list position (0-based) of a page record type, or -1 when the type has no list.
int PageListIndex(uint16_t recordType);
// The list of a record type inside a content (null when the type has no list).
RecordList* PageList(struct PageContent* content, uint16_t recordType);
const RecordList* PageList(const struct PageContent* content, uint16_t recordType);

// A shape of the document's shape table or of a page's local shapes (16 bytes).
struct ShapeEntry {
    uint32_t outline;   // document: outline record number * 64000 + byte offset; local: offset in localPaths
    uint32_t segments;  // path steps in the outline
    uint16_t width;     // box width
    uint16_t height;    // box height
    int16_t originX;    // x of the outline's start relative to the placement point
    int16_t baseline;   // bottom of the box relative to the text baseline
};
static_assert(sizeof(ShapeEntry) == 16, "a shape entry is 16 bytes");

constexpr uint32_t kShapesPerChunk = 2000;       // 32000 bytes per shape table chunk
constexpr uint32_t kOutlineRecordStride = 64000;  // outline position = record * 64000 + offset
constexpr uint32_t kWordsPerChunk = 8000;        // wordBoxes: 8 bytes each
constexpr uint32_t kPositionsPerChunk = 16000;   // charPositions, shapePositions: 4 bytes each
constexpr uint16_t kLocalShapeEscape = 0xFFFF;   // glyph value followed by a local shape number

// A box in page units.
struct Box {
    int16_t left, top, right, bottom;
};
static_assert(sizeof(Box) == 8, "boxes are 8-byte table entries");

// A line record of the `lines` table: its box and baseline y.
struct LineRecord {
    Box box;
    int16_t baseline;
};
static_assert(sizeof(LineRecord) == 10, "line records are 10 bytes");

// A position of charPositions (x, top), shapePositions or decorationPositions (x, y).
struct Position {
    int16_t x, y;
};
static_assert(sizeof(Position) == 4, "positions are 4 bytes");

// An image placement: five 16-bit values of record type 38, processor order.
struct ImagePlacement {
    int16_t x;
    int16_t y;
    uint16_t image;    // image descriptor number
    uint16_t outline;  // document shape number of the clipping outline
    uint16_t flags;    // low byte: kImageTileScreen / kImageTileOwn, neither = stretched
};
static_assert(sizeof(ImagePlacement) == 10, "a placement is five 16-bit values");
constexpr uint16_t kImageTileScreen = 2;  // repeated at one image pixel per screen pixel
constexpr uint16_t kImageTileOwn = 4;     // repeated at the image's own size

// An image descriptor: seven 16-bit values of record type 39, processor order.
struct ImageDescriptor {
    uint16_t width;        // pixels
    uint16_t height;
    uint16_t resX;         // pixels per inch
    uint16_t resY;
    uint16_t bitsPerPixel;  // 8 or 24
    uint16_t colourTable;  // colour record number, 0xFFFF = built-in table
    uint16_t firstRecord;  // first record of the image data
};
static_assert(sizeof(ImageDescriptor) == 14, "a descriptor is seven 16-bit values");

// One entry per image descriptor record of the document: descriptor numbers
// [first, first + count) live in that record.
struct ImageRange {
    uint16_t first;
    uint16_t count;
};

// One reading-order entry (6 bytes).
struct ReadingOrderEntry {
    uint16_t block;      // block number
    uint16_t flowIndex;  // number among the flowable blocks, 0xFFFF when not flowable
    uint16_t flowable;   // 1 or 0
};
static_assert(sizeof(ReadingOrderEntry) == 6, "reading-order entries are 6 bytes");

// Tables built by the page decoder. Every ChunkedTable is null when its count is
// 0; all share `storageMode` except the borrowed shape table.
struct PageTables {
    uint16_t* storageMode;             // 1 while decoding, 2 after compaction
    ChunkedTable* blockBoxes;          // Box per block, one chunk
    ChunkedTable* shapeRunBoxes;       // Box per shape run, one chunk (not in reflowed content)
    ChunkedTable* passCounts;          // u8 per text item: 1 + highest overlay layer, 1..255
    ChunkedTable* lines;               // LineRecord per line, one chunk
    ChunkedTable* wordBoxes;           // Box per word, 8000 per chunk
    ChunkedTable* charPositions;       // Position (x, top) per character, 16000 per chunk
    ImageRange* imageRanges;           // plain array, one per image descriptor record
    uint16_t imageRangeCount;
    ChunkedTable* shapePositions;      // Position per shape of all runs, 16000 per chunk
    ChunkedTable* decorationPositions; // Position per decoration, one chunk
    ChunkedTable* shapeTable;          // the document's ShapeEntry table, borrowed, 2000 per chunk
    uint32_t shapeBuilt;               // entries of shapeTable known to be built
    ChunkedTable* links;               // 76-byte link entries (link decoder)
    ChunkedTable* linkTexts;           // UTF-16 texts the links point to
    uint16_t linkCount;                // link entries in `links`
    ChunkedTable* textEntries;         // page text entries, one chunk (see pagedecode.h)
};

// Ownership of the list records.
constexpr int16_t kLaidOut = 1;  // owns its records
constexpr int16_t kReflowed = 2; // borrows them

struct PageContent {
    DocFile* file;
    uint32_t spare;        // always 0
    Document* document;    // shape table, colour tables, image descriptors, outline records
    PageHeader header;
    RecordList lists[kPageListCount];
    PageTables derived;
    ShapeEntry* localShapes;    // owned, localShapeCapacity entries
    uint8_t* localPaths;        // owned, localPathCapacity bytes
    uint16_t localShapeCount;
    uint16_t localPathUsed;
    uint16_t localShapeCapacity;
    uint16_t localPathCapacity;
    ReadingOrderEntry* readingOrder;  // owned (laid out) or borrowed (reflowed)
    uint16_t readingOrderCount;
    int16_t ownership;     // kLaidOut or kReflowed
    int16_t pageNumber;    // page index + 1
    uint16_t* blockScales; // owned, one scale per block or null; 0 = the request's scale (16 bits: never saved)
};

// Clears `content`, stores file, spare, document and page number, ownership
// kLaidOut, borrows the document's shape table (and its built count), copies
// the header and the 31 lists when given (the lists are taken over, not
// duplicated).
void PageContentInit(PageContent* content, DocFile* file, uint32_t spare, Document* document,
                     const PageHeader* header, const RecordList* lists, int16_t pageNumber);

// Frees the list records (released to the container only when the content owns
// them), every derived table except the borrowed shape table, the link tables,
// imageRanges, local shapes and paths, the storage mode word, readingOrder and
// blockScales, and zeroes the local counters. Null allowed.
void PageContentFree(PageContent* content);

// Marks `target` as borrowing (kReflowed). With a source: copies the document
// reference, shape table, imageRanges, link tables and count, text entries,
// readingOrder, the header's size, resolutions, colour table and the words at
// bytes 30, 38 and 40-43, and the lists of types 13 and 26 (as references).
// With null: clears exactly those fields and empties the two lists without
// freeing anything. Never fails.
void PageContentBorrow(PageContent* target, const PageContent* source);

// The page's colour table, 3 bytes (R, G, B) per colour: the built-in 17-grey
// table when the header names 0xFFFF, else the payload of that colour record of
// the document (loaded on demand), or null when it cannot be read.
const uint8_t* PagePalette(PageContent* content);
// 51 for the built-in table; else the colour record's value count, bounded by its
// payload; 0 when it cannot be read.
uint16_t PagePaletteLength(PageContent* content);
// A colour table by number (the page's or an image's); same rules as PagePalette.
// With `err`: -600 there when the colour record cannot be loaded for lack of
// memory (or does not inflate), else 0; a caller that must not draw with a
// fallback table then stops with that code.
const uint8_t* DocumentPalette(PageContent* content, uint16_t colourTable, uint16_t* length,
                               ErrorCode* err = nullptr);

// True when the document's list of record type 5 is not empty.
bool HasType5Records(const PageContent* content);

// The payload of a list slot's record when it is in memory and not compressed:
// false when the slot does not exist, holds no record, or is shorter than its
// header. *length is bounded by the slot's recorded length.
bool SlotPayload(const RecordList* list, uint16_t slot, uint8_t** payload, uint32_t* length);
// Opens `stream` on the record of a list slot (see SlotPayload) with the
// record's encoding; leaves it unset (and returns false) when that cannot be done.
bool OpenSlotStream(const RecordList* list, uint16_t slot, struct ValueStream* stream,
                    uint16_t elementSize = 0);

// Entry n of a list slot's payload read as an array of `size`-byte entries
// (image placements, image descriptors): null when the slot has no payload
// (see SlotPayload) or the payload does not hold the whole entry.
uint8_t* SlotElement(const RecordList* list, uint16_t slot, uint32_t n, uint32_t size);

// Table lookups with bounds: the address of entry n, or null when n is outside
// the table. `perChunk` is the number of entries each full chunk holds.
void* TableEntry(const ChunkedTable* table, uint32_t n, uint32_t entrySize, uint32_t perChunk);
// The document shape n of the page, or null when n is outside the built table.
const ShapeEntry* DocumentShape(const PageContent* content, uint32_t n);
// The local shape n, or null when n is not below localShapeCount.
const ShapeEntry* LocalShape(const PageContent* content, uint32_t n);

// An image descriptor by number: scans imageRanges and returns the entry inside
// its record's payload, or null when no range holds it or the record is not
// in memory.
const ImageDescriptor* FindImageDescriptor(const PageContent* content, uint16_t number);

}  // namespace tvl
