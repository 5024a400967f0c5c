// Content cursors: the only way anything walks a PageContent.
//
// One cursor type per level of the content hierarchy: block (1), item (2),
// line (7), word (8), character / shape / decoration (9, 10, 11: one
// ElementCursor type), shape reference (12) and outline reader (13). A cursor
// knows its element index, keeps the value streams of its level positioned at
// that element and keeps running totals ("before" counts) from which the next
// level down finds where its own elements start. Cursors of different levels
// are chained only through the arguments of the seek calls.
//
// Flags: kCursorReady (1) the cursor is set up for the current walk;
// kCursorOn (2) it stands on an existing element. Clearing flags to 0 makes a
// cursor start afresh. Seeks never fail: a seek past the end clears
// kCursorOn. Setting up is lazy: it happens on the first seek after the flags
// were cleared, or when a seek goes backwards; forward seeks cost only the
// distance. Walk in increasing order.
//
// Safety: a list the page lacks leaves its stream unset, and unset streams read
// as 0. Every table access is bounded: a pointer into a table is null when the
// index lies outside it, and the getters read null as zeros. A shape number
// outside the shape table (or a local escape outside the local shapes) leaves
// the ShapeRef without an entry, which draws nothing; an outline whose record
// or offset lies outside the outline records opens with no steps.
#pragma once
#include <cstdint>

#include "container/outline.h"
#include "container/valuestream.h"
#include "content/pagecontent.h"
#include "platform/errors.h"

