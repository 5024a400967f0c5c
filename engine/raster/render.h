// Page rendering: draws a rectangle of a page, at a scale, into a caller-owned
// pixel buffer, in horizontal bands.
//
// Coordinates: page units are the integers of the page header. A scale is a
// 16-bit factor, 128 = one pixel per page unit. Picture pixel x of page
// coordinate X is originX + X * scale / 128; the request renders the picture
// rectangle [left, right) x [top, bottom); buffer row 0 / column 0 is picture
// row top / column left. Positions inside a pixel are carried in 1/128 pixel.
//
// Pixel formats (bitsPerPixel): 1 (8 per byte, leftmost in the high bit,
// 1 = black), 4 (grey nibbles, 0 = white, left pixel high), 8 (palette
// indexes; through the 4096-entry colour map when given, otherwise the page's
// colour numbers themselves), 16 (little-endian 0RRRRRGG GGGBBBBB) and 24 (B,
// G, R). Content is drawn in 1, 8 and 24 bits; all formats get rectangles.
//
// Colours of content are colour numbers of the page's colour table; a table
// that cannot be read falls back to the built-in greys, and a number outside
// the table draws black.
//
// Memory is bounded by the band: 4 bytes of cells per band pixel. When that
// cannot be had the band shrinks to a half, then to an eighth.
#pragma once
#include <cstdint>

#include "content/pagecontent.h"
#include "platform/errors.h"

namespace tvl {

struct DocFile;
struct RenderContext;

// A rectangle to highlight, in page units, measured at `scale` (0: the
// request's scale).
struct HighlightRect {
    int16_t left, top, right, bottom;
    int16_t scale;
};

// Called once after the content is drawn when drawHighlights is set: the
// document services walk the page's highlight comments and paint each one with
// PaintHighlightRects. A rendering that cannot draw a highlight fails with the
// hook's code (-600) rather than showing the page without the user's marks.
using HighlightHook = ErrorCode (*)(RenderContext* ctx, void* user);

struct RenderContext {
    DocFile* file;           // records read while drawing (image data)
    PageContent* content;    // the laid-out or the reflowed content
    int16_t scale;           // the request's scale
    int16_t left, top, right, bottom;  // picture pixels; top/bottom move while banding
    int16_t originX, originY;          // picture position of the page's top-left corner
    uint8_t* pixels;         // buffer row 0 of the current band
    int16_t stride;          // bytes per buffer row
    int16_t bitsPerPixel;    // 1, 4, 8, 16 or 24
    const uint8_t* palette;  // 8 bits: output palette, 256 x RGB
    const uint8_t* colourMap;  // 8 bits: 4096 entries, or null
    int16_t drawPageFrame;   // grey surroundings, white page, black outline
    int16_t drawHighlights;
    int16_t drawImages;
    HighlightHook highlightHook;  // may be null
    void* highlightUser;
    // Out: glyphs and shapes drawn as nothing because they name a shape the
    // document does not have (a damaged file). Counted, not an error: the
    // rest of the page is still worth showing.
    uint32_t missingShapes;

    // Derived by SetScale. Wider than the request fields: at small scales the
    // band's edges in page units do not fit 16 bits.
    int32_t clipLeft, clipTop, clipRight, clipBottom;  // the band, page units
    int32_t currentScale;    // the scale in force (blocks may change it)
    int32_t width, height;   // band size, pixels
    int32_t remX, remY;      // sub-unit remainders of the band origin (1/128 pixel x scale)
    int32_t pageRight, pageBottom;  // page edges, buffer pixels

    // The page's colour table, resolved on first use.
    const uint8_t* colours;  // 3 bytes per colour
    uint16_t colourCount;
    uint8_t coloursResolved;
};

// Recomputes the derived fields for the current band and scale `s` (s >= 1).
void SetScale(RenderContext* ctx, int32_t s);

// Renders the request. Errors: -100 for a scale below 1, a page of zero size or
// resolution, an unknown pixel format or no content; -600 when the cursors or
// the band's cells cannot be had even at an eighth of the height; a record's
// read error. The buffer holds what was drawn before an error.
ErrorCode RenderContent(RenderContext* ctx);

// Fills `rect` (page units) with an RGB colour. Mode 1 replaces the pixels;
// mode 2 multiplies them by the colour (AND of the components). A zero-height
// (zero-width) rectangle lying on the band paints one row (column).
void FillRect(RenderContext* ctx, const Box& rect, const uint8_t rgb[3], int mode);

// Paints highlight rectangles in mode 2 with the colour 0xRRGGBB, switching to
// each rectangle's scale, and returns to the request's scale.
void PaintHighlightRects(RenderContext* ctx, const HighlightRect* rects, uint16_t count, uint32_t colour);

// The RGB of a colour number of the page (black outside the table).
void PageColour(RenderContext* ctx, uint16_t colour, uint8_t rgb[3]);

// The 8-bit output index of an RGB colour: the colour map's entry, or without
// a map the nearest of the page's first 256 colours.
uint8_t OutputIndex(RenderContext* ctx, const uint8_t rgb[3]);

// The RGB an 8-bit output index stands for: the output palette's entry with a
// colour map, else the page colour of that number.
void OutputColour(RenderContext* ctx, uint8_t index, uint8_t rgb[3]);

// The 12-bit colour map key of an RGB colour.
inline uint16_t ColourKey(const uint8_t rgb[3]) {
    return static_cast<uint16_t>(((rgb[0] >> 4) << 8) | ((rgb[1] >> 4) << 4) | (rgb[2] >> 4));
}

}  // namespace tvl
