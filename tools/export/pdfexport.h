// PDF export: a document's pages as a PDF through cairo's PDF surface.
//
// Pages keep their size (page units at the page's resolution become points).
// Glyphs and shapes become filled paths (nonzero winding, as our filler) in
// their colours; a glyph shape met again in the same colour is drawn from one
// form object, so a page of text costs one path per distinct letter. Links
// become link annotations (web addresses, and pages of the export as
// destinations), the bookmark trees the outline, the container's name the title.
//
// Failure: the output is written to a temporary file beside `out` and renamed
// over it only when every page was drawn, so a malformed document leaves no
// partial file. The engine's error code is returned, with a message.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tvl::exporter {

struct PdfOptions {
    std::vector<uint16_t> pages;  // page indexes (from 0) in export order; empty = every page
    bool annotations = true;      // the user's notes and highlights (and personal bookmarks)
};

struct ExportResult {
    int code = 0;              // engine ErrorCode, 0 on success
    std::string file;          // the file the failure is about
    std::string message;       // empty: the viewer's message for `code`
    uint32_t pagesWritten = 0;
};

ExportResult ExportPdf(const std::string& in, const std::string& out, const PdfOptions& options);

// Parses "1-3,7,9-" against `pageCount` into page indexes; false when malformed
// or out of range.
bool ParsePageRange(const std::string& text, uint32_t pageCount, std::vector<uint16_t>* pages);

}  // namespace tvl::exporter
