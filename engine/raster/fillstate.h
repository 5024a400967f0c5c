// The filler's working state and what its parts share. Private to the
// raster area: the outline cache (outlinecache.cpp), the accumulation of
// pending coverage into strip cells (fillaccum.cpp), the painters
// (fillpaint.cpp) and the state's blocks (shapefill.cpp) work on it; image
// drawing paints through its cells and rendering keeps one per band. Nothing
// outside engine/raster includes this header: the rest of the program sees
// shapefill.h. See shapefill.h for the units, the storage and the cell form.
#pragma once
#include <cstdint>

#include "content/cursors.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "raster/bandlock.h"
#include "raster/context.h"
#include "raster/shapefill.h"

namespace tvl {

// Ceilings of the growing tables: beyond the piece ceiling shapes are kept
// as placements, beyond the edge ceiling outlines are decoded again when drawn.
constexpr uint32_t kMaxEdges = 1024 * 1024;
constexpr uint32_t kMaxPieces = 1024 * 1024;
constexpr uint32_t kFirstGlyphs = 4096;
constexpr uint32_t kMaxGlyphs = 1024 * 1024;
// A glyph's box (its columns plus the one right of it) fits the tile, whose
// accumulators stay in the first-level cache while it is summed.
constexpr int32_t kTileCols = 64;
constexpr int32_t kTileRows = 64;
// 24-bit blending: a table of 3 x 256 bytes for each level 0..15.
constexpr int32_t kBlendBytes = 16 * 3 * 256;

// One cached outline edge: a step with a vertical move, from (.., y0) to
// (x, y1) in page units relative to the shape's start (the edge stands at its
// end x). Coordinates are clamped to +-2^30, far outside any band, which keeps
// every in-band result exact.
struct FillEdge {
    int32_t x, y0, y1;
};

// One cached edge multiplied by a scale, ready to be offset to a position:
// x and rows [top, bottom) in 1/128 pixel relative to the shape's start.
struct FillScaledEdge {
    int32_t x, top, bottom;
    uint32_t down;  // the direction bit of a piece (bit 31) for a downward edge, else 0
};

// A cached shape: its edges in the edge pool and its extent; and the same
// edges scaled by `scale` (0: none yet) in the scaled pool.
struct FillShapeSlot {
    const ShapeEntry* entry;  // null: free slot
    int16_t flags;            // the reference's flags (local or document shape)
    bool cached;              // false: too large for the pool, decoded again when drawn
    bool closed;              // every drawn contour returns to its start (no cover runs on to its right)
    uint32_t first, count;    // edges (in the pool when cached)
    int32_t top, bottom;      // extent of the edges' y, relative page units
    int32_t left, right;      // extent of the edges' x
    int32_t scale;
    uint32_t scaledFirst;
};

// One edge mapped to the band, inside one strip: rows [a, z) in 1/128 pixel,
// standing in column `col` at sub-pixel `frac`, running down or up.
struct FillPiece {
    int32_t a, z;
    uint32_t where;  // col | frac << 16 | down << 31
};

// Coverage to paint: a pixel fully inside a shape sums to 4096. 8- and
// 24-bit output paint its 16 levels (the sum shifted by kLevelShift); 1-bit
// output sets a pixel from the first 256th on (shifted by kBitShift).
constexpr int kLevelShift = 8;
constexpr int kBitShift = 4;

// A piece's `where`: column, sub-pixel position and direction (kPieceDown or 0).
constexpr uint32_t kPieceDown = 0x80000000u;
inline uint32_t PieceWhere(int32_t col, int32_t frac, uint32_t down) {
    return uint32_t(col) | uint32_t(frac) << 16 | down;
}

// A small closed shape wholly inside the band, kept whole for the flush: its
// scaled edges offset by (x0, y0) (band-relative, 1/128 pixel), inside the
// box of band pixels [col, col + cols) x [row, row + rows). The box includes
// the column right of the rightmost edge, where the area is taken back.
struct FillGlyph {
    uint32_t first, count;  // in the scaled pool
    int32_t x0, y0;
    int32_t col, row, cols, rows;
};

// One shape kept for the flush after the pending list stopped growing, with
// the mapping in force when it was placed (per-block scales change it).
struct FillPlacement {
    // Its edges in the pool, by position: the shape table may be rehashed
    // before the flush, the pool only grows until then.
    bool cached;              // false: decode `ref` again
    uint32_t edgeFirst, edgeCount;
    ShapeRef ref;
    int32_t px, py;           // start point, band-relative page units
    int32_t scale, remX, remY;
    int32_t rowFirst, rowEnd; // band rows the shape can reach
};

struct FillState {
    RenderScratch* scratch;  // where the blocks come from and go back to (null: allocated, freed)
    int16_t firstRow;        // first touched band row since the last flush (band height: none)
    int16_t endRow;          // one past the last touched row (0: none)
    uint16_t pendingColour;  // colour number of the accumulated coverage, or kNoColour / kClipColour
    bool wideBoxes;          // glyph boxes painted 16 pixels at a time (WideBoxes, asked once per rendering)
    int32_t bandWidth, bandHeight;  // the band the state was prepared for
    // Strip cells: stripRows (a power of two) rows of cellStride accumulators
    // for band rows [stripTop, stripTop + stripRows), and their touched marks.
    int32_t* cells;
    uint64_t* touched;       // per row, maskWords words: bit j = cell j holds coverage
    int32_t stripRows, stripShift, stripTop, maskWords, cellStride;
    int32_t stripCount;      // strips in the band
    int64_t cellBytes, touchedBytes, stripBytes, glyphStripBytes;  // sizes of those blocks
    // Pending pieces in drawing order, and sorted by strip for the flush.
    FillPiece* pieces;
    uint32_t pieceCount, pieceCapacity;
    FillPiece* sorted;       // null or too small: each strip picks its pieces from the whole list
    uint32_t sortedCapacity;
    uint32_t* stripStart;    // stripCount + 1 entries: each strip's first sorted piece
    uint32_t* stripShares;   // stripCount entries: the row shares of each strip's pieces
    bool sortedValid;
    // Small closed shapes inside the band (glyphs, mostly), in drawing order,
    // and by strip for the flush (a glyph reaching several strips is in each).
    FillGlyph* glyphs;
    uint32_t glyphCount, glyphCapacity;
    uint32_t* glyphOrder;
    uint32_t glyphOrderCapacity;
    uint32_t* glyphStart;    // stripCount + 1 entries, then stripCount row-share bounds
    uint32_t* glyphShares;
    bool glyphOrderValid;
    int32_t* tile;           // one glyph's accumulators at the flush (kept zero between uses)
    // Shapes placed after the piece list stopped growing (until the flush).
    FillPlacement* placements;
    int32_t placementCount;
    uint32_t placementCapacity;
    // Decoded outlines: an open-addressed table keyed by shape entry, and
    // the pool of their edges.
    FillShapeSlot* slots;
    int32_t slotCount, slotCapacity;
    FillEdge* edges;
    uint32_t edgeCount, edgeCapacity;
    FillScaledEdge* scaled;  // scaled copies of cached outlines, reset with the edge pool
    uint32_t scaledCount, scaledCapacity;
    uint8_t* blend;          // 24-bit output: per level 1..14, 3 x 256 blended bytes (B, G, R tables)
    uint16_t blendReady;     // bit g: the level-g tables are built for blendColour
    uint8_t blendColour[3];
    uint8_t* ramps;          // 8-bit output: 256 x 16 blend indexes towards the pending colour
    uint8_t* rampReady;      // 256 flags: that ramp is built for the pending colour
    OutlineReader reader;    // the outline being filled
};

// ---- the band ---------------------------------------------------------------------

// The band pixels the filler may touch: the context's band, never more than
// the state was prepared for.
struct FillBand {
    int32_t width, height;
};
inline FillBand BandOf(const RenderContext* ctx, const FillState* fill) {
    return FillBand{ctx->width < fill->bandWidth ? ctx->width : fill->bandWidth,
                    ctx->height < fill->bandHeight ? ctx->height : fill->bandHeight};
}

// The rows touched since the last flush, inside the band.
struct FillRows {
    int32_t first, end;
};
inline FillRows PendingRows(const FillBand& band, const FillState* fill) {
    return FillRows{fill->firstRow < 0 ? 0 : fill->firstRow, fill->endRow < band.height ? fill->endRow : band.height};
}

// No touched rows: firstRow at the band height (rows count in 16 bits), endRow 0.
inline void ResetRows(const RenderContext* ctx, FillState* fill) {
    fill->firstRow = static_cast<int16_t>(ctx->height < 32767 ? ctx->height : 32767);
    fill->endRow = 0;
}

// ---- tables ---------------------------------------------------------------------

// A table's capacity in entries from a block of `bytes` (at most `ceiling`).
template <class T>
inline uint32_t Entries(int64_t bytes, uint32_t ceiling) {
    const int64_t n = bytes / int64_t(sizeof(T));
    return n > int64_t(ceiling) ? ceiling : uint32_t(n);
}

// Doubles a growing table up to `ceiling` entries; false when it is at the
// ceiling or the memory cannot be had (the table is kept as it was).
template <class T>
inline bool Grow(T** table, uint32_t* capacity, uint32_t ceiling) {
    if (*capacity >= ceiling) return false;
    const uint64_t grown = uint64_t(*capacity) * 2;
    if (grown * sizeof(T) > uint64_t(INT32_MAX)) return false;
    ErrorCode err = ERR_NONE;
    void* block = PlatRealloc(*table, int32_t(grown * sizeof(T)), &err);
    if (!block) return false;
    *table = static_cast<T*>(block);
    *capacity = uint32_t(grown);
    return true;
}

// ---- the outline cache (outlinecache.cpp) ---------------------------------------

// Walks the outline of `ref` from its start point (0, 0): calls edge(x, y0, y1)
// for every step that moves vertically (from y0 to y1, standing at its end x),
// in outline order, with the contour rule: when the pen is back at the
// contour's start, the next step only moves it to the next contour's start.
// `closed` (when given) tells whether the walk ended at a contour's start, so
// that every drawn contour is closed. Errors: the outline record's load error.
template <class Edge>
ErrorCode WalkOutline(ShapeRef* ref, OutlineReader* reader, Edge&& edge, bool* closed = nullptr) {
    ErrorCode err = BandOpenOutline(ref, reader);  // locked when bands run side by side
    if (err != ERR_NONE) return err;
    int64_t px = 0, py = 0, startX = 0, startY = 0;
    int16_t dx, dy;
    while (OutlineReaderStep(reader, &dx, &dy)) {
        const int64_t nx = px + dx, ny = py + dy;
        if (dy != 0) edge(nx, py, ny);
        px = nx;
        py = ny;
        if (px == startX && py == startY) {
            if (!OutlineReaderStep(reader, &dx, &dy)) break;
            px += dx;
            py += dy;
            startX = px;
            startY = py;
        }
    }
    if (closed) *closed = px == startX && py == startY;
    return ERR_NONE;
}

// The cache slot of `ref`'s shape, or -1 when the table is full and cannot
// grow. A new slot has its key set and nothing else.
int32_t FindSlot(FillState* fill, const ShapeRef* ref, bool* found);

// Decodes `ref`'s outline into `slot`: its edges (kept in the pool when they
// fit), their number and extent. Errors: the outline record's load error
// (the slot then has no edges).
ErrorCode DecodeShape(FillState* fill, ShapeRef* ref, FillShapeSlot* slot);

// The slot's edges multiplied by `s`, in the scaled pool: built on the
// shape's first use at that scale. Null (use the general mapping) when the
// outline is not cached, a scaled coordinate could leave +-2^29 or the pool
// has no room.
const FillScaledEdge* ScaledEdges(FillState* fill, FillShapeSlot* slot, int64_t s);

// Starts the cache afresh once its edge pool is past half its ceiling (a
// page of many large shapes), so the next colour run can keep its own. Only
// when nothing pending refers to it.
void TrimOutlineCache(FillState* fill);

// ---- accumulation (fillaccum.cpp) -------------------------------------------------

// Calls f(glyph) for every glyph reaching strip k, in drawing order.
template <class F>
inline void ForStripGlyphs(const FillState* fill, int32_t k, F&& f) {
    if (fill->glyphOrderValid) {
        for (uint32_t i = fill->glyphStart[k]; i < fill->glyphStart[k + 1]; ++i) f(fill->glyphs[fill->glyphOrder[i]]);
        return;
    }
    const int32_t s0 = k << fill->stripShift, s1 = s0 + fill->stripRows;
    for (uint32_t i = 0; i < fill->glyphCount; ++i) {
        const FillGlyph& g = fill->glyphs[i];
        if (g.row < s1 && g.row + g.rows > s0) f(g);
    }
}

// Calls deposit(a, z, col, frac, down) for each edge of glyph g, its rows
// [a, z) clipped to band rows [r0, r1) (1/128 pixel), skipping what is left.
// A glyph wholly inside those rows needs no clipping.
template <class Deposit>
inline void GlyphEdges(const FillState* fill, const FillGlyph& g, int32_t r0, int32_t r1, Deposit&& deposit) {
    const bool whole = r0 <= g.row && g.row + g.rows <= r1;
    const int32_t lo = r0 << 7, hi = r1 << 7;
    const FillScaledEdge* e = fill->scaled + g.first;
    for (uint32_t j = 0; j < g.count; ++j) {
        int32_t a = g.y0 + e[j].top, z = g.y0 + e[j].bottom;
        if (!whole) {
            if (a < lo) a = lo;
            if (z > hi) z = hi;
            if (a >= z) continue;
        }
        const int32_t xd = g.x0 + e[j].x;
        deposit(a, z, xd >> 7, xd & 127, e[j].down != 0);
    }
}

// Sorts the pending pieces (and glyphs) by strip for a flush (without memory
// for the sorted copy, each strip then picks its own from the whole list).
void SortPieces(FillState* fill);

// Where a strip's pending coverage is when it is painted.
enum class StripForm : uint8_t {
    kCells,       // in the cells, as differences (read through StripRow / StripMask)
    kGlyphBoxes,  // glyphs alone, left out of the cells: summed and painted box by box
};

// Puts the pending coverage of the strip starting at band row s0 into the
// cells (stripTop = s0) and tells in `form` where it is. With `glyphBoxes`, a
// strip of glyphs alone (no pieces, no placements, a sum that cannot
// saturate) stays out of the cells; without, everything goes in.
ErrorCode ReplayStrip(RenderContext* ctx, FillState* fill, int32_t s0, bool glyphBoxes, StripForm* form);
// Clears the strip's touched cells; empties the pending lists.
void ClearStrip(FillState* fill);
void DropPending(FillState* fill);

// Whether glyph boxes are painted 16 pixels at a time (the processor has
// SSSE3's byte shuffles), which makes larger boxes worth keeping (fillpaint.cpp).
bool WideBoxes();

// The flush's walk down band rows [first, end), a strip at a time: the
// pending coverage of the strip is put into the cells (see ReplayStrip for
// `glyphBoxes`), `paint(r0, r1, form)` turns rows [r0, r1) into pixels
// (reading the cells through StripRow / StripMask, clearing what it visits),
// and whatever it left is cleared. The pending list is empty afterwards,
// also on error. Errors: an outline that had to be decoded again and could
// not be loaded, or paint's own.
template <class Paint>
ErrorCode FillStrips(RenderContext* ctx, FillState* fill, int32_t first, int32_t end, bool glyphBoxes,
                     Paint&& paint) {
    ErrorCode err = ERR_NONE;
    if (fill->cells && fill->stripRows > 0 && first < end) {
        SortPieces(fill);
        for (int32_t s0 = first & ~(fill->stripRows - 1); s0 < end && err == ERR_NONE; s0 += fill->stripRows) {
            StripForm form = StripForm::kCells;
            err = ReplayStrip(ctx, fill, s0, glyphBoxes, &form);
            const int32_t r0 = first > s0 ? first : s0;
            const int32_t r1 = end - s0 < fill->stripRows ? end : s0 + fill->stripRows;
            if (err == ERR_NONE) err = paint(r0, r1, form);
            ClearStrip(fill);
        }
    }
    DropPending(fill);
    return err;
}
inline int32_t* StripRow(FillState* fill, int32_t r) {
    return fill->cells + int64_t(r - fill->stripTop) * fill->cellStride;
}
inline uint64_t* StripMask(FillState* fill, int32_t r) {
    return fill->touched + int64_t(r - fill->stripTop) * fill->maskWords;
}

}  // namespace tvl
