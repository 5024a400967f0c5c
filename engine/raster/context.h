// The render target: the request and band a rendering draws into, and the
// page's colours as the output sees them. Rendering (render.h) fills it in;
// the filler (shapefill.h) and image drawing (images.h) read it. Nothing here
// reads the file: the page's colour table is resolved once, before drawing.
#pragma once
#include <cstdint>

#include "content/pagecontent.h"
#include "platform/errors.h"

namespace tvl {

struct DocFile;
struct RenderContext;
struct RenderScratch;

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
    RenderScratch* scratch;  // blocks kept between renderings (raster/scratch.h); may be null
    HighlightHook highlightHook;  // may be null
    void* highlightUser;
    // Out: glyphs and shapes drawn as nothing because they name a shape the
    // document does not have (a damaged file). Counted, not an error: the
    // rest of the page is still worth showing.
    uint32_t missingShapes;
    // Drawing on several threads (render.h): bands drawn side by side, at
    // most this many (0 or 1: one band on the calling thread).
    int16_t threads;
    // Set for a band drawn beside others: how many picture rows above the
    // band the screen-resolution tiling of images starts. (The file's lock
    // while bands run is the band thread's own, raster/bandlock.h.)
    int32_t tileRowShift;

    // Derived by SetScale. Wider than the request fields: at small scales the
    // band's edges in page units do not fit 16 bits.
    int32_t clipLeft, clipTop, clipRight, clipBottom;  // the band, page units
    int32_t currentScale;    // the scale in force (blocks may change it)
    int32_t width, height;   // band size, pixels
    int32_t remX, remY;      // sub-unit remainders of the band origin (1/128 pixel x scale)
    int32_t pageRight, pageBottom;  // page edges, buffer pixels

    // The page's colour table (ResolvePageColours): null and 0 until resolved.
    const uint8_t* colours;  // 3 bytes per colour
    uint16_t colourCount;
};

// Recomputes the derived fields for the current band and scale `s` (s >= 1).
void SetScale(RenderContext* ctx, int32_t s);

// Finds the page's colour table for ctx->colours / colourCount: the document's
// colour record the page names, or the built-in greys when that names none or
// cannot be read (the page stays legible). The record may have to be loaded
// from the file, which is why this runs once before drawing and never while
// the filler paints. -600 when the record cannot be had for lack of memory (or
// does not inflate): the rendering fails as image drawing does, rather than
// painting wrong colours. Also 0 and no table without content.
ErrorCode ResolvePageColours(RenderContext* ctx);

// The RGB of a colour number of the page (black outside the resolved table).
void PageColour(RenderContext* ctx, uint16_t colour, uint8_t rgb[3]);

// The 8-bit output index of an RGB colour: the colour map's entry, or without
// a map the nearest of the page's first 256 colours.
uint8_t OutputIndex(RenderContext* ctx, const uint8_t rgb[3]);

// The RGB an 8-bit output index stands for: the output palette's entry with a
// colour map, else the page colour of that number.
void OutputColour(RenderContext* ctx, uint8_t index, uint8_t rgb[3]);

// The 16-step blend of one colour component: `level` sixteenths (0..15) of
// the way from `from` to `to`, rounded down (an arithmetic shift). The 24-bit
// tables, the 8-bit ramps and the print colour ramps all blend with it, so an
// 8-bit rendering is the 24-bit one seen through the colour map.
inline uint8_t BlendStep(uint8_t from, uint8_t to, int level) {
    return static_cast<uint8_t>(from + (((to - from) * level) >> 4));
}

// The luminance of an RGB colour, 0..255: what 1-bit and grey output see.
inline int Luma(const uint8_t rgb[3]) { return (30 * rgb[0] + 59 * rgb[1] + 11 * rgb[2]) / 100; }

// Whether a colour is ink in 1-bit output (its luminance at most 190 of 255):
// shapes and images of such a colour set bits, lighter ones clear them.
inline bool IsInk(const uint8_t rgb[3]) { return Luma(rgb) <= 190; }

// The 12-bit colour map key of an RGB colour.
inline uint16_t ColourKey(const uint8_t rgb[3]) {
    return static_cast<uint16_t>(((rgb[0] >> 4) << 8) | ((rgb[1] >> 4) << 4) | (rgb[2] >> 4));
}

}  // namespace tvl
