// Building page content: the writing side of the content model, used by reflow
// to make a new PageContent out of the same records, tables and cursors that
// reading uses.
//
// A content under construction is filled in three steps:
//   1. PrepareReflowLists creates one empty owned record per record type with
//      room for every value the counts announce, writes the counts into the
//      header and makes the local shape array; AllocatePageTables (reflow)
//      then makes the geometry tables from those counts;
//   2. the Append operations below add blocks, items, lines, words,
//      characters, shapes and decorations in page order, each keeping its
//      parent's count and the counts stream up to date; a cursor must have
//      its flags cleared to 0 before its first append;
//   3. FinishBuiltContent compacts the tables.
//
// Records are written through value streams in the two storable encodings:
// 12 (one i16 per value, processor order) and 13 (one byte per value).
//
// Capacity: every append checks that its records and tables hold the new
// element; writing past what was prepared is ERR_BAD_DATA (-100) and writes
// nothing, never past a record or a table. Record sizes are worked out in 32
// bits and refused with -100 when they pass what a record (65535 bytes) or a
// 16-bit header count can hold. The local shape and path counters are 16-bit
// in the content; growth past them is -100 as well.
//
// The reflowed content borrows the lists of types 13 and 26 from the laid-out
// content (PageContentBorrow): nothing here writes to them.
#pragma once
#include <cstdint>

#include "content/cursors.h"
#include "content/pagecontent.h"
#include "platform/errors.h"

namespace tvl {

// What a content under construction will hold.
struct BuildCounts {
    uint32_t blocks;
    uint32_t images;
    uint32_t markers;
    uint32_t shapeRuns;
    uint32_t shapes;          // every shape of every run, local ones included
    uint32_t textItems;
    uint32_t lines;
    uint32_t words;
    uint32_t chars;
    uint32_t decorationRuns;
    uint32_t decorations;
    uint32_t escapes;         // shapes of runs that name a local shape
};

constexpr uint32_t kGlyphsPerBuiltRecord = 31997;  // 63994 payload bytes of i16 glyph values

// Creates the records of a reflowed content and writes the counts into its
// header; allocates room for escapes + decorations local shapes. -100 when a
// count or record size passes what the header or a record holds; -600 when
// memory runs out (what was created stays in the content; PageContentFree
// releases it).
ErrorCode PrepareReflowLists(PageContent* content, const BuildCounts& counts);

// Compacts the tables after the last append.
ErrorCode FinishBuiltContent(PageContent* content);

// ---- appending ------------------------------------------------------------------
// Each returns ERR_BAD_DATA when the element does not fit what was prepared.

ErrorCode AppendBlock(PageContent* page, BlockCursor* block);
// The current block's reading-order number, background colour number and box.
ErrorCode SetBlockValues(BlockCursor* block, uint16_t order, uint16_t background);
Box* BlockBoxToWrite(BlockCursor* block);

ErrorCode AppendItem(BlockCursor* block, ItemCursor* item);
// Stores the new item's kind and opens its element of that kind.
ErrorCode SetItemKind(ItemCursor* item, int16_t kind);
// The image placement being built (zeroed by SetItemKind), or null.
ImagePlacement* PlacementToWrite(ItemCursor* item);
ErrorCode SetImagePosition(ItemCursor* item, int16_t x, int16_t y);
// The laid-out line a decoration run decorates (type 31).
ErrorCode SetDecorationLine(ItemCursor* item, uint16_t line);

ErrorCode AppendLine(ItemCursor* item, LineCursor* line);
LineRecord* LineToWrite(LineCursor* line);

ErrorCode AppendWord(LineCursor* line, WordCursor* word);
Box* WordBoxToWrite(WordCursor* word);
ErrorCode SetWordFlags(WordCursor* word, uint16_t flags);

ErrorCode AppendChar(WordCursor* word, ElementCursor* ch);
ErrorCode AppendShape(ItemCursor* item, ElementCursor* shape);
ErrorCode AppendDecoration(ItemCursor* item, ElementCursor* deco);
// The element's position, document glyph (shape number) and colour number.
ErrorCode SetElementValues(ElementCursor* element, int16_t x, int16_t y, uint16_t glyph, uint16_t colour);
// The element's position and colour, for an element that names a local shape.
ErrorCode SetElementPlace(ElementCursor* element, int16_t x, int16_t y, uint16_t colour);

// Appends a zeroed local shape (its outline starting at the end of the local
// paths) and makes the element name it: the glyph stream gets the escape and
// the local number. `ref` points at the new entry; the pointer lasts until the
// next NewLocalShape. -600 when the array cannot grow (it stays valid).
ErrorCode NewLocalShape(ElementCursor* element, ShapeRef* ref);
// The local shape n, writable, or null.
ShapeEntry* LocalShapeToWrite(PageContent* content, uint32_t n);
// Starts a new outline at the end of the local paths for the shape `ref`
// names (whose outline offset is set to that end). -600 when the path buffer
// cannot grow.
ErrorCode StartLocalOutline(ShapeRef* ref, OutlineReader* reader);
// Writes the two steps (dx1, dy1), (dx2, dy2) as one outline and sets the
// shape's step count to 2. The outline encoder's errors pass through.
ErrorCode AppendBarOutline(OutlineReader* reader, int16_t dx1, int16_t dy1, int16_t dx2, int16_t dy2);

// The step pairs a bar hands to the outline encoder (exposed for tests): one
// byte for values in -7..7, three for -127..127, six otherwise. Returns the
// bytes written to `out` (room for 12).
uint32_t EncodeBarSteps(int16_t dx1, int16_t dy1, int16_t dx2, int16_t dy2, uint8_t out[12]);

}  // namespace tvl
