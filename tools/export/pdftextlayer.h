// The PDF export's invisible text layer: the page's text, as the viewer
// extracts and copies it, laid over the drawn glyphs so that a PDF reader's
// search, selection and text extraction find it.
//
// The text is the document's own page text (the text cache: reading order,
// a gap between words, an end after each text item, replacements of the
// page's text entries applied). It is written after the page's drawing, block
// by block in reading order, each character on its glyph: x at the glyph's
// ink, y on the line's baseline. The characters are glyphs of a second user
// font (TextFont) that draw nothing; each glyph's advance is the distance to
// the next glyph of its word (the last one's own width), and a space glyph
// fills each gap between words, so readers group characters into the words
// the document has. The font size is the line's height.
//
// When an item's text does not match its glyphs one to one (a text entry
// replaced some of them), the item's glyphs carry the item's text as one
// unit (the PDF's ActualText), so nothing is lost or doubled.
#pragma once
#include <cairo.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/errors.h"

namespace tvl {
struct Document;
struct Page;
}  // namespace tvl

namespace tvl::exporter {

// The invisible glyphs: one per (text, advance, size); set as cr's font by
// DrawTextLayer and back to the caller's afterwards.
struct TextFont {
    TextFont();
    ~TextFont();
    TextFont(const TextFont&) = delete;
    TextFont& operator=(const TextFont&) = delete;

    cairo_font_face_t* face = nullptr;
    std::vector<double> advances;  // em per glyph
    std::unordered_map<uint64_t, unsigned long> single;   // one unit: unit, advance, size
    std::unordered_map<std::string, unsigned long> index;  // any other text
    double pointsPerUnit = 1;  // of the page being drawn
};

// Draws page `index`'s text layer on cr (scaled to page units, a unit being
// `pointsPerUnit` points wide). The text
// cache's codes (-600, -182 for a page whose text does not fit).
ErrorCode DrawTextLayer(cairo_t* cr, TextFont* font, Document* doc, Page* page, uint16_t index, double pointsPerUnit);

}  // namespace tvl::exporter
