// Shape filling: the anti-aliased, cell-based coverage rasterizer.
//
// A shape (glyph, vector shape, bar, image clip) is an outline of small
// integer steps in page units. Its edges add signed coverage into cells the
// size of the current band; the cells become pixels (the flush) only when the
// colour changes or the band ends, so consecutive shapes of one colour share
// one pass over the pixels.
//
// Units: positions carry 7 fractional bits (1/128 pixel); a pixel fully inside
// a shape sums to 4096 (16 coverage levels after a shift by 8, 256 after a
// shift by 4 for 1-bit output). Filled area: where upward edges outnumber
// downward ones (clockwise contours fill, counter-clockwise ones cut holes).
//
// Cell storage: one i32 accumulator per band pixel (4 bytes, as two 16-bit
// area/cover cells would take) in the "difference" form: an edge adds its
// cover plus area to its own cell and takes the area back from the cell to its
// right, so a row's running sum at a pixel equals running cover + that pixel's
// area. The cells are 32 bits and saturate, and the sum is taken in 64 bits, so
// any number of overlapping shapes of one colour stays solid (coverage is
// clamped at full) instead of wrapping. A bit per cell marks the touched cells
// of each row: the flush visits only those and paints the constant spans
// between them in one go, and clears exactly what it visited.
//
// Ownership: PrepareFill allocates everything; FreeFill frees it (null allowed,
// and twice is harmless).
#pragma once
#include <cstdint>

#include "content/cursors.h"
#include "platform/errors.h"

namespace tvl {

struct RenderContext;

constexpr uint16_t kNoColour = 65000;     // pendingColour: nothing accumulated
constexpr uint16_t kImageColour = 65001;  // pendingColour: an image is being painted

// The image being drawn (filled by image drawing; the shape filler only keeps
// the fields and routes the colour kImageColour to it).
struct ImageFill {
    ItemCursor* item;              // for the image's colour table
    uint16_t width, height;        // image pixels
    uint16_t bitsPerPixel;         // 8 or 24
    uint16_t resX, resY;           // image pixels per inch
    uint16_t firstRecord;          // first image data record
    Box box;                       // placement box, page units
    int32_t left, top, right, bottom;  // image rectangle, band pixels
    int16_t kind;                  // data kind
    int16_t* columnMap;            // one entry per band column
    int16_t* rowMap;               // one entry per band row
    uint8_t* rowBuffer;
    void* record;                  // loaded data record
    int32_t recordNumber;          // -1: none
    const uint8_t* row;            // current image row
    void* decoder;                 // JPEG decompressor, null when not decoding
    void* decoderError;
};

struct FillState {
    uint32_t rectMode;       // non-zero: the next flush covers the image rectangle
    int16_t firstRow;        // first touched band row since the last flush (band height: none)
    int16_t endRow;          // one past the last touched row (0: none)
    uint16_t pendingColour;  // colour number of the accumulated coverage, or kNoColour / kImageColour
    int32_t* cells;          // cellWidth x cellHeight accumulators
    uint64_t* touched;       // per row, maskWords words: bit j = cell j holds coverage
    int32_t cellWidth, cellHeight, maskWords;
    uint8_t* ramps;          // 8-bit output: 256 x 16 blend indexes towards the pending colour
    uint8_t* rampReady;      // 256 flags: that ramp is built for the pending colour
    OutlineReader reader;    // the outline being filled
    ImageFill image;
};

// Clears the state (firstRow = band height, endRow = 0, pendingColour none) and
// allocates the cells for the context's band (width x height) and, for 8-bit
// output, the ramps. -600 when anything fails (a band too large to address is
// treated the same), after freeing what was allocated.
ErrorCode PrepareFill(RenderContext* ctx, FillState* fill);

// Accumulates the shape `ref` placed at (x, y) page units in colour `colour`.
// Flushes first when other coverage is pending. Errors: that flush's error, or
// the outline record's load error.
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

}  // namespace tvl
