// The print page pipeline: one laid-out page into printer raster data.
//
// Paper and orientation come from the page size, the page is placed on the
// paper at 300 (or 150) dots per inch with the user's left and top margins,
// rendered in horizontal bands (landscape pages: in vertical strips turned a
// quarter turn clockwise, so the page's left edge runs along the top of the
// paper), at 1 bit per pixel unless the band holds something that is neither
// black nor white, and then at 24 bits reduced to printer dots by error
// diffusion. Rows go to the printer language (print/pcl.h).
//
// Units: page units (the page header's integers, resX per inch); 300-dpi
// dots for the paper and the margins (ML, MT); device dots (300 or 150 per
// inch) for the raster. All geometry is computed in 32 bits and bounded by
// the paper, so every raster coordinate and every number sent fits 16 bits
// and stays below 10000.
//
// Bands: the page is cut into bands (mono: rows of 64000 / (2 B + 8), colour:
// 64000 / R24 rows; landscape strips of an eighth of the mono rows in
// columns, colour strips of whole thirds of the colour rows), and each band
// is tested for colour on its own. Consecutive bands of one kind are then
// rendered together in a window of up to kPrintWindowBytes: the output is
// the same byte for byte as rendering band by band, at a fraction of the
// cost. Every buffer is allocated per page and freed before returning.
#pragma once
#include <cstdint>

#include "content/pagecontent.h"
#include "platform/errors.h"
#include "print/printrequest.h"

namespace tvl {

struct DocFile;

struct PrintGeometry {
    int16_t paperKind;       // kPaperLetter, kPaperA4, kPaperLegal
    int16_t landscape;       // 1: printed turned (the page is wider than tall)
    int32_t dpi;             // 300 or 150
    int32_t scale;           // device dots per page unit x 128
    int32_t paperWidth, paperHeight;  // 300-dpi dots
    int32_t PW, PH;          // the paper in page units
    int32_t ML, MT;          // left and top margins, 300-dpi dots, clamped into the paper
    int32_t ml, mt;          // the same in page units
    int32_t TW, TH;          // the extent printed, page units
    int32_t x0, y0;          // the raster's left edge and first row, device dots
    int32_t B;               // pixels per printer row
    int32_t yBottom;         // the row after the last one
    int32_t R1, R24;         // bytes per mono and per colour band row
    int32_t BR1, BR24;       // rows of a mono and of a colour band
};

// The geometry of a page of width x height page units at resX units per inch
// for `request`. -100 for a width, height or resolution that is not positive
// (as signed 16-bit values), or that gives no scale from 1 to 32767.
ErrorCode PrintGeometryCompute(int32_t width, int32_t height, int32_t resX, const PrintRequest* request,
                               PrintGeometry* geometry);

// Whether anything drawn inside `band` (page units; left, top, right,
// bottom) has a colour other than black and white: a character (or one of
// its overlays), a shape, a decoration, or an image. 1 or 0; *err is 0.
int BandNeedsColour(PageContent* content, const int32_t band[4], ErrorCode* err);

// Error diffusion of one row of `count` 24-bit pixels (bytes blue, green,
// red) into printer dots: `channel` 0 blue, 1 green, 2 red, or -1 for grey
// ((59 G + 30 R + 11 B) / 100). Pixel x is read at first + x * step (step
// may be negative). `error` holds count + 2 entries carried from row to row
// (entry x + 1 for pixel x); `plane` gets (count + 7) / 8 bytes, 1 = a dot,
// leftmost pixel in the high bit.
void DitherPlaneRow(const uint8_t* first, int32_t step, int32_t count, int channel, int16_t* error, uint8_t* plane);

// The byte budget of each rendering window (mono, colour).
constexpr int32_t kPrintWindowBytes = 1 << 20;

// Prints the laid-out `content` of an open document. 0; -1 when cancelled;
// -100 for a page without a usable size or resolution; -600; a render
// error; the writer's error. Once the page set-up has been sent, the end of
// the page is always sent, also after a cancel or an error.
ErrorCode PrintPageRaster(const PrintRequest* request, DocFile* file, PageContent* content);

// The same with windows of `windowBytes` (0: every band rendered on its own,
// within 64000 bytes per buffer). The bytes sent do not depend on it.
ErrorCode PrintPageRasterWindow(const PrintRequest* request, DocFile* file, PageContent* content,
                                int32_t windowBytes);

}  // namespace tvl
