// PDF export of image items: the picture placed as the renderer places it.
//
// The image's pixels come through the engine's own row reader (ImageRow), so
// a picture that the viewer cannot draw fails the export with the same code.
// JPEG data is handed to cairo as it is stored (its MIME data), so the PDF
// holds the original stream, not a re-encoding; zlib rows become an image
// cairo compresses with Flate. Colour number 255 of an 8-bit zlib image is
// transparent, as on screen.
//
// Placement, in page units: stretched over the placement box; repeated at
// the image's own size (tiles of width x page resolution / image resolution
// units from the box's corner); or repeated at screen resolution, which a PDF
// has none of: one image pixel per 1/96 inch from the page's corner, what the
// viewer shows at 96 dpi. The clip outline (when it is more than the box) is
// filled with the picture; otherwise the box is.
//
// Every distinct image is decoded once per export (ImageCache) and carries a
// unique id, so cairo writes it once however often it is placed.
#pragma once
#include <cairo.h>

#include <cstdint>
#include <map>

#include "content/cursors.h"
#include "platform/errors.h"

namespace tvl::exporter {

struct ImageCache {
    std::map<uint32_t, cairo_surface_t*> surfaces;  // key: descriptor's first record << 8 | kind of table
    ~ImageCache();
};

// Draws the current image item of `item`'s block in page units on `cr`
// (already scaled to the page). Codes: -100 for data the viewer cannot draw,
// -600, and the container's read errors.
ErrorCode DrawImageItem(cairo_t* cr, ImageCache* cache, PageContent* page, ItemCursor* item);

}  // namespace tvl::exporter
