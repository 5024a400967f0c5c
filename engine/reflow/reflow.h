// Flowed text: a page's content re-broken into one column of a given width.
//
// Reflow keeps every glyph where the converter measured it relative to its
// word and only re-breaks the words into lines of the column's width; it
// stacks the page's reading-order blocks one under the other and gives each
// block its own scale. The result is an ordinary PageContent (built through
// content/contentbuild.h) that the cursors walk and the rasterizer draws like
// any laid-out page.
//
// Units: `scale` is the view's 16-bit fixed-point scale (128 = one pixel per
// page unit), `width` the column in pixels. A reflowed block's coordinates are
// page units at that block's own scale (its entry of blockScales, 0 = the
// view's); the reflowed header's width and height are page units at the view
// scale. Per-block scales are kept in 16 bits: a large-text scale above 255
// (a high-resolution screen, a large text size) stays what it is.
//
// Ownership: the reflowed content borrows the laid-out content's shared parts
// (PageContentBorrow) and owns what reflow made. On any failure it is left
// empty (horizontal resolution 0).
#pragma once
#include <cstdint>

#include "content/pagecontent.h"
#include "platform/errors.h"

namespace tvl {

// Fills `reflowed` (empty, initialised for the same page) from `laidOut` for a
// column of `width` pixels at `scale`. *height is the flowed page height in
// page units at `scale` (1 for an empty result). -100 for a scale below 1 or a
// column taller than 16-bit pixel positions can hold even without the
// large-text rule; -600; -601 when the laid-out content is not loaded.
ErrorCode ReflowContent(PageContent* laidOut, PageContent* reflowed, int16_t scale, int16_t width, uint16_t* height);

// Empties a reflowed content again (nothing borrowed is freed) and
// initialises it for the same page.
void EmptyReflowed(PageContent* reflowed);

// The items of the reflowed content (every kind); 0 when it has no flowed text.
uint16_t FlowedItemCount(const PageContent* reflowed);

// The block of the reflowed content that laid-out block `block` became, or -1
// when it was left out (no reading-order number) or is outside the page.
int32_t ReflowedBlockOf(PageContent* laidOut, uint16_t block);

// The scroll position, in pixels, that pages the flowed view by whole lines:
// forward, the top of the first line cut by the window's bottom edge; back,
// the top of the first line below the window's top edge moved one window up.
// -1 when no line gives a new position (the caller scrolls by a plain page):
// also when the only candidate is a line taller than the window, which would
// leave the position where it is.
int32_t FlowedStep(PageContent* reflowed, int16_t scale, int16_t extent, bool forward, int16_t position);

// The flowed view's scale for a text size 0..4 (Smallest..Largest) at a
// screen density in pixels per inch (96 counts as 112, as the view does) on
// a page of `resX` units per inch; 0 for a resolution of 0.
int16_t FlowedScale(int screenDpi, int size, uint16_t resX);

}  // namespace tvl
