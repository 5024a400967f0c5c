// Shape filling: the anti-aliased, cell-based coverage rasterizer.
//
// A shape (glyph, vector shape, bar, image clip) is an outline of small
// integer steps in page units. Its edges add signed coverage into cells; the
// cells become pixels (the flush) only when the colour changes or the band
// ends, so consecutive shapes of one colour share one pass over the pixels.
//
// Units: positions carry 7 fractional bits (1/128 pixel); a pixel fully inside
// a shape sums to 4096 (16 coverage levels after a shift by 8, 256 after a
// shift by 4 for 1-bit output). Filled area: where upward edges outnumber
// downward ones (clockwise contours fill, counter-clockwise ones cut holes).
//
// Storage: FillShape does not touch cells. It decodes the shape's outline
// once per rendering into a cache of edges (steps that move vertically,
// relative to the shape's start), maps each edge to band pixels and appends
// it, cut at strip boundaries, as a piece to the pending list. The flush
// sorts the pieces by strip (keeping their order) and goes down the touched
// rows a strip at a time: it adds the strip's pieces into cells the size of
// the strip only and sweeps the strip into pixels. Each cell receives exactly
// the additions, in the same order, that cells the size of the whole band
// would, so the pixels are the same; but the cells stay in the processor's
// cache, no band-sized block is allocated and cleared per rendering, and a
// glyph's outline is decoded once, not once per character. The cache also
// keeps each outline multiplied by the scale in use, so a shape that lies
// wholly inside the band becomes pieces by adding its position alone.
//
// Glyphs: a small shape inside the band whose contours are all closed is not
// cut into pieces but kept whole (scaled edges and position). Its cover
// ends inside its box, so the flush can sum it alone in a small tile, add
// the resulting coverage into the strip and paint the box. A strip that also
// holds pieces, and a clip (painted by its caller, which reads the cells),
// takes its glyphs into the cells instead. Either way a pixel
// gets the same sum, and it is painted once.
//
// Limits: a run that fills the piece list to its ceiling is flushed there
// and then, so a flush's work stays linear. When the list cannot be
// allocated (or one shape alone exceeds it), further shapes of the run are
// kept as placements instead (shape, position, mapping) and mapped again for
// every strip they reach; only when even that list cannot grow is the run
// flushed early.
//
// Cell form: one i32 accumulator per strip pixel in the "difference" form: an
// edge adds its cover plus area to its own cell and takes the area back from
// the cell to its right, so a row's running sum at a pixel equals running
// cover + that pixel's area. The cells saturate and the sum is taken in 64
// bits, so any number of overlapping shapes of one colour stays solid
// (coverage is clamped at full) instead of wrapping. A strip whose pieces
// cannot take a cell out of the i32 range (fewer row shares than INT32_MAX
// over the largest share) is filled with plain additions, which then give the
// same cells in any order. A bit per cell marks the
// touched cells of each row: the sweep visits only those, paints the constant
// spans between them in one go, and clears exactly what it visited.
//
// Ownership: PrepareFill takes everything from the context's scratch
// (raster/scratch.h; allocated without one); FreeFill gives it back (frees it
// without one). Null allowed, and twice is harmless.
#pragma once
#include <cstdint>

#include "content/cursors.h"
#include "platform/errors.h"
#include "raster/context.h"

namespace tvl {

constexpr uint16_t kNoColour = 65000;    // pendingColour: nothing accumulated
// pendingColour: coverage gathered as a clip for a caller that paints through
// it itself (FillStrips); a flush drops it unpainted.
constexpr uint16_t kClipColour = 65001;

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

struct RenderScratch;

struct FillState {
    RenderScratch* scratch;  // where the blocks come from and go back to (null: allocated, freed)
    int16_t firstRow;        // first touched band row since the last flush (band height: none)
    int16_t endRow;          // one past the last touched row (0: none)
    uint16_t pendingColour;  // colour number of the accumulated coverage, or kNoColour / kClipColour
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
    bool tilePaint;          // set by FlushFill's painter: glyph-only strips are painted box by box
    bool tileStrip;          // the current strip is such a strip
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

// Clears the state (firstRow = band height, endRow = 0, pendingColour none) and
// allocates the strip cells for the context's band width, the pending list,
// the outline cache and, for 8-bit output, the ramps. -600 when anything fails
// (a band too large to address is treated the same), after freeing what was
// allocated.
ErrorCode PrepareFill(RenderContext* ctx, FillState* fill);

// Accumulates the shape `ref` placed at (x, y) page units in colour `colour`.
// Flushes first when other coverage is pending. Errors: that flush's error, or
// the outline record's load error. When the pending list cannot grow, what
// is pending is flushed early rather than failing.
ErrorCode FillShape(RenderContext* ctx, FillState* fill, int32_t x, int32_t y, uint16_t colour, ShapeRef* ref);

// Turns the pending cells into pixels (1-, 8- and 24-bit output; other formats
// are only cleared), clears the touched cells and resets the row range. The
// pending colour stays.
ErrorCode FlushFill(RenderContext* ctx, FillState* fill);

// The flush's walk down band rows [first, end), a strip at a time: the
// pending coverage of the strip is put into the cells, `paint(r0, r1)` turns
// rows [r0, r1) into pixels (reading the cells through StripRow / StripMask,
// clearing what it visits), and whatever it left is cleared. The pending
// list is empty afterwards, also on error. Errors: an outline that had to be
// decoded again and could not be loaded, or paint's own.
template <class Paint>
ErrorCode FillStrips(RenderContext* ctx, FillState* fill, int32_t first, int32_t end, Paint&& paint);
inline int32_t* StripRow(FillState* fill, int32_t r) {
    return fill->cells + int64_t(r - fill->stripTop) * fill->cellStride;
}
inline uint64_t* StripMask(FillState* fill, int32_t r) {
    return fill->touched + int64_t(r - fill->stripTop) * fill->maskWords;
}

// Frees everything PrepareFill allocated. Null allowed.
void FreeFill(FillState* fill);

// The 16-step blend from `from` to `to` (RGB triples) through the 4096-entry
// colour map: dest[i] = map[12-bit key of from + ((to - from) * i) >> 4].
void ColourRamp(const uint8_t* map, const uint8_t from[3], const uint8_t to[3], uint8_t dest[16]);

// ---- strip walk (template body) ------------------------------------------------

// Sorts the pending pieces by strip for a flush (without memory for the
// sorted copy, each strip then picks its own from the whole list).
void SortPieces(FillState* fill);
// Puts the pending coverage of the strip starting at band row s0 into the
// cells (stripTop = s0).
ErrorCode ReplayStrip(RenderContext* ctx, FillState* fill, int32_t s0);
// Clears the strip's touched cells; empties the pending lists.
void ClearStrip(FillState* fill);
void DropPending(FillState* fill);

template <class Paint>
ErrorCode FillStrips(RenderContext* ctx, FillState* fill, int32_t first, int32_t end, Paint&& paint) {
    ErrorCode err = ERR_NONE;
    if (fill->cells && fill->stripRows > 0 && first < end) {
        SortPieces(fill);
        for (int32_t s0 = first & ~(fill->stripRows - 1); s0 < end && err == ERR_NONE; s0 += fill->stripRows) {
            err = ReplayStrip(ctx, fill, s0);
            const int32_t r0 = first > s0 ? first : s0;
            const int32_t r1 = end - s0 < fill->stripRows ? end : s0 + fill->stripRows;
            if (err == ERR_NONE) err = paint(r0, r1);
            ClearStrip(fill);
        }
    }
    DropPending(fill);
    return err;
}

}  // namespace tvl
