// Flowed text services: the shell's door to reflow. A page's reflowed
// content is made on demand by ReflowPage and kept until ResetReflow (or the
// page is unloaded); the view asks it for its item count, pages it by whole
// lines and hit-tests it through HitTestBlock (inFlowed).
//
// Every function accepts a null Page (and Document) and then does nothing and
// returns 0 (or -1 for FlowedPageStep).
#pragma once
#include <cstdint>

#include "platform/errors.h"

namespace tvl {

struct Document;
struct Page;
struct BlockHit;

// Reflows the page into a column of `width` pixels at the view's `scale`
// (discarding an earlier reflow) and gives the flowed page's height in page
// units at that scale. On failure the reflowed content is left empty; -100,
// -600, -601 (see ReflowContent).
ErrorCode ReflowPage(Page* page, int16_t scale, int16_t width, uint16_t* height);

// The number of items of the reflowed content: 0 when the page has no flowed
// text (or has not been reflowed).
uint16_t GetFlowedItemCount(const Page* page);

// Discards the reflowed content and makes it empty again for page `index`.
void ResetReflow(Document* doc, Page* page, uint16_t index);

// The scroll position (pixels) that pages the flowed view by whole lines, or
// -1 when the caller should scroll by a plain page (see FlowedStep).
int32_t FlowedPageStep(Page* page, int16_t scale, int16_t extent, bool forward, int16_t position);

// The flowed scale for a text size 0..4 on a screen of `screenDpi` pixels per
// inch (96 counts as 112) for the page's resolution; 0 without a page.
int16_t GetFlowedScale(const Page* page, int screenDpi, int size);

// HitTestBlock's last step: the laid-out block `block` that a tap found is
// looked up in the page's reflowed content (when there is one); fills
// foundInReflowed, reflowedBox and reflowedScale.
void FindHitInReflowed(Page* page, uint16_t block, BlockHit* hit);

}  // namespace tvl
