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
// Colours of content are colour numbers of the page's colour table, resolved
// when the rendering starts (context.h); a number outside the table draws black.
//
// Memory is bounded by the band: 4 bytes of cells per band pixel. When that
// cannot be had the band shrinks to a half, then to an eighth.
//
// Threads: with ctx->threads above 1 the request is cut into that many bands
// of whole rows (each at least 64 rows), drawn side by side, each with its own
// fill state and scratch (hung on ctx->scratch). Band edges share out the
// work (the widths of the lines over each row) and are then moved onto the
// nearest rows no text line crosses (a walk of the lines on the calling thread);
// every load from the file a band causes runs under the rendering's lock
// (raster/bandlock.h). The pixels are those of one band on one thread, byte
// for byte, and missing shapes are counted once.
#pragma once
#include <cstdint>

#include "content/pagecontent.h"
#include "platform/errors.h"
#include "raster/context.h"

namespace tvl {

// Renders the request. Errors: -100 for a scale below 1, a page of zero size or
// resolution, an unknown pixel format or no content; -600 when the page's
// colour table, the cursors or the band's cells cannot be had (the cells even
// at an eighth of the height); a record's read error. The buffer holds what
// was drawn before an error.
ErrorCode RenderContent(RenderContext* ctx);

// Fills `rect` (page units) with an RGB colour. Mode 1 replaces the pixels;
// mode 2 multiplies them by the colour (AND of the components). A zero-height
// (zero-width) rectangle lying on the band paints one row (column).
void FillRect(RenderContext* ctx, const Box& rect, const uint8_t rgb[3], int mode);

// Paints highlight rectangles in mode 2 with the colour 0xRRGGBB, switching to
// each rectangle's scale, and returns to the request's scale.
void PaintHighlightRects(RenderContext* ctx, const HighlightRect* rects, uint16_t count, uint32_t colour);

}  // namespace tvl
