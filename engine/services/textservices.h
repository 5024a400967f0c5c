// Text services for the shell and the annotation features: find in a page,
// the text of a range over pages, the rectangles that cover a range, and the
// range between two points (the nearest text item for each point).
//
// Ranges are AnchorRange records (loading/anchor.h). For text ranges a
// position's block is the block's index in the page's reading order and its
// glyph the index among the block's glyphs, not counting the hyphen a
// hyphenated line end adds (the same numbers the page text uses, so a find
// result is a selection). kAnchorEnd as block or glyph means past the last one.
//
// The document's text cache is made on first use and freed by CloseDocument.
// Pages other than the current one are loaded for the call and unloaded again.
// Lengths are 32-bit: a range over many pages can pass 65535 units.
#pragma once
#include <cstdint>

#include "loading/anchor.h"
#include "platform/errors.h"

namespace tvl {

struct Document;
struct Page;
struct TextCache;

// One rectangle of a range, page units of the content it was computed on,
// and the block's scale byte (0 = the view's scale).
struct RangeRect {
    int16_t left, top, right, bottom;
    int16_t scale;
};

// The document's text cache, made on first use; null (and -600) without memory.
TextCache* DocumentTextCache(Document* doc, ErrorCode* err);
// Frees the document's text cache (CloseDocument does it). Null allowed.
void FreeDocumentText(Document* doc);

// True when page `index`'s text is in the document's cache.
bool IsPageTextCached(const Document* doc, uint16_t index);

// Makes sure page `index`'s text is cached: from `current` when it is that
// page, else by loading the page for the call. Codes of page loading and
// extraction.
ErrorCode EnsurePageText(Document* doc, Page* current, uint16_t index);

// Searches the page of range->start (`page` is that page when it is loaded;
// null loads it for the call when its text is not cached) for `pattern` (zero-terminated UTF-16) with kSearch* flags, from the range.
// On a match the range becomes the match (kind 2, valid 1); otherwise its
// start and end blocks and glyphs become kAnchorEnd and valid 0. An empty
// pattern leaves the range unchanged.
ErrorCode FindInPage(Document* doc, Page* page, const uint16_t* pattern, uint16_t flags, AnchorRange* range);

// The text of a kind-2 range over its pages: every text item ends with
// "\r\n", the lines of an item are joined by spaces. *length: in, the room in
// `out` in units including a terminating 0; out, the units of the text
// without it. With `out` null only the length. An end page of kAnchorEnd
// means the last page. -100 for another kind, a page outside the document,
// a position not on its page or too little room.
ErrorCode RangeText(Document* doc, Page* current, const AnchorRange* range, uint16_t* out, uint32_t* length);

// The rectangles that cover the range on the page: one per line a text range
// touches (the covered glyphs widened by 4 units on every side), the area of
// kind 1, the element box of kind 3. *count: in, the room in `out`; out, the
// rectangles. With `out` null only the count. -134 when `strict`, in flowed
// content, and a block of the range has no flowable text; -100 for another
// kind or too little room.
ErrorCode RangeRects(Page* page, bool inFlowed, bool strict, const AnchorRange* range, RangeRect* out,
                     uint32_t* count);

// Turns two points (page units) into a range of the kind the caller set in
// range->kind: kind 2, the text between the glyph positions nearest the two
// points (with `word`, the word under the point); kind 3, the picture or
// shape run whose box holds the first point (-100 when none); kind 1 stores
// the rectangle outside flowed content and returns -100 in every case; other
// kinds -100.
ErrorCode RangeFromPoints(Page* page, int16_t scale, bool inFlowed, bool word, int16_t x0, int16_t y0, int16_t x1,
                          int16_t y1, AnchorRange* range);

// The text item nearest to a point: its block's reading-order index and the
// item's index in that block. False when the page has no text item.
bool NearestTextItem(Page* page, int16_t scale, bool inFlowed, int16_t x, int16_t y, int16_t* block,
                     int16_t* item);

}  // namespace tvl
