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
// Files: the outline cache (outlinecache.cpp), accumulation into pieces,
// glyphs and strip cells (fillaccum.cpp), the painters (fillpaint.cpp) and
// the state's blocks (shapefill.cpp), all on the private state of
// fillstate.h.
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

// The filler's working state (raster/fillstate.h, private to the raster
// area, which keeps one per band).
struct FillState;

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

// Frees everything PrepareFill allocated. Null allowed.
void FreeFill(FillState* fill);

// The 16-step blend from `from` to `to` (RGB triples) through the 4096-entry
// colour map: dest[i] = map[12-bit key of from + ((to - from) * i) >> 4].
void ColourRamp(const uint8_t* map, const uint8_t from[3], const uint8_t to[3], uint8_t dest[16]);

// Glyphs are painted 16 pixels at a time where the processor can (x86-64 with
// SSSE3), else one at a time; both give the same pixels. Off makes every
// rendering after the call take the portable painters, so that tests and
// benchmarks can compare them; on goes back to what the processor allows.
void SetWidePainting(bool on);

}  // namespace tvl
