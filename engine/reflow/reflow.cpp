// Flowed text (see reflow.h).
//
// Two passes run the same placement code: the first only counts what the
// second will append, so every record and table of the reflowed content is
// made once with its exact size. All geometry is worked out in 32 bits; a
// value that does not fit the content's 16-bit coordinates marks the pass as
// overflowing, which gives one more attempt without the large-text rule and
// then -100.
#include "reflow/reflow.h"

#include <algorithm>
#include <cstring>

#include "content/contentbuild.h"
#include "content/cursors.h"
#include "content/pagedecode.h"
#include "platform/platform.h"

namespace tvl {

namespace {

constexpr int32_t kNoSize = 10000;

// A glyph of a laid-out word, page units.
struct GlyphInfo {
    int32_t x, top;
    int32_t width, height;
    uint16_t glyph;   // document shape number
    uint16_t colour;
};

struct WordInfo {
    Box box;
    uint16_t flags;
    uint32_t firstGlyph;
    uint32_t glyphCount;
};

struct LineInfo {
    LineRecord record;
    uint16_t pageLine;  // the laid-out line number, page-wide
    uint32_t firstWord;
    uint32_t wordCount;
};

// A decoration of the block being flowed: the underline map is built from these.
struct DecoInfo {
    uint16_t line;
    int32_t x, y, width, height;
    uint16_t colour;
};

// One word record of an output line.
struct WordRecord {
    int32_t x;          // offset from the start of its run
    int32_t advance;
    int32_t above, below;
    uint16_t glyph;
    uint16_t colour;
    uint16_t flags;
};
constexpr uint16_t kRecGlyph = 1;
constexpr uint16_t kRecGap = 2;
constexpr uint16_t kRecUnderlined = 4;
constexpr uint16_t kRecHyphenKept = 0x10;
constexpr uint16_t kRecRunFirst = 0x4000;
constexpr uint16_t kRecRunLast = 0x8000;

// An underline of an output line, in the block's units at its scale.
struct Span {
    uint32_t line;  // page-wide line of the reflowed content
    int32_t x, y, length, thickness;
    uint16_t colour;
};

// A growable array in platform memory.
template <typename T>
struct Buffer {
    T* data = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;

    bool Reserve(uint32_t need, uint32_t step) {
        if (need <= capacity) return true;
        uint64_t grown = uint64_t(capacity) + (step > need - capacity ? step : need - capacity);
        if (grown * sizeof(T) > 0x7FFFFFFF) return false;
        T* bigger = static_cast<T*>(PlatAlloc(int32_t(grown * sizeof(T))));
        if (!bigger) return false;
        if (data) std::memcpy(bigger, data, size_t(count) * sizeof(T));
        PlatFree(data);
        data = bigger;
        capacity = uint32_t(grown);
        return true;
    }
    bool Push(const T& v, uint32_t step = 256) {
        if (!Reserve(count + 1, step)) return false;
        data[count++] = v;
        return true;
    }
    void Free() {
        PlatFree(data);
        *this = Buffer{};
    }
};

// A flowable block of the laid-out page and its text statistics.
struct FlowBlock {
    uint16_t block;
    uint16_t order;
    int32_t minSize, maxSize, minSpace;
    bool pureText;
    bool hasDecoration;
};

uint16_t Val(ValueStream* s) {
    uint16_t v = 0;
    if (!s->operations || StreamValue(s, &v) != ERR_NONE) return 0;
    return v;
}

struct Reflow {
    PageContent* in;
    PageContent* out;
    int32_t viewScale;
    int32_t width;       // pixels
    bool write;          // second pass
    bool overflow;
    ErrorCode err;
    BuildCounts counts;

    FlowBlock* blocks;
    uint32_t blockCount;
    uint16_t* scales;    // per flowed block, 0 = the view's

    // Reading the laid-out page.
    BlockCursor rb;
    ItemCursor ri;
    LineCursor rl;
    WordCursor rw;
    ElementCursor rc, rs, rd;
    ShapeRef rref;

    // Writing the reflowed page.
    BlockCursor wb;
    ItemCursor wi;
    LineCursor wl;
    WordCursor ww;
    ElementCursor wc, ws, wd;
    ShapeRef wref;
    OutlineReader wout;
    uint32_t outLines;   // lines of the reflowed page so far
    int64_t maxRight, maxBottom;  // the largest block edges, each in its block's units

