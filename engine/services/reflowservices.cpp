// Flowed text services (see reflowservices.h).
#include "services/reflowservices.h"

#include "reflow/reflow.h"
#include "services/docservices.h"

namespace tvl {

ErrorCode ReflowPage(Page* page, int16_t scale, int16_t width, uint16_t* height) {
    // Height is preset to 1, so a caller sees 1 even for a null page.
    if (height) *height = 1;
    if (!page) return ERR_NONE;
    uint16_t h = 1;
    // Lays the laid-out content out again into the page's reflowed content at the given scale and
    // width.
    ErrorCode err = ReflowContent(&page->laidOut, &page->reflowed, scale, width, &h);
    if (height) *height = h;
    return err;
}

uint16_t GetFlowedItemCount(const Page* page) { return page ? FlowedItemCount(&page->reflowed) : 0; }

void ResetReflow(Document* doc, Page* page, uint16_t index) {
    if (!page) return;
    // A null doc keeps the current owner; the 1-based page number is set before the flowed content
    // is emptied.
    if (doc) page->reflowed.document = doc;
    page->reflowed.pageNumber = static_cast<int16_t>(index + 1);
    EmptyReflowed(&page->reflowed);
}

int32_t FlowedPageStep(Page* page, int16_t scale, int16_t extent, bool forward, int16_t position) {
    if (!page) return -1;
    return FlowedStep(&page->reflowed, scale, extent, forward, position);
}

// The scale comes from the screen resolution, the size and the page's horizontal resolution.
int16_t GetFlowedScale(const Page* page, int screenDpi, int size) {
    return page ? FlowedScale(screenDpi, size, page->laidOut.header.resX) : 0;
}

void FindHitInReflowed(Page* page, uint16_t block, BlockHit* hit) {
    if (!page || !hit || !HasReflow(page)) return;
    // Maps the laid-out block to its reflowed block; a negative or out-of-range result leaves the
    // hit unchanged.
    const int32_t k = ReflowedBlockOf(&page->laidOut, block);
    PageContent* flowed = &page->reflowed;
    if (k < 0 || k >= flowed->header.blockCount) return;
    const Box* box = static_cast<const Box*>(TableEntry(flowed->derived.blockBoxes, uint32_t(k), sizeof(Box), 0));
    if (!box) return;
    hit->foundInReflowed = 1;
    hit->reflowedBox[0] = box->left;
    hit->reflowedBox[1] = box->top;
    hit->reflowedBox[2] = box->right;
    hit->reflowedBox[3] = box->bottom;
    // The scale byte is 0 when the reflowed content has no scale table.
    hit->reflowedScale = flowed->blockScales ? static_cast<int16_t>(flowed->blockScales[k]) : 0;
}

}  // namespace tvl
