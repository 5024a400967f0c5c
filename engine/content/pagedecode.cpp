// Page decoder and page text-entry decoder.
//
// Coordinates are carried in 32 bits and clamped to i16 when stored, so that a
// corrupt page cannot wrap a pen position; real pages never reach the clamp.
#include "content/pagedecode.h"

#include <cstring>

#include "container/record.h"
#include "container/valuestream.h"
#include "loading/document.h"
#include "platform/platform.h"

namespace tvl {

RecordList* PageListOf(RecordList* lists, uint16_t recordType) {
    int i = PageListIndex(recordType);
    return i < 0 ? nullptr : &lists[i];
}

// ---- table allocation -------------------------------------------------------------

// The tables of AllocatePageTables, in one place so that allocation, compaction
// and cleanup walk the same set.
static ChunkedTable** TableSlot(PageTables* t, int i) {
    switch (i) {
        case 0: return &t->blockBoxes;
        case 1: return &t->shapeRunBoxes;
        case 2: return &t->passCounts;
        case 3: return &t->lines;
        case 4: return &t->wordBoxes;
        case 5: return &t->charPositions;
        case 6: return &t->shapePositions;
        case 7: return &t->decorationPositions;
        default: return nullptr;
    }
}
constexpr int kDecodedTables = 8;

// Entry size, entry count and entries per chunk (0 = one chunk) of table i.
static void TableShape(const PageHeader& h, int i, uint32_t* entrySize, uint32_t* count, uint32_t* perChunk) {
    *perChunk = 0;
    switch (i) {
        case 0: *entrySize = sizeof(Box); *count = h.blockCount; break;
        case 1: *entrySize = sizeof(Box); *count = h.shapeRunCount; break;
        case 2: *entrySize = 1; *count = h.textItemCount; break;
        case 3: *entrySize = sizeof(LineRecord); *count = h.lineCount; break;
        case 4: *entrySize = sizeof(Box); *count = h.wordCount; *perChunk = kWordsPerChunk; break;
        case 5: *entrySize = sizeof(Position); *count = h.charCount; *perChunk = kPositionsPerChunk; break;
        case 6: *entrySize = sizeof(Position); *count = h.shapeCount; *perChunk = kPositionsPerChunk; break;
        default: *entrySize = sizeof(Position); *count = h.decorationCount; break;
    }
}

ErrorCode AllocatePageTables(const PageHeader& header, PageTables* tables, bool reflow) {
    bool madeMode = false;
    if (!tables->storageMode) {
        tables->storageMode = NewStorageMode(1);
        if (!tables->storageMode) return ERR_NO_MEMORY;
        madeMode = true;
    }
    bool made[kDecodedTables] = {};
    ErrorCode err = ERR_NONE;
    for (int i = 0; i < kDecodedTables && err == ERR_NONE; ++i) {
        if (i == 1 && reflow) continue;
        uint32_t entrySize, count, perChunk;
        TableShape(header, i, &entrySize, &count, &perChunk);
        ChunkedTable** slot = TableSlot(tables, i);
        // A table left from an earlier load was sized for another header.
        TableFree(*slot);
        *slot = nullptr;
        if (count == 0) continue;
        if (!perChunk && uint64_t(count) * entrySize > uint64_t(kMaxChunkSize)) {
            err = ERR_NO_MEMORY;
            break;
        }
        ChunkedTable* table = TableCreate(tables->storageMode);
        if (!table) {
            err = ERR_NO_MEMORY;
            break;
        }
        *slot = table;
        made[i] = true;
        uint32_t left = count;
        while (left > 0 && err == ERR_NONE) {
            uint32_t n = perChunk && left > perChunk ? perChunk : left;
            err = TableAddChunk(table, static_cast<int32_t>(n * entrySize));
            left -= n;
        }
    }
    if (err != ERR_NONE) {
        for (int i = 0; i < kDecodedTables; ++i) {
            if (!made[i]) continue;
            TableFree(*TableSlot(tables, i));
            *TableSlot(tables, i) = nullptr;
        }
        if (madeMode) {
            FreeStorageMode(tables->storageMode);
            tables->storageMode = nullptr;
        }
        // A failed chunk growth (-1) is still a lack of memory here.
        return ERR_NO_MEMORY;
    }
    return ERR_NONE;
}

ErrorCode CompactPageTables(const PageHeader& header, PageTables* tables, bool reflow) {
    if (!tables->storageMode) return ERR_NONE;
    if (!StorageModeOwns(tables->storageMode)) return ERR_BAD_DATA;
    uint16_t* fresh = NewStorageMode(2);
    if (!fresh) return ERR_NO_MEMORY;
    for (int i = 0; i < kDecodedTables; ++i) {
        ChunkedTable** slot = TableSlot(tables, i);
        if (!*slot) continue;
        ErrorCode err = TableRehome(*slot, fresh);
        if (err != ERR_NONE) {
            // The moved tables hang on the new word: free them with it. The
            // others still use the old word, which stays with the page.
            for (int j = 0; j < i; ++j) {
                ChunkedTable** moved = TableSlot(tables, j);
                if (*moved && (*moved)->storageMode == fresh) {
                    TableFree(*moved);
                    *moved = nullptr;
                }
            }
            FreeStorageMode(fresh);
            return err == ERR_BAD_DATA ? ERR_BAD_DATA : ERR_NO_MEMORY;
        }
    }
    FreeStorageMode(tables->storageMode);
    tables->storageMode = fresh;
    return ERR_NONE;
}

// ---- decoding -----------------------------------------------------------------------

namespace {

// A column of the page. Unset (the page lacks the record) reads as 0, so that
// pages from older converters still decode; a present record that runs dry
// means the records disagree with the header.
struct Column {
    ValueStream s;
    bool set = false;
};

ErrorCode OpenColumn(RecordList* lists, uint16_t type, Column* c, uint16_t elementSize = 0) {
    c->s = ValueStream{};
    c->set = false;
    RecordList* list = PageListOf(lists, type);
    if (!list || list->count == 0) return ERR_NONE;
    if (!OpenSlotStream(list, 0, &c->s, elementSize)) return ERR_NOT_VALID_FILE;
    c->set = true;
    return ERR_NONE;
}

ErrorCode Peek(Column* c, uint16_t* v) {
    *v = 0;
    if (!c->set) return ERR_NONE;
    return StreamValue(&c->s, v) == ERR_NONE ? ERR_NONE : ERR_NOT_VALID_FILE;
}

ErrorCode Take(Column* c, uint16_t* v) {
    ErrorCode err = Peek(c, v);
    if (err != ERR_NONE || !c->set) return err;
    return StreamAdvance(&c->s) == ERR_NONE ? ERR_NONE : ERR_NOT_VALID_FILE;
}

ErrorCode Skip(Column* c, uint32_t count) {
    if (!c->set || count == 0) return ERR_NONE;
    return StreamSeek(&c->s, c->s.index + count) == ERR_NONE ? ERR_NONE : ERR_NOT_VALID_FILE;
}

int16_t Clamp16(int64_t v) {
    if (v < -32768) return -32768;
    if (v > 32767) return 32767;
    return static_cast<int16_t>(v);
}

// The glyph column: list 22 continues over its records, each holding its own
// value count.
struct GlyphColumn {
    RecordList* list = nullptr;
    uint16_t record = 0;
    uint32_t yielded = 0;
    uint32_t count = 0;
    ValueStream s;
    bool open = false;
};

ErrorCode TakeGlyph(GlyphColumn* g, uint16_t* v) {
    *v = 0;
    if (!g->list || g->list->count == 0) return ERR_NONE;
    while (!g->open || g->yielded >= g->count) {
        if (g->open) ++g->record;
        if (g->record >= g->list->count) return ERR_NOT_VALID_FILE;  // more characters than glyphs
        if (!OpenSlotStream(g->list, g->record, &g->s)) return ERR_NOT_VALID_FILE;
        g->open = true;
        g->yielded = 0;
        g->count = RecordItemCount(g->list->records[g->record]);
    }
    if (StreamValue(&g->s, v) != ERR_NONE || StreamAdvance(&g->s) != ERR_NONE) return ERR_NOT_VALID_FILE;
    ++g->yielded;
    return ERR_NONE;
}

// Metrics of a shape; numbers outside the built table are empty shapes.
struct Metrics {
    int32_t width = 0, height = 0, baseline = 0;
};

Metrics ShapeMetrics(const PageTables* t, uint16_t n) {
    Metrics m;
    if (n >= t->shapeBuilt) return m;
    auto* e = static_cast<const ShapeEntry*>(TableEntry(t->shapeTable, n, sizeof(ShapeEntry), kShapesPerChunk));
    if (!e) return m;
    m.width = e->width;
    m.height = e->height;
    m.baseline = e->baseline;
    return m;
}

void Widen(Box* b, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (left < b->left) b->left = Clamp16(left);
    if (top < b->top) b->top = Clamp16(top);
    if (right > b->right) b->right = Clamp16(right);
    if (bottom > b->bottom) b->bottom = Clamp16(bottom);
}

// Running totals of the elements written so far, checked against the header.
struct Totals {
    uint32_t textItems = 0, lines = 0, words = 0, chars = 0;
    uint32_t shapeRuns = 0, shapes = 0, decorationRuns = 0, decorations = 0, images = 0;
    uint32_t overlays = 0, itemValues = 0;
};

// Claims the next element of a kind; -163 when the header has no room for it.
ErrorCode Claim(uint32_t* total, uint16_t headerCount, uint32_t* index) {
    if (*total >= headerCount) return ERR_NOT_VALID_FILE;
    *index = (*total)++;
    return ERR_NONE;
}

template <typename T>
T* Slot(ChunkedTable* table, uint32_t n, uint32_t perChunk) {
    return static_cast<T*>(TableEntry(table, n, sizeof(T), perChunk));
}

// A page's type-10 values live in one record, whose value count is 16-bit:
// no page has more. Bounding the walk by it keeps run-length item streams
// from spinning the decoder for billions of marker items.
constexpr uint32_t kMaxColumnValues = 65535;

struct Decoder {
    Decoder(RecordList* l, const PageHeader& header, PageTables* tables, uint16_t v, bool* n)
        : lists(l), h(header), t(tables), version(v), newer(n) {}
    RecordList* lists;
    const PageHeader& h;
    PageTables* t;
    uint16_t version;
    bool* newer;
    Totals totals;
    Column c7, c10, c16, c15, c19, c20, c28, c29, c30, c24, c25, c34, c23;
    Column sec[5];
    Column c12[5];
    GlyphColumn glyphs;
    int32_t baseline = 0;  // text baseline, runs on over the block's text items
    int32_t penX = 0;      // shape pen, runs on over the block's shape runs
    int32_t penY = 0;
};

ErrorCode TakeItemValue(Decoder& d, uint16_t* v) {
    if (++d.totals.itemValues > kMaxColumnValues) return ERR_NOT_VALID_FILE;
    return Take(&d.c10, v);
}

ErrorCode DecodeTextItem(Decoder& d, const Box& block) {
    uint32_t item;
    ErrorCode err = Claim(&d.totals.textItems, d.h.textItemCount, &item);
    if (err) return err;
    uint16_t lineCount, v[5];
    if ((err = Take(&d.sec[0], &lineCount))) return err;
    for (int i = 0; i < 5; ++i)
        if ((err = Take(&d.c12[i], &v[i]))) return err;
    int32_t advance = int16_t(v[0]), indent = int16_t(v[1]), wordGap = int16_t(v[2]);
    int32_t letterGap = int16_t(v[3]), shift = int16_t(v[4]);
    uint32_t highest = 0;
    for (uint16_t l = 0; l < lineCount; ++l) {
        uint32_t lineIndex;
        if ((err = Claim(&d.totals.lines, d.h.lineCount, &lineIndex))) return err;
        uint16_t wordCount, extraAdvance, extraIndent;
        if ((err = Take(&d.sec[1], &wordCount))) return err;
        if ((err = Take(&d.c15, &extraAdvance))) return err;
        if ((err = Take(&d.c16, &extraIndent))) return err;
        d.baseline = Clamp16(int64_t(d.baseline) + advance + int16_t(extraAdvance));
        int32_t pen = Clamp16(int64_t(block.left) + indent + int16_t(extraIndent));
        Box lineBox{Clamp16(pen), block.bottom, 0, 0};
        for (uint16_t w = 0; w < wordCount; ++w) {
            uint32_t wordIndex;
            if ((err = Claim(&d.totals.words, d.h.wordCount, &wordIndex))) return err;
            uint16_t charCount;
            if ((err = Take(&d.sec[2], &charCount))) return err;
            Box wordBox{block.right, block.bottom, 0, 0};
            for (uint16_t c = 0; c < charCount; ++c) {
                uint32_t charIndex;
                if ((err = Claim(&d.totals.chars, d.h.charCount, &charIndex))) return err;
                uint16_t glyph, dx, dy;
                if ((err = TakeGlyph(&d.glyphs, &glyph))) return err;
                Metrics m = ShapeMetrics(d.t, glyph);
                if ((err = Take(&d.c20, &dx))) return err;
                if ((err = Take(&d.c19, &dy))) return err;
                int32_t gap = c == 0 ? wordGap : letterGap;
                int32_t x = Clamp16(int64_t(pen) + gap + int16_t(dx));
                pen = Clamp16(int64_t(x) + m.width);
                int32_t top = Clamp16(int64_t(d.baseline) + shift + int16_t(dy) + m.baseline - m.height);
                Position* p = Slot<Position>(d.t->charPositions, charIndex, kPositionsPerChunk);
                if (!p) return ERR_NOT_VALID_FILE;
                p->x = Clamp16(x);
                p->y = Clamp16(top);
                Widen(&wordBox, x, top, x + m.width, top + m.height);
                if (d.c23.set) {
                    uint16_t k;
                    if ((err = Peek(&d.c24, &k))) return err;
                    for (uint16_t o = 0; o < k; ++o) {
                        if (++d.totals.overlays > kMaxColumnValues) return ERR_NOT_VALID_FILE;
                        uint8_t* e = nullptr;
                        if (StreamElement(&d.c23.s, &e) != ERR_NONE || !e) return ERR_NOT_VALID_FILE;
                        uint16_t ov[4];
                        std::memcpy(ov, e, sizeof(ov));
                        uint16_t og;
                        if ((err = Take(&d.c25, &og))) return err;
                        Metrics om = ShapeMetrics(d.t, og);
                        int32_t ox = x + int16_t(ov[2]), oy = top + int16_t(ov[3]);
                        Widen(&wordBox, ox, oy, ox + om.width, oy + om.height);
                        // Overlays are stored by increasing layer: the last is the highest.
                        if (o + 1 == k && ov[0] > highest) highest = ov[0];
                        if (StreamAdvance(&d.c23.s) != ERR_NONE) return ERR_NOT_VALID_FILE;
                    }
                    if ((err = Skip(&d.c24, 1))) return err;
                }
            }
            Box* wb = Slot<Box>(d.t->wordBoxes, wordIndex, kWordsPerChunk);
            if (!wb) return ERR_NOT_VALID_FILE;
            *wb = wordBox;
            Widen(&lineBox, wordBox.left, wordBox.top, wordBox.right, wordBox.bottom);
        }
        LineRecord* lr = Slot<LineRecord>(d.t->lines, lineIndex, 0);
        if (!lr) return ERR_NOT_VALID_FILE;
        lr->box = lineBox;
        lr->baseline = Clamp16(d.baseline);
    }
    uint8_t* pass = Slot<uint8_t>(d.t->passCounts, item, 0);
    if (!pass) return ERR_NOT_VALID_FILE;
    // The table holds a byte: clamp rather than let layer 255 wrap to 0 passes,
    // which would make the renderer skip the characters themselves.
    *pass = static_cast<uint8_t>(highest + 1 > 255 ? 255 : highest + 1);
    return ERR_NONE;
}

ErrorCode DecodeShapeRun(Decoder& d) {
    uint32_t run;
    ErrorCode err = Claim(&d.totals.shapeRuns, d.h.shapeRunCount, &run);
    if (err) return err;
    uint16_t n;
    if ((err = Take(&d.sec[3], &n))) return err;
    Box box{32767, 0, 0, 0};
    // The run's top is the y of its first shape, not the smallest y.
    int32_t top = d.penY;
    if (n > 0) {
        uint16_t dy;
        if ((err = Peek(&d.c30, &dy))) return err;
        top = Clamp16(int64_t(d.penY) + int16_t(dy));
    }
    box.top = Clamp16(top);
    for (uint16_t i = 0; i < n; ++i) {
        uint32_t index;
        if ((err = Claim(&d.totals.shapes, d.h.shapeCount, &index))) return err;
        uint16_t sx, sy, number;
        if ((err = Take(&d.c29, &sx))) return err;
        if ((err = Take(&d.c30, &sy))) return err;
        if ((err = Take(&d.c28, &number))) return err;
        d.penX = Clamp16(int64_t(d.penX) + int16_t(sx));
        d.penY = Clamp16(int64_t(d.penY) + int16_t(sy));
        Metrics m = ShapeMetrics(d.t, number);
        Position* p = Slot<Position>(d.t->shapePositions, index, kPositionsPerChunk);
        if (!p) return ERR_NOT_VALID_FILE;
        p->x = Clamp16(d.penX);
        p->y = Clamp16(d.penY);
        if (d.penX < box.left) box.left = Clamp16(d.penX);
        if (d.penX + m.width > box.right) box.right = Clamp16(d.penX + m.width);
        if (d.penY + m.height > box.bottom) box.bottom = Clamp16(d.penY + m.height);
    }
    Box* b = Slot<Box>(d.t->shapeRunBoxes, run, 0);
    if (!b) return ERR_NOT_VALID_FILE;
    *b = box;
    return ERR_NONE;
}

ErrorCode DecodeDecorationRun(Decoder& d) {
    uint32_t run;
    ErrorCode err = Claim(&d.totals.decorationRuns, d.h.decorationRunCount, &run);
    if (err) return err;
    uint16_t n;
    if ((err = Take(&d.sec[4], &n))) return err;
    for (uint16_t i = 0; i < n; ++i) {
        uint32_t index;
        if ((err = Claim(&d.totals.decorations, d.h.decorationCount, &index))) return err;
        uint16_t x, y;
        if ((err = Take(&d.c34, &x))) return err;
        if ((err = Take(&d.c34, &y))) return err;
        Position* p = Slot<Position>(d.t->decorationPositions, index, 0);
        if (!p) return ERR_NOT_VALID_FILE;
        p->x = int16_t(x);
        p->y = int16_t(y);
    }
    return ERR_NONE;
}

ErrorCode DecodeBlocks(Decoder& d) {
    ErrorCode err;
    for (uint32_t b = 0; b < d.h.blockCount; ++b) {
        uint16_t v[4];
        for (int i = 0; i < 4; ++i)
            if ((err = Take(&d.c7, &v[i]))) return err;
        int16_t left = int16_t(v[0]), top = int16_t(v[1]);
        Box box{left, top, Clamp16(int32_t(left) + int16_t(v[2])), Clamp16(int32_t(top) + int16_t(v[3]))};
        Box* slot = Slot<Box>(d.t->blockBoxes, b, 0);
        if (!slot) return ERR_NOT_VALID_FILE;
        *slot = box;
        d.penX = box.left;
        d.penY = box.top;
        d.baseline = box.top;
        uint16_t items;
        if ((err = TakeItemValue(d, &items))) return err;
        for (uint16_t i = 0; i < items; ++i) {
            uint16_t kind;
            if ((err = TakeItemValue(d, &kind))) return err;
            switch (int16_t(kind)) {
                case TextItem: err = DecodeTextItem(d, box); break;
                case ShapeRun: err = DecodeShapeRun(d); break;
                case DecorationRun: err = DecodeDecorationRun(d); break;
                case ImageItem: {
                    // Placements are read by the item cursor; only count them here.
                    uint32_t index;
                    err = Claim(&d.totals.images, d.h.imageCount, &index);
                    break;
                }
                case MarkerItem: break;
                default:
                    *d.newer = true;
                    if (d.version <= kStrictTypesVersion) return ERR_NOT_VALID_FILE;
                    break;
            }
            if (err) return err;
        }
    }
    // Every element the header announces must have been met: the cursors walk
    // the tables by the same records, so a shortfall would leave entries unset.
    const Totals& t = d.totals;
    if (t.textItems != d.h.textItemCount || t.lines != d.h.lineCount || t.words != d.h.wordCount ||
        t.chars != d.h.charCount || t.shapeRuns != d.h.shapeRunCount || t.shapes != d.h.shapeCount ||
        t.decorationRuns != d.h.decorationRunCount || t.decorations != d.h.decorationCount ||
        t.images != d.h.imageCount)
        return ERR_NOT_VALID_FILE;
    return ERR_NONE;
}

}  // namespace

ErrorCode DecodePageContent(RecordList* lists, const PageHeader& header, PageTables* tables,
                            const Document* document, DocFile* file, bool* newerContent) {
    *newerContent = false;
    if (header.blockCount == 0) return ERR_NONE;
    Decoder d(lists, header, tables, document ? document->info.version : uint16_t(0), newerContent);
    ErrorCode err = ERR_NONE;
    struct {
        uint16_t type;
        Column* column;
    } columns[] = {{kRecBlockBoxes, &d.c7},    {kRecBlockItems, &d.c10},      {kRecLineIndent, &d.c16},
                   {kRecLineAdvance, &d.c15},  {kRecCharShift, &d.c19},       {kRecCharGap, &d.c20},
                   {kRecShapeNumber, &d.c28},  {kRecShapeStepX, &d.c29},      {kRecShapeStepY, &d.c30},
                   {kRecOverlayCount, &d.c24}, {kRecOverlayGlyph, &d.c25},    {kRecDecorationPosition, &d.c34}};
    for (auto& c : columns)
        if ((err = OpenColumn(lists, c.type, c.column))) return err;
    if ((err = OpenColumn(lists, kRecOverlays, &d.c23, 8))) return err;
    d.glyphs.list = PageListOf(lists, kRecCharGlyph);
    // Sections of the counts stream, present only when their count is non-zero.
    uint32_t sizes[5] = {header.textItemCount, header.lineCount, header.wordCount, header.shapeRunCount,
                         header.decorationRunCount};
    uint32_t start = 0;
    for (int k = 0; k < 5; ++k) {
        if (sizes[k] > 0) {
            if ((err = OpenColumn(lists, kRecCounts, &d.sec[k]))) return err;
            if ((err = Skip(&d.sec[k], start))) return err;
        }
        start += sizes[k];
    }
    if (header.textItemCount > 0) {
        for (int k = 0; k < 5; ++k) {
            if ((err = OpenColumn(lists, kRecTextLayout, &d.c12[k]))) return err;
            if ((err = Skip(&d.c12[k], uint32_t(k) * header.textItemCount))) return err;
        }
    }
    if ((err = AllocatePageTables(header, tables, false))) return err;
    if ((err = DecodeBlocks(d))) return err;
    if ((err = CompactPageTables(header, tables, false))) return err;
    static const uint16_t kDecodeOnly[] = {kRecBlockBoxes, kRecTextLayout, kRecTextSpare,  kRecLineAdvance,
                                           kRecLineIndent, kRecCharShift,  kRecCharGap,    kRecShapeStepX,
                                           kRecShapeStepY, kRecDecorationPosition};
    for (uint16_t type : kDecodeOnly) ListFree(PageListOf(lists, type), file);
    return ERR_NONE;
}

// ---- page text entries --------------------------------------------------------------

namespace {

// The next value of a text-entry stream, then a step past it.
ErrorCode NextUnit(ValueStream* s, uint16_t* v) {
    if (StreamValue(s, v) != ERR_NONE) return ERR_BAD_DATA;
    StreamAdvance(s);  // standing one past the last value is allowed
    return ERR_NONE;
}

// Steps `s` past one zero-terminated string; *units counts its units with the
// terminator. -100 when the payload ends first.
ErrorCode SkipString(ValueStream* s, uint32_t* units) {
    uint16_t v = 0;
    do {
        if (NextUnit(s, &v) != ERR_NONE) return ERR_BAD_DATA;
        ++*units;
    } while (v != 0);
    return ERR_NONE;
}

}  // namespace

ErrorCode DecodePageTextEntries(RecordList* lists, PageTables* tables, DocFile* file) {
    RecordList* list = PageListOf(lists, kRecTextEntries);
    if (!list || list->count == 0) return ERR_NONE;
    // The loader gave the record encoding 12 and processor order: one i16 a
    // value, read through a stream that carries the payload's end.
    ValueStream entries;
    if (!OpenSlotStream(list, 0, &entries)) {
        ListFree(list, file);
        return ERR_BAD_DATA;
    }
    ErrorCode err = ERR_NONE;
    uint16_t first = 0;
    if (NextUnit(&entries, &first) != ERR_NONE) err = ERR_BAD_DATA;
    const int32_t n = int16_t(first);
    if (!err && n < 0) err = ERR_BAD_DATA;
    // The strings follow the n triples; each must end inside the payload.
    ValueStream strings;
    StreamCopy(&strings, &entries);
    if (!err && StreamSeek(&strings, 1 + 3 * uint32_t(n)) != ERR_NONE) err = ERR_BAD_DATA;
    ValueStream stringsStart;
    StreamCopy(&stringsStart, &strings);
    uint32_t stringUnits = 0;
    for (int32_t i = 0; !err && i < n; ++i) err = SkipString(&strings, &stringUnits);
    const uint64_t size = err ? 0 : 2 + 8 * uint64_t(n) + 2 * uint64_t(stringUnits);
    if (!err && size > uint64_t(kMaxChunkSize)) err = ERR_TOO_LARGE;
    uint8_t* buffer = nullptr;
    if (!err) {
        buffer = static_cast<uint8_t*>(PlatAlloc(static_cast<int32_t>(size)));
        if (!buffer) err = ERR_NO_MEMORY;
    }
    if (!err) {
        // The table: n, then (triple, string offset) per entry, then the strings.
        // Every value below was measured above, so the reads cannot fail.
        int16_t count = static_cast<int16_t>(n);
        std::memcpy(buffer, &count, 2);
        StreamCopy(&strings, &stringsStart);
        uint32_t offset = 0;
        for (int32_t i = 0; i < n && !err; ++i) {
            uint16_t v[3] = {};
            for (int k = 0; k < 3 && !err; ++k) err = NextUnit(&entries, &v[k]);
            const int16_t entry[4] = {int16_t(v[0]), int16_t(v[1]), int16_t(v[2]), int16_t(offset)};
            std::memcpy(buffer + 2 + 8 * size_t(i), entry, 8);
            if (!err) err = SkipString(&strings, &offset);
        }
        StreamCopy(&strings, &stringsStart);
        for (uint32_t u = 0; u < stringUnits && !err; ++u) {
            uint16_t v = 0;
            err = NextUnit(&strings, &v);
            std::memcpy(buffer + 2 + 8 * size_t(n) + 2 * size_t(u), &v, 2);
        }
    }
    if (!err) {
        bool madeMode = false;
        if (!tables->storageMode) {
            tables->storageMode = NewStorageMode(1);
            madeMode = tables->storageMode != nullptr;
            if (!madeMode) err = ERR_NO_MEMORY;
        }
        ChunkedTable* table = nullptr;
        if (!err) {
            table = TableCreate(tables->storageMode);
            if (!table) err = ERR_NO_MEMORY;
        }
        if (!err && TableAddChunk(table, static_cast<int32_t>(size)) != ERR_NONE) err = ERR_NO_MEMORY;
        if (!err && TableWrite(table, 0, buffer, static_cast<int32_t>(size)) != static_cast<int32_t>(size))
            err = ERR_FILE_WRITE;
        if (!err) {
            TableFree(tables->textEntries);
            tables->textEntries = table;
        } else {
            TableFree(table);
            if (madeMode) {
                FreeStorageMode(tables->storageMode);
                tables->storageMode = nullptr;
            }
        }
    }
    PlatFree(buffer);
    ListFree(list, file);
    return err;
}

// The table is this module's own, but its readers check it as they would a
// record: the entries must fit the chunk, and the string area must end with a
// terminator, so that no string walks out of the chunk.
uint16_t TextEntryCount(const PageTables* tables) {
    const ChunkedTable* t = tables->textEntries;
    if (!t || t->count < 1 || !t->chunks[0] || t->chunkSizes[0] < 2) return 0;
    const size_t size = size_t(t->chunkSizes[0]);
    int16_t n;
    std::memcpy(&n, t->chunks[0], 2);
    if (n <= 0) return 0;
    const size_t strings = 2 + 8 * size_t(n);
    uint16_t last = 1;
    if (size >= strings + 2) std::memcpy(&last, t->chunks[0] + size - 2, 2);
    return last == 0 ? uint16_t(n) : 0;
}

const char16_t* TextEntryAt(const PageTables* tables, uint16_t i, int16_t triple[3]) {
    const uint16_t n = TextEntryCount(tables);
    if (i >= n) return nullptr;
    const uint8_t* base = tables->textEntries->chunks[0];
    const size_t size = size_t(tables->textEntries->chunkSizes[0]);
    int16_t entry[4];
    std::memcpy(entry, base + 2 + 8 * size_t(i), 8);  // i < n: inside the entries (TextEntryCount)
    for (int k = 0; k < 3; ++k) triple[k] = entry[k];
    const size_t offset = 2 + 8 * size_t(n) + 2 * size_t(uint16_t(entry[3]));
    if (offset + 2 > size) return nullptr;
    return reinterpret_cast<const char16_t*>(base + offset);
}

}  // namespace tvl
