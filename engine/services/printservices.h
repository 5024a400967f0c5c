// Document services for printing: printing a loaded page into printer raster
// data, and the colour map a page keeps for 256-colour output.
//
// Both accept a null Page and then do nothing and return 0. A page printed
// or mapped here stays loaded; the caller unloads it as usual.
#pragma once
#include <cstdint>

#include "platform/errors.h"
#include "print/printrequest.h"

namespace tvl {

struct Page;

// Prints the page's laid-out content through the request's writer (see
// print/printpage.h): 0, -1 when cancelled, -100 for a page without a usable
// size or resolution, -600, a render or write error. The end of the page is
// sent whenever its set-up was.
ErrorCode PrintPage(Page* page, const PrintRequest* request);

// Builds the 4096-entry colour map of a 256-colour palette (768 bytes R, G,
// B) and keeps it in the page, replacing an earlier one; RenderPage then maps
// 8-bit output through it. -600 when it cannot be allocated (the page keeps
// no map then).
ErrorCode SetPrintColourMap(Page* page, const uint8_t* palette);

}  // namespace tvl
