// Link services (see linkservices.h).
#include "services/linkservices.h"

#include "content/cursors.h"
#include "content/links.h"
#include "platform/platform.h"
#include "services/docservices.h"
#include "services/textservices.h"

namespace tvl {

namespace {

// Zeroes the record first, so any LinkInfo field not copied here reads 0. The address is resolved
// through LinkText into the page's link texts, and its length is written to addressUnits.
void Fill(const PageTables& t, const LinkEntry& e, LinkInfo* info) {
    *info = LinkInfo{};
    info->id = e.id;
    info->linkType = e.linkType;
    info->address = LinkText(&t, e.address, &info->addressUnits);
    info->target = e.target;
    info->viewMode = e.viewMode;
    info->rotation = e.rotation;
    info->zoom = e.zoom;
    info->viewFlags = e.viewFlags;
    info->area = e.area;
}

int16_t Min16(int16_t a, int16_t b) { return a < b ? a : b; }
int16_t Max16(int16_t a, int16_t b) { return a > b ? a : b; }

}  // namespace

// The count comes from the laid-out content's derived tables and includes link 0.
uint16_t GetLinkCount(const Page* page) { return page ? page->laidOut.derived.linkCount : 0; }

ErrorCode GetLinkAt(const Page* page, uint16_t n, LinkInfo* info) {
    if (!page || !info) return ERR_BAD_DATA;
    // LinkAt gives null for a number the page lacks; the caller's record is then left untouched.
    const LinkEntry* e = LinkAt(&page->laidOut.derived, n);
    if (!e) return ERR_BAD_DATA;
    Fill(page->laidOut.derived, *e, info);
    return ERR_NONE;
}

ErrorCode GetLink(const Page* page, uint32_t id, LinkInfo* info) {
    if (!page || !info) return ERR_BAD_DATA;
    // Looks the link up by id rather than by number; failure is handled as in GetLinkAt.
    const LinkEntry* e = LinkById(&page->laidOut.derived, id);
    if (!e) return ERR_BAD_DATA;
    Fill(page->laidOut.derived, *e, info);
    return ERR_NONE;
}

bool LinkAreaBox(const AnchorRange& a, int16_t box[4]) {
    if (a.kind != kAnchorArea) return false;
    // A rectangle needs all four coordinates; a single kAnchorUnset rejects it.
    const int16_t v[4] = {a.start.x, a.start.y, a.end.x, a.end.y};
    for (int16_t c : v)
        if (c == kAnchorUnset) return false;
    // The corners may be stored in either order. For example, start (40,10) and end (20,30) give
    // the box 20,10,40,30.
    box[0] = Min16(a.start.x, a.end.x);
    box[1] = Min16(a.start.y, a.end.y);
    box[2] = Max16(a.start.x, a.end.x);
    box[3] = Max16(a.start.y, a.end.y);
    return true;
}

namespace {

// Whether a text or graphic area of a link meets the rectangle: its
// rectangles as the text services measure them on the content shown. A block
// drawn at its own scale byte is brought to the view's scale first.
bool AreaMeets(Page* page, int16_t scale, bool inFlowed, const AnchorRange& area, int16_t left, int16_t top,
               int16_t right, int16_t bottom) {
    // A link's own area lies on its page, whatever page the file names.
    AnchorRange a = area;
    // pageNumber counts from 1, so this is the 0-based page; a pageNumber of 0 or less gives no
    // hit.
    const int32_t index = page->laidOut.pageNumber - 1;
    if (index < 0) return false;
    a.start.page = a.end.page = int16_t(index);
    // First tries a 32-rectangle stack buffer. ERR_BAD_DATA from RangeRects is taken to mean it
    // needs more room.
    RangeRect local[32];
    RangeRect* rects = local;
    uint32_t count = 32;
    ErrorCode err = RangeRects(page, inFlowed, false, &a, rects, &count);
    if (err == ERR_BAD_DATA) {
        // More lines than the stack holds: count them and take room for all.
        count = 0;
        // A null buffer with count 0 asks only for the count. The retry goes ahead only if the
        // count is above 32 and its byte size fits a signed 32-bit allocation.
        if (RangeRects(page, inFlowed, false, &a, nullptr, &count) != ERR_NONE || count <= 32 ||
            count > 0x7FFFFFFF / sizeof(RangeRect))
            return false;
        rects = static_cast<RangeRect*>(PlatAlloc(int32_t(count * sizeof(RangeRect))));
        if (!rects) return false;
        err = RangeRects(page, inFlowed, false, &a, rects, &count);
    }
    bool hit = false;
    for (uint32_t i = 0; err == ERR_NONE && i < count && !hit; ++i) {
        const RangeRect& r = rects[i];
        // A rectangle with its own scale byte is rescaled by r.scale / scale; e.g. scale byte 256
        // at view scale 128 turns 50 into 100. A zero byte or non-positive view scale leaves
        // values unchanged.
        auto view = [&](int32_t v) -> int32_t { return r.scale && scale > 0 ? v * r.scale / scale : v; };
        // Closed-interval overlap, so rectangles that only touch at an edge still count as
        // meeting.
        hit = left <= view(r.right) && right >= view(r.left) && top <= view(r.bottom) && bottom >= view(r.top);
    }
    if (rects != local) PlatFree(rects);
    return hit;
}

}  // namespace

uint32_t LinkAtPoint(Page* page, int16_t scale, bool inFlowed, int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
    if (!page) return 0;
    const PageTables& t = page->laidOut.derived;
    // The corners may arrive in either order; both axes are normalised before testing.
    const int16_t left = Min16(x0, x1), right = Max16(x0, x1);
    const int16_t top = Min16(y0, y1), bottom = Max16(y0, y1);
    // Starts at 1 because link 0 is never found by a point; a missing entry ends the scan.
    for (uint32_t n = 1; n < t.linkCount; ++n) {
        const LinkEntry* e = LinkAt(&t, n);
        if (!e) break;
        if (e->area.kind == kAnchorArea) {
            // Rectangles belong to the laid-out page only.
            int16_t box[4];
            if (inFlowed || !LinkAreaBox(e->area, box)) continue;
            // The first link in link order that meets the rectangle wins, even if later ones also
            // do.
            if (left <= box[2] && right >= box[0] && top <= box[3] && bottom >= box[1]) return e->id;
        } else if (e->area.kind == kAnchorText || e->area.kind == kAnchorGraphic) {
            if (AreaMeets(page, scale, inFlowed, e->area, left, top, right, bottom)) return e->id;
        }
    }
    return 0;
}

bool AnchorBox(Page* page, bool inFlowed, const AnchorRange& a, int16_t box[4]) {
    if (!page) return false;
    if (a.kind == kAnchorArea) {
        // An unset coordinate reads as 0, giving an empty box at the start point.
        const int16_t x = a.start.x == kAnchorUnset ? 0 : a.start.x;
        const int16_t y = a.start.y == kAnchorUnset ? 0 : a.start.y;
        box[0] = box[2] = x;
        box[1] = box[3] = y;
        return true;
    }
    if (a.kind != kAnchorText && a.kind != kAnchorGraphic) return false;
    // Flowed content is used only if the page has actually been reflowed; otherwise the laid-out
    // content answers.
    PageContent* content = inFlowed && HasReflow(page) ? &page->reflowed : &page->laidOut;
    if (a.start.block < 0 || uint32_t(a.start.block) >= content->readingOrderCount || !content->readingOrder)
        return false;
    BlockCursor block{};
    OpenBlock(content, &block, content->readingOrder[a.start.block].block);
    // The block must open with its cursor on and carry a box.
    if (!(block.flags & kCursorOn) || !block.box) return false;
    box[0] = block.box->left;
    box[1] = block.box->top;
    box[2] = block.box->right;
    box[3] = block.box->bottom;
    return true;
}

int16_t LinkZoomPercent(int16_t zoom) {
    // -5..-1 all become -1 (Whole Page); -6 falls through and clamps to 10, 400 to 300, 0 to 10.
    if (zoom >= -5 && zoom <= -1) return -1;
    return zoom < 10 ? 10 : zoom > 300 ? 300 : zoom;
}

}  // namespace tvl
