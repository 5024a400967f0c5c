// Document services for printing: glue over the print pipeline and the
// colour map builder.
#include "services/printservices.h"

#include "platform/platform.h"
#include "print/colourmap.h"
#include "print/printpage.h"
#include "services/docservices.h"

namespace tvl {

ErrorCode PrintPage(Page* page, const PrintRequest* request) {
    if (!page) return ERR_NONE;
    return PrintPageRaster(request, page->file, &page->laidOut);
}

ErrorCode SetPrintColourMap(Page* page, const uint8_t* palette) {
    if (!page) return ERR_NONE;
    PlatFree(page->printColourMap);
    page->printColourMap = nullptr;
    if (!palette) return ERR_BAD_DATA;
    page->printColourMap = BuildColourMap(palette, 256);
    return page->printColourMap ? ERR_NONE : ERR_NO_MEMORY;
}

}  // namespace tvl