    // Scratch.
    Buffer<GlyphInfo> glyphs;
    Buffer<WordInfo> words;
    Buffer<LineInfo> lines;
    Buffer<DecoInfo> decos;
    Buffer<WordRecord> records;
    Buffer<Span> spans;
    uint8_t* map;        // underline map, mapSize bytes
    uint32_t mapSize;
};

bool Ok(Reflow& r) { return r.err == ERR_NONE; }
void Fail(Reflow& r, ErrorCode e) {
    if (r.err == ERR_NONE) r.err = e;
}

// A coordinate for the content: 16 bits, or the pass overflows.
int16_t C16(Reflow& r, int64_t v) {
    if (v < -32768 || v > 32767) {
        r.overflow = true;
        return v < 0 ? -32768 : 32767;
    }
    return int16_t(v);
}

// ---- the builder: counts in the first pass, appends in the second -------------------

void BBlock(Reflow& r, uint16_t order, uint16_t background) {
    ++r.counts.blocks;
    if (!r.write || !Ok(r)) return;
    ErrorCode e = AppendBlock(r.out, &r.wb);
    if (e == ERR_NONE) e = SetBlockValues(&r.wb, order, background);
    Fail(r, e);
}

void BItem(Reflow& r, int16_t kind) {
    switch (kind) {
        case ImageItem: ++r.counts.images; break;
        case TextItem: ++r.counts.textItems; break;
        case ShapeRun: ++r.counts.shapeRuns; break;
        case DecorationRun: ++r.counts.decorationRuns; break;
        default: ++r.counts.markers; break;
    }
    if (!r.write || !Ok(r)) return;
    ErrorCode e = AppendItem(&r.wb, &r.wi);
    if (e == ERR_NONE) e = SetItemKind(&r.wi, kind);
    Fail(r, e);
}

void BLine(Reflow& r, const LineRecord& rec) {
    ++r.counts.lines;
    ++r.outLines;
    if (!r.write || !Ok(r)) return;
    ErrorCode e = AppendLine(&r.wi, &r.wl);
    if (e == ERR_NONE) *LineToWrite(&r.wl) = rec;
    Fail(r, e);
}

void BWord(Reflow& r, const Box& box, uint16_t flags) {
    ++r.counts.words;
    if (!r.write || !Ok(r)) return;
    ErrorCode e = AppendWord(&r.wl, &r.ww);
    if (e == ERR_NONE) e = SetWordFlags(&r.ww, flags);
    if (e == ERR_NONE) *WordBoxToWrite(&r.ww) = box;
    Fail(r, e);
}

void BChar(Reflow& r, int16_t x, int16_t y, uint16_t glyph, uint16_t colour) {
    ++r.counts.chars;
    if (!r.write || !Ok(r)) return;
    ErrorCode e = AppendChar(&r.ww, &r.wc);
    if (e == ERR_NONE) e = SetElementValues(&r.wc, x, y, glyph, colour);
    Fail(r, e);
}

void BShape(Reflow& r, int16_t x, int16_t y, uint16_t glyph, uint16_t colour) {
    ++r.counts.shapes;
    if (!r.write || !Ok(r)) return;
    ErrorCode e = AppendShape(&r.wi, &r.ws);
    if (e == ERR_NONE) e = SetElementValues(&r.ws, x, y, glyph, colour);
    Fail(r, e);
}

void BDeco(Reflow& r, int16_t x, int16_t y, uint16_t glyph, uint16_t colour) {
    ++r.counts.decorations;
    if (!r.write || !Ok(r)) return;
    ErrorCode e = AppendDecoration(&r.wi, &r.wd);
    if (e == ERR_NONE) e = SetElementValues(&r.wd, x, y, glyph, colour);
    Fail(r, e);
}

// Gives the local shape `ref` names a filled w x h box: a bar outline whose
// two edges are the box's right and left sides.
ErrorCode MakeBar(Reflow& r, ShapeRef* ref, int16_t w, int16_t h) {
    auto* entry = const_cast<ShapeEntry*>(ref->entry);
    entry->width = uint16_t(w);
    entry->height = uint16_t(h);
    entry->originX = 0;
    entry->baseline = 0;
    if (w <= 0 || h <= 0) return ERR_NONE;  // an empty bar draws nothing
    ErrorCode e = StartLocalOutline(ref, &r.wout);
    if (e == ERR_NONE) e = AppendBarOutline(&r.wout, w, h, int16_t(-w), int16_t(-h));
    return e;
}

// A decoration that is a local bar of w x h at (x, y).
void BBarDeco(Reflow& r, int16_t x, int16_t y, int16_t w, int16_t h, uint16_t colour) {
    ++r.counts.decorations;
    if (!r.write || !Ok(r)) return;
    ErrorCode e = AppendDecoration(&r.wi, &r.wd);
    if (e == ERR_NONE) e = SetElementPlace(&r.wd, x, y, colour);
    if (e == ERR_NONE) e = NewLocalShape(&r.wd, &r.wref);
    if (e == ERR_NONE) e = MakeBar(r, &r.wref, w, h);
    Fail(r, e);
}

// A shape of a run naming a new local shape, sized later; its shape number
// and position index come back for that.
void BLocalShape(Reflow& r, uint16_t colour, uint32_t* local, uint32_t* position) {
    ++r.counts.shapes;
    ++r.counts.escapes;
    if (!r.write || !Ok(r)) return;
    ErrorCode e = AppendShape(&r.wi, &r.ws);
    if (e == ERR_NONE) e = SetElementPlace(&r.ws, 0, 0, colour);
    if (e == ERR_NONE) e = NewLocalShape(&r.ws, &r.wref);
    *local = r.out->localShapeCount - 1u;
    *position = r.ws.index;
    Fail(r, e);
}

// ---- reading a laid-out text item ---------------------------------------------------

// Flattens the current text item of the laid-out page into lines, words and glyphs.
void ReadTextItem(Reflow& r) {
    r.lines.count = r.words.count = r.glyphs.count = 0;
    ItemCursor* item = &r.ri;
    const uint32_t first = item->linesBefore, end = first + item->lineCount;
    for (uint32_t l = first; l < end && l <= 0xFFFF && Ok(r); ++l) {
        SeekLine(item, &r.rl, uint16_t(l));
        if (!(r.rl.flags & kCursorOn) || !r.rl.line) break;
        LineInfo li{*r.rl.line, uint16_t(l), r.words.count, 0};
        const uint32_t wFirst = r.rl.wordsBefore, wEnd = wFirst + r.rl.wordCount;
        for (uint32_t w = wFirst; w < wEnd && w <= 0xFFFF; ++w) {
            SeekWord(&r.rl, &r.rw, uint16_t(w));
            if (!(r.rw.flags & kCursorOn) || !r.rw.box) break;
            WordInfo wi{*r.rw.box, WordFlags(&r.rw), r.glyphs.count, 0};
            const uint32_t cFirst = r.rw.charsBefore, cEnd = cFirst + r.rw.charCount;
            for (uint32_t c = cFirst; c < cEnd && c <= 0xFFFF; ++c) {
                SeekChar(&r.rw, &r.rc, uint16_t(c));
                if (!(r.rc.flags & kCursorOn) || !r.rc.position) break;
                r.rc.pass = 0;
                ElementShape(&r.rc, &r.rref);
                const ShapeEntry* s = r.rref.entry;
                GlyphInfo g{r.rc.position->x, r.rc.position->y, s ? s->width : 0, s ? s->height : 0,
                            Val(&r.rc.glyphStream), ElementColour(&r.rc)};
                if (!r.glyphs.Push(g)) return Fail(r, ERR_NO_MEMORY);
                ++wi.glyphCount;
            }
            if (!r.words.Push(wi)) return Fail(r, ERR_NO_MEMORY);
            ++li.wordCount;
        }
        if (!r.lines.Push(li)) return Fail(r, ERR_NO_MEMORY);
    }
}

// Copies the flattened text item moved by (dx, dy).
void CopyTextItem(Reflow& r, int32_t dx, int32_t dy) {
    BItem(r, TextItem);
    for (uint32_t l = 0; l < r.lines.count && Ok(r); ++l) {
        const LineInfo& li = r.lines.data[l];
        const LineRecord& s = li.record;
        LineRecord rec{{C16(r, s.box.left + dx), C16(r, s.box.top + dy), C16(r, s.box.right + dx),
                        C16(r, s.box.bottom + dy)},
                       C16(r, s.baseline + dy)};
        BLine(r, rec);
        for (uint32_t w = 0; w < li.wordCount; ++w) {
            const WordInfo& wi = r.words.data[li.firstWord + w];
            const Box& b = wi.box;
            BWord(r, Box{C16(r, b.left + dx), C16(r, b.top + dy), C16(r, b.right + dx), C16(r, b.bottom + dy)},
                  wi.flags);
            for (uint32_t g = 0; g < wi.glyphCount; ++g) {
                const GlyphInfo& gi = r.glyphs.data[wi.firstGlyph + g];
                BChar(r, C16(r, gi.x + dx), C16(r, gi.top + dy), gi.glyph, gi.colour);
            }
        }
    }
}

// ---- breaking lines -------------------------------------------------------------------

struct Breaker {
    int32_t available;
    int32_t space;
    uint32_t line, word, glyph;  // where the next output line starts
    int32_t previousRight;
    int32_t lineWidth, ascent, descent;
    int32_t mapLine;             // laid-out line the map was built for, -1 none
    int32_t underlineOffset, underlineThickness;
    uint16_t underlineColour;
    bool done;
};

void BuildMap(Reflow& r, Breaker& k, uint32_t line) {
    k.mapLine = int32_t(line);
    std::memset(r.map, 0, r.mapSize);
    k.underlineOffset = 0;
    k.underlineThickness = 0;
    const LineInfo& li = r.lines.data[line];
    bool firstDeco = true;
    for (uint32_t d = 0; d < r.decos.count; ++d) {
        const DecoInfo& di = r.decos.data[d];
        if (di.line != li.pageLine) continue;
        // Columns 0 .. block right: the map has one byte more than the right edge.
        int64_t from = di.x < 0 ? 0 : di.x;
        int64_t to = int64_t(di.x) + di.width;
        if (to > int64_t(r.mapSize)) to = r.mapSize;
        for (int64_t c = from; c < to; ++c) r.map[c] = 1;
        if (firstDeco) {
            firstDeco = false;
            k.underlineOffset = di.y - li.record.baseline;
            k.underlineThickness = di.height;
            k.underlineColour = di.colour;
            const WordInfo* w0 = li.wordCount ? &r.words.data[li.firstWord] : nullptr;
            const int32_t runHeight = w0 ? int32_t(w0->box.bottom) - w0->box.top : 0;
            if (k.underlineThickness > runHeight / 2) {
                k.underlineOffset = 2;
                k.underlineThickness = 3;
            }
        }
    }
}

bool MapAt(const Reflow& r, int64_t column) {
    return column >= 0 && column < int64_t(r.mapSize) && r.map[column] != 0;
}

bool AddRecord(Reflow& r, const WordRecord& rec) {
    if (!r.records.Push(rec, 200)) {
        Fail(r, ERR_NO_MEMORY);
        return false;
    }
    return true;
}

// Adds glyphs [from, to) of word `w` (laid out on line `line`) to the run being
// built; x offsets count from `startX`, shifted by `base`.
void AddGlyphs(Reflow& r, Breaker& k, const WordInfo& w, uint32_t from, uint32_t to, int32_t startX, int32_t base,
               int32_t baseline, bool firstOfRun) {
    for (uint32_t i = from; i < to && Ok(r); ++i) {
        const GlyphInfo& g = r.glyphs.data[w.firstGlyph + i];
        WordRecord rec{};
        rec.x = base + g.x - startX;
        rec.advance = g.width;
        rec.above = baseline - g.top;
        rec.below = g.top + g.height - baseline;
        rec.glyph = g.glyph;
        rec.colour = g.colour;
        rec.flags = kRecGlyph;
        if (firstOfRun && i == from) rec.flags |= kRecRunFirst;
        if (MapAt(r, int64_t(g.x) + g.width / 2)) rec.flags |= kRecUnderlined;
        if (rec.above > k.ascent) k.ascent = rec.above;
        if (rec.below > k.descent) k.descent = rec.below;
        AddRecord(r, rec);
    }
}

// Produces one output line into r.records. Every call either places at least
// one glyph or finishes the item: a glyph wider than the column still goes on
// a line of its own.
void BreakLine(Reflow& r, Breaker& k) {
    r.records.count = 0;
    k.lineWidth = k.ascent = k.descent = 0;
    while (Ok(r)) {
        if (k.line >= r.lines.count) {
            k.done = true;
            return;
        }
        const LineInfo& ln = r.lines.data[k.line];
        if (k.mapLine != int32_t(k.line)) BuildMap(r, k, k.line);
        if (k.word >= ln.wordCount) {
            ++k.line;
            k.word = k.glyph = 0;
            k.previousRight = 0;
            continue;
        }
        const WordInfo& w = r.words.data[ln.firstWord + k.word];
        if (w.glyphCount == 0 || k.glyph >= w.glyphCount) {
            ++k.word;
            k.glyph = 0;
            continue;
        }
        const GlyphInfo* g = r.glyphs.data + w.firstGlyph;
        const int32_t startX = k.glyph ? g[k.glyph].x : w.box.left;
        const int32_t runWidth = int32_t(w.box.right) - startX;
        bool split = false;
        if (r.records.count == 0) {
            split = runWidth > k.available;
        } else {
            int32_t gap = k.space;
            if (k.previousRight != 0 && int32_t(w.box.left) - k.previousRight >= 3 * k.space) gap = 3 * k.space;
            if (int64_t(k.available) < int64_t(runWidth) + gap + k.lineWidth) return;  // the line ends here
            WordRecord rec{};
            rec.advance = gap;
            rec.glyph = r.records.data[r.records.count - 1].glyph;
            rec.flags = kRecGap;
            const int64_t middle = k.previousRight ? (int64_t(k.previousRight) + w.box.left) / 2 : w.box.left;
            if (MapAt(r, middle)) rec.flags |= kRecUnderlined;
            if (!AddRecord(r, rec)) return;
            k.lineWidth += gap;
        }
        if (split) {
            // Glyphs from the consumed position while they fit; at least one.
            uint32_t end = k.glyph + 1;
            while (end < w.glyphCount && int64_t(g[end].x) + g[end].width - startX <= k.available) ++end;
            AddGlyphs(r, k, w, k.glyph, end, startX, 0, ln.record.baseline, true);
            if (!Ok(r)) return;
            k.lineWidth = g[end - 1].x + g[end - 1].width - startX;
            if (end >= w.glyphCount) {
                r.records.data[r.records.count - 1].flags |= kRecRunLast;
                if (w.flags & 1) r.records.data[r.records.count - 1].flags |= kRecHyphenKept;
                k.previousRight = w.box.right;
                ++k.word;
                k.glyph = 0;
            } else {
                r.records.data[r.records.count - 1].flags |= kRecRunLast;
                k.glyph = end;
            }
            return;  // a split word ends its line
        }
        k.lineWidth += runWidth;
        // A word hyphenated at the end of its laid-out line is joined with the
        // first word of the next line, without the hyphen, when the whole fits.
        const bool lastOfLine = k.word + 1 == ln.wordCount;
        bool join = false;
        const WordInfo* cont = nullptr;
        const LineInfo* next = k.line + 1 < r.lines.count ? &r.lines.data[k.line + 1] : nullptr;
        int32_t lastWidth = g[w.glyphCount - 1].width;
        if ((w.flags & 1) && lastOfLine && next && next->wordCount > 0 && w.glyphCount - k.glyph > 1) {
            cont = &r.words.data[next->firstWord];
            const int32_t contWidth = int32_t(cont->box.right) - cont->box.left;
            if (cont->glyphCount > 0 &&
                int64_t(k.lineWidth) + contWidth - lastWidth <= k.available) {
                join = true;
                k.lineWidth += contWidth - lastWidth;
            }
        }
        if (join) {
            AddGlyphs(r, k, w, k.glyph, w.glyphCount - 1, startX, 0, ln.record.baseline, true);
            const int32_t base = g[w.glyphCount - 1].x - startX;
            BuildMap(r, k, k.line + 1);
            AddGlyphs(r, k, *cont, 0, cont->glyphCount, cont->box.left, base, next->record.baseline, false);
            if (!Ok(r)) return;
            WordRecord& last = r.records.data[r.records.count - 1];
            last.flags |= kRecRunLast;
            if (cont->flags & 1) last.flags |= kRecHyphenKept;
            k.line += 1;
            k.word = 1;
            k.glyph = 0;
            k.previousRight = cont->box.right;
            continue;
        }
        AddGlyphs(r, k, w, k.glyph, w.glyphCount, startX, 0, ln.record.baseline, true);
        if (!Ok(r)) return;
        WordRecord& last = r.records.data[r.records.count - 1];
        last.flags |= kRecRunLast;
        if (w.flags & 1) last.flags |= kRecHyphenKept;
        k.previousRight = w.box.right;
        ++k.word;
        k.glyph = 0;
    }
}

// Writes the output line in r.records at (left, top); returns its box.
LineRecord EmitLine(Reflow& r, const Breaker& k, int32_t left, int32_t top) {
    LineRecord rec{{C16(r, left), C16(r, top), C16(r, int64_t(left) + k.lineWidth),
                    C16(r, int64_t(top) + k.ascent + k.descent)},
                   C16(r, int64_t(top) + k.ascent)};
    BLine(r, rec);
    const uint32_t lineNumber = r.outLines - 1;
    const int32_t baseline = top + k.ascent;
    int64_t cursor = left, runStart = left;
    bool inSpan = false;
    int64_t spanStart = 0;
    // Words are written as their records close: boxes first need the glyphs.
    uint32_t runFirst = 0;
    for (uint32_t i = 0; i < r.records.count && Ok(r); ++i) {
        const WordRecord& rec = r.records.data[i];
        int64_t at = cursor;
        if (rec.flags & kRecRunFirst) {
            runStart = cursor;
            runFirst = i;
        }
        if (rec.flags & kRecGlyph) {
            at = runStart + rec.x;
            cursor = at + rec.advance;
        } else {
            cursor += rec.advance;
        }
        if (rec.flags & kRecUnderlined) {
            if (!inSpan) {
                inSpan = true;
                spanStart = at;
            }
        } else if (inSpan) {
            inSpan = false;
            if (!r.spans.Push(Span{lineNumber, int32_t(spanStart), baseline + k.underlineOffset,
                                   int32_t(at - spanStart), k.underlineThickness, k.underlineColour}))
                Fail(r, ERR_NO_MEMORY);
        }
        if ((rec.flags & kRecGlyph) && (rec.flags & kRecRunLast)) {
            // The run is complete: its word box, then its characters.
            int64_t bl = INT32_MAX, bt = INT32_MAX, br = INT32_MIN, bb = INT32_MIN;
            for (uint32_t j = runFirst; j <= i; ++j) {
                const WordRecord& q = r.records.data[j];
                if (!(q.flags & kRecGlyph)) continue;
                const int64_t x = runStart + q.x, y = int64_t(baseline) - q.above;
                bl = std::min(bl, x);
                bt = std::min(bt, y);
                br = std::max(br, x + q.advance);
                bb = std::max(bb, y + q.above + q.below);
            }
            BWord(r, Box{C16(r, bl), C16(r, bt), C16(r, br), C16(r, bb)},
                  (rec.flags & kRecHyphenKept) ? uint16_t(1) : uint16_t(0));
            for (uint32_t j = runFirst; j <= i; ++j) {
                const WordRecord& q = r.records.data[j];
                if (!(q.flags & kRecGlyph)) continue;
                BChar(r, C16(r, runStart + q.x), C16(r, int64_t(baseline) - q.above), q.glyph, q.colour);
            }
        }
    }
    if (inSpan && Ok(r)) {
        if (!r.spans.Push(Span{lineNumber, int32_t(spanStart), baseline + k.underlineOffset,
                               int32_t(cursor - spanStart), k.underlineThickness, k.underlineColour}))
            Fail(r, ERR_NO_MEMORY);
    }
    return rec;
}

// ---- blocks ----------------------------------------------------------------------------

// Gathers the decorations of the current laid-out block (for the underline map).
void ReadBlockDecorations(Reflow& r) {
    r.decos.count = 0;
    ItemCursor item{};
    for (FirstItem(&r.rb, &item); item.flags & kCursorOn && Ok(r); NextItem(&r.rb, &item)) {
        if (item.kind != DecorationRun) continue;
        const uint16_t line = ItemDecorationLine(&item);
        const uint32_t first = item.decorationsBefore, end = first + item.decorationCount;
        for (uint32_t d = first; d < end && d <= 0xFFFF; ++d) {
            SeekDecoration(&item, &r.rd, uint16_t(d));
            if (!(r.rd.flags & kCursorOn) || !r.rd.position) break;
            ElementShape(&r.rd, &r.rref);
            const ShapeEntry* s = r.rref.entry;
            DecoInfo di{line, r.rd.position->x, r.rd.position->y, s ? s->width : 0, s ? s->height : 0,
                        ElementColour(&r.rd)};
            if (!r.decos.Push(di)) return Fail(r, ERR_NO_MEMORY);
        }
    }
}

// Emits the underline spans gathered for one text item, a decoration run per
// output line that has any.
void EmitSpans(Reflow& r) {
    for (uint32_t i = 0; i < r.spans.count && Ok(r);) {
        const uint32_t line = r.spans.data[i].line;
        BItem(r, DecorationRun);
        if (r.write && Ok(r)) Fail(r, SetDecorationLine(&r.wi, uint16_t(line)));
        for (; i < r.spans.count && r.spans.data[i].line == line && Ok(r); ++i) {
            const Span& s = r.spans.data[i];
            BBarDeco(r, C16(r, s.x), C16(r, s.y), C16(r, s.length), C16(r, s.thickness), s.colour);
        }
    }
    r.spans.count = 0;
}

// Places one flowed block; *bottomPx is its bottom in pixels.
void PlaceBlock(Reflow& r, uint32_t n, int64_t* bottomPx) {
    const FlowBlock& fb = r.blocks[n];
    OpenBlock(r.in, &r.rb, fb.block);
    if (!(r.rb.flags & kCursorOn) || !r.rb.box) return Fail(r, ERR_BAD_DATA);
    if (!fb.pureText && r.scales[n] != 0) {
        // A block shrunk far (a narrow column) counts many units per pixel:
        // far down the column its top would not fit 16-bit units. It is then
        // drawn at the smallest scale that still places it (wider than the
        // column) rather than failing the whole page; never above the view's.
        const int64_t room = 32767 - std::max<int64_t>(0, int64_t(r.rb.box->bottom) - r.rb.box->top) - 1;
        const int64_t need = room > 0 ? ((*bottomPx) * 128 + 1024 + room - 1) / room : INT32_MAX;
        if (need > r.scales[n]) r.scales[n] = need < r.viewScale ? uint16_t(need) : 0;
    }
    const int32_t J = r.scales[n] ? r.scales[n] : r.viewScale;
    const int32_t px4 = 512 / J, px8 = 1024 / J;
    const Box old = *r.rb.box;
    const uint16_t background = BlockBackground(&r.rb);

    const int64_t top = n == 0 ? px4 : ((*bottomPx) * 128) / J + px8;
    const int64_t left = px4;
    int64_t right = left, bottom = top;
    if (!fb.pureText) {
        right = left + (int32_t(old.right) - old.left);
        bottom = top + (int32_t(old.bottom) - old.top);
    }
    const int32_t dx = int32_t(left - old.left), dy = int32_t(top - old.top);
    BBlock(r, uint16_t(n + 1), background);

    // A coloured background behind flowed text: a local box shape, sized at the end.
    const bool backdrop = fb.pureText && background != 255 && background != 1;
    uint32_t backLocal = 0, backPosition = 0;
    if (backdrop) {
        BItem(r, ShapeRun);
        BLocalShape(r, background, &backLocal, &backPosition);
    }

    const int32_t available = int32_t((int64_t(r.width) - 16) * 128 / J);
    int64_t y = top + px4;  // before the first line of flowed text
    if (fb.pureText) {
        ReadBlockDecorations(r);
        // The underline map: one byte per column up to the block's right edge.
        const uint32_t need = uint32_t(old.right > 0 ? old.right : 0) + 1;
        if (need > r.mapSize) {
            PlatFree(r.map);
            r.map = static_cast<uint8_t*>(PlatAlloc(int32_t(need)));
            r.mapSize = r.map ? need : 0;
            if (!r.map) return Fail(r, ERR_NO_MEMORY);
        }
    }
    // Lines of the laid-out block's text items, for decorations copied along.
    uint32_t laidFirstLine = 0xFFFFFFFF, flowFirstLine = 0;

    for (FirstItem(&r.rb, &r.ri); (r.ri.flags & kCursorOn) && Ok(r); NextItem(&r.rb, &r.ri)) {
        switch (r.ri.kind) {
            case ImageItem: {
                BItem(r, ImageItem);
                if (r.write && Ok(r)) {
                    ImagePlacement* p = PlacementToWrite(&r.wi);
                    if (p && r.ri.imageEntry) {
                        *p = *r.ri.imageEntry;
                        p->x = C16(r, int64_t(p->x) + dx);
                        p->y = C16(r, int64_t(p->y) + dy);
                    }
                }
                break;
            }
            case TextItem: {
                ReadTextItem(r);
                if (!Ok(r)) return;
                if (!fb.pureText) {
                    if (laidFirstLine == 0xFFFFFFFF) {
                        laidFirstLine = r.ri.linesBefore;
                        flowFirstLine = r.outLines;
                    }
                    CopyTextItem(r, dx, dy);
                    break;
                }
                const int32_t size = ItemTextSize(&r.ri);
                BItem(r, TextItem);
                Breaker k{};
                k.available = available;
                k.space = fb.minSpace == kNoSize ? 0 : fb.minSpace;
                k.mapLine = -1;
                const int64_t x = px8;
                while (Ok(r)) {
                    BreakLine(r, k);
                    if (!Ok(r) || r.records.count == 0) break;
                    LineRecord rec = EmitLine(r, k, int32_t(x), int32_t(y > INT32_MAX ? INT32_MAX : y));
                    right = std::max<int64_t>(right, rec.box.right);
                    bottom = int64_t(y) + k.ascent + k.descent;
                    int32_t pitch = size > 0 ? 110 * size / 100 : k.ascent + k.descent;
                    y += pitch > 0 ? pitch : 1;
                    if (k.done) break;
                }
                EmitSpans(r);
                break;
            }
            case ShapeRun: {
                BItem(r, ShapeRun);
                const uint32_t first = r.ri.shapesBefore, end = first + r.ri.shapeCount;
                for (uint32_t s = first; s < end && s <= 0xFFFF && Ok(r); ++s) {
                    SeekShape(&r.ri, &r.rs, uint16_t(s));
                    if (!(r.rs.flags & kCursorOn) || !r.rs.position) break;
                    BShape(r, C16(r, int64_t(r.rs.position->x) + dx), C16(r, int64_t(r.rs.position->y) + dy),
                           Val(&r.rs.glyphStream), ElementColour(&r.rs));
                }
                break;
            }
            case DecorationRun: {
                if (fb.pureText) break;  // underlines are made again per output line
                BItem(r, DecorationRun);
                uint32_t line = ItemDecorationLine(&r.ri);
                // The line it decorates, renumbered among the reflowed lines.
                line = laidFirstLine != 0xFFFFFFFF && line >= laidFirstLine ? line - laidFirstLine + flowFirstLine : 0;
                if (r.write && Ok(r)) Fail(r, SetDecorationLine(&r.wi, uint16_t(line > 0xFFFF ? 0 : line)));
                const uint32_t first = r.ri.decorationsBefore, end = first + r.ri.decorationCount;
                for (uint32_t d = first; d < end && d <= 0xFFFF && Ok(r); ++d) {
                    SeekDecoration(&r.ri, &r.rd, uint16_t(d));
                    if (!(r.rd.flags & kCursorOn) || !r.rd.position) break;
                    BDeco(r, C16(r, int64_t(r.rd.position->x) + dx), C16(r, int64_t(r.rd.position->y) + dy),
                          Val(&r.rd.glyphStream), ElementColour(&r.rd));
                }
                break;
            }
            case MarkerItem: BItem(r, MarkerItem); break;
            default: break;  // kinds newer than this reader have no content
        }
    }
    if (!Ok(r)) return;
    if (fb.pureText) {
        right += px4;
        bottom += px4;
    }
    int64_t boxTop = top;
    if (backdrop) {
        if (n != 0) boxTop -= px4;
        bottom += px4;
        right = available + int64_t(1536) / J;
        if (r.write && Ok(r)) {
            auto* pos = static_cast<Position*>(
                TableEntry(r.out->derived.shapePositions, backPosition, sizeof(Position), kPositionsPerChunk));
            ShapeRef ref{r.out, LocalShapeToWrite(r.out, backLocal), kShapeRefLocal};
            if (!pos || !ref.entry) return Fail(r, ERR_BAD_DATA);
            pos->x = C16(r, left);
            pos->y = C16(r, boxTop);
            Fail(r, MakeBar(r, &ref, C16(r, right - left), C16(r, bottom - boxTop)));
        } else {
            C16(r, right - left);
            C16(r, bottom - boxTop);
        }
    }
    const Box box{C16(r, left), C16(r, boxTop), C16(r, right), C16(r, bottom)};
    if (r.write && Ok(r)) *BlockBoxToWrite(&r.wb) = box;
    r.maxRight = std::max(r.maxRight, right);
    r.maxBottom = std::max(r.maxBottom, bottom);
    *bottomPx = int64_t(J) * bottom / 128;
    C16(r, *bottomPx);
}

// ---- the block list ---------------------------------------------------------------------

// Fills r.blocks with the laid-out page's reading-order blocks, numbered densely.
ErrorCode ListBlocks(Reflow& r) {
    PageContent* in = r.in;
    const uint16_t B = in->header.blockCount;
    r.blockCount = 0;
    if (B == 0) return ERR_NONE;
    r.blocks = static_cast<FlowBlock*>(PlatAllocZero(int32_t(uint32_t(B) * sizeof(FlowBlock))));
    if (!r.blocks) return ERR_NO_MEMORY;
    BlockCursor block{};
    for (uint32_t b = 0; b < B; ++b) {
        OpenBlock(in, &block, uint16_t(b));
        if (!(block.flags & kCursorOn)) break;
        const uint16_t order = BlockOrder(&block);
        if (order == 0) continue;
        r.blocks[r.blockCount++] = FlowBlock{uint16_t(b), order, kNoSize, 0, kNoSize, true, false};
    }
    // Smallest number first; equal numbers keep block order.
    std::sort(r.blocks, r.blocks + r.blockCount, [](const FlowBlock& a, const FlowBlock& b) {
        return a.order != b.order ? a.order < b.order : a.block < b.block;
    });
    ItemCursor item{};
    for (uint32_t i = 0; i < r.blockCount; ++i) {
        FlowBlock& fb = r.blocks[i];
        OpenBlock(in, &block, fb.block);
        for (FirstItem(&block, &item); item.flags & kCursorOn; NextItem(&block, &item)) {
            if (item.kind == TextItem) {
                const int32_t size = ItemTextSize(&item), space = ItemTextSecond(&item);
                fb.minSize = std::min(fb.minSize, size);
                fb.maxSize = std::max(fb.maxSize, size);
                fb.minSpace = std::min(fb.minSpace, space);
            } else if (item.kind == DecorationRun) {
                fb.hasDecoration = true;
            } else {
                fb.pureText = false;
            }
        }
    }
    return ERR_NONE;
}

// The per-block scales for this attempt.
void ScaleBlocks(Reflow& r, bool largeText) {
    const int32_t scale = r.viewScale;
    const int64_t availableAtScale = (int64_t(r.width) - 16) * 128 / scale;
    int32_t pageMin = kNoSize, pageMax = 0;
    for (uint32_t i = 0; i < r.blockCount; ++i) {
        pageMin = std::min(pageMin, r.blocks[i].minSize);
        pageMax = std::max(pageMax, r.blocks[i].maxSize);
    }
    const int64_t resX = r.in->header.resX;
    const int64_t P12 = 12 * resX / 72, P14 = 14 * resX / 72, P18 = 18 * resX / 72;
    for (uint32_t i = 0; i < r.blockCount; ++i) {
        const FlowBlock& fb = r.blocks[i];
        int64_t s = 0;
        if (!fb.pureText) {
            OpenBlock(r.in, &r.rb, fb.block);
            const int64_t blockWidth = r.rb.box ? int64_t(r.rb.box->right) - r.rb.box->left : 0;
            // Shrunk to the column less 8 pixels.
            if (blockWidth > availableAtScale && blockWidth > 0) s = std::max<int64_t>(1, (int64_t(r.width) - 8) * 128 / blockWidth);
        } else if (largeText && pageMax > 0 && fb.maxSize > 0 && fb.minSize > 0 && fb.minSize != kNoSize) {
            if (P14 < pageMin) {
                s = scale * (P12 + int64_t(fb.maxSize) * (P18 - P14) / pageMax) / fb.minSize;
            } else if (P14 < fb.minSize) {
                s = scale * (P14 + int64_t(fb.maxSize) * (P18 - P14) / pageMax) / fb.maxSize;
                if (s < 16) s = 16;
            }
        }
        // Kept in 16 bits: large text on a dense screen keeps its scale.
        r.scales[i] = uint16_t(std::clamp<int64_t>(s, 0, 0x7FFF));
    }
}

// One pass over the block list. Returns the flowed height in view units.
int64_t RunPass(Reflow& r) {
    r.counts = BuildCounts{};
    r.outLines = 0;
    r.maxRight = r.maxBottom = 0;
    r.overflow = false;
    r.wb.flags = 0;
    r.wi = ItemCursor{};
    r.wl.flags = r.ww.flags = r.wc.flags = r.ws.flags = r.wd.flags = 0;
    r.rb.flags = 0;
    r.ri.flags = 0;
    r.rl.flags = r.rw.flags = r.rc.flags = r.rs.flags = r.rd.flags = 0;
    int64_t bottomPx = 0, height = 1;
    for (uint32_t n = 0; n < r.blockCount && Ok(r); ++n) {
        PlaceBlock(r, n, &bottomPx);
        height = (bottomPx * 128) / r.viewScale;
        if (bottomPx < 0 || bottomPx > 32767) r.overflow = true;
    }
    return height;
}

void FreeReflow(Reflow& r) {
    PlatFree(r.blocks);
    PlatFree(r.scales);
    PlatFree(r.map);
    r.glyphs.Free();
    r.words.Free();
    r.lines.Free();
    r.decos.Free();
    r.records.Free();
    r.spans.Free();
}

}  // namespace

void EmptyReflowed(PageContent* reflowed) {
    DocFile* file = reflowed->file;
    Document* document = reflowed->document;
    const int16_t number = reflowed->pageNumber;
    PageContentBorrow(reflowed, nullptr);
    PageContentFree(reflowed);
    PageContentInit(reflowed, file, 0, document, nullptr, nullptr, number);
    reflowed->ownership = kReflowed;
}

ErrorCode ReflowContent(PageContent* laidOut, PageContent* reflowed, int16_t scale, int16_t width, uint16_t* height) {
    *height = 1;
    if (laidOut->header.resX == 0) return ERR_NO_PAGE_CONTENT;
    if (scale < 1) return ERR_BAD_DATA;
    EmptyReflowed(reflowed);
    auto* r = static_cast<Reflow*>(PlatAllocZero(int32_t(sizeof(Reflow))));
    if (!r) return ERR_NO_MEMORY;
    r->in = laidOut;
    r->out = reflowed;
    r->viewScale = scale;
    r->width = width;
    ErrorCode err = ListBlocks(*r);
    if (err == ERR_NONE && r->blockCount) {
        r->scales = static_cast<uint16_t*>(PlatAllocZero(int32_t(r->blockCount * sizeof(uint16_t))));
        if (!r->scales) err = ERR_NO_MEMORY;
    }
    int64_t flowedHeight = 1;
    bool done = false;
    for (int attempt = 0; attempt < 2 && err == ERR_NONE && !done; ++attempt) {
        ScaleBlocks(*r, attempt == 0);
        r->write = false;
        r->err = ERR_NONE;
        RunPass(*r);
        err = r->err;
        if (err != ERR_NONE || r->overflow) continue;
        // The written content: borrowed parts, then records and tables sized
        // by the count.
        EmptyReflowed(reflowed);
        PageContentBorrow(reflowed, laidOut);
        const BuildCounts counts = r->counts;
        err = PrepareReflowLists(reflowed, counts);
        if (err == ERR_NONE) err = AllocatePageTables(reflowed->header, &reflowed->derived, true);
        if (err != ERR_NONE) break;
        r->write = true;
        flowedHeight = RunPass(*r);
        err = r->err;
        if (err == ERR_NONE && (r->overflow || std::memcmp(&counts, &r->counts, sizeof(counts)) != 0))
            err = ERR_BAD_DATA;
        if (err == ERR_NONE) err = FinishBuiltContent(reflowed);
        done = err == ERR_NONE;
    }
    if (err == ERR_NONE && !done) err = ERR_BAD_DATA;  // too long even without the large-text rule
    if (err == ERR_NONE) {
        if (r->blockCount) {
            reflowed->blockScales = r->scales;
            r->scales = nullptr;
        }
        if (!reflowed->header.resX) PageContentBorrow(reflowed, laidOut);
        // The page edges the rasterizer clips to are taken at whichever
        // scale a block is drawn: they must hold every block in its own
        // units, or a shrunk block would be cut at a smaller page.
        const int64_t columnUnits = int64_t(width > 0 ? width : 1) * 128 / scale;
        reflowed->header.width = uint16_t(std::clamp<int64_t>(std::max(columnUnits, r->maxRight), 1, 32767));
        reflowed->header.height = uint16_t(std::clamp<int64_t>(std::max(flowedHeight, r->maxBottom), 1, 32767));
        *height = uint16_t(std::clamp<int64_t>(flowedHeight, 1, 32767));
    } else {
        EmptyReflowed(reflowed);
    }
    FreeReflow(*r);
    PlatFree(r);
    return err;
}

uint16_t FlowedItemCount(const PageContent* reflowed) {
    if (!reflowed || reflowed->header.resX == 0) return 0;
    const RecordList* list = PageList(reflowed, 10);
    if (!list || list->count == 0 || !list->records || !list->records[0]) return 0;
    const uint32_t values = uint32_t(list->lengths[0] - 6) / 2;
    return values > reflowed->header.blockCount ? uint16_t(values - reflowed->header.blockCount) : 0;
}

int32_t ReflowedBlockOf(PageContent* laidOut, uint16_t block) {
    if (block >= laidOut->header.blockCount) return -1;
    BlockCursor cursor{};
    OpenBlock(laidOut, &cursor, block);
    if (!(cursor.flags & kCursorOn)) return -1;
    const uint16_t order = BlockOrder(&cursor);
    if (order == 0) return -1;
    // Its rank among the reading-order blocks: smaller numbers first, equal
    // numbers in block order.
    int32_t rank = 0;
    for (uint32_t b = 0; b < laidOut->header.blockCount; ++b) {
        OpenBlock(laidOut, &cursor, uint16_t(b));
        if (!(cursor.flags & kCursorOn)) break;
        const uint16_t o = BlockOrder(&cursor);
        if (o != 0 && (o < order || (o == order && b < block))) ++rank;
    }
    return rank;
}

int32_t FlowedStep(PageContent* reflowed, int16_t scale, int16_t extent, bool forward, int16_t position) {
    if (!reflowed || reflowed->header.resX == 0 || scale < 1) return -1;
    const int32_t target = forward ? int32_t(position) + extent : int32_t(position) - extent;
    BlockCursor block{};
    ItemCursor item{};
    LineCursor line{};
    bool first = true;
    for (uint32_t b = 0; b < reflowed->header.blockCount; ++b) {
        OpenBlock(reflowed, &block, uint16_t(b));
        if (!(block.flags & kCursorOn)) break;
        const int64_t s = reflowed->blockScales && reflowed->blockScales[b] ? reflowed->blockScales[b] : scale;
        for (FirstItem(&block, &item); item.flags & kCursorOn; NextItem(&block, &item)) {
            if (item.kind != TextItem) continue;
            const uint32_t l0 = item.linesBefore, l1 = l0 + item.lineCount;
            for (uint32_t l = l0; l < l1 && l <= 0xFFFF; ++l) {
                SeekLine(&item, &line, uint16_t(l));
                if (!(line.flags & kCursorOn) || !line.line) break;
                const int64_t top = s * line.line->box.top / 128, bottom = s * line.line->box.bottom / 128;
                const bool stop = forward ? bottom > target : top > target;
                if (stop) {
                    const int64_t result = first ? 0 : top;
                    // A line taller than the window would give the same
                    // position again: let the caller page plainly instead.
                    if (forward ? result <= position : result >= position) return -1;
                    return int32_t(result);
                }
                first = false;
            }
        }
    }
    return -1;
}

int16_t FlowedScale(int screenDpi, int size, uint16_t resX) {
    static const int kPercent[5] = {60, 80, 100, 120, 140};
    if (resX == 0) return 0;
    const int dpi = screenDpi == 96 || screenDpi <= 0 ? 112 : screenDpi;
    const int64_t density = int64_t(dpi) * kPercent[std::clamp(size, 0, 4)] / 100;
    return int16_t(std::clamp<int64_t>((density << 7) / resX, 1, 32767));
}

}  // namespace tvl
