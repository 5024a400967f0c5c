// Building page content (see contentbuild.h).
#include "content/contentbuild.h"

#include <cstring>

#include "container/outline.h"
#include "container/record.h"
#include "container/recordlist.h"
#include "content/pagedecode.h"
#include "platform/platform.h"

namespace tvl {

namespace {

constexpr uint16_t kEncodingI16 = 12;
constexpr uint16_t kEncodingU8 = 13;
// The largest payload a built record may have; AddEmptyRecord checks every record against it, and
// PrepareReflowLists relies on that check.
constexpr uint32_t kMaxBuiltPayload = kMaxRecordPayload - kRecordHeaderSize;  // 65529
constexpr uint16_t kLocalShapeStep = 64;
constexpr uint32_t kLocalPathStep = 1024;
// Headroom that StartLocalOutline keeps free in the local path buffer before it grows the buffer.
constexpr uint32_t kBarRoom = 32;  // more than an encoded bar can take

// Makes an empty (zeroed) owned record of `values` values and appends it to
// the content's list of `type`. Nothing for 0 values.
ErrorCode AddEmptyRecord(PageContent* content, uint16_t type, uint16_t encoding, uint32_t values) {
    if (values == 0) return ERR_NONE;
    // Encoding 12 takes two bytes per value and encoding 13 takes one. For example, 40000 i16
    // values need 80000 bytes, which is over the limit and gives ERR_BAD_DATA.
    const uint32_t bytes = encoding == kEncodingI16 ? values * 2 : values;
    // Any count large enough to make the doubling above wrap is already over 0xFFFF, so this test
    // rejects it whatever bytes holds.
    if (values > 0xFFFF || bytes > kMaxBuiltPayload) return ERR_BAD_DATA;
    RecordList* list = PageList(content, type);
    if (!list) return ERR_BAD_DATA;
    const int32_t length = int32_t(kRecordHeaderSize + bytes);
    // Zeroed, so every value reads 0 until a builder stores into it.
    auto* record = static_cast<uint8_t*>(PlatAllocZero(length));
    if (!record) return ERR_NO_MEMORY;
    SetRecordType(record, type);
    SetRecordEncoding(record, encoding);
    SetRecordItemCount(record, static_cast<uint16_t>(values));
    // The list owns the record only once ListAdd succeeds. On failure it is freed here, and a
    // too-large result is reported as bad data while every other failure is reported as a memory
    // failure.
    ErrorCode err = ListAdd(list, record, kRecordNotInFile, length, kListOwned);
    if (err != ERR_NONE) {
        PlatFree(record);
        return err == ERR_TOO_LARGE ? ERR_BAD_DATA : ERR_NO_MEMORY;
    }
    return ERR_NONE;
}

bool Fits16(uint32_t v) { return v <= 0xFFFF; }

// Opens a writing stream on the first record of `type`; unset when absent.
void OpenWrite(PageContent* page, uint16_t type, ValueStream* s) { OpenSlotStream(PageList(page, type), 0, s); }

// The counts record holds five sections in this order: text items, lines, words, shape runs,
// decoration runs. Section k, counted from 1, starts after the sizes of sections 1 to k-1. For
// example, with 2 text items and 5 lines, section 3 starts at value 7.
uint32_t SectionStart(const PageHeader& h, int k) {
    const uint32_t sizes[5] = {h.textItemCount, h.lineCount, h.wordCount, h.shapeRunCount, h.decorationRunCount};
    uint32_t start = 0;
    for (int i = 0; i < k - 1; ++i) start += sizes[i];
    return start;
}

// Opens the counts stream on section k, standing on its first value.
ErrorCode OpenSectionWrite(PageContent* page, int k, ValueStream* s) {
    // With no counts record (all five counts 0) the stream stays unset, and this gives
    // ERR_BAD_DATA.
    OpenWrite(page, kRecCounts, s);
    if (!s->operations) return ERR_BAD_DATA;
    return StreamSeek(s, SectionStart(page->header, k));
}

ErrorCode Store(ValueStream* s, uint16_t v) { return StreamStore(s, v); }

// Steps a writing stream to its next value; a stream standing on its last
// value may step one past it (the next store there then fails).
ErrorCode Step(ValueStream* s) {
    // A stream that was never opened is refused here with ERR_BAD_DATA before StreamAdvance is
    // called.
    if (!s->operations) return ERR_BAD_DATA;
    return StreamAdvance(s);
}

}  // namespace

// ---- preparing ---------------------------------------------------------------------

ErrorCode PrepareReflowLists(PageContent* content, const BuildCounts& c) {
    // Everything in 32 bits first: the header counts are 16-bit and a record
    // holds 65529 payload bytes; past that the content cannot be built.
    const uint32_t items = c.images + c.markers + c.shapeRuns + c.decorationRuns + c.textItems;
    // One count value per shape run, decoration run, text item, word and line; these are the five
    // sections that SectionStart walks.
    const uint32_t countValues = c.shapeRuns + c.decorationRuns + c.textItems + c.words + c.lines;
    // Local shape table size reserved up front: one entry per escape plus one per decoration.
    // NewLocalShape grows the table past this if needed.
    const uint32_t localShapes = c.escapes + c.decorations;
    // The shape number record gets two extra values per escape, on top of one value per shape.
    const uint32_t shapeValues = c.shapes + 2 * c.escapes;  // 4E + 2S bytes
    const uint32_t counts[] = {c.blocks, c.images, c.markers, c.shapeRuns, c.shapes, c.textItems, c.lines,
                               c.words, c.chars, c.decorationRuns, c.decorations, c.escapes};
    // Each count must fit a 16-bit header field. Any 32-bit sum above that wrapped needs an input
    // over 0xFFFF, so the sums are safe to test once these checks pass.
    for (uint32_t v : counts)
        if (!Fits16(v)) return ERR_BAD_DATA;
    // Escapes are counted among the shapes, so more escapes than shapes cannot be built.
    if (!Fits16(c.blocks + items) || !Fits16(countValues) || !Fits16(localShapes) || !Fits16(shapeValues) ||
        c.escapes > c.shapes)
        return ERR_BAD_DATA;

    PageHeader& h = content->header;
    // The header counts are written before any record is made. A failure further down returns with
    // these already set and with only the records made before it.
    h.blockCount = uint16_t(c.blocks);
    h.imageCount = uint16_t(c.images);
    h.shapeRunCount = uint16_t(c.shapeRuns);
    h.shapeCount = uint16_t(c.shapes);
    h.textItemCount = uint16_t(c.textItems);
    h.lineCount = uint16_t(c.lines);
    h.wordCount = uint16_t(c.words);
    h.charCount = uint16_t(c.chars);
    h.decorationRunCount = uint16_t(c.decorationRuns);
    h.decorationCount = uint16_t(c.decorations);
    h.countsLength = uint16_t(countValues);

    ErrorCode err = ERR_NONE;
    // After the first failure each later add does nothing, so one check at the end covers them
    // all.
    auto add = [&](uint16_t type, uint16_t encoding, uint32_t values) {
        if (err == ERR_NONE) err = AddEmptyRecord(content, type, encoding, values);
    };
    // Block items holds, for each block, its item count followed by one kind per item. So 2 blocks
    // with 3 and 1 items need 2 + 4 = 6 values, which is what AppendBlock's seek of count + 1
    // walks.
    if (c.blocks) {
        add(kRecBlockOrder, kEncodingI16, c.blocks);
        add(kRecBlockItems, kEncodingI16, c.blocks + items);
        add(kRecBlockBackground, kEncodingU8, c.blocks);
    }
    add(kRecCounts, kEncodingI16, countValues);
    // Five i16 values per image placement.
    add(kRecImagePlacement, kEncodingI16, 5 * c.images);
    add(kRecWordFlags, kEncodingI16, c.words);
    add(kRecCharColour, kEncodingU8, c.chars);
    // Glyph numbers are split over records of kGlyphsPerBuiltRecord values each. With K per record
    // and 2K+5 characters, three records of K, K and 5 are made. AppendChar relies on this split
    // when it opens the next record.
    for (uint32_t from = 0; from < c.chars && err == ERR_NONE; from += kGlyphsPerBuiltRecord) {
        const uint32_t n = c.chars - from < kGlyphsPerBuiltRecord ? c.chars - from : kGlyphsPerBuiltRecord;
        add(kRecCharGlyph, kEncodingI16, n);
    }
    add(kRecShapeColour, kEncodingU8, c.shapes);
    add(kRecShapeNumber, kEncodingI16, shapeValues);
    add(kRecDecorationLine, kEncodingI16, c.decorationRuns);
    add(kRecDecorationColour, kEncodingU8, c.decorations);
    // Two glyph values per decoration.
    add(kRecDecorationShape, kEncodingI16, 2 * c.decorations);
    if (err != ERR_NONE) return err;

    // Counts and capacity are reset before the allocation, so a failed allocation leaves an empty
    // table with capacity 0 rather than a stale size.
    if (localShapes) {
        PlatFree(content->localShapes);
        content->localShapes = static_cast<ShapeEntry*>(PlatAllocZero(int32_t(localShapes * sizeof(ShapeEntry))));
        content->localShapeCount = 0;
        content->localShapeCapacity = 0;
        if (!content->localShapes) return ERR_NO_MEMORY;
        content->localShapeCapacity = uint16_t(localShapes);
    }
    return ERR_NONE;
}

// Called once everything has been appended. It hands the header and the derived tables to
// CompactPageTables.
ErrorCode FinishBuiltContent(PageContent* content) {
    return CompactPageTables(content->header, &content->derived, true);
}

// ---- blocks and items ---------------------------------------------------------------

ErrorCode AppendBlock(PageContent* page, BlockCursor* block) {
    // A cursor that is not ready starts at block 0 and opens the three block streams. Later calls
    // move on from the block last appended.
    if (!(block->flags & kCursorReady)) {
        *block = BlockCursor{};
        block->page = page;
        block->flags = kCursorReady | kCursorOn;
        block->index = 0;
        OpenWrite(page, kRecBlockOrder, &block->orderStream);
        OpenWrite(page, kRecBlockBackground, &block->backgroundStream);
        OpenWrite(page, kRecBlockItems, &block->itemStream);
    } else {
        // Refused before anything changes, so the last block stays current.
        if (uint32_t(block->index) + 1 >= page->header.blockCount) return ERR_BAD_DATA;
        ++block->index;
        // Past the finished block: its count and its kinds.
        uint16_t n = 0;
        // The item stream stands on the finished block's count n, and its n kinds follow. The next
        // block's count is therefore n + 1 values ahead: a count at 10 with n = 3 means seeking to
        // 14.
        ErrorCode err = StreamValue(&block->itemStream, &n);
        if (err == ERR_NONE) err = StreamSeek(&block->itemStream, block->itemStream.index + uint32_t(n) + 1);
        // The order and background records have one value per block, so each takes one step.
        if (err == ERR_NONE) err = Step(&block->orderStream);
        if (err == ERR_NONE) err = Step(&block->backgroundStream);
        if (err != ERR_NONE) return ERR_BAD_DATA;
        // Running totals of earlier blocks' items, by kind.
        block->textBefore += block->textCount;
        block->imagesBefore += block->imageCount;
        block->shapeRunsBefore += block->shapeRunCount;
        block->decorationRunsBefore += block->decorationRunCount;
    }
    // On the first call this also refuses a page whose block count is 0.
    if (block->index >= page->header.blockCount) return ERR_BAD_DATA;
    block->textCount = block->imageCount = block->shapeRunCount = block->decorationRunCount = 0;
    block->itemCount = 0;
    block->box = static_cast<const Box*>(TableEntry(page->derived.blockBoxes, block->index, sizeof(Box), 0));
    if (!block->box) return ERR_BAD_DATA;
    std::memset(const_cast<Box*>(block->box), 0, sizeof(Box));
    // The new block starts with an item count of 0. AppendItem raises it, and the item stream
    // stays on this count value.
    return Store(&block->itemStream, 0);
}

// Writes the values of the block AppendBlock last made current. Background goes to an encoding-13
// record, so only its low byte is kept.
ErrorCode SetBlockValues(BlockCursor* block, uint16_t order, uint16_t background) {
    ErrorCode err = Store(&block->orderStream, order);
    if (err == ERR_NONE) err = Store(&block->backgroundStream, background);
    return err;
}

Box* BlockBoxToWrite(BlockCursor* block) { return const_cast<Box*>(block->box); }

ErrorCode AppendItem(BlockCursor* block, ItemCursor* item) {
    // AppendBlock must have been called on this block cursor first.
    if (!(block->flags & kCursorOn)) return ERR_BAD_DATA;
    // A ready item cursor keeps its image, text, shape-run and decoration-run indexes across
    // blocks, so those keep counting across the whole page.
    if (!(item->flags & kCursorReady)) {
        *item = ItemCursor{};
        item->flags = kCursorReady | kCursorOn;
        item->subReady = 0;
        item->page = block->page;
    }
    item->block = block;
    const uint16_t n = block->itemCount;
    if (n == 0xFFFF) return ERR_BAD_DATA;
    // Overwrites the block's count in place. The kind of item n sits at count + n + 1 and is
    // reached through a copy of the stream in SetItemKind.
    ErrorCode err = Store(&block->itemStream, uint16_t(n + 1));
    if (err != ERR_NONE) return err;
    item->itemIndex = n;
    block->itemCount = uint16_t(n + 1);
    item->itemCount = block->itemCount;
    item->kind = 0;
    return ERR_NONE;
}

// Opens (first time) or steps the counts stream of one item level and stores
// a count of 0 for the new element.
static ErrorCode NextCount(PageContent* page, int section, bool first, ValueStream* s) {
    // The first element of a level opens the counts stream at its section start; each later one
    // steps to the next value. The stored 0 is what a child-less element keeps.
    ErrorCode err = first ? OpenSectionWrite(page, section, s) : Step(s);
    if (err != ERR_NONE) return ERR_BAD_DATA;
    return Store(s, 0);
}

ErrorCode SetItemKind(ItemCursor* item, int16_t kind) {
    PageContent* page = item->page;
    BlockCursor* block = item->block;
    if (!page || !block) return ERR_BAD_DATA;
    ValueStream kinds;
    // A borrowed copy is used, so the block's stream stays on the count value. With the count at
    // 10, item 2's kind lands at 13.
    StreamCopy(&kinds, &block->itemStream);
    ErrorCode err = StreamSeek(&kinds, kinds.index + uint32_t(item->itemIndex) + 1);
    if (err == ERR_NONE) err = StreamStore(&kinds, uint16_t(kind));
    if (err != ERR_NONE) return ERR_BAD_DATA;
    item->kind = kind;
    // Call this once per item. Each call takes the next element of that kind, numbered page-wide
    // from 0 and bounded by the header count.
    switch (kind) {
        case ImageItem: {
            const bool first = !(item->subReady & kSubImage);
            const uint32_t n = first ? 0 : uint32_t(item->imageIndex) + 1;
            if (n >= page->header.imageCount) return ERR_BAD_DATA;
            auto* placement = reinterpret_cast<ImagePlacement*>(
                SlotElement(PageList(page, kRecImagePlacement), 0, n, sizeof(ImagePlacement)));
            if (!placement) return ERR_BAD_DATA;
            std::memset(placement, 0, sizeof(*placement));
            item->imageEntry = placement;
            item->imageDescriptor = nullptr;
            item->imageDescriptorLooked = 0;
            item->imageIndex = uint16_t(n);
            item->subReady |= kSubImage;
            ++block->imageCount;
            return ERR_NONE;
        }
        case TextItem: {
            const bool first = !(item->subReady & kSubText);
            const uint32_t n = first ? 0 : uint32_t(item->textIndex) + 1;
            if (n >= page->header.textItemCount) return ERR_BAD_DATA;
            err = NextCount(page, 1, first, &item->lineCountStream);
            if (err != ERR_NONE) return err;
            if (first) {
                item->linesBefore = 0;
            } else {
                // Lines of earlier text items: the previous item's lines are added to its own
                // base.
                item->linesBefore = uint16_t(item->linesBefore + item->lineCount);
            }
            item->textIndex = uint16_t(n);
            item->lineCount = 0;
            item->pass = 0;
            item->subReady |= kSubText;
            // Built content has no overlays: one drawing pass per text item.
            auto* passes = static_cast<uint8_t*>(TableEntry(page->derived.passCounts, n, 1, 0));
            if (!passes) return ERR_BAD_DATA;
            *passes = 1;
            item->passCount = passes;
            ++block->textCount;
            return ERR_NONE;
        }
        case ShapeRun: {
            const bool first = !(item->subReady & kSubShapeRun);
            const uint32_t n = first ? 0 : uint32_t(item->shapeRunIndex) + 1;
            if (n >= page->header.shapeRunCount) return ERR_BAD_DATA;
            // Section 4 of the counts record holds one shape count per shape run.
            err = NextCount(page, 4, first, &item->shapeCountStream);
            if (err != ERR_NONE) return err;
            item->shapesBefore = first ? 0 : uint16_t(item->shapesBefore + item->shapeCount);
            item->shapeRunIndex = uint16_t(n);
            item->shapeCount = 0;
            item->shapeRunBox = nullptr;
            item->subReady |= kSubShapeRun;
            ++block->shapeRunCount;
            return ERR_NONE;
        }
        case DecorationRun: {
            const bool first = !(item->subReady & kSubDecorationRun);
            const uint32_t n = first ? 0 : uint32_t(item->decorationRunIndex) + 1;
            if (n >= page->header.decorationRunCount) return ERR_BAD_DATA;
            // Section 5 of the counts record holds one decoration count per decoration run.
            err = NextCount(page, 5, first, &item->decorationCountStream);
            if (err != ERR_NONE) return err;
            if (first) {
                // The decoration line record has one value per decoration run. It gets 0 here
                // until SetDecorationLine stores into it.
                OpenWrite(page, kRecDecorationLine, &item->decorationLineStream);
            } else if (Step(&item->decorationLineStream) != ERR_NONE) {
                return ERR_BAD_DATA;
            }
            item->decorationsBefore = first ? 0 : uint16_t(item->decorationsBefore + item->decorationCount);
            item->decorationRunIndex = uint16_t(n);
            item->decorationCount = 0;
            item->subReady |= kSubDecorationRun;
            ++block->decorationRunCount;
            return Store(&item->decorationLineStream, 0);
        }
        default: return ERR_NONE;  // markers have no content of their own
    }
}

ImagePlacement* PlacementToWrite(ItemCursor* item) {
    // Null unless the item's current kind is an image.
    return item->kind == ImageItem ? const_cast<ImagePlacement*>(item->imageEntry) : nullptr;
}

ErrorCode SetImagePosition(ItemCursor* item, int16_t x, int16_t y) {
    ImagePlacement* p = PlacementToWrite(item);
    if (!p) return ERR_BAD_DATA;
    p->x = x;
    p->y = y;
    return ERR_NONE;
}

// Stores into the run that SetItemKind last opened, since the line stream stands on that run's
// value.
ErrorCode SetDecorationLine(ItemCursor* item, uint16_t line) {
    if (item->kind != DecorationRun) return ERR_BAD_DATA;
    return Store(&item->decorationLineStream, line);
}

// ---- lines and words ---------------------------------------------------------------

ErrorCode AppendLine(ItemCursor* item, LineCursor* line) {
    PageContent* page = item->page;
    if (item->kind != TextItem || !page) return ERR_BAD_DATA;
    const bool first = !(line->flags & kCursorReady);
    if (first) {
        *line = LineCursor{};
        line->page = page;
        line->flags = kCursorReady | kCursorOn;
        line->lineIndex = 0;
        line->wordsBefore = 0;
    } else {
        // Checked before the index moves. The previous line's words are then added to wordsBefore.
        if (uint32_t(line->lineIndex) + 1 >= page->header.lineCount) return ERR_BAD_DATA;
        ++line->lineIndex;
        line->wordsBefore = uint16_t(line->wordsBefore + line->wordCount);
    }
    // On the first call this also refuses a page with no lines. The item's 16-bit line count must
    // have room for one more.
    if (line->lineIndex >= page->header.lineCount || item->lineCount == 0xFFFF) return ERR_BAD_DATA;
    ErrorCode err = NextCount(page, 2, first, &line->wordCountStream);
    if (err != ERR_NONE) return err;
    auto* record = static_cast<LineRecord*>(TableEntry(page->derived.lines, line->lineIndex, sizeof(LineRecord), 0));
    if (!record) return ERR_BAD_DATA;
    std::memset(record, 0, sizeof(*record));
    line->line = record;
    line->firstLine = item->linesBefore;
    line->wordCount = 0;
    line->pass = item->pass;
    item->lineCount = uint16_t(item->lineCount + 1);
    // The line count stream still stands on this text item's value in section 1, so the new total
    // overwrites it.
    return Store(&item->lineCountStream, item->lineCount);
}

LineRecord* LineToWrite(LineCursor* line) { return const_cast<LineRecord*>(line->line); }

ErrorCode AppendWord(LineCursor* line, WordCursor* word) {
    PageContent* page = line->page;
    if (!page || !(line->flags & kCursorOn)) return ERR_BAD_DATA;
    const bool first = !(word->flags & kCursorReady);
    if (first) {
        *word = WordCursor{};
        word->page = page;
        word->flags = kCursorReady | kCursorOn;
        word->wordIndex = 0;
        word->charsBefore = 0;
        // The word flag record has one value per word. Each new word gets flags 0 until
        // SetWordFlags stores into it.
        OpenWrite(page, kRecWordFlags, &word->wordFlagStream);
    } else {
        if (uint32_t(word->wordIndex) + 1 >= page->header.wordCount) return ERR_BAD_DATA;
        ++word->wordIndex;
        word->charsBefore = uint16_t(word->charsBefore + word->charCount);
        if (Step(&word->wordFlagStream) != ERR_NONE) return ERR_BAD_DATA;
    }
    if (word->wordIndex >= page->header.wordCount || line->wordCount == 0xFFFF) return ERR_BAD_DATA;
    ErrorCode err = NextCount(page, 3, first, &word->charCountStream);
    if (err == ERR_NONE) err = Store(&word->wordFlagStream, 0);
    if (err != ERR_NONE) return err;
    // The word box is zeroed here and filled through WordBoxToWrite.
    auto* box = static_cast<Box*>(TableEntry(page->derived.wordBoxes, word->wordIndex, sizeof(Box), kWordsPerChunk));
    if (!box) return ERR_BAD_DATA;
    std::memset(box, 0, sizeof(*box));
    word->box = box;
    word->firstWord = line->wordsBefore;
    word->charCount = 0;
    // The baseline is copied from the line at this moment, so set the line's baseline through
    // LineToWrite before appending its words.
    word->baseline = line->line ? line->line->baseline : 0;
    word->pass = uint16_t(line->pass);
    line->wordCount = uint16_t(line->wordCount + 1);
    // Overwrites the current line's value in section 2.
    return Store(&line->wordCountStream, line->wordCount);
}

Box* WordBoxToWrite(WordCursor* word) { return const_cast<Box*>(word->box); }

ErrorCode SetWordFlags(WordCursor* word, uint16_t flags) { return Store(&word->wordFlagStream, flags); }

// ---- elements -----------------------------------------------------------------------

// Opens the glyph stream of a character on glyph record `slot`.
static ErrorCode OpenGlyphRecord(ElementCursor* ch, uint16_t slot, uint32_t first) {
    const RecordList* list = PageList(ch->page, kRecCharGlyph);
    // A slot past the records PrepareReflowLists made, or a stream that fails to open, gives
    // ERR_BAD_DATA.
    if (!list || slot >= list->count || !OpenSlotStream(list, slot, &ch->glyphStream)) return ERR_BAD_DATA;
    ch->glyphRecord = slot;
    ch->glyphRecordFirst = first;
    // The record's own item count says how many glyph values this slot holds.
    ch->glyphRecordCount = RecordItemCount(list->records[slot]);
    return ERR_NONE;
}

ErrorCode AppendChar(WordCursor* word, ElementCursor* ch) {
    PageContent* page = word->page;
    if (!page || !(word->flags & kCursorOn)) return ERR_BAD_DATA;
    ErrorCode err = ERR_NONE;
    if (!(ch->flags & kCursorReady)) {
        *ch = ElementCursor{};
        ch->page = page;
        ch->flags = kCursorReady | kCursorOn;
        ch->elementKind = kElementChar;
        ch->index = 0;
        OpenWrite(page, kRecCharColour, &ch->colourStream);
        // The first character opens glyph record 0, starting at character 0.
        err = OpenGlyphRecord(ch, 0, 0);
    } else {
        if (uint32_t(ch->index) + 1 >= page->header.charCount) return ERR_BAD_DATA;
        ++ch->index;
        if (Step(&ch->colourStream) != ERR_NONE) return ERR_BAD_DATA;
        // Each glyph record holds kGlyphsPerBuiltRecord values; the next
        // character after a full record starts the next one.
        if (ch->index % kGlyphsPerBuiltRecord == 0) {
            err = OpenGlyphRecord(ch, uint16_t(ch->glyphRecord + 1), ch->index);
        } else {
            err = Step(&ch->glyphStream);
        }
    }
    if (err != ERR_NONE) return ERR_BAD_DATA;
    // On the first call this also refuses a page with no characters.
    if (ch->index >= page->header.charCount || word->charCount == 0xFFFF) return ERR_BAD_DATA;
    auto* position = static_cast<Position*>(
        TableEntry(page->derived.charPositions, ch->index, sizeof(Position), kPositionsPerChunk));
    if (!position) return ERR_BAD_DATA;
    std::memset(position, 0, sizeof(*position));
    ch->position = position;
    ch->first = word->charsBefore;
    ch->pass = word->pass;
    word->charCount = uint16_t(word->charCount + 1);
    // Overwrites the current word's value in section 3.
    return Store(&word->charCountStream, word->charCount);
}

static ErrorCode AppendRunElement(ItemCursor* item, ElementCursor* e, int16_t kind) {
    PageContent* page = item->page;
    const bool shapes = kind == kElementShape;
    // Shapes need a shape-run item and decorations a decoration-run item.
    if (!page || item->kind != (shapes ? ShapeRun : DecorationRun)) return ERR_BAD_DATA;
    const uint32_t total = shapes ? page->header.shapeCount : page->header.decorationCount;
    if (!(e->flags & kCursorReady)) {
        *e = ElementCursor{};
        e->page = page;
        e->flags = kCursorReady | kCursorOn;
        e->elementKind = kind;
        e->index = 0;
        // Shapes use the shape number and shape colour records; decorations use the decoration
        // shape and decoration colour records. Both records must exist.
        OpenWrite(page, shapes ? kRecShapeNumber : kRecDecorationShape, &e->glyphStream);
        OpenWrite(page, shapes ? kRecShapeColour : kRecDecorationColour, &e->colourStream);
        if (!e->glyphStream.operations || !e->colourStream.operations) return ERR_BAD_DATA;
    } else {
        if (uint32_t(e->index) + 1 >= total) return ERR_BAD_DATA;
        ++e->index;
        // After a local escape the glyph stream stands on the local number:
        // one step moves past the element either way.
        if (Step(&e->colourStream) != ERR_NONE || Step(&e->glyphStream) != ERR_NONE) return ERR_BAD_DATA;
    }
    if (e->index >= total) return ERR_BAD_DATA;
    const ChunkedTable* table = shapes ? page->derived.shapePositions : page->derived.decorationPositions;
    auto* position = static_cast<Position*>(
        TableEntry(table, e->index, sizeof(Position), shapes ? kPositionsPerChunk : 0));
    if (!position) return ERR_BAD_DATA;
    std::memset(position, 0, sizeof(*position));
    e->position = position;
    e->pass = 0;
    uint16_t* count = shapes ? &item->shapeCount : &item->decorationCount;
    if (*count == 0xFFFF) return ERR_BAD_DATA;
    e->first = shapes ? item->shapesBefore : item->decorationsBefore;
    *count = uint16_t(*count + 1);
    // Overwrites the run's value in section 4 or 5.
    return Store(shapes ? &item->shapeCountStream : &item->decorationCountStream, *count);
}

ErrorCode AppendShape(ItemCursor* item, ElementCursor* shape) { return AppendRunElement(item, shape, kElementShape); }

ErrorCode AppendDecoration(ItemCursor* item, ElementCursor* deco) {
    return AppendRunElement(item, deco, kElementDecoration);
}

ErrorCode SetElementPlace(ElementCursor* element, int16_t x, int16_t y, uint16_t colour) {
    auto* position = const_cast<Position*>(element->position);
    if (!position) return ERR_BAD_DATA;
    position->x = x;
    position->y = y;
    // The colour goes to an encoding-13 record, so only its low byte is kept.
    return Store(&element->colourStream, colour);
}

ErrorCode SetElementValues(ElementCursor* element, int16_t x, int16_t y, uint16_t glyph, uint16_t colour) {
    ErrorCode err = SetElementPlace(element, x, y, colour);
    if (err != ERR_NONE) return err;
    // The escape value would make the readers take the next value as a local
    // number: a document glyph of that number is stored as one no table has.
    if (glyph == kLocalShapeEscape) glyph = kLocalShapeEscape - 1;
    // For characters this stores into the character glyph record; for shapes and decorations, into
    // their shape record.
    return Store(&element->glyphStream, glyph);
}

// ---- local shapes ---------------------------------------------------------------------

ErrorCode NewLocalShape(ElementCursor* element, ShapeRef* ref) {
    PageContent* page = element->page;
    // Only shapes and decorations can carry a local shape.
    if (!page || element->elementKind == kElementChar) return ERR_BAD_DATA;
    if (page->localShapeCount >= page->localShapeCapacity) {
        // The table grows 64 entries at a time but must stay within 16 bits: capacity 65500 plus
        // 64 is refused.
        const uint32_t grown = uint32_t(page->localShapeCapacity) + kLocalShapeStep;
        if (!Fits16(grown)) return ERR_BAD_DATA;
        auto* bigger = static_cast<ShapeEntry*>(PlatAllocZero(int32_t(grown * sizeof(ShapeEntry))));
        if (!bigger) return ERR_NO_MEMORY;
        // Only the entries in use are copied into the zeroed table, and the old table is freed.
        if (page->localShapes) std::memcpy(bigger, page->localShapes, page->localShapeCount * sizeof(ShapeEntry));
        PlatFree(page->localShapes);
        page->localShapes = bigger;
        page->localShapeCapacity = uint16_t(grown);
    }
    const uint16_t number = page->localShapeCount;
    // The escape and the number take two glyph values: store both before
    // counting the shape, so a stream too short leaves nothing half made.
    ValueStream probe;
    StreamCopy(&probe, &element->glyphStream);
    // The probe writes the number one value ahead. The real stores below then write the same
    // number there.
    if (StreamAdvance(&probe) != ERR_NONE || StreamStore(&probe, number) != ERR_NONE) return ERR_BAD_DATA;
    ErrorCode err = Store(&element->glyphStream, kLocalShapeEscape);
    // The glyph stream ends on the number, and AppendRunElement's single step later moves past it.
    if (err == ERR_NONE) err = Step(&element->glyphStream);
    if (err == ERR_NONE) err = Store(&element->glyphStream, number);
    if (err != ERR_NONE) return ERR_BAD_DATA;
    ShapeEntry* entry = &page->localShapes[number];
    *entry = ShapeEntry{};
    // Provisional: StartLocalOutline sets the outline offset again when the outline actually
    // starts.
    entry->outline = page->localPathUsed;
    // Counted only after both glyph values were stored.
    page->localShapeCount = uint16_t(number + 1);
    ref->page = page;
    ref->entry = entry;
    ref->flags = kShapeRefLocal;
    return ERR_NONE;
}

ShapeEntry* LocalShapeToWrite(PageContent* content, uint32_t n) {
    // Null for a null content or for n at or past the count of local shapes made.
    return content && n < content->localShapeCount ? &content->localShapes[n] : nullptr;
}

ErrorCode StartLocalOutline(ShapeRef* ref, OutlineReader* reader) {
    PageContent* page = ref->page;
    if (!page || !ref->entry || !(ref->flags & kShapeRefLocal)) return ERR_BAD_DATA;
    const uint32_t used = page->localPathUsed;
    // The buffer grows once fewer than kBarRoom bytes would remain. A buffer of capacity 0 grows
    // to 1024 on first use.
    if (used + kBarRoom >= page->localPathCapacity) {
        const uint32_t grown = uint32_t(page->localPathCapacity) + kLocalPathStep;
        // The path offsets and counters are 16-bit in the content.
        if (!Fits16(grown)) {
            // Near the 16-bit limit the buffer is capped at 0xFFFF. Only a cap that cannot leave
            // kBarRoom bytes is refused: at capacity 65024 with 65000 used, the new capacity is
            // 65535.
            if (used + kBarRoom > 0xFFFF) return ERR_BAD_DATA;
        }
        const uint32_t capacity = Fits16(grown) ? grown : 0xFFFF;
        auto* bigger = static_cast<uint8_t*>(PlatAlloc(int32_t(capacity)));
        if (!bigger) return ERR_NO_MEMORY;
        // The new buffer is not zeroed; only the bytes already used are copied.
        if (page->localPaths) std::memcpy(bigger, page->localPaths, used);
        PlatFree(page->localPaths);
        page->localPaths = bigger;
        page->localPathCapacity = uint16_t(capacity);
    }
    // This shape's outline starts where the buffer is used up to.
    const_cast<ShapeEntry*>(ref->entry)->outline = used;
    *reader = OutlineReader{};
    reader->page = page;
    reader->ref = *ref;
    reader->stepsRead = 0;
    reader->stepCount = 0;
    return ERR_NONE;
}

static uint32_t PutPair(uint8_t* out, int16_t dx, int16_t dy) {
    // In the one-byte form dx goes in the high nibble and dy in the low. For example dx = 3, dy =
    // -2 gives 0x3E. Limiting both to -7..7 means this form never produces 0x80, which marks the
    // longer forms.
    if (dx >= -7 && dx <= 7 && dy >= -7 && dy <= 7) {
        out[0] = uint8_t((uint8_t(dx) << 4) | (uint8_t(dy) & 0x0F));
        return 1;
    }
    // Three bytes: 0x80, then dx and dy as signed bytes. The range stops at -127 so a dx byte is
    // never 0x80.
    if (dx >= -127 && dx <= 127 && dy >= -127 && dy <= 127) {
        out[0] = 0x80;
        out[1] = uint8_t(int8_t(dx));
        out[2] = uint8_t(int8_t(dy));
        return 3;
    }
    // Six bytes: 0x80 0x80, then dx and dy as u16 low byte first. For example dx = 300 is written
    // as 0x2C 0x01.
    out[0] = 0x80;
    out[1] = 0x80;
    out[2] = uint8_t(uint16_t(dx) & 0xFF);
    out[3] = uint8_t(uint16_t(dx) >> 8);
    out[4] = uint8_t(uint16_t(dy) & 0xFF);
    out[5] = uint8_t(uint16_t(dy) >> 8);
    return 6;
}

// Two pairs of up to six bytes each, so at most 12 bytes are written.
uint32_t EncodeBarSteps(int16_t dx1, int16_t dy1, int16_t dx2, int16_t dy2, uint8_t out[12]) {
    uint32_t n = PutPair(out, dx1, dy1);
    return n + PutPair(out + n, dx2, dy2);
}

ErrorCode AppendBarOutline(OutlineReader* reader, int16_t dx1, int16_t dy1, int16_t dx2, int16_t dy2) {
    PageContent* page = reader->page;
    if (!page || !page->localPaths || !reader->ref.entry) return ERR_BAD_DATA;
    uint8_t scratch[12];
    const uint32_t length = EncodeBarSteps(dx1, dy1, dx2, dy2, scratch);
    const uint32_t used = page->localPathUsed;
    // Guards the room subtraction below against wrapping.
    if (used >= page->localPathCapacity) return ERR_BAD_DATA;
    uint32_t written = 0;
    // The raw step bytes are encoded into the free part of the buffer; written receives how many
    // bytes that took.
    ErrorCode err = OutlineEncode(scratch, length, page->localPaths + used, page->localPathCapacity - used, &written);
    if (err != ERR_NONE) return err;
    if (!Fits16(used + written)) return ERR_BAD_DATA;
    page->localPathUsed = uint16_t(used + written);
    // A bar is always recorded as two segments, for the shape entry and for the reader.
    const_cast<ShapeEntry*>(reader->ref.entry)->segments = 2;
    reader->stepCount = 2;
    return ERR_NONE;
}

}  // namespace tvl
