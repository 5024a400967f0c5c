// Character table, page text extraction and the text cache (see textcache.h).
#include "text/textcache.h"

#include <cstring>

#include "container/record.h"
#include "container/recordlist.h"
#include "container/valuestream.h"
#include "content/cursors.h"
#include "content/pagecontent.h"
#include "content/pagedecode.h"
#include "loading/document.h"
#include "platform/platform.h"
#include "platform/utf.h"

namespace tvl {

// ---- character table -------------------------------------------------------------------

static void FreeCharTable(TextCache* cache) {
    for (uint32_t i = 0; i < cache->charChunkCount; ++i) PlatFree(cache->charChunks ? cache->charChunks[i] : nullptr);
    PlatFree(cache->charChunks);
    cache->charChunks = nullptr;
    cache->charChunkCount = 0;
    cache->charsCopied = 0;
    cache->nextCharRecord = 0;
}

// Gives the character records back to the container: they were loaded only to
// fill the table.
static void ReleaseCharRecords(Document* doc, DocFile* file) {
    if (!doc) return;
    RecordList* list = &doc->shapes.type5;
    for (uint16_t r = 0; r < list->count; ++r) ListUnload(list, r, file);
}

uint16_t ShapeCharacter(const TextCache* cache, uint32_t shape) {
    if (!cache || shape >= cache->charsCopied) return kUnknownChar;
    const uint16_t* chunk = cache->charChunks[shape / kCharsPerChunk];
    if (!chunk) return kUnknownChar;
    uint16_t c = chunk[shape % kCharsPerChunk];
    // 1 is the converter's mark for a shape without a character; 0 and the
    // other coded units would end or restructure the page text.
    if (c <= kUnitNoChar) return kUnknownChar;
    return c;
}

// Stores character `n` of the table, creating its chunk when first written.
// The chunks are made as the characters arrive (not all at once from the
// document's shape count): that count is the file's word and may be huge.
static ErrorCode PutChar(TextCache* cache, uint32_t n, uint16_t c, uint32_t shapeCount) {
    const uint32_t k = n / kCharsPerChunk;
    if (k >= cache->charChunkCount) return ERR_BAD_DATA;
    if (!cache->charChunks[k]) {
        uint64_t rest = uint64_t(shapeCount) - uint64_t(k) * kCharsPerChunk;
        uint32_t units = rest < kCharsPerChunk ? uint32_t(rest) : kCharsPerChunk;
        cache->charChunks[k] = static_cast<uint16_t*>(PlatAlloc(int32_t(2 * units)));
        if (!cache->charChunks[k]) return ERR_NO_MEMORY;
    }
    cache->charChunks[k][n % kCharsPerChunk] = c;
    return ERR_NONE;
}

// Copies the characters of the character records until they cover the shapes
// built so far. A record covers as many shapes as its item count says; a
// record whose UTF-8 runs dry or turns illegal leaves the rest of its shapes
// without a character ("?"), and a character outside the 16-bit range (two
// units) reads as "?" too, so every shape keeps exactly one unit.
static ErrorCode FillCharTable(TextCache* cache, Document* doc, DocFile* file) {
    const uint32_t built = doc->shapes.built;
    const uint32_t shapeCount = doc->shapes.shapeCount;
    RecordList* list = &doc->shapes.type5;
    if (cache->charsCopied >= built || cache->nextCharRecord >= list->count) return ERR_NONE;
    if (!cache->charChunks) {
        const uint64_t chunks = (2 * uint64_t(shapeCount) + 63999) / 64000;
        if (chunks == 0) return ERR_NONE;
        cache->charChunks = static_cast<uint16_t**>(PlatAllocZero(int32_t(chunks * sizeof(uint16_t*))));
        if (!cache->charChunks) return ERR_NO_MEMORY;
        cache->charChunkCount = uint32_t(chunks);
    }
    while (cache->charsCopied < built && cache->nextCharRecord < list->count) {
        const uint16_t slot = cache->nextCharRecord;
        ErrorCode err = ListLoadPlain(list, slot, file);
        if (err != ERR_NONE) return err;
        uint8_t* payload = nullptr;
        uint32_t length = 0;
        uint32_t items = 0;
        if (SlotPayload(list, slot, &payload, &length)) items = RecordItemCount(list->records[slot]);
        const uint8_t* src = payload;
        const uint8_t* end = payload ? payload + length : nullptr;
        for (uint32_t i = 0; i < items && cache->charsCopied < shapeCount; ++i) {
            uint16_t c = kUnknownChar;
            if (src && src < end) {
                uint16_t units[2];
                uint16_t* t = units;
                const uint8_t* s = src;
                ConversionResult r = Utf8ToUtf16(&s, end, &t, units + 1, Strict);
                if (t == units + 1) {
                    c = units[0];
                } else if (r == TargetExhausted) {
                    t = units;
                    s = src;
                    r = Utf8ToUtf16(&s, end, &t, units + 2, Strict);
                }
                if (s == src) src = end;  // illegal or cut short: the record's remaining shapes have no character
                else src = s;
            }
            err = PutChar(cache, cache->charsCopied, c, shapeCount);
            if (err != ERR_NONE) return err;
            ++cache->charsCopied;
        }
        ListUnload(list, slot, file);
        ++cache->nextCharRecord;
    }
    return ERR_NONE;
}

// ---- reading glyph numbers ------------------------------------------------------------

// Reads the glyph column (record type 22), whose values continue over its
// records; forward reads cost only the distance, a jump back reopens.
struct GlyphReader {
    const RecordList* list;
    ValueStream stream;
    uint32_t first;  // characters before the open record
    uint32_t count;  // values of the open record
    bool open;
};

static bool ReadGlyph(GlyphReader* g, uint32_t n, uint16_t* value) {
    if (!g->open || n < g->first || n - g->first >= g->count || n - g->first < g->stream.index) {
        g->open = false;
        uint32_t before = 0;
        for (uint16_t r = 0; g->list && r < g->list->count; ++r) {
            uint32_t count = g->list->records && g->list->records[r] &&
                                     g->list->lengths[r] >= int32_t(kRecordHeaderSize)
                                 ? RecordItemCount(g->list->records[r])
                                 : 0;
            if (n < before + count) {
                if (!OpenSlotStream(g->list, r, &g->stream)) return false;
                g->first = before;
                g->count = count;
                g->open = true;
                break;
            }
            before += count;
        }
        if (!g->open) return false;
    }
    if (StreamSeek(&g->stream, n - g->first) != ERR_NONE) return false;
    return StreamValue(&g->stream, value) == ERR_NONE;
}

// ---- extraction -----------------------------------------------------------------------------

namespace {

// A bounded output buffer: a write past its end marks it overflowed.
struct UnitBuffer {
    uint16_t* units;
    uint32_t capacity;
    uint32_t used;
    bool overflow;
    void Put(uint16_t u) {
        if (used < capacity) units[used++] = u;
        else overflow = true;
    }
    uint16_t Last() const { return used ? units[used - 1] : kUnitEnd; }
};

}  // namespace

// Writes the coded text of one block: for every text item, line and word the
// characters (a hyphenated word without its last one), word gaps, and the
// item end in place of the last gap.
static void WriteBlockText(PageContent* content, uint16_t blockIndex, TextCache* cache, GlyphReader* glyphs,
                           BlockCursor* block, UnitBuffer* out) {
    OpenBlock(content, block, blockIndex);
    ItemCursor item{};
    LineCursor line{};
    WordCursor word{};
    const bool reflowed = content->ownership == kReflowed && content->localShapeCount > 0;
    for (FirstItem(block, &item); item.flags & kCursorOn; NextItem(block, &item)) {
        if (item.kind != TextItem) continue;
        for (uint32_t li = item.linesBefore; li < uint32_t(item.linesBefore) + item.lineCount; ++li) {
            SeekLine(&item, &line, uint16_t(li));
            if (!(line.flags & kCursorOn)) break;
            bool hyphenated = false;
            for (uint32_t wi = line.wordsBefore; wi < uint32_t(line.wordsBefore) + line.wordCount; ++wi) {
                SeekWord(&line, &word, uint16_t(wi));
                if (!(word.flags & kCursorOn)) break;
                const bool flagged = (WordFlags(&word) & 1) != 0;
                uint32_t n = word.charCount;
                if (flagged && n > 0) --n;
                for (uint32_t c = word.charsBefore; c < uint32_t(word.charsBefore) + n; ++c) {
                    uint16_t shape = 0;
                    uint16_t ch = kUnknownChar;
                    if (ReadGlyph(glyphs, c, &shape) && !(reflowed && shape == kLocalShapeEscape))
                        ch = ShapeCharacter(cache, shape);
                    out->Put(ch);
                }
                if (flagged) hyphenated = true;
                if (!hyphenated) out->Put(kUnitGap);
            }
        }
        if (out->used && out->Last() == kUnitGap && !out->overflow) out->units[out->used - 1] = kUnitItemEnd;
        else out->Put(kUnitItemEnd);
    }
    out->Put(kUnitBlockEnd);
}

// Walks the coded text from `at` to the unit where block `b` has counted `c`
// characters (the first such unit); returns the text length when it is not
// there.
static uint32_t SkipToPosition(const uint16_t* text, uint32_t length, uint32_t at, int32_t* block, int32_t* ch,
                               int32_t b, int32_t c) {
    while (at < length) {
        if (*block == b && *ch == c) return at;
        if (*block > b) return length;
        const uint16_t u = text[at];
        if (u == kUnitBlockEnd) {
            ++*block;
            *ch = 0;
        } else if (u != kUnitItemEnd && u != kUnitJoin && u != kUnitGap) {
            if (!(at + 1 < length && text[at + 1] == kUnitJoin)) ++*ch;
        }
        ++at;
    }
    return length;
}

// Applies the page's text entries (block, first character, end character,
// text): each replaces the characters [first, end) of its block, with the gaps
// after them up to the next character, but never an item or block end. A
// space separates the inserted text from a following character; before a line
// end its trailing spaces go. Entries apply in their order; one that starts
// before the end of the previous one (out of order) or outside the text is
// skipped.
static ErrorCode ApplyTextEntries(const PageTables* tables, const uint16_t* text, uint32_t length, uint16_t** result,
                                  uint32_t* resultLength) {
    const uint16_t n = TextEntryCount(tables);
    uint64_t extra = 0;
    for (uint16_t i = 0; i < n; ++i) {
        int16_t triple[3];
        const char16_t* s = TextEntryAt(tables, i, triple);
        if (!s) continue;
        while (*s++) ++extra;
        ++extra;  // the space that may follow
    }
    const uint64_t want = uint64_t(length) + extra + 1;
    const uint32_t capacity = want > kMaxPageTextUnits ? kMaxPageTextUnits : uint32_t(want);
    UnitBuffer out{static_cast<uint16_t*>(PlatAlloc(int32_t(2 * capacity))), capacity, 0, false};
    if (!out.units) return ERR_NO_MEMORY;
    uint32_t at = 0;      // next unit of `text` to copy
    int32_t block = 0, ch = 0;  // position at `at`
    for (uint16_t i = 0; i < n; ++i) {
        int16_t triple[3];
        const char16_t* s = TextEntryAt(tables, i, triple);
        if (!s) continue;
        const int32_t b = triple[0], c1 = triple[1], c2 = triple[2];
        if (b < 0 || c1 < 0 || c2 < c1) continue;
        if (b < block || (b == block && c1 < ch)) continue;  // out of order
        int32_t sb = block, sc = ch;
        uint32_t from = SkipToPosition(text, length, at, &sb, &sc, b, c1);
        // The span starts at the character itself, not at the gap before it.
        while (from < length && (text[from] == kUnitGap || text[from] == kUnitJoin)) ++from;
        if (from >= length || text[from] == kUnitItemEnd || text[from] == kUnitBlockEnd) continue;
        // The replaced span: characters up to c2 and the gaps after them.
        uint32_t to = from;
        int32_t eb = sb, ec = sc;
        while (to < length) {
            const uint16_t u = text[to];
            if (u == kUnitBlockEnd || u == kUnitItemEnd) break;
            if (u != kUnitGap && u != kUnitJoin && ec >= c2) break;
            if (u != kUnitGap && u != kUnitJoin && !(to + 1 < length && text[to + 1] == kUnitJoin)) ++ec;
            ++to;
        }
        for (uint32_t k = at; k < from; ++k) out.Put(text[k]);
        uint32_t first = out.used;
        for (const char16_t* p = s; *p; ++p) out.Put(uint16_t(*p));
        const uint16_t next = to < length ? text[to] : kUnitEnd;
        if (next == kUnitItemEnd || next == kUnitBlockEnd || next == kUnitEnd) {
            while (out.used > first && out.Last() == kUnitGap) --out.used;
        } else if (out.used == first || out.Last() != kUnitGap) {
            out.Put(kUnitGap);
        }
        at = to;
        block = eb;
        ch = ec;
    }
    for (uint32_t k = at; k < length; ++k) out.Put(text[k]);
    out.Put(kUnitEnd);
    if (out.overflow) {
        PlatFree(out.units);
        return ERR_TOO_LARGE;
    }
    *result = out.units;
    *resultLength = out.used - 1;
    return ERR_NONE;
}

// Drops the oldest page texts while the cache holds more than its limit,
// never the newest one, until the bytes dropped reach all but kTextCacheKeep.
static void TrimCache(TextCache* cache) {
    if (cache->bytes <= kTextCacheLimit) return;
    const int64_t target = cache->bytes - kTextCacheKeep;
    int64_t dropped = 0;
    while (dropped < target && cache->orderCount > 1) {
        const uint16_t page = cache->order[cache->orderFirst];
        cache->orderFirst = (cache->orderFirst + 1) % cache->pageCount;
        --cache->orderCount;
        CachedPageText& t = cache->pages[page];
        const int64_t size = 2 * (int64_t(t.length) + 1);
        dropped += size;
        cache->bytes -= size;
        PlatFree(t.units);
        t.units = nullptr;
        t.length = 0;
    }
}

static ErrorCode PrepareCache(TextCache* cache, Document* doc, DocFile* file) {
    if (cache->pages) return cache->document == doc ? ERR_NONE : ERR_BAD_DATA;
    if (doc->info.pageCount == 0) return ERR_BAD_DATA;
    const uint16_t pages = doc->info.pageCount;
    cache->pages = static_cast<CachedPageText*>(PlatAllocZero(int32_t(pages * sizeof(CachedPageText))));
    cache->order = static_cast<uint16_t*>(PlatAllocZero(int32_t(pages * sizeof(uint16_t))));
    if (!cache->pages || !cache->order) {
        PlatFree(cache->pages);
        PlatFree(cache->order);
        cache->pages = nullptr;
        cache->order = nullptr;
        return ERR_NO_MEMORY;
    }
    cache->document = doc;
    cache->file = file ? file : doc->file;
    cache->pageCount = pages;
    cache->orderFirst = 0;
    cache->orderCount = 0;
    cache->bytes = 0;
    return ERR_NONE;
}

ErrorCode ExtractPageText(TextCache* cache, PageContent* content) {
    if (!cache || !content || !content->document) return ERR_BAD_DATA;
    Document* doc = content->document;
    ErrorCode err = PrepareCache(cache, doc, content->file);
    if (err != ERR_NONE) return err;
    const int32_t index = int32_t(content->pageNumber) - 1;
    if (index < 0 || index >= cache->pageCount) return ERR_BAD_DATA;
    if (cache->pages[index].units) return ERR_NONE;
    if (content->header.resX == 0) return ERR_BAD_DATA;

    err = FillCharTable(cache, doc, cache->file);
    if (err != ERR_NONE) return err;

    // Every word writes its characters and a gap, every item and block an
    // end: that bounds the text for a page whose records agree with its
    // header; anything beyond is refused, never written.
    const PageHeader& h = content->header;
    const uint64_t bound = uint64_t(h.blockCount) + h.wordCount + h.charCount + h.textItemCount + 1;
    const uint32_t capacity = bound > kMaxPageTextUnits ? kMaxPageTextUnits : uint32_t(bound);
    UnitBuffer out{static_cast<uint16_t*>(PlatAlloc(int32_t(2 * capacity))), capacity, 0, false};
    if (!out.units) return ERR_NO_MEMORY;

    GlyphReader glyphs{PageList(content, kRecCharGlyph), ValueStream{}, 0, 0, false};
    BlockCursor block{};
    const bool reflowed = content->ownership == kReflowed;
    for (uint16_t r = 0; r < content->readingOrderCount && !out.overflow; ++r) {
        const ReadingOrderEntry& e = content->readingOrder[r];
        uint16_t b = e.block;
        if (reflowed) {
            if (e.flowIndex == 0xFFFF) continue;
            b = e.flowIndex;
        }
        if (b >= h.blockCount) continue;
        WriteBlockText(content, b, cache, &glyphs, &block, &out);
    }
    out.Put(kUnitEnd);
    if (out.overflow) {
        PlatFree(out.units);
        return ERR_TOO_LARGE;
    }
    uint16_t* text = out.units;
    uint32_t length = out.used - 1;
    if (TextEntryCount(&content->derived) > 0) {
        uint16_t* replaced = nullptr;
        uint32_t replacedLength = 0;
        err = ApplyTextEntries(&content->derived, text, length, &replaced, &replacedLength);
        PlatFree(text);
        if (err != ERR_NONE) return err;
        text = replaced;
        length = replacedLength;
    }

    cache->pages[index].units = text;
    cache->pages[index].length = length;
    cache->order[(cache->orderFirst + cache->orderCount) % cache->pageCount] = uint16_t(index);
    ++cache->orderCount;
    cache->bytes += 2 * (int64_t(length) + 1);
    TrimCache(cache);
    if (cache->orderCount == cache->pageCount) {
        // Every page is in: the table is not needed until a page is dropped.
        FreeCharTable(cache);
        ReleaseCharRecords(doc, cache->file);
    }
    return ERR_NONE;
}

bool PageTextCached(const TextCache* cache, uint32_t index) {
    return cache && cache->pages && index < cache->pageCount && cache->pages[index].units;
}

const uint16_t* PageTextUnits(const TextCache* cache, uint32_t index, uint32_t* length) {
    if (length) *length = 0;
    if (!PageTextCached(cache, index)) return nullptr;
    if (length) *length = cache->pages[index].length;
    return cache->pages[index].units;
}

void TextCacheFree(TextCache* cache) {
    if (!cache) return;
    if (cache->pages)
        for (uint32_t i = 0; i < cache->pageCount; ++i) PlatFree(cache->pages[i].units);
    PlatFree(cache->pages);
    PlatFree(cache->order);
    FreeCharTable(cache);
    ReleaseCharRecords(cache->document, cache->file);
    *cache = TextCache{};
}

}  // namespace tvl
