// The drawn glyphs' character map, mended after cairo has written the file.
//
// cairo maps every glyph that carries no text to U+FFFD in its font's
// ToUnicode map. The drawn layer's glyphs are hidden from extraction by an
// empty ActualText, which poppler honours but MuPDF (1.21) does not: it gave
// a U+FFFD for every drawn glyph. A font whose map holds nothing but U+FFFD
// (the drawn font) gets a map to spaces instead, which such readers fold
// into the page's white space. The file gets an incremental update (new
// objects appended, cairo's bytes untouched), far cheaper than rewriting it.
#pragma once

#include <string>

namespace tvl::exporter {

// Appends the update to the PDF at `path`; false (with `error`) when the
// file cannot be read or written. A file it cannot follow is left as it is.
bool BlankUnmappedGlyphs(const std::string& path, std::string* error);

}  // namespace tvl::exporter
