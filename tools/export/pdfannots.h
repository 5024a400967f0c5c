// The user's notes and highlights as PDF annotations.
//
// cairo's PDF surface writes link annotations only, so the notes and
// highlights are added afterwards with qpdf's library (Debian's libqpdf): it
// reads the file cairo wrote, we append our annotation dictionaries to each
// page's /Annots, and it writes the file out again. What is ours is only the
// annotation objects: a note is a Text annotation (its title, text, colour and
// date; an appearance of the viewer's mark, a square of 9 points with a black
// border that does not grow with the zoom), a highlight a Highlight
// annotation (one quadrilateral per line the viewer paints, its colour, the
// highlighted text; an appearance that multiplies its colour into the page,
// as the viewer paints it). The extra pass runs only when an exported page
// has a note or a highlight.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace tvl {
struct Document;
struct Page;
}  // namespace tvl

namespace tvl::exporter {

struct PdfAnnotation {
    int pdfPage = 0;        // from 1
    bool highlight = false;
    std::vector<double> rects;  // highlight: x0 y0 x1 y1 per line; note: the square. PDF points, y up
    std::string title, text;    // UTF-8
    uint8_t rgb[3] = {0, 0, 0};
    uint32_t created = 0;       // seconds since 1970, 0 unknown
};

// Adds the notes and highlights of document page `index` (loaded as `page`)
// as PDF page `pdfPage`, whose height is `heightPt`; sx, sy turn page units
// into points. -600 for want of memory; a highlight whose range no longer
// fits the page is left out, as the viewer leaves it undrawn.
ErrorCode CollectAnnotations(Document* doc, Page* page, uint16_t index, int pdfPage, double sx, double sy,
                             double heightPt, std::vector<PdfAnnotation>* out);

// Rewrites the PDF `in` into `out` with the annotations added. False with a
// message when qpdf cannot read or write it.
bool WriteAnnotations(const std::string& in, const std::string& out, const std::vector<PdfAnnotation>& annotations,
                      std::string* error);

}  // namespace tvl::exporter
