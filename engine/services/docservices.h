// Document services: the engine's front door for the shell. Opening and
// closing a document, loading one page at a time, rendering a rectangle of a
// page into a caller's pixel buffer, page numbers, the page's colour table and
// block hit tests.
//
// Ownership: OpenDocument allocates the Document (the loaded document-wide
// records plus the page-number table) and CloseDocument frees all of it; the
// DocFile is the caller's, opened before OpenDocument and closed after
// CloseDocument. OpenDocumentFile / CloseDocumentFile do both steps for a
// caller that has only a path (the shell): the Document then owns its DocFile. LoadPage allocates a Page and UnloadPage frees it; a Page is
// valid only while its Document is open. The shell never looks inside either
// record except through these functions.
//
// Every function accepts a null Document or Page and then does nothing and
// returns 0 (or false, or null). A failed open or load leaves nothing
// allocated.
//
// Scales are 16-bit fixed point, 128 = one pixel per page unit: pixel =
// page * scale / 128, page = (pixel << 7) / scale.
#pragma once
#include <cstdint>

#include "content/pagecontent.h"
#include "loading/document.h"
#include "platform/errors.h"

namespace tvl {

struct DocFile;

// One entry per page, in page order: bytes 0-1 the page's printed number minus
// 1 as a little-endian 16-bit value, bytes 2-3 zero. Read it with
// PageNumberValue; the shell shows value + 1.
struct PageNumberEntry {
    uint8_t bytes[4];
};
inline uint16_t PageNumberValue(const PageNumberEntry& e) {
    return static_cast<uint16_t>(e.bytes[0] | (e.bytes[1] << 8));
}

// A loaded page. `reflowed` stays empty (horizontal resolution 0) until the
// page is reflowed; it borrows the laid-out content's records then.
struct Page {
    DocFile* file;             // the document's container, set once loading succeeded
    PageContent laidOut;       // the page as laid out; owns the page's records
    PageContent reflowed;      // the flowed version; empty until reflowed
    uint8_t* printColourMap;   // owned, null unless printing with a 256-colour palette
};

// The four page values returned by LoadPage.
struct PageInfo {
    int16_t width;   // page units
    int16_t height;
    int16_t resX;    // page units per inch
    int16_t resY;
};

// What a caller asks RenderPage to draw.
struct RenderRequest {
    int16_t useReflowed;     // 0: laid-out content; otherwise the reflowed content
    int16_t scale;           // 128 = 1:1
    int16_t left, top, right, bottom;  // rectangle of the scaled picture to render, pixels
    int16_t originX;         // pixel offset of the page's left edge in the scaled picture
    int16_t originY;         // pixel offset of the page's top edge
    uint8_t* pixels;         // destination, top row first
    int16_t stride;          // bytes per destination row
    int16_t bitsPerPixel;    // 24 for the screen; 8 or 1 when printing
    const uint8_t* palette;  // RGB table for indexed output (GetPagePalette)
    int16_t drawPageFrame;   // 1 for the whole-page and zoom views, 0 flowed and printing
    int16_t drawHighlights;  // 1 for the screen views
    int16_t drawImages;      // 1 for the screen views; the Print Images option when printing
    uint32_t* missingShapes; // optional out: elements that name a shape the document lacks
    int16_t threads;         // bands drawn side by side: 0 the default (kDefaultRenderThreads), 1 one thread
};

// The threads a rendering uses unless asked otherwise: one per processor this
// process may use, at most this many.
constexpr int16_t kDefaultRenderThreads = 4;

// In/out record of HitTestBlock; every field is a signed 16-bit value.
struct BlockHit {
    int16_t scale;            // in: the view's scale
    int16_t inFlowed;         // in: non-zero hit-tests the reflowed content
    int16_t x, y;             // in: tap position, window pixels
    int16_t offsetX, offsetY; // in: scroll position minus the page origin, pixels
    int16_t flowable;         // out: the block has text that can be reflowed
    int16_t blockKind;        // out: 0 for ordinary blocks
    int16_t foundInReflowed;  // out: 1 when the block was also found in the reflowed content
    int16_t spare;
    int16_t box[4];           // out: block box, page units: left, top, right, bottom
    int16_t screenBox[4];     // out: hit rectangle, window pixels: left, top, right, bottom
    int16_t reflowedBox[4];   // out: the block's box in the reflowed content, page units
    int16_t reflowedScale;    // out: that block's scale byte in the reflowed content, 0 when none
};

// The engine keeps no global state: EngineStart always returns 0.
ErrorCode EngineStart();
void EngineStop();

// Loads the document information, the document-wide records, the page-number
// table and the annotation records of an open container. A newer major version
// in the information record is final (-183); from the two record passes -183
// counts as success. A page count of 0 is -163 (not a valid document). Errors of the loaders pass
// through unchanged (-163, -2000, -407, -600, ...).
Document* OpenDocument(DocFile* file, ErrorCode* err);
// Frees everything OpenDocument made; the DocFile stays open.
void CloseDocument(Document* doc);

// Opens the container at `path` (NUL-terminated UTF-16) and then the document
// in it. Errors: those of opening the container (-406 when the file cannot be
// opened, -163, -407, -600), then those of OpenDocument. On failure nothing
// stays open or allocated.
Document* OpenDocumentFile(const char16_t* path, ErrorCode* err);
// Closes a document opened with OpenDocumentFile, then its container. Null allowed.
void CloseDocumentFile(Document* doc);

// Loads page `index` (from 0) and reports its PageInfo (may be null). -100
// for an index at or past the page count; -183 from page loading counts as
// success; other codes pass through.
Page* LoadPage(Document* doc, uint16_t index, PageInfo* info, ErrorCode* err);
void UnloadPage(Page* page);

uint16_t GetFormatVersion(const Document* doc);  // high byte major, low byte minor
uint16_t GetPageCount(const Document* doc);
const PageNumberEntry* GetPageNumberTable(const Document* doc);  // GetPageCount entries

// True when the personal bookmarks carry a change flag (added, changed or
// removed) that has not been saved, or the notes and highlights do.
bool HasUnsavedAnnotations(const Document* doc);

// Writes the changed annotation records back into the document's file (a new
// file renamed over the old one, so a failure leaves the file as it was) and
// clears the change flags. -409 for a read-only file, -182 when the document's
// annotation records cannot hold the bookmarks; the flags stay set on failure.
ErrorCode SaveAnnotations(Document* doc);

// True once the page has been reflowed (its reflowed content has a resolution).
bool HasReflow(const Page* page);

// The page's colour table, 3 bytes per colour, and its length in bytes: the
// built-in 17 greys (51 bytes) when the page names none, else the document's
// colour record, or null and 0 when that record cannot be read.
const uint8_t* GetPagePalette(Page* page, uint16_t* length);

// Renders the request's rectangle. -601 when the chosen content has nothing
// loaded (horizontal resolution 0); the rasterizer's codes otherwise. The
// rendering's working memory (strip cells, piece lists, outline cache) is
// kept with the document for the next rendering; it is given back by
// ReleaseRenderMemory, by a rendering that ran out of memory and by
// CloseDocument.
ErrorCode RenderPage(Page* page, const RenderRequest* request);

// Frees the working memory the document keeps for rendering (memory
// pressure; the next rendering allocates it again). Null allowed.
void ReleaseRenderMemory(Document* doc);

// The innermost block under the tap, preferring blocks with flowable text;
// fills the out fields. False when no block lies under the point (or the
// scale in force is not positive).
bool HitTestBlock(Page* page, BlockHit* hit);

// ---- page-number table (exposed for tests) --------------------------------------

// Builds the table of `info.pageCount` entries from the page ranges: the first
// time a page number n is met, n - 1 fills the next entry, never more entries
// than pages; then the entries are sorted ascending. -163 for 0 pages; -600.
ErrorCode BuildPageNumberTable(const DocInfo& info, PageNumberEntry** table);

}  // namespace tvl
