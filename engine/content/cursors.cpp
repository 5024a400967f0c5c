// Content cursors: seeks over the value streams and tables of a PageContent.
//
// The counts stream (type 11) has five sections: lines per text item, words
// per line, characters per word, shapes per shape run, decorations per
// decoration run. A cursor that needs section k opens the stream and seeks to
// the sum of the header counts of the sections before it; its value indexes
// stay absolute. Streams only ever move forward between restarts, because the
// run-length encodings cannot seek backwards.
#include "content/cursors.h"

#include <cstring>

#include "container/record.h"
#include "loading/document.h"
#include "platform/platform.h"

namespace tvl {

// ---- stream helpers: unset streams read as 0 and do not move ---------------------

static uint16_t Val(ValueStream* s) {
    // Returns 0, without moving the stream, both when the stream was never opened and when the
    // read fails. Callers can therefore read unset streams freely and get 0.
    uint16_t v = 0;
    if (!s->operations || StreamValue(s, &v) != ERR_NONE) return 0;
    return v;
}

// An unopened stream has no operations, so advancing it is a no-op rather than a call through a
// null table.
static void Adv(ValueStream* s) {
    if (s->operations) StreamAdvance(s);
}

// Seeks only opened streams; the index is absolute within the stream, not relative to where it
// stands.
static void Seek(ValueStream* s, uint32_t n) {
    if (s->operations) StreamSeek(s, n);
}

// Clearing to a default ValueStream drops its operations, so later Val, Adv and Seek calls treat
// it as unset.
static void Unset(ValueStream* s) { *s = ValueStream{}; }

// Opens a stream on the first record of the page's list of `type`.
static bool OpenList(PageContent* page, uint16_t type, ValueStream* s, uint16_t elementSize = 0) {
    // Always opens slot 0 of the list, so values beyond the first record of a list are not
    // reachable through it; false when the list or slot cannot be opened.
    return OpenSlotStream(PageList(page, type), 0, s, elementSize);
}

// First value of counts-stream section k (1..5).
static uint32_t SectionStart(const PageHeader& h, int k) {
    // Section k starts after all values of sections 1..k-1, one value per text item, line, word,
    // shape run and decoration run respectively. Example: 4 text items and 10 lines put section 3
    // (characters per word) at value 14.
    uint32_t sizes[5] = {h.textItemCount, h.lineCount, h.wordCount, h.shapeRunCount, h.decorationRunCount};
    uint32_t start = 0;
    for (int i = 0; i < k - 1; ++i) start += sizes[i];
    return start;
}

static void OpenSection(PageContent* page, int k, ValueStream* s) {
    // When the counts list cannot be opened the stream is left as it was, which is why callers
    // unset it first.
    if (OpenList(page, kRecCounts, s)) Seek(s, SectionStart(page->header, k));
}

// Left/top at the maximum and right/bottom at the minimum, so the box is inverted and stands for
// "no box" in the results below.
static Box EmptyBox() { return Box{32767, 32767, -32768, -32768}; }

// Saturates rather than wraps: 32000 + 1000 = 33000 gives 32767, and -40000 gives -32768.
static int16_t ClampI16(int32_t v) {
    if (v < -32768) return -32768;
    if (v > 32767) return 32767;
    return static_cast<int16_t>(v);
}

// ---- blocks -------------------------------------------------------------------

// Counts the kinds of the current block from a copy of the item stream.
static void CountKinds(BlockCursor* b) {
    // Counts are rebuilt from zero for each block; kinds other than the four listed add to
    // itemCount only.
    b->textCount = b->imageCount = b->shapeRunCount = b->decorationRunCount = 0;
    ValueStream s;
    // Works on a copy so the block's own item stream keeps standing on the block's item count,
    // which OpenBlock relies on when it steps to the next block.
    StreamCopy(&s, &b->itemStream);
    b->itemCount = Val(&s);
    Adv(&s);
    for (uint16_t i = 0; i < b->itemCount; ++i) {
        switch (static_cast<int16_t>(Val(&s))) {
            case TextItem: ++b->textCount; break;
            case ImageItem: ++b->imageCount; break;
            case ShapeRun: ++b->shapeRunCount; break;
            case DecorationRun: ++b->decorationRunCount; break;
            default: break;
        }
        Adv(&s);
    }
}

void OpenBlock(PageContent* page, BlockCursor* block, uint16_t index) {
    // A cursor is rebuilt from the start when it was never readied, when asked to go backwards, or
    // when it belongs to another page, since its streams can only move forward.
    if (!(block->flags & kCursorReady) || index < block->index || block->page != page) {
        *block = BlockCursor{};
        block->page = page;
        block->flags = kCursorReady;
        // With no blocks the streams stay unset and the block counts stay 0.
        if (page->header.blockCount > 0) {
            OpenList(page, kRecBlockOrder, &block->orderStream);
            OpenList(page, kRecBlockBackground, &block->backgroundStream);
            OpenList(page, kRecBlockItems, &block->itemStream);
            CountKinds(block);
        }
    }
    // An index past the last block switches the cursor off but keeps its position, so a later
    // forward seek continues from there.
    if (index >= page->header.blockCount) {
        block->flags &= ~kCursorOn;
        return;
    }
    block->flags |= kCursorOn;
    // Each block occupies its item count plus one kind per item in the item stream. Example: a
    // block at value 0 with 3 items moves the stream to value 4. The running totals gain the kinds
    // of the block being left before the new block is counted.
    while (block->index < index) {
        ++block->index;
        uint16_t n = Val(&block->itemStream);
        Seek(&block->itemStream, block->itemStream.index + uint32_t(n) + 1);
        block->textBefore += block->textCount;
        block->imagesBefore += block->imageCount;
        block->shapeRunsBefore += block->shapeRunCount;
        block->decorationRunsBefore += block->decorationRunCount;
        CountKinds(block);
    }
    // Null when the derived block-box table has no entry for this index.
    block->box = static_cast<const Box*>(TableEntry(page->derived.blockBoxes, index, sizeof(Box), 0));
    // Order and background hold one value per block, so they seek directly to the block index.
    Seek(&block->orderStream, index);
    Seek(&block->backgroundStream, index);
}

uint16_t BlockOrder(BlockCursor* block) { return Val(&block->orderStream); }
uint16_t BlockBackground(BlockCursor* block) { return Val(&block->backgroundStream); }

// ---- items --------------------------------------------------------------------

static void SeekTextItem(ItemCursor* item, uint16_t n) {
    PageContent* page = item->page;
    // The text-size list holds two halves of `total` values each. Example: with 5 text items, item
    // 2 reads its size at value 2 and its second value at value 7.
    uint16_t total = page->header.textItemCount;
    // Rebuilt when going backwards or on first use; subReady survives FirstItem, so within a page
    // the sub-streams keep moving forward across blocks.
    if (n < item->textIndex || !(item->subReady & kSubText)) {
        item->textIndex = item->linesBefore = item->lineCount = 0;
        item->pass = 0;
        Unset(&item->lineCountStream);
        Unset(&item->textSizeStream);
        Unset(&item->textSecondStream);
        if (total > 0) {
            OpenSection(page, 1, &item->lineCountStream);
            if (OpenList(page, kRecTextSizes, &item->textSizeStream)) {
                OpenList(page, kRecTextSizes, &item->textSecondStream);
                Seek(&item->textSecondStream, total);
            }
            item->lineCount = Val(&item->lineCountStream);
        }
        item->subReady |= kSubText;
    }
    // Size streams are repositioned only when the item actually changes, so re-entering the same
    // item leaves them untouched.
    if (item->textIndex != n) {
        Seek(&item->textSizeStream, n);
        Seek(&item->textSecondStream, uint32_t(n) + total);
    }
    // Walking forward adds each skipped item's line count to linesBefore, giving the absolute
    // index of this item's first line.
    while (item->textIndex < n) {
        ++item->textIndex;
        item->linesBefore += item->lineCount;
        Adv(&item->lineCountStream);
        item->lineCount = Val(&item->lineCountStream);
    }
    // One byte per text item; a null entry makes ItemPassCount report 1.
    item->passCount = static_cast<const uint8_t*>(TableEntry(page->derived.passCounts, n, 1, 0));
    item->pass = 0;
}

static void SeekShapeRun(ItemCursor* item, uint16_t n) {
    PageContent* page = item->page;
    // Works like SeekTextItem, on counts section 4, accumulating shapesBefore as the absolute
    // index of the run's first shape.
    if (n < item->shapeRunIndex || !(item->subReady & kSubShapeRun)) {
        item->shapeRunIndex = item->shapesBefore = item->shapeCount = 0;
        item->shapeRunBox = nullptr;
        Unset(&item->shapeCountStream);
        if (page->header.shapeRunCount > 0) {
            OpenSection(page, 4, &item->shapeCountStream);
            item->shapeCount = Val(&item->shapeCountStream);
        }
        item->subReady |= kSubShapeRun;
    }
    while (item->shapeRunIndex < n) {
        ++item->shapeRunIndex;
        item->shapesBefore += item->shapeCount;
        Adv(&item->shapeCountStream);
        item->shapeCount = Val(&item->shapeCountStream);
    }
    item->shapeRunBox = static_cast<const Box*>(TableEntry(page->derived.shapeRunBoxes, n, sizeof(Box), 0));
}

static void SeekDecorationRun(ItemCursor* item, uint16_t n) {
    PageContent* page = item->page;
    if (n < item->decorationRunIndex || !(item->subReady & kSubDecorationRun)) {
        item->decorationRunIndex = item->decorationsBefore = item->decorationCount = 0;
        Unset(&item->decorationCountStream);
        Unset(&item->decorationLineStream);
        if (page->header.decorationRunCount > 0) {
            OpenSection(page, 5, &item->decorationCountStream);
            item->decorationCount = Val(&item->decorationCountStream);
        }
        // The decoration-line list is opened even when the header announces no decoration runs; an
        // unopened list simply reads as 0.
        OpenList(page, kRecDecorationLine, &item->decorationLineStream);
        item->subReady |= kSubDecorationRun;
    }
    // Taken before the loop, because the loop moves decorationRunIndex to n.
    bool moved = item->decorationRunIndex != n;
    while (item->decorationRunIndex < n) {
        ++item->decorationRunIndex;
        item->decorationsBefore += item->decorationCount;
        Adv(&item->decorationCountStream);
        item->decorationCount = Val(&item->decorationCountStream);
    }
    // The decoration-line list holds one value per decoration run, indexed by the absolute run
    // number.
    if (moved) Seek(&item->decorationLineStream, n);
}

// Placement n of the type-38 payload, or null when the payload does not hold it.
static const ImagePlacement* PlacementAt(PageContent* page, uint16_t n) {
    // Placements are fixed-size elements of the first record of list 38, so placement n is
    // addressed directly without a stream.
    return reinterpret_cast<const ImagePlacement*>(
        SlotElement(PageList(page, kRecImagePlacement), 0, n, sizeof(ImagePlacement)));
}

static void SeekImage(ItemCursor* item, uint16_t n) {
    // Placements need no stream, so any n, forward or backward, is reached directly; the reset
    // only marks the kind as ready.
    if (n < item->imageIndex || !(item->subReady & kSubImage)) {
        item->imageIndex = 0;
        item->subReady |= kSubImage;
    }
    item->imageIndex = n;
    item->imageEntry = item->page->header.imageCount > 0 ? PlacementAt(item->page, n) : nullptr;
    // The descriptor lookup is deferred to ItemImageDescriptor and must be redone for the new
    // placement.
    item->imageDescriptor = nullptr;
    item->imageDescriptorLooked = 0;
}

// Positions on the element of the current kind whose index among its kind in
// the block is given by the seen bit and the running index.
static void EnterKind(BlockCursor* block, ItemCursor* item) {
    // The first item of a kind in a block seeks to the block's running total for that kind; every
    // later one steps to the next index. Example: textBefore 7 and items text, image, text give
    // text items 7 and 8.
    switch (item->kind) {
        case TextItem:
            if (item->seenInBlock & kSubText) {
                SeekTextItem(item, item->textIndex + 1);
            } else {
                item->seenInBlock |= kSubText;
                SeekTextItem(item, block->textBefore);
            }
            break;
        case ShapeRun:
            if (item->seenInBlock & kSubShapeRun) {
                SeekShapeRun(item, item->shapeRunIndex + 1);
            } else {
                item->seenInBlock |= kSubShapeRun;
                SeekShapeRun(item, block->shapeRunsBefore);
            }
            break;
        case DecorationRun:
            if (item->seenInBlock & kSubDecorationRun) {
                SeekDecorationRun(item, item->decorationRunIndex + 1);
            } else {
                item->seenInBlock |= kSubDecorationRun;
                SeekDecorationRun(item, block->decorationRunsBefore);
            }
            break;
        case ImageItem:
            if (item->seenInBlock & kSubImage) {
                SeekImage(item, item->imageIndex + 1);
            } else {
                item->seenInBlock |= kSubImage;
                SeekImage(item, block->imagesBefore);
            }
            break;
        default: break;
    }
}

void FirstItem(BlockCursor* block, ItemCursor* item) {
    // The cursor is reinitialised only when unready or moved to another page; otherwise its
    // sub-cursors and their streams carry over from the previous block.
    if (!(item->flags & kCursorReady) || item->page != block->page) {
        *item = ItemCursor{};
        item->flags = kCursorReady;
        item->subReady = 0;
        item->page = block->page;
    }
    item->block = block;
    item->itemIndex = 0;
    item->seenInBlock = 0;
    // A block cursor that is off yields an item cursor with no items.
    if (!(block->flags & kCursorOn)) {
        item->itemCount = 0;
        item->flags &= ~kCursorOn;
        return;
    }
    // Copies the block's item stream, which stands on the item count, so the item walk never
    // disturbs the block cursor.
    StreamCopy(&item->itemStream, &block->itemStream);
    item->itemCount = Val(&item->itemStream);
    Adv(&item->itemStream);
    if (item->itemCount == 0) {
        item->flags &= ~kCursorOn;
        return;
    }
    item->flags |= kCursorOn;
    item->kind = static_cast<int16_t>(Val(&item->itemStream));
    Adv(&item->itemStream);
    // The first item of a block always starts at the block's running totals.
    EnterKind(block, item);
}

void NextItem(BlockCursor* block, ItemCursor* item) {
    // Once off, the cursor stays off until FirstItem restarts it.
    if (!(item->flags & kCursorOn)) return;
    ++item->itemIndex;
    if (item->itemIndex >= item->itemCount) {
        item->flags &= ~kCursorOn;
        return;
    }
    item->block = block;
    item->kind = static_cast<int16_t>(Val(&item->itemStream));
    Adv(&item->itemStream);
    EnterKind(block, item);
}

uint16_t ItemTextSize(ItemCursor* item) { return Val(&item->textSizeStream); }
uint16_t ItemTextSecond(ItemCursor* item) { return Val(&item->textSecondStream); }
// Defaults to a single pass when the pass-count table has no entry for the text item.
uint16_t ItemPassCount(const ItemCursor* item) { return item->passCount ? *item->passCount : 1; }
uint16_t ItemDecorationLine(ItemCursor* item) { return Val(&item->decorationLineStream); }

Box TextItemBox(const ItemCursor* item) {
    // A text item that is its block's only item takes the block's box directly.
    if (item->itemCount == 1 && item->block && item->block->box) return *item->block->box;
    if (item->lineCount == 0) return EmptyBox();
    const ChunkedTable* lines = item->page->derived.lines;
    uint32_t firstIndex = item->linesBefore;
    // Line indexes are absolute: the item's lines run from linesBefore for lineCount entries.
    uint32_t lastIndex = firstIndex + item->lineCount - 1;
    auto* first = static_cast<const LineRecord*>(TableEntry(lines, firstIndex, sizeof(LineRecord), 0));
    auto* last = static_cast<const LineRecord*>(TableEntry(lines, lastIndex, sizeof(LineRecord), 0));
    // Any missing line entry makes the whole result the empty box rather than a partial union.
    if (!first || !last) return EmptyBox();
    // Top comes from the first line and bottom from the last; the loop widens only left and right.
    // Example: lines spanning x 10..200 and 5..180 give left 5, right 200.
    Box box{first->box.left, first->box.top, first->box.right, last->box.bottom};
    for (uint32_t i = firstIndex + 1; i <= lastIndex; ++i) {
        auto* l = static_cast<const LineRecord*>(TableEntry(lines, i, sizeof(LineRecord), 0));
        if (!l) return EmptyBox();
        if (l->box.left < box.left) box.left = l->box.left;
        if (l->box.right > box.right) box.right = l->box.right;
    }
    return box;
}

Box ImageBox(ItemCursor* item) {
    const ImagePlacement* p = item->imageEntry;
    if (!p) return EmptyBox();
    const ShapeEntry* s = DocumentShape(item->page, p->outline);
    if (!s) return EmptyBox();
    // Right and bottom add the shape's width and height in 32 bits and then saturate: x 32000 with
    // width 1000 gives right 32767.
    return Box{p->x, p->y, ClampI16(int32_t(p->x) + s->width), ClampI16(int32_t(p->y) + s->height)};
}

void ImageShape(ItemCursor* item, ShapeRef* ref) {
    ref->page = item->page;
    // Flags 0 marks the reference as naming a document shape, not a local one.
    ref->flags = 0;
    ref->entry = item->imageEntry ? DocumentShape(item->page, item->imageEntry->outline) : nullptr;
}

const ImageDescriptor* ItemImageDescriptor(ItemCursor* item) {
    // The looked flag caches a null result too, so a failed lookup is not repeated until SeekImage
    // moves to another placement.
    if (!item->imageDescriptorLooked) {
        item->imageDescriptor = item->imageEntry ? FindImageDescriptor(item->page, item->imageEntry->image) : nullptr;
        item->imageDescriptorLooked = 1;
    }
    return item->imageDescriptor;
}

const uint8_t* ItemImagePalette(ItemCursor* item, uint16_t* length) {
    *length = 0;
    const ImageDescriptor* d = ItemImageDescriptor(item);
    if (!d) return nullptr;
    return DocumentPalette(item->page, d->colourTable, length);
}

// ---- lines and words ------------------------------------------------------------

void SeekLine(ItemCursor* item, LineCursor* line, uint16_t n) {
    PageContent* page = item->page;
    if (!(line->flags & kCursorReady) || n < line->lineIndex || line->page != page) {
        *line = LineCursor{};
        line->page = page;
        line->flags = kCursorReady;
        if (page->header.lineCount > 0) {
            OpenSection(page, 2, &line->wordCountStream);
            line->wordCount = Val(&line->wordCountStream);
        }
        OpenList(page, kRecLineValue, &line->lineValueStream);
    }
    // Only the end of the current item's lines is checked; n is an absolute line index.
    if (uint32_t(n) >= uint32_t(item->linesBefore) + item->lineCount) {
        line->flags &= ~kCursorOn;
        return;
    }
    line->flags |= kCursorOn;
    // Each skipped line adds its word count to wordsBefore, the absolute index of this line's
    // first word.
    while (line->lineIndex < n) {
        ++line->lineIndex;
        line->wordsBefore += line->wordCount;
        Adv(&line->wordCountStream);
        line->wordCount = Val(&line->wordCountStream);
    }
    Seek(&line->lineValueStream, n);
    // Null when the derived line table has no entry; SeekWord then uses baseline 0.
    line->line = static_cast<const LineRecord*>(TableEntry(page->derived.lines, n, sizeof(LineRecord), 0));
    // The line remembers its item's first line and the item's current pass for the word and
    // character cursors below it.
    line->firstLine = item->linesBefore;
    line->pass = item->pass;
}

void SeekWord(LineCursor* line, WordCursor* word, uint16_t n) {
    PageContent* page = line->page;
    if (!(word->flags & kCursorReady) || n < word->wordIndex || word->page != page) {
        *word = WordCursor{};
        word->page = page;
        word->flags = kCursorReady;
        if (page->header.wordCount > 0) {
            OpenSection(page, 3, &word->charCountStream);
            word->charCount = Val(&word->charCountStream);
        }
        OpenList(page, kRecWordFlags, &word->wordFlagStream);
    }
    // Bounded by the end of the current line's words, as absolute word indexes.
    if (uint32_t(n) >= uint32_t(line->wordsBefore) + line->wordCount) {
        word->flags &= ~kCursorOn;
        return;
    }
    word->flags |= kCursorOn;
    while (word->wordIndex < n) {
        ++word->wordIndex;
        word->charsBefore += word->charCount;
        Adv(&word->charCountStream);
        word->charCount = Val(&word->charCountStream);
    }
    Seek(&word->wordFlagStream, n);
    // Word boxes are read from a chunked table with kWordsPerChunk entries per chunk.
    word->box = static_cast<const Box*>(TableEntry(page->derived.wordBoxes, n, sizeof(Box), kWordsPerChunk));
    word->baseline = line->line ? line->line->baseline : 0;
    word->firstWord = line->wordsBefore;
    word->pass = static_cast<uint16_t>(line->pass);
}

uint16_t WordFlags(WordCursor* word) { return Val(&word->wordFlagStream); }

// ---- characters -------------------------------------------------------------------

// Puts the glyph stream on character n: the values of list 22 continue over
// its records, each holding its own value count.
static void GlyphToChar(ElementCursor* ch, uint32_t n) {
    const RecordList* list = PageList(ch->page, kRecCharGlyph);
    // The fast path reuses the open record only when n lies inside it and at or after the stream's
    // position, because the stream cannot seek backwards.
    if (ch->glyphStream.operations && n >= ch->glyphRecordFirst &&
        n - ch->glyphRecordFirst < ch->glyphRecordCount && n - ch->glyphRecordFirst >= ch->glyphStream.index) {
        Seek(&ch->glyphStream, n - ch->glyphRecordFirst);
        return;
    }
    Unset(&ch->glyphStream);
    ch->glyphRecordCount = 0;
    uint32_t before = 0;
    // Otherwise the records are scanned from the first, summing their value counts; records
    // shorter than a header count as empty. Example: records of 100 and 50 values put character
    // 120 in record 1 at value 20.
    for (uint16_t r = 0; list && r < list->count; ++r) {
        uint32_t count = list->records && list->records[r] && list->lengths[r] >= int32_t(kRecordHeaderSize)
                             ? RecordItemCount(list->records[r])
                             : 0;
        if (n < before + count) {
            // When n lies past every record, or the record cannot be opened, the glyph stream
            // stays unset and reads as 0.
            if (OpenSlotStream(list, r, &ch->glyphStream)) {
                ch->glyphRecord = r;
                ch->glyphRecordFirst = before;
                ch->glyphRecordCount = count;
                Seek(&ch->glyphStream, n - before);
            }
            return;
        }
        before += count;
    }
}

// One overlay element: layer, colour, dx, dy (processor order).
struct Overlay {
    // Matched against the character's pass, so an overlay applies only on the pass equal to its
    // layer.
    uint16_t layer;
    uint16_t colour;
    int16_t dx;
    int16_t dy;
    // Read from the parallel overlay-glyph stream, not from the 8-byte element.
    uint16_t glyph;
};

// The overlay of the character's current pass, if it has one.
static bool FindOverlay(ElementCursor* ch, Overlay* out) {
    // The count stream stands on the character's overlay count and the element and glyph streams
    // on its first overlay; copies are walked so repeated lookups do not move the cursor.
    if (!ch->overlayStream.operations) return false;
    uint16_t k = Val(&ch->overlayCountStream);
    if (k == 0) return false;
    ValueStream elements, glyphs;
    StreamCopy(&elements, &ch->overlayStream);
    StreamCopy(&glyphs, &ch->overlayGlyphStream);
    for (uint16_t i = 0; i < k; ++i) {
        uint8_t* e = nullptr;
        if (StreamElement(&elements, &e) != ERR_NONE || !e) return false;
        uint16_t v[4];
        // Copies the four values out of the element, so the element bytes need no particular
        // alignment.
        std::memcpy(v, e, sizeof(v));
        if (v[0] == ch->pass) {
            out->layer = v[0];
            out->colour = v[1];
            out->dx = static_cast<int16_t>(v[2]);
            out->dy = static_cast<int16_t>(v[3]);
            out->glyph = Val(&glyphs);
            return true;
        }
        if (StreamAdvance(&elements) != ERR_NONE) return false;
        Adv(&glyphs);
    }
    return false;
}

void SeekChar(WordCursor* word, ElementCursor* ch, uint16_t n) {
    PageContent* page = word->page;
    // A character past the word's end switches the cursor off but still records the word's first
    // character.
    if (uint32_t(n) >= uint32_t(word->charsBefore) + word->charCount) {
        ch->flags &= ~kCursorOn;
        ch->first = word->charsBefore;
        return;
    }
    const ChunkedTable* positions = page->derived.charPositions;
    // Reuse requires a ready, same-page character cursor moving forward; the next character only
    // advances the streams, a larger jump seeks them.
    if ((ch->flags & kCursorReady) && n >= ch->index && ch->page == page && ch->elementKind == kElementChar) {
        ch->flags |= kCursorOn;
        if (n == ch->index + 1) {
            Adv(&ch->colourStream);
            Adv(&ch->extraStream);
        } else {
            Seek(&ch->colourStream, n);
            Seek(&ch->extraStream, n);
        }
        // overlayFrom still names the character the overlay streams stand on.
    } else {
        *ch = ElementCursor{};
        ch->page = page;
        ch->flags = kCursorReady | kCursorOn;
        ch->elementKind = kElementChar;
        if (OpenList(page, kRecCharColour, &ch->colourStream)) Seek(&ch->colourStream, n);
        // The overlay count and glyph lists are opened only when the overlay element list opens
        // with 8-byte elements.
        if (OpenList(page, kRecOverlays, &ch->overlayStream, 8)) {
            OpenList(page, kRecOverlayCount, &ch->overlayCountStream);
            OpenList(page, kRecOverlayGlyph, &ch->overlayGlyphStream);
        }
        if (OpenList(page, kRecCharValue, &ch->extraStream)) Seek(&ch->extraStream, n);
        // All overlay streams start on character 0.
        ch->overlayFrom = 0;
    }
    ch->position = static_cast<const Position*>(TableEntry(positions, n, sizeof(Position), kPositionsPerChunk));
    ch->index = n;
    GlyphToChar(ch, n);
    // The pass is inherited from the word and may be reset to 0 just below.
    ch->pass = word->pass;
    if (ch->overlayStream.operations) {
        // Step the overlay streams past the overlays of the characters before n.
        for (uint32_t c = ch->overlayFrom; c < n; ++c) {
            uint16_t k = Val(&ch->overlayCountStream);
            if (k) {
                Seek(&ch->overlayStream, ch->overlayStream.index + k);
                Seek(&ch->overlayGlyphStream, ch->overlayGlyphStream.index + k);
            }
            Adv(&ch->overlayCountStream);
        }
        ch->overlayFrom = n;
    }
    // A character without an overlay of the requested layer is drawn as itself.
    Overlay o;
    // Without this fallback, ElementX, ElementY and ElementColour would keep searching for an
    // overlay that does not exist.
    if (ch->pass != 0 && !FindOverlay(ch, &o)) ch->pass = 0;
    ch->first = word->charsBefore;
}

// ---- shapes and decorations ---------------------------------------------------

// Moves the glyph stream past one element: one value, or two for a local
// escape (0xFFFF then the local number) on a page that has local shapes.
static void GlyphStep(ElementCursor* e) {
    // A value equal to the escape is treated as an escape only when the page has local shapes;
    // otherwise it is an ordinary glyph value.
    bool escape = e->page->localShapeCount > 0 && Val(&e->glyphStream) == kLocalShapeEscape;
    Adv(&e->glyphStream);
    if (escape) Adv(&e->glyphStream);
}

static void SeekRunElement(ItemCursor* item, ElementCursor* e, uint16_t n, int16_t kind) {
    PageContent* page = item->page;
    uint32_t before = kind == kElementShape ? item->shapesBefore : item->decorationsBefore;
    uint32_t count = kind == kElementShape ? item->shapeCount : item->decorationCount;
    if (uint32_t(n) >= before + count) {
        e->flags &= ~kCursorOn;
        return;
    }
    const ChunkedTable* positions =
        kind == kElementShape ? page->derived.shapePositions : page->derived.decorationPositions;
    // Shape positions use kPositionsPerChunk entries per chunk, decoration positions are passed 0.
    uint32_t perChunk = kind == kElementShape ? kPositionsPerChunk : 0;
    // Shapes read glyph list 28 and colour list 27; decorations read lists 33 and 32.
    uint16_t glyphType = kind == kElementShape ? 28 : 33;
    uint16_t colourType = kind == kElementShape ? 27 : 32;
    // With local shapes an escaped element takes two glyph values, so glyph positions no longer
    // equal element indexes. Example: if element 1 of 0..2 is escaped, element 2 starts at glyph
    // value 3.
    bool local = page->localShapeCount > 0;
    if ((e->flags & kCursorReady) && n >= e->index && e->page == page && e->elementKind == kind) {
        e->flags |= kCursorOn;
        if (n == e->index + 1) {
            GlyphStep(e);
            Adv(&e->colourStream);
        } else if (n != e->index) {
            Seek(&e->colourStream, n);
            if (local) {
                for (uint32_t i = e->index; i < n; ++i) GlyphStep(e);
            } else {
                Seek(&e->glyphStream, n);
            }
        }
    } else {
        *e = ElementCursor{};
        e->page = page;
        e->flags = kCursorReady | kCursorOn;
        e->elementKind = kind;
        e->pass = 0;
        if (OpenList(page, glyphType, &e->glyphStream)) {
            if (local) {
                // A fresh cursor must step every element from 0 to reach n when escapes are
                // possible.
                for (uint32_t i = 0; i < n; ++i) GlyphStep(e);
            } else {
                Seek(&e->glyphStream, n);
            }
        }
        if (OpenList(page, colourType, &e->colourStream)) Seek(&e->colourStream, n);
    }
    e->index = n;
    e->position = static_cast<const Position*>(TableEntry(positions, n, sizeof(Position), perChunk));
    // The run's first element index is stored truncated to 16 bits.
    e->first = static_cast<uint16_t>(before);
}

void SeekShape(ItemCursor* item, ElementCursor* shape, uint16_t n) { SeekRunElement(item, shape, n, kElementShape); }

void SeekDecoration(ItemCursor* item, ElementCursor* deco, uint16_t n) {
    SeekRunElement(item, deco, n, kElementDecoration);
}

void ElementShape(ElementCursor* element, ShapeRef* ref) {
    PageContent* page = element->page;
    ref->page = page;
    ref->entry = nullptr;
    ref->flags = 0;
    if (!page) return;
    // For a character drawn on a nonzero pass the overlay's glyph is used; with no matching
    // overlay the entry stays null.
    if (element->elementKind == kElementChar && element->pass != 0) {
        Overlay o;
        if (FindOverlay(element, &o)) ref->entry = DocumentShape(page, o.glyph);
        return;
    }
    uint16_t v = Val(&element->glyphStream);
    if (v == kLocalShapeEscape && page->localShapeCount > 0) {
        // Read the local number from a copy: the element's own stream keeps
        // standing on the element, so skipping ElementShape is harmless.
        ValueStream copy;
        StreamCopy(&copy, &element->glyphStream);
        Adv(&copy);
        ref->entry = LocalShape(page, Val(&copy));
        // Marks the reference as local, so OpenOutline reads from the page's local paths.
        ref->flags = kShapeRefLocal;
        return;
    }
    ref->entry = DocumentShape(page, v);
}

int16_t ElementX(ElementCursor* element) {
    if (!element->position) return 0;
    if (element->elementKind == kElementChar && element->pass != 0) {
        Overlay o;
        // The overlay offset is added and cast to 16 bits, without the clamping used by ImageBox.
        if (FindOverlay(element, &o)) return static_cast<int16_t>(element->position->x + o.dx);
    }
    return element->position->x;
}

int16_t ElementY(ElementCursor* element) {
    if (!element->position) return 0;
    if (element->elementKind == kElementChar && element->pass != 0) {
        Overlay o;
        if (FindOverlay(element, &o)) return static_cast<int16_t>(element->position->y + o.dy);
    }
    return element->position->y;
}

uint16_t ElementColour(ElementCursor* element) {
    if (element->elementKind == kElementChar && element->pass != 0) {
        Overlay o;
        // A nonzero pass without a matching overlay gives 0x7FFF instead of a colour stream value.
        return FindOverlay(element, &o) ? o.colour : 0x7FFF;
    }
    return Val(&element->colourStream);
}

// ---- outlines -------------------------------------------------------------------

ErrorCode OpenOutline(ShapeRef* ref, OutlineReader* reader) {
    // The reader is reset first, so every early return leaves stepCount 0 and OutlineReaderStep
    // yields nothing.
    reader->page = ref->page;
    reader->decoder = OutlineDecoder{};
    reader->stepsRead = 0;
    reader->stepCount = 0;
    reader->ref = *ref;
    const ShapeEntry* entry = ref->entry;
    PageContent* page = ref->page;
    if (!entry || !page) return ERR_NONE;
    if (ref->flags & kShapeRefLocal) {
        // Local outlines start at an offset into the local path buffer and must begin before its
        // used end.
        if (!page->localPaths || entry->outline >= page->localPathUsed) return ERR_NONE;
        OutlineStart(&reader->decoder, page->localPaths, page->localPathUsed, entry->outline);
    } else {
        if (!page->document) return ERR_NONE;
        RecordList* outlines = &page->document->shapes.outlines;
        // A document outline number packs a record index and an offset: outline = record *
        // kOutlineRecordStride + offset.
        uint32_t record = entry->outline / kOutlineRecordStride;
        uint32_t offset = entry->outline % kOutlineRecordStride;
        if (record >= outlines->count) return ERR_NONE;
        // The outline record is loaded on demand; a load error is the only failure passed to the
        // caller.
        ErrorCode err = ListLoadPlain(outlines, static_cast<uint16_t>(record), page->file);
        if (err != ERR_NONE) return err;
        uint8_t* payload;
        uint32_t length;
        if (!SlotPayload(outlines, static_cast<uint16_t>(record), &payload, &length) || offset >= length)
            return ERR_NONE;
        OutlineStart(&reader->decoder, payload, length, offset);
    }
    // The step count is set only once the decoder has been started on valid data.
    reader->stepCount = entry->segments;
    return ERR_NONE;
}

bool OutlineReaderStep(OutlineReader* reader, int16_t* dx, int16_t* dy) {
    if (reader->stepsRead >= reader->stepCount) return false;
    if (OutlineStep(&reader->decoder, &reader->stepsRead, dx, dy) != ERR_NONE) {
        // Capping stepCount makes every later call return false without touching the decoder
        // again.
        reader->stepCount = reader->stepsRead;  // corrupt: stop here
        return false;
    }
    return true;
}

// ---- links ----------------------------------------------------------------------

void SeekLink(PageContent* page, LinkCursor* link, uint16_t n) {
    const ChunkedTable* links = page->derived.links;
    // A page with no links switches the cursor off without changing its other state.
    if (page->header.linkCount == 0 || !links) {
        link->flags &= ~kCursorOn;
        return;
    }
    // Restarting points at chunk 0; the chunk walk below does not depend on the previous position.
    if (!(link->flags & kCursorReady) || n < link->index || link->page != page) {
        link->page = page;
        link->flags = kCursorReady;
        link->index = 0;
        link->entry = links->count > 0 ? links->chunks[0] : nullptr;
    }
    // Bounded by the entries stored, which a damaged page may leave below
    // what its header announces.
    if (n >= page->derived.linkCount) {
        link->flags &= ~kCursorOn;
        return;
    }
    // Chunks hold whole entries; walk them subtracting what each holds.
    uint32_t rest = n;
    for (int32_t c = 0; c < links->count; ++c) {
        // Each chunk holds its byte size divided by kLinkEntrySize whole entries. Example: chunks
        // holding 3 and 5 entries put link 4 in chunk 1 at entry 1.
        uint32_t held = links->chunks[c] ? uint32_t(links->chunkSizes[c]) / kLinkEntrySize : 0;
        if (rest < held) {
            link->index = n;
            link->entry = links->chunks[c] + size_t(rest) * kLinkEntrySize;
            link->flags |= kCursorOn;
            return;
        }
        rest -= held;
    }
    link->flags &= ~kCursorOn;
}

// ---- cursor set -----------------------------------------------------------------

static size_t LevelSize(int level) {
    switch (level) {
        case kLevelBlock: return sizeof(BlockCursor);
        case kLevelItem: return sizeof(ItemCursor);
        case kLevelLine: return sizeof(LineCursor);
        case kLevelWord: return sizeof(WordCursor);
        case kLevelChar:
        case kLevelShape:
        case kLevelDecoration: return sizeof(ElementCursor);
        case kLevelShapeRef: return sizeof(ShapeRef);
        case kLevelOutline: return sizeof(OutlineReader);
        default: return 0;  // levels 3-6 have no cursor type
    }
}

CursorSet* CursorSetCreate(CursorSet* set) {
    // Remembers whether the set itself was allocated here, so CursorSetFree knows whether to
    // release the structure or only clear it.
    uint8_t selfOwned = 0;
    if (!set) {
        set = static_cast<CursorSet*>(PlatAlloc(sizeof(CursorSet)));
        if (!set) return nullptr;
        selfOwned = 1;
    }
    std::memset(set, 0, sizeof(*set));
    set->selfOwned = selfOwned;
    return set;
}

void CursorSetRequest(CursorSet* set, int level, uint16_t count) {
    // Out-of-range levels are ignored; a new count takes effect only at the next
    // CursorSetAllocate.
    if (level >= 1 && level <= kCursorLevels) set->counts[level - 1] = count;
}

ErrorCode CursorSetAllocate(CursorSet* set) {
    // Reallocation frees the previous block, so every cursor pointer obtained before becomes
    // invalid.
    PlatFree(set->block);
    set->block = nullptr;
    uint64_t total = 0;
    // Summed in 64 bits so large counts cannot wrap; totals above the int32 range PlatAllocZero
    // accepts are refused as out of memory.
    for (int level = 1; level <= kCursorLevels; ++level) total += uint64_t(set->counts[level - 1]) * LevelSize(level);
    for (int i = 0; i < kCursorLevels; ++i) set->arrays[i] = nullptr;
    if (total == 0) return ERR_NONE;
    if (total > 0x7FFFFFFF) return ERR_NO_MEMORY;
    // One zeroed block holds every level's array in level order; zeroed flags leave each cursor
    // unready, so its first seek initialises it.
    uint8_t* block = static_cast<uint8_t*>(PlatAllocZero(static_cast<int32_t>(total)));
    if (!block) return ERR_NO_MEMORY;
    set->block = block;
    size_t at = 0;
    for (int level = 1; level <= kCursorLevels; ++level) {
        size_t bytes = size_t(set->counts[level - 1]) * LevelSize(level);
        // Levels with no bytes keep a null array, which makes CursorSetGet return null for them.
        if (bytes) set->arrays[level - 1] = block + at;
        at += bytes;
    }
    return ERR_NONE;
}

void* CursorSetGet(CursorSet* set, int level, uint16_t i) {
    if (!set || level < 1 || level > kCursorLevels || i >= set->counts[level - 1] || !set->arrays[level - 1])
        return nullptr;
    // Cursors are laid out contiguously at their level's size.
    return static_cast<uint8_t*>(set->arrays[level - 1]) + size_t(i) * LevelSize(level);
}

// Only the flags are cleared, so the next seek on each cursor rebuilds it; outline readers and
// levels without a cursor type are skipped.
void CursorSetReset(CursorSet* set) {
    if (!set) return;
    for (int level = 1; level <= kCursorLevels; ++level) {
        for (uint16_t i = 0; i < set->counts[level - 1]; ++i) {
            void* c = CursorSetGet(set, level, i);
            if (!c) continue;
            switch (level) {
                case kLevelBlock: static_cast<BlockCursor*>(c)->flags = 0; break;
                case kLevelItem: static_cast<ItemCursor*>(c)->flags = 0; break;
                case kLevelLine: static_cast<LineCursor*>(c)->flags = 0; break;
                case kLevelWord: static_cast<WordCursor*>(c)->flags = 0; break;
                case kLevelChar:
                case kLevelShape:
                case kLevelDecoration: static_cast<ElementCursor*>(c)->flags = 0; break;
                case kLevelShapeRef: static_cast<ShapeRef*>(c)->flags = 0; break;
                default: break;
            }
        }
    }
}

void CursorSetFree(CursorSet* set) {
    if (!set) return;
    PlatFree(set->block);
    // A set supplied by the caller is cleared rather than freed, leaving it ready for
    // CursorSetCreate again.
    if (set->selfOwned) {
        PlatFree(set);
    } else {
        std::memset(set, 0, sizeof(*set));
    }
}

}  // namespace tvl
