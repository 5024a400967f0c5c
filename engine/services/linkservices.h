// Link services: the links of a loaded page for the shell, found by point, by
// id or by number, and the page box an anchor stands for.
//
// A link's id is its page's source tag OR its number; number 0 only opens the
// link sequence and is never found by a point. Addresses point into the page's
// link texts and are valid while the page is loaded.
#pragma once
#include <cstdint>

#include "content/links.h"
#include "loading/anchor.h"
#include "platform/errors.h"

namespace tvl {

struct Page;

// A link as the shell sees it.
struct LinkInfo {
    uint32_t id;
    int16_t linkType;          // 1 web, 2 position, 3 first, 4 last, 5 previous, 6 next page
    const uint16_t* address;   // UTF-16, `addressUnits` long (no terminator counted); null when none
    uint32_t addressUnits;
    AnchorRange target;        // for position links
    int16_t viewMode;          // 0 keep, 1 zoom, 2 Flowed, 3 leave Flowed
    int16_t rotation;
    int16_t zoom;              // as stored; see LinkZoomPercent
    int16_t viewFlags;
    AnchorRange area;          // the link's own area on its page
};

// Links stored for the page (link 0 included), 0 without a page.
uint16_t GetLinkCount(const Page* page);

// Link number n. -100 when the page has no such link.
ErrorCode GetLinkAt(const Page* page, uint16_t n, LinkInfo* info);

// The link with id `id`. -100 when it does not exist.
ErrorCode GetLink(const Page* page, uint32_t id, LinkInfo* info);

// The id of the first link (in link order, link 0 left out) whose area meets
// the rectangle (x0, y0)-(x1, y1) in page units at the view's `scale` (128 =
// 1:1), or 0. Area rectangles (kind 1) count only outside flowed content;
// text-range and graphic areas count in both, as the rectangles RangeRects
// gives on the content shown (flowed when `inFlowed`).
uint32_t LinkAtPoint(Page* page, int16_t scale, bool inFlowed, int16_t x0, int16_t y0, int16_t x1, int16_t y1);

// The box (page units: left, top, right, bottom) of an area link's rectangle.
// False when the anchor is not an area or a coordinate is unset.
bool LinkAreaBox(const AnchorRange& area, int16_t box[4]);

// The box on the page an anchor stands for, page units: kind 1 its start
// point (an unset coordinate read as 0) as an empty box; kinds 2 and 3 the
// box of the block its start names in the page's reading order. False when
// there is no such block or kind. The page must be the anchor's start page.
bool AnchorBox(Page* page, bool inFlowed, const AnchorRange& anchor, int16_t box[4]);

// The zoom percent a link or bookmark asks for: -5..-1 mean Whole Page (-1 is
// returned), anything else is clamped to 10..300.
int16_t LinkZoomPercent(int16_t zoom);

}  // namespace tvl
