// Text services: find, range text, range rectangles and ranges from points
// (see textservices.h). Geometry comes from the content cursors; text from the
// document's text cache.
#include "services/textservices.h"

#include "content/cursors.h"
#include "loading/document.h"
#include "platform/platform.h"
#include "services/docservices.h"
#include "text/candidates.h"
#include "text/textcache.h"
#include "text/textsearch.h"

namespace tvl {

// ---- the document's text cache ---------------------------------------------------------

TextCache* DocumentTextCache(Document* doc, ErrorCode* err) {
    *err = ERR_NONE;
    // A null document gives -100 and a null cache, before any allocation is tried.
    if (!doc) {
        *err = ERR_BAD_DATA;
        return nullptr;
    }
    // The cache is made lazily on first use, zero-filled, so a new cache starts with no page text
    // in it; later calls return the same object until FreeDocumentText clears the pointer.
    if (!doc->textCache) {
        doc->textCache = static_cast<TextCache*>(PlatAllocZero(int32_t(sizeof(TextCache))));
        // On allocation failure the pointer stays null and is returned with -600, so the next call
        // tries to allocate again.
        if (!doc->textCache) *err = ERR_NO_MEMORY;
    }
    return doc->textCache;
}

void FreeDocumentText(Document* doc) {
    if (!doc || !doc->textCache) return;
    TextCacheFree(doc->textCache);
    // The pointer is cleared after freeing so a later DocumentTextCache call makes a new, empty
    // cache instead of reusing freed memory.
    PlatFree(doc->textCache);
    doc->textCache = nullptr;
}

bool IsPageTextCached(const Document* doc, uint16_t index) { return doc && PageTextCached(doc->textCache, index); }

// Laid-out page numbers count from 1, so page number 1 is index 0; a page number of 0 gives -1,
// which matches no index.
static int32_t PageIndexOf(const Page* page) { return int32_t(page->laidOut.pageNumber) - 1; }

// The cache is made before the bounds check, so a null document reports -100 from
// DocumentTextCache and a failed allocation reports -600 before the index is looked at.
ErrorCode EnsurePageText(Document* doc, Page* current, uint16_t index) {
    ErrorCode err = ERR_NONE;
    TextCache* cache = DocumentTextCache(doc, &err);
    if (!cache) return err;
    if (index >= doc->info.pageCount) return ERR_BAD_DATA;
    if (PageTextCached(cache, index)) return ERR_NONE;
    // Uses the page the caller already has loaded instead of loading a second copy of it.
    if (current && PageIndexOf(current) == index) return ExtractPageText(cache, &current->laidOut);
    Page* page = LoadPage(doc, index, nullptr, &err);
    if (!page) return err;
    err = ExtractPageText(cache, &page->laidOut);
    // The page loaded for the call is unloaded whether or not extraction succeeded; its error is
    // still returned.
    UnloadPage(page);
    return err;
}

// ---- find ------------------------------------------------------------------------------------

ErrorCode FindInPage(Document* doc, Page* page, const uint16_t* pattern, uint16_t flags, AnchorRange* range) {
    // Missing inputs are not an error: the range is left untouched and ERR_NONE returned.
    if (!doc || !range || !pattern) return ERR_NONE;
    uint32_t length = 0;
    while (pattern[length]) ++length;
    if (length == 0) return ERR_NONE;
    const int32_t pages = doc->info.pageCount;
    // kAnchorEnd as the start page means the last page; with 5 pages it resolves to 4.
    const int32_t index = range->start.page == kAnchorEnd ? pages - 1 : range->start.page;
    if (index < 0 || index >= pages) return ERR_BAD_DATA;
    // SearchPage reads doc->textCache, so the page's text must be in the cache first.
    ErrorCode err = EnsurePageText(doc, page, uint16_t(index));
    if (err != ERR_NONE) return err;
    SearchState state;
    SearchStateInit(&state);
    err = SearchStateSetPattern(&state, pattern, length);
    if (err != ERR_NONE) return err;
    state.flags = flags;
    state.start = range->start;
    state.end = range->end;
    // The resolved index replaces kAnchorEnd so the search state always names a concrete page.
    state.start.page = int16_t(index);
    state.kind = range->kind;
    state.valid = range->valid;
    err = SearchPage(doc->textCache, &state);
    if (err == ERR_NONE) {
        if (state.found) {
            range->start = state.start;
            range->end = state.end;
            range->kind = state.kind;
            range->valid = state.valid;
        } else {
            // On no match only blocks and glyphs become kAnchorEnd; the start and end pages stay
            // as they were.
            range->start.block = range->start.glyph = kAnchorEnd;
            range->end.block = range->end.glyph = kAnchorEnd;
            range->valid = 0;
        }
    }
    // The search state is freed after the search whether or not it matched.
    SearchStateFree(&state);
    return err;
}

// ---- ranges over pages ---------------------------------------------------------------------

// The part of `in` on page p: the whole page between the range's first and
// last pages, from the start on the first, up to the end on the last.
static bool ClipToPage(const AnchorRange& in, int32_t pageCount, int32_t p, AnchorRange* out) {
    // kAnchorEnd pages resolve to the last page, as in FindInPage.
    const int32_t sp = in.start.page == kAnchorEnd ? pageCount - 1 : in.start.page;
    const int32_t ep = in.end.page == kAnchorEnd ? pageCount - 1 : in.end.page;
    if (p < sp || p > ep) return false;
    *out = in;
    out->start.page = out->end.page = int16_t(p);
    // A range on a single page is kept exactly, start and end positions included.
    if (sp == ep) return true;
    // For a range from page 2 (block 3, glyph 5) to page 4 (block 1, glyph 7): page 2 keeps its
    // start and ends at kAnchorEnd, page 3 runs from block 0 glyph 0 to kAnchorEnd, and page 4
    // starts at 0/0 and keeps its end.
    if (p != sp) out->start.block = out->start.glyph = 0;
    if (p != ep) out->end.block = out->end.glyph = kAnchorEnd;
    return true;
}

ErrorCode RangeText(Document* doc, Page* current, const AnchorRange* range, uint16_t* out, uint32_t* length) {
    if (!doc || !range || !length) return ERR_NONE;
    // Only kind-2 (text) ranges have text.
    if (range->kind != kAnchorText) return ERR_BAD_DATA;
    const int32_t pages = doc->info.pageCount;
    const int32_t sp = range->start.page == kAnchorEnd ? pages - 1 : range->start.page;
    const int32_t ep = range->end.page == kAnchorEnd ? pages - 1 : range->end.page;
    // Both resolved pages must lie in the document; a start after the end passes here and is
    // handled after the loop.
    if (sp < 0 || sp >= pages || ep < 0 || ep >= pages) return ERR_BAD_DATA;
    const uint32_t room = *length;
    // The running total is 64-bit so a sum over many pages can be checked against the 32-bit limit
    // instead of wrapping.
    uint64_t total = 0;
    for (int32_t p = sp; p <= ep; ++p) {
        // Each page's text is cached before PageRangeText reads it from the cache; the current
        // page is reused instead of reloaded.
        ErrorCode err = EnsurePageText(doc, current, uint16_t(p));
        if (err != ERR_NONE) return err;
        AnchorRange part;
        // The result is not checked because p always lies between the range's resolved first and
        // last pages here.
        ClipToPage(*range, pages, p, &part);
        uint32_t n = 0;
        if (out) {
            // When the earlier pages have used up all the room there is none left for this page,
            // so the call fails with -100.
            if (total >= room) return ERR_BAD_DATA;
            // In, the units still free after the earlier pages; out, the units this page wrote.
            n = uint32_t(room - total);
            err = PageRangeText(doc->textCache, &part, out + total, &n);
        } else {
            // With no buffer, only this page's length is measured and added.
            err = PageRangeText(doc->textCache, &part, nullptr, &n);
        }
        if (err != ERR_NONE) return err;
        total += n;
        // The total must fit in 32 bits as the returned length.
        if (total > 0xFFFFFFFEu) return ERR_TOO_LARGE;
    }
    // When the start page lies after the end page the loop did nothing, so only a terminating 0 is
    // written (room for it required) and the length is 0.
    if (out && sp > ep) {
        if (room < 1) return ERR_BAD_DATA;
        out[0] = 0;
    }
    *length = uint32_t(total);
    return ERR_NONE;
}

// ---- glyph geometry --------------------------------------------------------------------------

namespace {

// One glyph of a block as the range operations see it.
struct GlyphVisit {
    uint16_t item;                 // index among the block's items
    uint32_t textItem;             // the item's number among the page's text items
    uint32_t line;                 // page-wide line index
    const LineRecord* lineRecord;  // may be null
    uint32_t word;                 // page-wide word index
    int32_t glyph;                 // index in the block, hyphens not counted
    int16_t x, top, width, height;
};

// Saturates instead of wrapping: 40000 becomes 32767, -40000 becomes -32768.
int16_t Clamp16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// The content's block for reading-order position r; false when the block is
// not in that content (flowed content holds only the flowable blocks).
bool ContentBlock(const PageContent* content, uint32_t r, bool inFlowed, uint16_t* block) {
    // A content without a reading-order table, or an index past its end, has no block.
    if (!content->readingOrder || r >= content->readingOrderCount) return false;
    const ReadingOrderEntry& e = content->readingOrder[r];
    // Flowed content maps a reading-order entry through flowIndex, laid-out content through block.
    const uint16_t b = inFlowed ? e.flowIndex : e.block;
    // 0xFFFF marks an entry with no block in this content; an index past the block count is also
    // rejected.
    if (b == 0xFFFF || b >= content->header.blockCount) return false;
    *block = b;
    return true;
}

// Without a scale table every block reports 0, which Scaler treats as the view's own scale.
uint8_t BlockScale(const PageContent* content, uint16_t block) {
    return content->blockScales ? content->blockScales[block] : 0;
}

// Visits the glyphs of block `block` in order; `visit` returns false to stop.
template <class F>
void WalkBlockGlyphs(PageContent* content, uint16_t blockIndex, F&& visit) {
    BlockCursor block{};
    ItemCursor item{};
    LineCursor line{};
    WordCursor word{};
    ElementCursor ch{};
    ShapeRef ref{};
    OpenBlock(content, &block, blockIndex);
    int32_t glyph = 0;
    uint16_t k = 0;
    // k counts every item, text or not, so v.item is the item's index in the block, the same index
    // FindItem and RangeRects use.
    for (FirstItem(&block, &item); item.flags & kCursorOn; NextItem(&block, &item), ++k) {
        if (item.kind != TextItem) continue;
        // linesBefore is the page-wide index of the item's first line, so li is page-wide too.
        for (uint32_t li = item.linesBefore; li < uint32_t(item.linesBefore) + item.lineCount; ++li) {
            SeekLine(&item, &line, uint16_t(li));
            if (!(line.flags & kCursorOn)) break;
            for (uint32_t wi = line.wordsBefore; wi < uint32_t(line.wordsBefore) + line.wordCount; ++wi) {
                SeekWord(&line, &word, uint16_t(wi));
                if (!(word.flags & kCursorOn)) break;
                uint32_t n = word.charCount;
                // When bit 0 of the word's flags is set the word's last character is skipped and
                // gets no glyph number.
                if ((WordFlags(&word) & 1) && n > 0) --n;
                for (uint32_t c = word.charsBefore; c < uint32_t(word.charsBefore) + n; ++c) {
                    SeekChar(&word, &ch, uint16_t(c));
                    if (!(ch.flags & kCursorOn)) break;
                    ElementShape(&ch, &ref);
                    GlyphVisit v{};
                    v.item = k;
                    v.textItem = item.textIndex;
                    v.line = li;
                    v.lineRecord = line.line;
                    v.word = wi;
                    // The glyph counter runs on across items, lines and words of the block, giving
                    // each visited glyph its number in the block.
                    v.glyph = glyph++;
                    v.x = ElementX(&ch);
                    v.top = ElementY(&ch);
                    // Shape sizes are clamped to 16 bits; an element with no shape entry gets a
                    // zero size.
                    v.width = ref.entry ? int16_t(ref.entry->width > 32767 ? 32767 : ref.entry->width) : 0;
                    v.height = ref.entry ? int16_t(ref.entry->height > 32767 ? 32767 : ref.entry->height) : 0;
                    // Returning from inside the nested loops ends the whole walk at once.
                    if (!visit(v)) return;
                }
            }
        }
    }
}

// Page units of the content to the view's: a block drawn at its own scale
// byte is scaled relative to the view scale.
struct Scaler {
    int32_t byte, view;
    // Multiplies before dividing: with scale byte 150, view 100 and v 200 the result is 300; with
    // byte 0 or a view scale of 0 or less the value is only clamped.
    int16_t operator()(int32_t v) const { return byte && view > 0 ? Clamp16(v * byte / view) : Clamp16(v); }
    Box operator()(const Box& b) const { return Box{(*this)(b.left), (*this)(b.top), (*this)(b.right), (*this)(b.bottom)}; }
};

}  // namespace

// ---- rectangles ----------------------------------------------------------------------------------

ErrorCode RangeRects(Page* page, bool inFlowed, bool strict, const AnchorRange* range, RangeRect* out,
                     uint32_t* count) {
    // Without a page, range or count nothing is reported and *count stays unchanged.
    if (!page || !range || !count) return ERR_NONE;
    const uint32_t room = *count;
    uint32_t n = 0;
    // emit counts every rectangle even when out is null or full, so a count-only call and the
    // too-little-room check both see the true number.
    auto emit = [&](int32_t l, int32_t t, int32_t r, int32_t b, int32_t s) {
        if (out && n < room) out[n] = RangeRect{Clamp16(l), Clamp16(t), Clamp16(r), Clamp16(b), int16_t(s)};
        ++n;
    };
    PageContent* content = inFlowed ? &page->reflowed : &page->laidOut;
    if (range->kind == kAnchorArea) {
        // An area range is emitted as its own rectangle, with scale byte 0.
        emit(range->start.x, range->start.y, range->end.x, range->end.y, 0);
    } else if (range->kind == kAnchorGraphic) {
        uint16_t b = 0;
        // For a graphic range start.block is a reading-order index and start.glyph the item's
        // index in that block.
        if (range->start.block < 0 || !ContentBlock(content, uint32_t(range->start.block), inFlowed, &b))
            return strict && inFlowed ? ERR_NOT_IN_CONTENT : ERR_BAD_DATA;
        BlockCursor block{};
        ItemCursor item{};
        OpenBlock(content, &block, b);
        int32_t k = 0;
        bool found = false;
        // The loop stops at item start.glyph; when that item is neither a picture nor a shape run
        // with a box, the break leaves found false and the call returns -100.
        for (FirstItem(&block, &item); item.flags & kCursorOn && !found; NextItem(&block, &item), ++k) {
            if (k != range->start.glyph) continue;
            Box box{};
            if (item.kind == ImageItem) box = ImageBox(&item);
            else if (item.kind == ShapeRun && item.shapeRunBox) box = *item.shapeRunBox;
            else break;
            emit(box.left, box.top, box.right, box.bottom, BlockScale(content, b));
            found = true;
        }
        if (!found) return ERR_BAD_DATA;
    } else if (range->kind == kAnchorText) {
        // A page not reflowed has no block of the range in flowed content.
        if (inFlowed && content->header.resX == 0 && strict) return ERR_NOT_IN_CONTENT;
        AnchorRange part;
        const int32_t p = PageIndexOf(page);
        // Without a document, p + 1 pages makes this page the last, so a kAnchorEnd end page
        // resolves to it.
        const int32_t pageCount = content->document ? content->document->info.pageCount : p + 1;
        // When the range does not touch this page nothing is emitted and the count comes back 0.
        if (ClipToPage(*range, pageCount, p, &part)) {
            const int32_t blocks = content->readingOrderCount;
            // kAnchorEnd blocks resolve to the last reading-order entry.
            const int32_t sb = part.start.block == kAnchorEnd ? blocks - 1 : part.start.block;
            const int32_t eb = part.end.block == kAnchorEnd ? blocks - 1 : part.end.block;
            for (int32_t r = sb < 0 ? 0 : sb; r <= eb && r < blocks; ++r) {
                uint16_t b = 0;
                if (!ContentBlock(content, uint32_t(r), inFlowed, &b)) {
                    if (strict && inFlowed) return ERR_NOT_IN_CONTENT;
                    continue;
                }
                // In the first block a kAnchorEnd start glyph selects nothing of that block; later
                // blocks start at glyph 0.
                const int32_t g0 = r == sb ? (part.start.glyph == kAnchorEnd ? 0x7FFFFFFF : part.start.glyph) : 0;
                // The end glyph is exclusive; every block before the last is covered to its end.
                const int32_t g1 = r == eb && part.end.glyph != kAnchorEnd ? part.end.glyph : 0x7FFFFFFF;
                const int32_t scale = BlockScale(content, b);
                bool open = false;
                uint32_t line = 0;
                int32_t left = 0, right = 0, top = 0, bottom = 0;
                // Emits the open line's box widened by 4 units on every side.
                auto flush = [&] {
                    if (open) emit(left - 4, top - 4, right + 4, bottom + 4, scale);
                    open = false;
                };
                WalkBlockGlyphs(content, b, [&](const GlyphVisit& v) {
                    // A glyph at or after the end stops the walk; glyphs before the start are
                    // skipped.
                    if (v.glyph >= g1) return false;
                    if (v.glyph < g0) return true;
                    // Each line gets its own rectangle, so a change of line closes the previous
                    // one.
                    if (open && v.line != line) flush();
                    const int32_t gr = int32_t(v.x) + v.width;
                    if (!open) {
                        open = true;
                        line = v.line;
                        left = v.x;
                        right = gr;
                        // The vertical extent comes from the line's box when there is one, else
                        // from the glyph: glyphs at x 10 (width 6) and x 16 (width 5) on a line
                        // spanning 20..32 give 6,16,25,36.
                        top = v.lineRecord ? v.lineRecord->box.top : v.top;
                        bottom = v.lineRecord ? v.lineRecord->box.bottom : v.top + v.height;
                    } else {
                        if (v.x < left) left = v.x;
                        if (gr > right) right = gr;
                    }
                    return true;
                });
                // Closes the block's last line.
                flush();
            }
        }
    } else {
        return ERR_BAD_DATA;
    }
    // With too little room the first `room` rectangles are written, -100 is returned and *count is
    // left as it was.
    if (out && n > room) return ERR_BAD_DATA;
    *count = n;
    return ERR_NONE;
}

// ---- ranges from points --------------------------------------------------------------------------

namespace {

// Where a point falls in its chosen item: the glyph position (gap index in
// the block) and the word around the chosen glyph.
struct PointPosition {
    int32_t block;       // reading-order index
    int32_t glyph;       // gap before this glyph
    int32_t wordFirst;   // first glyph of the chosen glyph's word
    int32_t wordEnd;     // after its last glyph
};

// Offers every text item of the content (those reaching into [bandTop,
// bandBottom]) to the lists; the value is the item's ordinal in reading order.
void OfferItems(PageContent* content, bool inFlowed, int16_t scale, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
                int32_t bandTop, int32_t bandBottom, ItemCandidates* first, ItemCandidates* second) {
    BlockCursor block{};
    ItemCursor item{};
    // The ordinal counts every text item, including those skipped below for an empty box or the
    // band, so it matches the numbering FindItem walks.
    int32_t ordinal = 0;
    for (uint32_t r = 0; r < content->readingOrderCount; ++r) {
        uint16_t b = 0;
        if (!ContentBlock(content, r, inFlowed, &b)) continue;
        OpenBlock(content, &block, b);
        const Scaler scaled{BlockScale(content, b), scale};
        for (FirstItem(&block, &item); item.flags & kCursorOn; NextItem(&block, &item)) {
            if (item.kind != TextItem) continue;
            const int32_t value = ordinal++;
            Box box = TextItemBox(&item);
            if (BoxIsEmpty(box)) continue;
            box = scaled(box);
            // Items whose scaled box does not reach vertically into the band are not offered.
            if (box.top > bandBottom || box.bottom < bandTop) continue;
            const bool a = CandidatesOffer(first, x0, y0, x1, y1, 1, box, value);
            // With no second list only the first list's answer decides when to stop.
            const bool c = second ? CandidatesOffer(second, x0, y0, x1, y1, 2, box, value) : true;
            // Offering stops once both lists return true.
            if (a && c) return;
        }
    }
}

// The reading-order block and item index of the text item with `ordinal`.
bool FindItem(PageContent* content, bool inFlowed, int32_t ordinal, uint32_t* readingIndex, uint16_t* blockIndex,
              uint16_t* itemIndex) {
    BlockCursor block{};
    ItemCursor item{};
    int32_t n = 0;
    for (uint32_t r = 0; r < content->readingOrderCount; ++r) {
        uint16_t b = 0;
        if (!ContentBlock(content, r, inFlowed, &b)) continue;
        OpenBlock(content, &block, b);
        uint16_t k = 0;
        for (FirstItem(&block, &item); item.flags & kCursorOn; NextItem(&block, &item), ++k) {
            if (item.kind != TextItem) continue;
            // k is the item's index among all the block's items, not only text items; false is
            // returned when fewer text items than the ordinal exist.
            if (n++ == ordinal) {
                *readingIndex = r;
                *blockIndex = b;
                *itemIndex = k;
                return true;
            }
        }
    }
    return false;
}

// Steps 2a and 2b for one point: the line of the item, then the glyph gap.
bool PositionInItem(PageContent* content, bool inFlowed, int16_t scale, int32_t ordinal, const Box& itemBox,
                    int32_t px, int32_t py, PointPosition* pos) {
    uint32_t r = 0;
    uint16_t b = 0, k = 0;
    // An ordinal that matches no text item gives no position.
    if (!FindItem(content, inFlowed, ordinal, &r, &b, &k)) return false;
    const Scaler scaled{BlockScale(content, b), scale};
    // The line: the first whose box holds the point, else the nearest in y.
    bool haveLine = false, inside = false;
    uint32_t chosenLine = 0;
    int32_t bestDistance = 0;
    int32_t glyphsBefore = -1;
    uint32_t lastLine = 0xFFFFFFFF;
    WalkBlockGlyphs(content, b, [&](const GlyphVisit& v) {
        // Glyphs of earlier items are skipped and the walk ends at the first glyph past the item.
        if (v.item < k) return true;
        if (v.item > k) return false;
        // The item's first glyph number, kept for an item that yields no line.
        if (glyphsBefore < 0) glyphsBefore = v.glyph;
        // Each line is weighed once, at its first glyph; glyphs without a line record add no line.
        if (v.line == lastLine || !v.lineRecord) return true;
        lastLine = v.line;
        const Box lb = scaled(v.lineRecord->box);
        // Once a line's box holds the point, later lines are ignored even if nearer.
        if (inside) return true;
        if (lb.left <= px && px <= lb.right && lb.top <= py && py <= lb.bottom) {
            inside = true;
            haveLine = true;
            chosenLine = v.line;
            return true;
        }
        const int32_t middle = (int32_t(lb.top) + lb.bottom) / 2;
        const int32_t d = py > middle ? (py > lb.bottom ? py - lb.bottom : lb.bottom - py)
                                      : (py < lb.top ? lb.top - py : py - lb.top);
        // A strict comparison keeps the earlier line on a tie.
        if (!haveLine || d < bestDistance) {
            haveLine = true;
            chosenLine = v.line;
            bestDistance = d;
        }
        return true;
    });
    pos->block = int32_t(r);
    if (!haveLine) {
        // An item without glyphs: its place in the block.
        pos->glyph = pos->wordFirst = pos->wordEnd = glyphsBefore < 0 ? 0 : glyphsBefore;
        return true;
    }
    // Whether the point lies in the candidate's box decides between a glyph gap and a line end
    // below.
    const bool inItem = itemBox.left <= px && px <= itemBox.right && itemBox.top <= py && py <= itemBox.bottom;
    int64_t best = -1;
    int32_t chosen = 0, first = -1, last = -1;
    uint32_t chosenWord = 0;
    int16_t lineRight = 0, lineBottom = 0;
    bool right = false;
    WalkBlockGlyphs(content, b, [&](const GlyphVisit& v) {
        // Outside the chosen line of this item the walk continues until it passes item k.
        if (v.line < chosenLine || v.item != k) return v.item <= k;
        if (v.line > chosenLine) return false;
        if (first < 0) first = v.glyph;
        last = v.glyph;
        if (v.lineRecord) {
            const Box lb = scaled(v.lineRecord->box);
            lineRight = lb.right;
            lineBottom = lb.bottom;
        }
        // Glyph centres are scaled to the view's units before comparing with the point; the
        // squared distance is 64-bit.
        const int32_t cx = scaled(int32_t(v.x) + v.width / 2), cy = scaled(int32_t(v.top) + v.height / 2);
        const int64_t d = int64_t(cx - px) * (cx - px) + int64_t(cy - py) * (cy - py);
        if (best < 0 || d < best) {
            best = d;
            chosen = v.glyph;
            chosenWord = v.word;
            // A point right of the nearest glyph's centre takes the gap after that glyph.
            right = cx < px;
        }
        return true;
    });
    // No glyph of the chosen line belongs to the item, so there is no position.
    if (first < 0) return false;
    if (inItem) {
        pos->glyph = chosen + (right ? 1 : 0);
    } else if (py > lineBottom || px > lineRight) {
        pos->glyph = last + 1;
        chosen = last;
    } else {
        pos->glyph = first;
        chosen = first;
    }
    // The word of the chosen glyph.
    int32_t wf = -1, we = -1;
    uint32_t wordOfChosen = chosenWord;
    // Finds the word of the chosen glyph, stopping once past it.
    WalkBlockGlyphs(content, b, [&](const GlyphVisit& v) {
        if (v.glyph == chosen) wordOfChosen = v.word;
        return v.glyph < chosen;
    });
    // Walks until past that word and keeps its first glyph and the gap after its last.
    WalkBlockGlyphs(content, b, [&](const GlyphVisit& v) {
        if (v.word == wordOfChosen) {
            if (wf < 0) wf = v.glyph;
            we = v.glyph + 1;
        }
        return v.word <= wordOfChosen;
    });
    // When no glyph of the word is found, the word collapses to the chosen gap.
    pos->wordFirst = wf < 0 ? pos->glyph : wf;
    pos->wordEnd = we < 0 ? pos->glyph : we;
    return true;
}

// Orders positions by block, then glyph within the block.
bool Before(int32_t b1, int32_t g1, int32_t b2, int32_t g2) { return b1 < b2 || (b1 == b2 && g1 < g2); }

}  // namespace

ErrorCode RangeFromPoints(Page* page, int16_t scale, bool inFlowed, bool word, int16_t x0, int16_t y0, int16_t x1,
                          int16_t y1, AnchorRange* range) {
    if (!page || !range) return ERR_NONE;
    PageContent* content = inFlowed ? &page->reflowed : &page->laidOut;
    const int16_t p = int16_t(PageIndexOf(page));
    if (range->kind == kAnchorArea) {
        // Only laid-out content stores the area; both paths return -100.
        if (!inFlowed) {
            range->start = AnchorPosition{p, 0, 0, x0, y0, 0};
            range->end = AnchorPosition{p, 0, 0, x1, y1, 0};
        }
        return ERR_BAD_DATA;
    }
    if (range->kind == kAnchorGraphic) {
        BlockCursor block{};
        ItemCursor item{};
        // Only the first point is tested; the first picture or shape run in reading order whose
        // scaled box holds it wins.
        for (uint32_t r = 0; r < content->readingOrderCount; ++r) {
            uint16_t b = 0;
            if (!ContentBlock(content, r, inFlowed, &b)) continue;
            OpenBlock(content, &block, b);
            const Scaler scaled{BlockScale(content, b), scale};
            int16_t k = 0;
            for (FirstItem(&block, &item); item.flags & kCursorOn; NextItem(&block, &item), ++k) {
                Box box{};
                if (item.kind == ImageItem) box = ImageBox(&item);
                else if (item.kind == ShapeRun && item.shapeRunBox) box = *item.shapeRunBox;
                else continue;
                box = scaled(box);
                if (BoxIsEmpty(box) || x0 < box.left || x0 > box.right || y0 < box.top || y0 > box.bottom) continue;
                // Start and end both name reading-order entry r and item k.
                range->start = range->end = AnchorPosition{p, int16_t(r), k, int16_t(r), k, 0};
                range->valid = 1;
                return ERR_NONE;
            }
        }
        return ERR_BAD_DATA;
    }
    if (range->kind != kAnchorText) return ERR_BAD_DATA;

    // The range is reset to this page and marked invalid first, so each later early return leaves
    // an empty, invalid range.
    range->valid = 0;
    range->start = range->end = AnchorPosition{p, 0, 0, 0, 0, 0};
    ItemCandidates* first = CandidatesCreate(10);
    ItemCandidates* second = CandidatesCreate(10);
    // Whichever list was made is freed before the -600 return.
    if (!first || !second) {
        CandidatesFree(first);
        CandidatesFree(second);
        return ERR_NO_MEMORY;
    }
    // The band spans the two points' y values in either order.
    const int32_t bandTop = y0 < y1 ? y0 : y1, bandBottom = y0 < y1 ? y1 : y0;
    OfferItems(content, inFlowed, scale, x0, y0, x1, y1, bandTop, bandBottom, first, second);
    const Candidate* c1 = CandidatesChoose(first);
    const Candidate* c2 = CandidatesChoose(second);
    PointPosition a{}, z{};
    // Both points must resolve to a position; otherwise the call returns ERR_NONE with the range
    // still invalid.
    const bool ok = c1 && c2 && PositionInItem(content, inFlowed, scale, c1->value, c1->box, x0, y0, &a) &&
                    PositionInItem(content, inFlowed, scale, c2->value, c2->box, x1, y1, &z);
    CandidatesFree(first);
    CandidatesFree(second);
    if (!ok) return ERR_NONE;
    int32_t sb = a.block, sg = a.glyph, eb = z.block, eg = z.glyph;
    if (word) {
        sg = a.wordFirst;
        eg = z.wordEnd;
        // With word selection a drag that ends in an earlier word is turned around so the range
        // runs forward from the earlier word's start to the later word's end.
        if (Before(z.block, z.wordFirst, a.block, a.wordFirst)) {
            sb = z.block;
            sg = z.wordFirst;
            eb = a.block;
            eg = a.wordEnd;
        }
    } else if (Before(eb, eg, sb, sg)) {
        const int32_t tb = sb, tg = sg;
        sb = eb;
        sg = eg;
        eb = tb;
        eg = tg;
    }
    // A click that selects no text leaves the range invalid; with `word` a single click still
    // selects the word under it.
    if (sb == eb && sg == eg && !word) return ERR_NONE;
    range->kind = kAnchorText;
    range->valid = 1;
    // The block numbers stored are reading-order indices, as the anchors use.
    range->start = AnchorPosition{p, int16_t(sb), int16_t(sg), 0, 0, 0};
    range->end = AnchorPosition{p, int16_t(eb), int16_t(eg), 0, 0, 0};
    return ERR_NONE;
}

bool NearestTextItem(Page* page, int16_t scale, bool inFlowed, int16_t x, int16_t y, int16_t* block,
                     int16_t* item) {
    if (!page) return false;
    PageContent* content = inFlowed ? &page->reflowed : &page->laidOut;
    ItemCandidates* list = CandidatesCreate(10);
    if (!list) return false;
    // The band covers the whole 16-bit range, so no item is dropped for its height; both points
    // are the same point.
    OfferItems(content, inFlowed, scale, x, y, x, y, -32768, 32767, list, nullptr);
    const Candidate* c = CandidatesChoose(list);
    uint32_t r = 0;
    uint16_t b = 0, k = 0;
    // The reading-order index r is reported as the block, not the content's block number.
    const bool found = c && FindItem(content, inFlowed, c->value, &r, &b, &k);
    CandidatesFree(list);
    if (!found) return false;
    // Either output may be null.
    if (block) *block = int16_t(r);
    if (item) *item = int16_t(k);
    return true;
}

}  // namespace tvl