namespace tvl {

constexpr int16_t kCursorReady = 1;
constexpr int16_t kCursorOn = 2;

// Level 1.
struct BlockCursor {
    PageContent* page;
    ValueStream orderStream;       // type 8: reading-order position, 0 = not in the order
    ValueStream backgroundStream;  // type 9: background colour number, 255 = none
    ValueStream itemStream;        // type 10: per block item count, then one kind per item
    const Box* box;                // entry of blockBoxes, null when outside the table
    uint16_t index;
    uint16_t textBefore, imagesBefore, shapeRunsBefore, decorationRunsBefore;
    uint16_t textCount, shapeRunCount, decorationRunCount, imageCount;
    uint16_t itemCount;            // items of the current block, every kind
    int16_t flags;
};

// Item cursor readiness / seen bits.
constexpr uint16_t kSubText = 1;
constexpr uint16_t kSubShapeRun = 2;
constexpr uint16_t kSubDecorationRun = 4;
constexpr uint16_t kSubImage = 8;

// Level 2.
struct ItemCursor {
    PageContent* page;
    BlockCursor* block;
    const uint8_t* passCount;      // entry of passCounts, null when absent
    uint16_t textIndex, linesBefore, lineCount;
    ValueStream lineCountStream;   // type 11, section 1
    ValueStream textSizeStream;    // type 13
    ValueStream textSecondStream;  // type 13 from entry textItemCount
    int16_t pass;                  // the drawing pass, handed down to lines
    const Box* shapeRunBox;        // entry of shapeRunBoxes, null when absent
    uint16_t shapeRunIndex, shapesBefore, shapeCount;
    ValueStream shapeCountStream;  // type 11, section 4
    uint16_t decorationRunIndex, decorationsBefore, decorationCount;
    ValueStream decorationCountStream;  // type 11, section 5
    ValueStream decorationLineStream;   // type 31
    const ImagePlacement* imageEntry;   // inside the type-38 payload, null when none
    const ImageDescriptor* imageDescriptor;  // cache, see ItemImageDescriptor
    uint8_t imageDescriptorLooked;      // 1: the cache holds the lookup's answer
    uint16_t imageIndex;
    uint16_t subReady;             // kSub* bits: that level's streams are set up
    uint16_t seenInBlock;          // kSub* bits: met an item of that kind in this block
    ValueStream itemStream;        // copy of the block's item stream, at the current kind
    uint16_t itemCount, itemIndex;
    int16_t kind;
    int16_t flags;
};

// Level 7.
struct LineCursor {
    PageContent* page;
    const LineRecord* line;        // entry of `lines`, null when outside
    uint16_t lineIndex;            // page-wide
    uint16_t firstLine;            // first line of the text item
    uint16_t wordsBefore, wordCount;
    ValueStream wordCountStream;   // type 11, section 2
    ValueStream lineValueStream;   // type 17 (carried, not interpreted)
    int16_t pass;
    int16_t flags;
};

// Level 8.
struct WordCursor {
    PageContent* page;
    const Box* box;                // entry of wordBoxes, null when outside
    uint16_t wordIndex;            // page-wide
    uint16_t firstWord;            // first word of the line
    uint16_t charsBefore, charCount;
    ValueStream charCountStream;   // type 11, section 3
    ValueStream wordFlagStream;    // type 18: bit 1 = last character is not text
    int16_t baseline;              // the line's baseline
    uint16_t pass;
    int16_t flags;
};

constexpr int16_t kElementChar = 1;
constexpr int16_t kElementShape = 2;
constexpr int16_t kElementDecoration = 3;

// Levels 9, 10, 11.
struct ElementCursor {
    PageContent* page;
    const Position* position;      // entry of charPositions / shapePositions / decorationPositions
    uint16_t index;                // page-wide
    uint16_t first;                // first element of the parent
    ValueStream glyphStream;       // 22 (the record holding the character), 28 or 33
    ValueStream colourStream;      // 21, 27 or 32
    ValueStream overlayCountStream;  // 24 (characters)
    ValueStream overlayStream;     // 23, 8-byte elements: layer, colour, dx, dy
    ValueStream overlayGlyphStream;  // 25
    ValueStream extraStream;       // 26 (carried, not interpreted)
    int16_t elementKind;           // kElementChar / kElementShape / kElementDecoration
    uint16_t pass;                 // overlay layer being drawn, 0 = the element itself
    int16_t flags;
    // Private walking state.
    uint16_t glyphRecord;          // slot of list 22 the glyph stream is open on
    uint32_t glyphRecordFirst;     // characters in the records before it
    uint32_t glyphRecordCount;     // values of that record
    uint16_t overlayFrom;          // character whose overlays the overlay streams stand on
};

constexpr int16_t kShapeRefLocal = 4;

// Level 12.
struct ShapeRef {
    PageContent* page;
    const ShapeEntry* entry;       // null: nothing to draw
    int16_t flags;                 // kShapeRefLocal: a local shape of the page
};

// Level 13.
struct OutlineReader {
    PageContent* page;
    OutlineDecoder decoder;
    uint32_t stepsRead;
    uint32_t stepCount;            // steps in the outline; 0 when it cannot be read
    ShapeRef ref;                  // the shape being read (a copy)
    int16_t spare;                 // cleared by the renderer
};

// Link cursor (outside the set).
struct LinkCursor {
    PageContent* page;
    const uint8_t* entry;          // the current 76-byte link entry
    uint16_t index;
    int16_t flags;
};
constexpr int32_t kLinkEntrySize = 76;

// ---- block and item level ------------------------------------------------------

void OpenBlock(PageContent* page, BlockCursor* block, uint16_t index);
// The current block's reading-order position and background colour number.
uint16_t BlockOrder(BlockCursor* block);
uint16_t BlockBackground(BlockCursor* block);

void FirstItem(BlockCursor* block, ItemCursor* item);
void NextItem(BlockCursor* block, ItemCursor* item);

// Text item values: its text size and second size (type 13; 0 when absent) and
// its pass count (1 when the page has no pass table).
uint16_t ItemTextSize(ItemCursor* item);
uint16_t ItemTextSecond(ItemCursor* item);
uint16_t ItemPassCount(const ItemCursor* item);
// The line a decoration run decorates (type 31).
uint16_t ItemDecorationLine(ItemCursor* item);

// The box of the current text item: the block's box when the block has one
// item, else the union of its lines (left/right over all, top of the first,
// bottom of the last). A text item without lines (or without its line records)
// gets an empty box (BoxIsEmpty) that callers skip.
Box TextItemBox(const ItemCursor* item);
inline bool BoxIsEmpty(const Box& b) { return b.right <= b.left || b.bottom <= b.top; }

// Image items. ImageBox: x, y, x + outline width, y + outline height (empty
// when there is no placement or no outline). ImageShape points `ref` at the
// placement's clipping outline.
Box ImageBox(ItemCursor* item);
void ImageShape(ItemCursor* item, ShapeRef* ref);
// The placement's image descriptor (looked up once per placement), or null.
const ImageDescriptor* ItemImageDescriptor(ItemCursor* item);
// The descriptor's colour table as PagePalette does it; null when none.
const uint8_t* ItemImagePalette(ItemCursor* item, uint16_t* length);

// ---- lines, words, elements ---------------------------------------------------

void SeekLine(ItemCursor* item, LineCursor* line, uint16_t index);
void SeekWord(LineCursor* line, WordCursor* word, uint16_t index);
void SeekChar(WordCursor* word, ElementCursor* ch, uint16_t index);
void SeekShape(ItemCursor* item, ElementCursor* shape, uint16_t index);
void SeekDecoration(ItemCursor* item, ElementCursor* deco, uint16_t index);

// Word flags (type 18; 0 when absent).
uint16_t WordFlags(WordCursor* word);

// Resolves the element's glyph (the overlay's glyph for a character in pass
// != 0) to a shape. `ref->entry` is null when the number lies outside the table.
void ElementShape(ElementCursor* element, ShapeRef* ref);
// Position and colour of the element; for a character in pass != 0, those of
// its overlay of that layer (colour 0x7FFF when there is none).
int16_t ElementX(ElementCursor* element);
int16_t ElementY(ElementCursor* element);
uint16_t ElementColour(ElementCursor* element);

// ---- outlines -----------------------------------------------------------------

// Starts reading the outline of the referenced shape. A reference without an
// entry, or an outline position outside the outline records or the local
// paths, opens with stepCount 0. Errors: the outline record's load error (-600).
ErrorCode OpenOutline(ShapeRef* ref, OutlineReader* reader);
// The next step; false (nothing written) once stepsRead reaches stepCount or
// the outline turns out to be corrupt (the reader then stops).
bool OutlineReaderStep(OutlineReader* reader, int16_t* dx, int16_t* dy);

// ---- links --------------------------------------------------------------------

// Positions on link `index`; clears bit 2 when the index is not below the
// links actually stored (PageTables::linkCount).
void SeekLink(PageContent* page, LinkCursor* link, uint16_t index);

// ---- cursor set ---------------------------------------------------------------

constexpr int kCursorLevels = 13;
constexpr int kLevelBlock = 1;
constexpr int kLevelItem = 2;
constexpr int kLevelLine = 7;
constexpr int kLevelWord = 8;
constexpr int kLevelChar = 9;
constexpr int kLevelShape = 10;
constexpr int kLevelDecoration = 11;
constexpr int kLevelShapeRef = 12;
constexpr int kLevelOutline = 13;

struct CursorSet {
    uint16_t counts[kCursorLevels];   // cursors requested per level (index level - 1)
    void* arrays[kCursorLevels];      // each level's array inside `block`
    void* block;                      // the one allocation
    uint8_t selfOwned;                // 1: CursorSetFree frees the record too
};

// Clears `set`, or allocates a cleared one (self-owned) when null; null when
// allocation fails.
CursorSet* CursorSetCreate(CursorSet* set);
void CursorSetRequest(CursorSet* set, int level, uint16_t count);
// One zero-filled block for every requested level. -600 when memory runs out.
ErrorCode CursorSetAllocate(CursorSet* set);
// The i-th cursor of a level; null for a level or index that was not requested.
void* CursorSetGet(CursorSet* set, int level, uint16_t i);
void CursorSetFree(CursorSet* set);  // null allowed
// Clears the flags of every cursor in the set (start of a fresh walk).
void CursorSetReset(CursorSet* set);

// Typed access.
inline BlockCursor* SetBlock(CursorSet* s, uint16_t i) { return static_cast<BlockCursor*>(CursorSetGet(s, kLevelBlock, i)); }
inline ItemCursor* SetItem(CursorSet* s, uint16_t i) { return static_cast<ItemCursor*>(CursorSetGet(s, kLevelItem, i)); }
inline LineCursor* SetLine(CursorSet* s, uint16_t i) { return static_cast<LineCursor*>(CursorSetGet(s, kLevelLine, i)); }
inline WordCursor* SetWord(CursorSet* s, uint16_t i) { return static_cast<WordCursor*>(CursorSetGet(s, kLevelWord, i)); }
inline ElementCursor* SetChar(CursorSet* s, uint16_t i) { return static_cast<ElementCursor*>(CursorSetGet(s, kLevelChar, i)); }
inline ElementCursor* SetShape(CursorSet* s, uint16_t i) { return static_cast<ElementCursor*>(CursorSetGet(s, kLevelShape, i)); }
inline ElementCursor* SetDecoration(CursorSet* s, uint16_t i) { return static_cast<ElementCursor*>(CursorSetGet(s, kLevelDecoration, i)); }
inline ShapeRef* SetShapeRef(CursorSet* s, uint16_t i) { return static_cast<ShapeRef*>(CursorSetGet(s, kLevelShapeRef, i)); }
inline OutlineReader* SetOutline(CursorSet* s, uint16_t i) { return static_cast<OutlineReader*>(CursorSetGet(s, kLevelOutline, i)); }

}  // namespace tvl
