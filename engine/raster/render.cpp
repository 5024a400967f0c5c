// Page rendering: scale mapping, background, bands, the content walk in draw
// order, solid rectangles, the page outline and the highlight hook.
//
// Band memory: the fill state (strip cells, pending pieces, outline cache)
// and the image state (image rows and maps) are prepared for a band. When it cannot be had the band is
// halved, then cut to an eighth; the page is then walked once per band. Bands
// split on whole pixel rows and the accumulation is exact integer arithmetic,
// so a banded rendering equals a single-band one.
//
// Trust: everything reached through the content is bounded by the cursors
// (null boxes and positions for indexes outside their tables); loops run over
// 16-bit counts; colour numbers outside the page's table draw black.
#include "raster/render.h"

#include <climits>
#include <cstring>
#include <initializer_list>

#include "content/cursors.h"
#include "platform/platform.h"
#include "platform/platthreads.h"
#include "raster/bandlock.h"
#include "raster/images.h"
#include "raster/fillstate.h"
#include "raster/scratch.h"
#include "raster/shapefill.h"

namespace tvl {

// Glyphs may overhang their line and word boxes by this many page units.
static constexpr int32_t kOverhang = 12;

static const uint8_t kBlack[3] = {0, 0, 0};
static const uint8_t kWhite[3] = {255, 255, 255};
static const uint8_t kGrey[3] = {128, 128, 128};

// ---- rectangles -----------------------------------------------------------------

// The band pixels [first, end) covered by page coordinates [a, b) on one axis.
static void Span(int64_t a, int64_t b, int64_t clip, int64_t s, int64_t rem, int32_t size, int32_t* first,
                 int32_t* end) {
    const int64_t pa = ((a - clip) * s - rem) >> 7;
    const int64_t pb = ((b - clip) * s - rem) >> 7;
    int64_t f = pa < 0 ? 0 : pa;
    int64_t e = pb > size ? size : pb;
    if (a == b && f >= e) {
        // A line: the pixel below (right of) it, or above (left of) it at the
        // band's far edge; a line off the band paints nothing.
        if (pa >= 0 && pa < size) {
            f = pa;
            e = pa + 1;
        } else if (pa == size && size > 0) {
            f = size - 1;
            e = size;
        }
    }
    *first = static_cast<int32_t>(f);
    *end = static_cast<int32_t>(e < f ? f : e);
}

static uint16_t Pack555(const uint8_t rgb[3]) {
    return static_cast<uint16_t>(((rgb[0] >> 3) << 10) | ((rgb[1] >> 3) << 5) | (rgb[2] >> 3));
}

// Fills band pixels [x0, x1) x [y0, y1), already clipped to the band.
static void FillPixels(RenderContext* ctx, int32_t x0, int32_t x1, int32_t y0, int32_t y1, const uint8_t rgb[3],
                       int mode) {
    if (x0 >= x1 || y0 >= y1) return;
    const bool multiply = mode == 2;
    const int32_t n = x1 - x0;
    // 1 bit: a rectangle of any colour but white is marked, however light
    // (a pale highlight must still show); this is not the ink threshold of
    // shapes and images.
    const bool white = rgb[0] == 255 && rgb[1] == 255 && rgb[2] == 255;
    const uint8_t nibble = static_cast<uint8_t>(15 - Luma(rgb) / 16);
    const uint8_t index8 = ctx->bitsPerPixel == 8 ? OutputIndex(ctx, rgb) : 0;
    const uint16_t v16 = Pack555(rgb);
    for (int32_t y = y0; y < y1; ++y) {
        uint8_t* row = ctx->pixels + int64_t(y) * ctx->stride;
        switch (ctx->bitsPerPixel) {
            case 1:
                for (int32_t x = x0; x < x1; ++x) {
                    uint8_t bit = uint8_t(0x80 >> (x & 7));
                    // Multiplying by white leaves a pixel as it is.
                    if (!white) {
                        row[x >> 3] |= bit;
                    } else if (!multiply) {
                        row[x >> 3] = uint8_t(row[x >> 3] & ~bit);
                    }
                }
                break;
            case 4:
                for (int32_t x = x0; x < x1; ++x) {
                    uint8_t& b = row[x >> 1];
                    const int shift = (x & 1) ? 0 : 4;
                    uint8_t old = uint8_t((b >> shift) & 15);
                    // Grey levels count darkness: the product keeps the darker.
                    uint8_t v = multiply ? (old > nibble ? old : nibble) : nibble;
                    b = uint8_t((b & ~(15 << shift)) | (v << shift));
                }
                break;
            case 8:
                if (!multiply) {
                    std::memset(row + x0, index8, size_t(n));
                } else {
                    for (int32_t x = x0; x < x1; ++x) {
                        uint8_t old[3];
                        OutputColour(ctx, row[x], old);
                        uint8_t c[3] = {uint8_t(old[0] & rgb[0]), uint8_t(old[1] & rgb[1]), uint8_t(old[2] & rgb[2])};
                        row[x] = OutputIndex(ctx, c);
                    }
                }
                break;
            case 16:
                for (int32_t x = x0; x < x1; ++x) {
                    uint8_t* p = row + int64_t(x) * 2;
                    if (multiply) {
                        p[0] &= uint8_t(v16 & 0xFF);
                        p[1] &= uint8_t(v16 >> 8);
                    } else {
                        p[0] = uint8_t(v16 & 0xFF);
                        p[1] = uint8_t(v16 >> 8);
                    }
                }
                break;
            case 24: {
                uint8_t* p = row + int64_t(x0) * 3;
                if (multiply) {
                    for (int32_t i = 0; i < n; ++i, p += 3) {
                        p[0] &= rgb[2];
                        p[1] &= rgb[1];
                        p[2] &= rgb[0];
                    }
                } else if (rgb[0] == rgb[1] && rgb[1] == rgb[2]) {
                    std::memset(p, rgb[0], size_t(n) * 3);
                } else {
                    for (int32_t i = 0; i < n; ++i, p += 3) {
                        p[0] = rgb[2];
                        p[1] = rgb[1];
                        p[2] = rgb[0];
                    }
                }
                break;
            }
            default: return;
        }
    }
}

void FillRect(RenderContext* ctx, const Box& rect, const uint8_t rgb[3], int mode) {
    int32_t x0, x1, y0, y1;
    const int64_t s = ctx->currentScale;
    Span(rect.left, rect.right, ctx->clipLeft, s, ctx->remX, ctx->width, &x0, &x1);
    Span(rect.top, rect.bottom, ctx->clipTop, s, ctx->remY, ctx->height, &y0, &y1);
    FillPixels(ctx, x0, x1, y0, y1, rgb, mode);
}

void PaintHighlightRects(RenderContext* ctx, const HighlightRect* rects, uint16_t count, uint32_t colour) {
    if (!rects) return;
    const uint8_t rgb[3] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
    for (uint16_t i = 0; i < count; ++i) {
        int32_t s = rects[i].scale > 0 ? rects[i].scale : ctx->scale;
        if (s != ctx->currentScale) SetScale(ctx, s);
        FillRect(ctx, Box{rects[i].left, rects[i].top, rects[i].right, rects[i].bottom}, rgb, 2);
    }
    if (ctx->currentScale != ctx->scale) SetScale(ctx, ctx->scale);
}

// ---- the content walk -----------------------------------------------------------

// True when `box` grown by `margin` meets the band.
static bool MeetsBand(const RenderContext* ctx, const Box& box, int32_t margin) {
    return int32_t(box.left) - margin < ctx->clipRight && int32_t(box.right) + margin > ctx->clipLeft &&
           int32_t(box.top) - margin < ctx->clipBottom && int32_t(box.bottom) + margin > ctx->clipTop;
}

struct Walk {
    RenderContext* ctx;
    FillState* fill;
    ImageFill* image;
    BlockCursor* block;
    ItemCursor* item;
    LineCursor* line;
    WordCursor* word;
    ElementCursor* ch;
    ElementCursor* shape;
    ElementCursor* deco;
    ShapeRef* ref;
    // The preparation walk before bands are drawn side by side: draws
    // nothing, reads nothing from the file, only marks the rows of text
    // lines and images in `crossings`.
    bool prepare;
    // Preparing: for rows a thing covers, [a, e), one more at crossings[a + 1]
    // and one less at crossings[e]; summed, crossings[r] counts the things
    // that reach both above and below the line over row r (rows + 1 entries).
    int32_t* crossings;
    // Preparing, with memory for it: the work of drawing each row, as
    // differences like `crossings` (the pixel width of each line or image
    // from its first row on, taken off after its last), or null.
    int64_t* work;
    // Picture rows [ownFirst, ownEnd): a missing shape placed there is this
    // walk's to count (bands side by side count each once).
    int32_t ownFirst, ownEnd;
};

// Counts page rows [top, bottom) of a drawn thing (current scale) as crossing
// the lines between the request rows it covers, with a pixel to spare on
// either side. A band edge where none crosses cuts no glyph into pieces. Its
// width in pixels (from `left` to `right`) is the work it adds to each row.
static void MarkRows(Walk& w, int64_t top, int64_t bottom, int64_t left, int64_t right) {
    if (!w.crossings) return;
    const RenderContext* ctx = w.ctx;
    const int64_t s = ctx->currentScale;
    int64_t a = (((top - ctx->clipTop) * s - ctx->remY) >> 7) - 1;
    int64_t e = (((bottom - ctx->clipTop) * s - ctx->remY) >> 7) + 2;
    const int64_t rows = ctx->height;
    if (a < 0) a = 0;
    if (e > rows) e = rows;
    if (a + 1 >= e) return;
    ++w.crossings[a + 1];
    --w.crossings[e];
    if (w.work) {
        int64_t width = ((right - left) * s) >> 7;
        width = width < 0 ? 0 : width > ctx->width ? ctx->width : width;
        w.work[a] += width;
        w.work[e] -= width;
    }
}

static ErrorCode DrawElement(Walk& w, ElementCursor* e) {
    if (!e->position) return ERR_NONE;
    ElementShape(e, w.ref);
    if (!w.ref->entry && !(e->elementKind == kElementChar && e->pass != 0)) {
        const RenderContext* ctx = w.ctx;
        const int64_t row = ctx->top + (((ElementY(e) - int64_t(ctx->clipTop)) * ctx->currentScale - ctx->remY) >> 7);
        if (row >= w.ownFirst && row < w.ownEnd) ++w.ctx->missingShapes;
    }
    return FillShape(w.ctx, w.fill, ElementX(e), ElementY(e), ElementColour(e), w.ref);
}

static ErrorCode DrawTextItem(Walk& w) {
    ItemCursor* item = w.item;
    const uint32_t passes = ItemPassCount(item);
    const uint32_t lineFirst = item->linesBefore;
    const uint32_t lineEnd = lineFirst + item->lineCount;
    for (uint32_t p = w.prepare ? 1 : passes; p-- > 0;) {
        // Highest overlay layer first; the characters themselves (pass 0) last, on top.
        item->pass = static_cast<int16_t>(p);
        for (uint32_t l = lineFirst; l < lineEnd && l <= 0xFFFF; ++l) {
            SeekLine(item, w.line, static_cast<uint16_t>(l));
            if (!(w.line->flags & kCursorOn)) break;
            if (!w.line->line || !MeetsBand(w.ctx, w.line->line->box, kOverhang)) continue;
            if (w.prepare) {
                const Box& box = w.line->line->box;
                MarkRows(w, box.top, box.bottom, box.left, box.right);
                continue;
            }
            const uint32_t wordFirst = w.line->wordsBefore;
            const uint32_t wordEnd = wordFirst + w.line->wordCount;
            for (uint32_t k = wordFirst; k < wordEnd && k <= 0xFFFF; ++k) {
                SeekWord(w.line, w.word, static_cast<uint16_t>(k));
                if (!(w.word->flags & kCursorOn)) break;
                if (!w.word->box || !MeetsBand(w.ctx, *w.word->box, kOverhang)) continue;
                const uint32_t charFirst = w.word->charsBefore;
                const uint32_t charEnd = charFirst + w.word->charCount;
                for (uint32_t c = charFirst; c < charEnd && c <= 0xFFFF; ++c) {
                    SeekChar(w.word, w.ch, static_cast<uint16_t>(c));
                    if (!(w.ch->flags & kCursorOn)) break;
                    if (w.ch->pass != p) continue;  // no overlay of this layer
                    ErrorCode err = DrawElement(w, w.ch);
                    if (err != ERR_NONE) return err;
                }
            }
        }
    }
    item->pass = 0;
    return ERR_NONE;
}

static ErrorCode DrawRun(Walk& w, bool shapes) {
    ItemCursor* item = w.item;
    const uint32_t first = shapes ? item->shapesBefore : item->decorationsBefore;
    const uint32_t end = first + (shapes ? item->shapeCount : item->decorationCount);
    ElementCursor* e = shapes ? w.shape : w.deco;
    if (w.prepare) return ERR_NONE;
    for (uint32_t i = first; i < end && i <= 0xFFFF; ++i) {
        if (shapes) {
            SeekShape(item, e, static_cast<uint16_t>(i));
        } else {
            SeekDecoration(item, e, static_cast<uint16_t>(i));
        }
        if (!(e->flags & kCursorOn)) break;
        ErrorCode err = DrawElement(w, e);
        if (err != ERR_NONE) return err;
    }
    return ERR_NONE;
}

// Image items whose box meets the band (no overhang margin).
static ErrorCode DrawImageItem(Walk& w) {
    Box box = ImageBox(w.item);
    if (BoxIsEmpty(box) || !MeetsBand(w.ctx, box, 0)) return ERR_NONE;
    if (w.prepare) {
        MarkRows(w, box.top, box.bottom, box.left, box.right);
        return ERR_NONE;
    }
    return DrawImage(w.ctx, w.fill, w.image, w.item);
}

static ErrorCode DrawBand(Walk& w) {
    RenderContext* ctx = w.ctx;
    PageContent* page = ctx->content;
    const uint16_t* blockScales = page->blockScales;
    RenderContext kept = *ctx;
    for (uint32_t b = 0; b < page->header.blockCount; ++b) {
        OpenBlock(page, w.block, static_cast<uint16_t>(b));
        if (!(w.block->flags & kCursorOn)) break;
        if (blockScales) {
            // A block's own scale lasts for that block only.
            if (ctx->currentScale != ctx->scale) *ctx = kept;
            if (blockScales[b] != 0) {
                kept = *ctx;
                SetScale(ctx, blockScales[b]);
            }
        }
        if (!w.block->box || !MeetsBand(ctx, *w.block->box, kOverhang)) continue;
        for (FirstItem(w.block, w.item); w.item->flags & kCursorOn; NextItem(w.block, w.item)) {
            ErrorCode err = ERR_NONE;
            switch (w.item->kind) {
                case ImageItem:
                    if (ctx->drawImages) err = DrawImageItem(w);
                    break;
                case TextItem: err = DrawTextItem(w); break;
                case ShapeRun: err = DrawRun(w, true); break;
                case DecorationRun: err = DrawRun(w, false); break;
                default: break;
            }
            if (err != ERR_NONE) {
                if (ctx->currentScale != ctx->scale) *ctx = kept;
                return err;
            }
        }
    }
    if (ctx->currentScale != ctx->scale) *ctx = kept;
    return ERR_NONE;
}

static void Background(RenderContext* ctx) {
    const PageHeader& h = ctx->content->header;
    if (ctx->drawPageFrame) {
        // Grey around a white page. Each pixel gets only its final value: the
        // grey is laid around the page instead of under it, which would cost a
        // second pass over a whole-page picture.
        int32_t gx0, gx1, gy0, gy1, px0, px1, py0, py1;
        const int64_t s = ctx->currentScale;
        Span(-16000, 16000, ctx->clipLeft, s, ctx->remX, ctx->width, &gx0, &gx1);
        Span(-16000, 16000, ctx->clipTop, s, ctx->remY, ctx->height, &gy0, &gy1);
        const Box page{0, 0, int16_t(h.width > 32767 ? 32767 : h.width), int16_t(h.height > 32767 ? 32767 : h.height)};
        Span(page.left, page.right, ctx->clipLeft, s, ctx->remX, ctx->width, &px0, &px1);
        Span(page.top, page.bottom, ctx->clipTop, s, ctx->remY, ctx->height, &py0, &py1);
        if (px0 >= px1 || py0 >= py1) {
            FillPixels(ctx, gx0, gx1, gy0, gy1, kGrey, 1);
            return;
        }
        FillPixels(ctx, gx0, gx1, gy0, py0 < gy1 ? py0 : gy1, kGrey, 1);                        // above
        FillPixels(ctx, gx0, gx1, py1 > gy0 ? py1 : gy0, gy1, kGrey, 1);                        // below
        const int32_t ry0 = py0 > gy0 ? py0 : gy0, ry1 = py1 < gy1 ? py1 : gy1;
        FillPixels(ctx, gx0, px0 < gx1 ? px0 : gx1, ry0, ry1, kGrey, 1);                        // left
        FillPixels(ctx, px1 > gx0 ? px1 : gx0, gx1, ry0, ry1, kGrey, 1);                        // right
        FillPixels(ctx, px0, px1, py0, py1, kWhite, 1);
        return;
    }
    uint8_t value = 255;
    if (ctx->bitsPerPixel < 8) value = 0;
    if (ctx->bitsPerPixel == 8) value = OutputIndex(ctx, kWhite);  // never reads a missing map
    const int32_t rows = int32_t(ctx->bottom) - ctx->top;
    const int32_t stride = ctx->stride < 0 ? -ctx->stride : ctx->stride;
    for (int32_t y = 0; y < rows; ++y) std::memset(ctx->pixels + int64_t(y) * ctx->stride, value, size_t(stride));
}

static void PageOutline(RenderContext* ctx) {
    const PageHeader& h = ctx->content->header;
    const int16_t w = int16_t(h.width > 32767 ? 32767 : h.width);
    const int16_t ht = int16_t(h.height > 32767 ? 32767 : h.height);
    FillRect(ctx, Box{0, 0, w, 0}, kBlack, 1);
    FillRect(ctx, Box{w, 0, w, ht}, kBlack, 1);
    FillRect(ctx, Box{0, ht, w, ht}, kBlack, 1);
    FillRect(ctx, Box{0, 0, 0, ht}, kBlack, 1);
}

// The cursors a page walk needs, one of each; -600 with nothing allocated.
static ErrorCode OpenWalkCursors(CursorSet* set) {
    CursorSetCreate(set);
    for (int level : {kLevelBlock, kLevelItem, kLevelLine, kLevelWord, kLevelChar, kLevelShape, kLevelDecoration,
                      kLevelShapeRef, kLevelOutline})
        CursorSetRequest(set, level, 1);
    if (CursorSetAllocate(set) != ERR_NONE) {
        CursorSetFree(set);
        return ERR_NO_MEMORY;
    }
    return ERR_NONE;
}

// A walk over the cursors of `set`: drawing with `fill` and `image`, or,
// with `crossings`, the preparation walk that only marks rows.
static Walk WalkWith(CursorSet* set, RenderContext* ctx, FillState* fill, ImageFill* image, int32_t* crossings,
                     int64_t* work, int32_t ownFirst, int32_t ownEnd) {
    return Walk{ctx,
                fill,
                image,
                SetBlock(set, 0),
                SetItem(set, 0),
                SetLine(set, 0),
                SetWord(set, 0),
                SetChar(set, 0),
                SetShape(set, 0),
                SetDecoration(set, 0),
                SetShapeRef(set, 0),
                crossings != nullptr,
                crossings,
                work,
                ownFirst,
                ownEnd};
}

// The fill state and the image state for the context's band: the image
// buffers share the band's retry. -600 with nothing left allocated.
static ErrorCode PrepareBand(RenderContext* ctx, FillState* fill, ImageFill* image) {
    *image = ImageFill{};
    image->recordNumber = -1;
    ErrorCode err = PrepareFill(ctx, fill);
    if (err != ERR_NONE) return err;
    if (PrepareImageFill(ctx, fill, image) != ERR_NONE) {
        FreeFill(fill);
        return ERR_NO_MEMORY;
    }
    return ERR_NONE;
}

// Draws rows [ctx->top, ctx->bottom) of the request into ctx->pixels (the
// background already laid): the fill state for the whole rectangle, else half
// of it, else an eighth, and the page walked once per band. The context's
// band fields are as they came in afterwards. Missing shapes are counted
// for picture rows [ownFirst, ownEnd).
static ErrorCode DrawRows(RenderContext* ctx, int32_t ownFirst = INT32_MIN, int32_t ownEnd = INT32_MAX) {
    CursorSet set;
    if (OpenWalkCursors(&set) != ERR_NONE) return ERR_NO_MEMORY;

    const int16_t requestTop = ctx->top;
    const int16_t requestBottom = ctx->bottom;
    uint8_t* const requestPixels = ctx->pixels;
    SetScale(ctx, ctx->scale);

    FillState fill;
    ImageFill image;
    int32_t band = int32_t(requestBottom) - requestTop;
    ErrorCode err = PrepareBand(ctx, &fill, &image);
    for (int attempt = 0; err == ERR_NO_MEMORY && attempt < 2; ++attempt) {
        band = attempt == 0 ? (band + 1) / 2 : (band + 3) / 4;
        ctx->bottom = static_cast<int16_t>(requestTop + band);
        SetScale(ctx, ctx->scale);
        err = PrepareBand(ctx, &fill, &image);
    }

    if (err == ERR_NONE) {
        Walk w = WalkWith(&set, ctx, &fill, &image, nullptr, nullptr, ownFirst, ownEnd);
        while (true) {
            CursorSetReset(&set);
            err = DrawBand(w);
            if (err == ERR_NONE) err = FlushFill(ctx, &fill);
            if (err != ERR_NONE) break;
            const int32_t nextTop = int32_t(ctx->top) + band;
            if (nextTop >= requestBottom) break;
            ctx->top = static_cast<int16_t>(nextTop);
            ctx->bottom = static_cast<int16_t>(nextTop + band < requestBottom ? nextTop + band : requestBottom);
            ctx->pixels += int64_t(band) * ctx->stride;
            SetScale(ctx, ctx->scale);
        }
        FreeImageFill(&image);
        FreeFill(&fill);
    }

    ctx->top = requestTop;
    ctx->bottom = requestBottom;
    ctx->pixels = requestPixels;
    SetScale(ctx, ctx->scale);
    CursorSetFree(&set);
    return err;
}

// ---- bands side by side -------------------------------------------------------

// Below this many rows a band is not worth a thread of its own.
static constexpr int32_t kMinThreadRows = 64;

// The preparation before bands run side by side, on the calling thread: the
// band edges (edge[0..n], request rows), each where the work above it is its
// share of the page's (the pixel widths of the lines and images over each
// row, and the background), then moved to the nearest line that no text line
// or image crosses, where the bands' fills cut no glyph into pieces (a glyph
// cut in two is summed the slow way in both bands). The walk goes down to the
// lines only and reads nothing from the file; without memory for it the edges
// stay at even shares of rows.
static void PreparePage(RenderContext* ctx, int n, int32_t* edge) {
    const int32_t rows = int32_t(ctx->bottom) - ctx->top;
    for (int i = 0; i <= n; ++i) edge[i] = int32_t(int64_t(rows) * i / n);
    int32_t* crossings = static_cast<int32_t*>(PlatAllocZero((rows + 1) * int32_t(sizeof(int32_t))));
    int64_t* work = static_cast<int64_t*>(PlatAllocZero((rows + 1) * int32_t(sizeof(int64_t))));
    CursorSet set;
    if (!crossings || !work || OpenWalkCursors(&set) != ERR_NONE) {
        PlatFree(crossings);
        PlatFree(work);
        return;
    }
    Walk w = WalkWith(&set, ctx, nullptr, nullptr, crossings, work, INT32_MIN, INT32_MAX);
    const uint32_t missing = ctx->missingShapes;
    DrawBand(w);  // reads nothing that can fail
    ctx->missingShapes = missing;
    CursorSetFree(&set);
    for (int32_t r = 1; r <= rows; ++r) crossings[r] += crossings[r - 1];
    // work[r] becomes the work of rows [0, r): each row's lines plus its
    // background, a sixteenth of its width (a fill is that much cheaper per
    // pixel than text).
    const int64_t background = ctx->width / 16 + 1;
    int64_t over = 0, above = 0;
    for (int32_t r = 0; r <= rows; ++r) {
        over += work[r];
        work[r] = above;
        above += over + background;
    }
    const int32_t least = kMinThreadRows / 2;
    for (int i = 1; i < n; ++i) {
        const int64_t share = work[rows] / n * i;
        int32_t even = edge[i - 1] + least;
        while (even < rows && work[even] < share) ++even;
        const int32_t highest = rows - (n - i) * least;
        edge[i] = even < highest ? even : highest;
    }
    for (int i = 1; i < n; ++i) {
        const int32_t even = edge[i];
        for (int32_t d = 0; even - d > edge[i - 1] + least || even + d < edge[i + 1] - least; ++d) {
            if (even - d > edge[i - 1] + least && crossings[even - d] == 0) {
                edge[i] = even - d;
                break;
            }
            if (even + d < edge[i + 1] - least && crossings[even + d] == 0) {
                edge[i] = even + d;
                break;
            }
        }
    }
    PlatFree(crossings);
    PlatFree(work);
}

struct BandJobs {
    PlatMutex* lock;  // the rendering's lock, each band thread's own while it draws
    RenderContext band[kPlatMaxJobs];
    int32_t ownFirst[kPlatMaxJobs], ownEnd[kPlatMaxJobs];
    ErrorCode err[kPlatMaxJobs];
};

static void DrawBandJob(void* user, int index) {
    BandJobs* jobs = static_cast<BandJobs*>(user);
    RenderContext* ctx = &jobs->band[index];
    SetBandLock(jobs->lock);
    Background(ctx);
    jobs->err[index] = DrawRows(ctx, jobs->ownFirst[index], jobs->ownEnd[index]);
    SetBandLock(nullptr);
}

// The number of bands to draw side by side: the request's thread count, no
// more than the rows allow.
static int BandCount(const RenderContext* ctx) {
    int n = ctx->threads < kPlatMaxJobs ? ctx->threads : kPlatMaxJobs;
    const int32_t rows = int32_t(ctx->bottom) - ctx->top;
    if (n > rows / kMinThreadRows) n = int(rows / kMinThreadRows);
    return n < 1 ? 1 : n;
}

// Draws the request in `n` bands of whole rows side by side, each with its
// own fill state and scratch; loads from the file take the rendering's lock
// (bandlock.h). Each pixel is given the same sums as in one band (the
// accumulation is exact and bands split on whole rows), the background is
// laid band by band with the same spans, and image tiling is anchored at the
// request's top: the picture is the one-band picture. Without memory for the
// lock or the bands' records the request is drawn on this thread alone.
static ErrorCode DrawBandsSideBySide(RenderContext* ctx, int n) {
    PlatMutex* lock = PlatMutexCreate();
    BandJobs* jobs = lock ? static_cast<BandJobs*>(PlatAllocZero(int32_t(sizeof(BandJobs)))) : nullptr;
    if (!jobs) {
        PlatMutexFree(lock);
        Background(ctx);
        return DrawRows(ctx);
    }
    jobs->lock = lock;
    int32_t edge[kPlatMaxJobs + 1];
    PreparePage(ctx, n, edge);
    // The other bands' scratches hang on the first (kept with it).
    RenderScratch* scratch = ctx->scratch;
    const int32_t top = ctx->top;
    for (int i = 0; i < n; ++i) {
        if (i > 0 && scratch && !scratch->next) scratch->next = RenderScratchCreate();
        RenderContext& b = jobs->band[i];
        b = *ctx;
        const int32_t first = top + edge[i];
        const int32_t end = top + edge[i + 1];
        b.top = static_cast<int16_t>(first);
        b.bottom = static_cast<int16_t>(end);
        b.pixels = ctx->pixels + int64_t(first - top) * ctx->stride;
        b.scratch = i == 0 ? ctx->scratch : (scratch ? scratch->next : nullptr);
        if (i > 0 && scratch) scratch = scratch->next;
        b.tileRowShift = ctx->tileRowShift + (first - top);
        b.threads = 1;
        b.missingShapes = 0;
        SetScale(&b, b.scale);
        jobs->ownFirst[i] = i == 0 ? INT32_MIN : first;
        jobs->ownEnd[i] = i == n - 1 ? INT32_MAX : end;
    }
    PlatRunJobs(n, DrawBandJob, jobs);
    // The first band's error in picture order, as one band walking down
    // would meet it first.
    ErrorCode err = ERR_NONE;
    for (int i = 0; i < n; ++i) {
        if (err == ERR_NONE) err = jobs->err[i];
        ctx->missingShapes += jobs->band[i].missingShapes;
    }
    PlatFree(jobs);
    PlatMutexFree(lock);
    return err;
}

ErrorCode RenderContent(RenderContext* ctx) {
    if (!ctx || !ctx->content || !ctx->pixels) return ERR_BAD_DATA;
    const PageHeader& h = ctx->content->header;
    const int16_t bpp = ctx->bitsPerPixel;
    if (ctx->scale < 1 || h.width == 0 || h.height == 0 || h.resX == 0 || h.resY == 0) return ERR_BAD_DATA;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24) return ERR_BAD_DATA;
    if (ctx->right <= ctx->left || ctx->bottom <= ctx->top) return ERR_NONE;  // nothing to draw
    // The colour table may have to come from the file: now, not in a flush.
    ErrorCode err = ResolvePageColours(ctx);
    if (err != ERR_NONE) return err;

    SetScale(ctx, ctx->scale);
    const int bands = BandCount(ctx);
    if (bands > 1) {
        err = DrawBandsSideBySide(ctx, bands);
    } else {
        Background(ctx);
        err = DrawRows(ctx);
    }
    SetScale(ctx, ctx->scale);
    if (err == ERR_NONE) {
        if (ctx->drawPageFrame && bpp >= 2) PageOutline(ctx);
        if (ctx->drawHighlights && ctx->highlightHook) {
            err = ctx->highlightHook(ctx, ctx->highlightUser);
            SetScale(ctx, ctx->scale);
        }
    }
    return err;
}

}  // namespace tvl
