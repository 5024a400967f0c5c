// Document services: open/close, page load/unload, rendering, page numbers,
// palettes and block hit tests. Everything here is glue over the loaders,
// the content cursors and the rasterizer; the records it hands out are plain
// and freed only by their closing function.
#include "services/docservices.h"
#include "services/reflowservices.h"

#include <algorithm>
#include <cstring>

#include "container/docfile.h"
#include "content/cursors.h"
#include "content/pageload.h"
#include "loading/annotsave.h"
#include "platform/platform.h"
#include "raster/render.h"
#include "platform/platthreads.h"
#include "raster/scratch.h"
#include "loading/comments.h"
#include "services/annotservices.h"
#include "services/textservices.h"

namespace tvl {

ErrorCode EngineStart() { return ERR_NONE; }
void EngineStop() {}

// ---- page-number table -------------------------------------------------------------

ErrorCode BuildPageNumberTable(const DocInfo& info, PageNumberEntry** table) {
    *table = nullptr;
    const uint32_t pages = info.pageCount;
    // A document without pages is not a valid document (and not a memory shortage).
    if (pages == 0) return ERR_NOT_VALID_FILE;
    auto* entries = static_cast<PageNumberEntry*>(PlatAllocZero(int32_t(pages * sizeof(PageNumberEntry))));
    if (!entries) return ERR_NO_MEMORY;
    // "Already among the entries" is a bit per 16-bit value: scanning the
    // entries per range would be quadratic in the range count, and a file
    // can hold 65535 ranges.
    auto* seen = static_cast<uint8_t*>(PlatAllocZero(65536 / 8));
    if (!seen) {
        PlatFree(entries);
        return ERR_NO_MEMORY;
    }
    uint32_t filled = 0;
    for (uint32_t r = 0; r < info.rangeCount && filled < pages; ++r) {
        const DocRange& range = info.ranges[r];
        if (range.kind != kRangePage) continue;
        // A page may be spread over several ranges; a file may also name more
        // distinct page numbers than it has pages: the table never grows past
        // its page count.
        const uint16_t value = static_cast<uint16_t>(range.code - 1);
        if (seen[value >> 3] & (1u << (value & 7))) continue;
        seen[value >> 3] = static_cast<uint8_t>(seen[value >> 3] | (1u << (value & 7)));
        entries[filled].bytes[0] = static_cast<uint8_t>(value);
        entries[filled].bytes[1] = static_cast<uint8_t>(value >> 8);
        ++filled;
    }
    PlatFree(seen);
    // Unfilled entries are 0 and sort first, as they always have.
    std::sort(entries, entries + pages, [](const PageNumberEntry& a, const PageNumberEntry& b) {
        return PageNumberValue(a) < PageNumberValue(b);
    });
    *table = entries;
    return ERR_NONE;
}

// ---- documents ---------------------------------------------------------------------

void CloseDocument(Document* doc) {
    if (!doc) return;
    FreeDocumentText(doc);
    RenderScratchFree(doc->renderScratch);
    FreeAnnotations(doc, doc->file);
    FreeDocumentRecords(doc, doc->file);
    FreeDocumentInfo(doc);
    PlatFree(doc->pageNumbers);
    PlatFree(doc);
}

Document* OpenDocument(DocFile* file, ErrorCode* err) {
    *err = ERR_NONE;
    if (!file) return nullptr;
    auto* doc = static_cast<Document*>(PlatAllocZero(int32_t(sizeof(Document))));
    if (!doc) {
        *err = ERR_NO_MEMORY;
        return nullptr;
    }
    // The record lists borrow container buffers that must go back to this
    // file, also when the open fails half way.
    doc->file = file;
    ErrorCode e = LoadDocumentInfo(doc, file);  // -183 here is final
    if (e == ERR_NONE) {
        e = LoadDocumentRecords(file, doc);
        if (e == ERR_NEWER_VERSION) e = ERR_NONE;
    }
    if (e == ERR_NONE) e = BuildPageNumberTable(doc->info, &doc->pageNumbers);
    if (e == ERR_NONE) {
        e = LoadAnnotations(file, doc);
        if (e == ERR_NEWER_VERSION) e = ERR_NONE;
    }
    if (e != ERR_NONE) {
        CloseDocument(doc);
        *err = e;
        return nullptr;
    }
    return doc;
}

Document* OpenDocumentFile(const char16_t* path, ErrorCode* err) {
    ErrorCode e = ERR_NONE;
    DocFile* file = DocFileOpen(path, &e);
    if (!file) {
        *err = e != ERR_NONE ? e : ERR_FILE_OPEN;
        return nullptr;
    }
    Document* doc = OpenDocument(file, &e);
    if (!doc) {
        DocFileClose(file);
        *err = e != ERR_NONE ? e : ERR_NOT_VALID_FILE;
        return nullptr;
    }
    *err = ERR_NONE;
    return doc;
}

void CloseDocumentFile(Document* doc) {
    if (!doc) return;
    DocFile* file = doc->file;
    CloseDocument(doc);
    DocFileClose(file);
}

uint16_t GetFormatVersion(const Document* doc) { return doc ? doc->info.version : 0; }
uint16_t GetPageCount(const Document* doc) { return doc ? doc->info.pageCount : 0; }
const PageNumberEntry* GetPageNumberTable(const Document* doc) { return doc ? doc->pageNumbers : nullptr; }

// ---- pages -------------------------------------------------------------------------

void UnloadPage(Page* page) {
    if (!page) return;
    // Give the borrowed fields back before freeing, so only what reflow made
    // is freed and the laid-out content's records are freed once.
    PageContentBorrow(&page->reflowed, nullptr);
    PageContentFree(&page->reflowed);
    PageContentFree(&page->laidOut);
    PlatFree(page->printColourMap);
    PlatFree(page);
}

Page* LoadPage(Document* doc, uint16_t index, PageInfo* info, ErrorCode* err) {
    *err = ERR_NONE;
    if (!doc) return nullptr;
    // The index can come from a bookmark or link target of the file.
    if (index >= doc->info.pageCount) {
        *err = ERR_BAD_DATA;
        return nullptr;
    }
    auto* page = static_cast<Page*>(PlatAllocZero(int32_t(sizeof(Page))));
    if (!page) {
        *err = ERR_NO_MEMORY;
        return nullptr;
    }
    const uint16_t number = static_cast<uint16_t>(index + 1);
    PageContentInit(&page->laidOut, doc->file, 0, doc, nullptr, nullptr, static_cast<int16_t>(number));
    ErrorCode e = LoadPageInto(&page->laidOut, number);
    if (e == ERR_NEWER_VERSION) e = ERR_NONE;
    if (e == ERR_NONE) {
        PageContentInit(&page->reflowed, doc->file, 0, doc, nullptr, nullptr, static_cast<int16_t>(number));
        page->reflowed.ownership = kReflowed;
        e = BuildReadingOrder(&page->laidOut);
    }
    if (e != ERR_NONE) {
        UnloadPage(page);
        *err = e;
        return nullptr;
    }
    if (info) {
        const PageHeader& h = page->laidOut.header;
        info->width = static_cast<int16_t>(h.width);
        info->height = static_cast<int16_t>(h.height);
        info->resX = static_cast<int16_t>(h.resX);
        info->resY = static_cast<int16_t>(h.resY);
    }
    page->file = doc->file;
    return page;
}

bool HasUnsavedAnnotations(const Document* doc) {
    return doc && (doc->personalBookmarks.flags != 0 || (doc->comments.store && doc->comments.store->flags != 0));
}

ErrorCode SaveAnnotations(Document* doc) {
    if (!doc || !doc->file) return ERR_BAD_DATA;
    return SaveAnnotations(doc->file, doc);
}

bool HasReflow(const Page* page) { return page && page->reflowed.header.resX != 0; }

const uint8_t* GetPagePalette(Page* page, uint16_t* length) {
    if (length) *length = 0;
    if (!page) return nullptr;
    const uint8_t* table = PagePalette(&page->laidOut);
    if (length) *length = table ? PagePaletteLength(&page->laidOut) : 0;
    return table;
}

// ---- rendering -----------------------------------------------------------------------

ErrorCode RenderPage(Page* page, const RenderRequest* request) {
    if (!page || !request) return ERR_NONE;
    PageContent* content = request->useReflowed ? &page->reflowed : &page->laidOut;
    if (content->header.resX == 0) return ERR_NO_PAGE_CONTENT;
    RenderContext ctx{};
    ctx.file = page->file;
    ctx.content = content;
    ctx.scale = request->scale;
    ctx.left = request->left;
    ctx.top = request->top;
    ctx.right = request->right;
    ctx.bottom = request->bottom;
    ctx.originX = request->originX;
    ctx.originY = request->originY;
    ctx.pixels = request->pixels;
    ctx.stride = request->stride;
    ctx.bitsPerPixel = request->bitsPerPixel;
    ctx.palette = request->palette;
    ctx.colourMap = page->printColourMap;
    ctx.drawPageFrame = request->drawPageFrame;
    ctx.drawHighlights = request->drawHighlights;
    ctx.drawImages = request->drawImages;
    ctx.highlightHook = DrawAnnotations;
    ctx.highlightUser = page;
    if (request->threads > 0) {
        ctx.threads = request->threads;
    } else {
        const int n = PlatProcessorCount();
        ctx.threads = int16_t(n < kDefaultRenderThreads ? n : kDefaultRenderThreads);
    }
    // The document's scratch, taken for this rendering alone (a rendering
    // running beside it on another thread makes its own), made on first use;
    // without memory for the record the rendering allocates as it goes.
    Document* doc = content->document;
    RenderScratch* scratch = doc ? __atomic_exchange_n(&doc->renderScratch, nullptr, __ATOMIC_ACQ_REL) : nullptr;
    if (!scratch && doc) scratch = RenderScratchCreate();
    ctx.scratch = scratch;
    ErrorCode err = RenderContent(&ctx);
    if (request->missingShapes) *request->missingShapes = ctx.missingShapes;
    // Short of memory: what the scratch keeps goes back to the system.
    if (err == ERR_NO_MEMORY) RenderScratchRelease(scratch);
    RenderScratch* none = nullptr;
    if (scratch && !__atomic_compare_exchange_n(&doc->renderScratch, &none, scratch, false, __ATOMIC_ACQ_REL,
                                                __ATOMIC_ACQUIRE))
        RenderScratchFree(scratch);
    return err;
}

void ReleaseRenderMemory(Document* doc) {
    if (!doc) return;
    RenderScratchFree(__atomic_exchange_n(&doc->renderScratch, nullptr, __ATOMIC_ACQ_REL));
}

// ---- hit tests ---------------------------------------------------------------------

namespace {

struct Rect32 {
    int32_t left, top, right, bottom;
};

bool Inside(const Rect32& inner, const Rect32& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

bool Contains(const Box& b, int32_t x, int32_t y) {
    return b.left <= x && x <= b.right && b.top <= y && y <= b.bottom;
}

// Page units to window pixels, truncated to 16 bits as the hit record holds them.
Rect32 ScreenBox(const Box& b, int32_t s, int32_t offsetX, int32_t offsetY) {
    auto px = [&](int32_t v, int32_t off) { return int32_t(int16_t(s * v / 128 - off)); };
    return Rect32{px(b.left, offsetX), px(b.top, offsetY), px(b.right, offsetX), px(b.bottom, offsetY)};
}

bool BlockFlowable(const PageContent* content, uint16_t block) {
    for (uint16_t i = 0; i < content->readingOrderCount; ++i)
        if (content->readingOrder[i].block == block) return content->readingOrder[i].flowable != 0;
    return false;
}

// A block with no text to reflow points at its pictures: the last picture
// under the point whose screen box lies inside the current one narrows it.
void NarrowToPicture(BlockCursor* block, int32_t px, int32_t py, int32_t s, int32_t offsetX,
                     int32_t offsetY, Rect32* screen) {
    ItemCursor item{};
    for (FirstItem(block, &item); item.flags & kCursorOn; NextItem(block, &item)) {
        if (item.kind != ImageItem) continue;
        const Box b = ImageBox(&item);
        if (BoxIsEmpty(b) || !Contains(b, px, py)) continue;
        const Rect32 r = ScreenBox(b, s, offsetX, offsetY);
        if (Inside(r, *screen)) *screen = r;
    }
}

}  // namespace

bool HitTestBlock(Page* page, BlockHit* hit) {
    if (!page || !hit) return false;
    hit->flowable = 0;
    hit->blockKind = 0;
    hit->foundInReflowed = 0;
    PageContent* content = hit->inFlowed ? &page->reflowed : &page->laidOut;
    const uint16_t blocks = content->header.blockCount;
    const int32_t tapX = int32_t(hit->x) + hit->offsetX;
    const int32_t tapY = int32_t(hit->y) + hit->offsetY;

    bool taken = false;
    bool takenFlowable = false;
    uint16_t takenBlock = 0;
    Rect32 takenScreen{};
    BlockCursor block{};
    for (uint32_t i = 0; i < blocks; ++i) {
        OpenBlock(content, &block, uint16_t(i));
        if (!(block.flags & kCursorOn) || !block.box) continue;
        int32_t s = hit->scale;
        if (content->blockScales && content->blockScales[i] != 0) s = content->blockScales[i];
        // A non-positive scale maps no pixel to the page.
        if (s <= 0) continue;
        const int32_t px = int16_t(tapX * 128 / s);
        const int32_t py = int16_t(tapY * 128 / s);
        const Box b = *block.box;
        if (!Contains(b, px, py)) continue;
        Rect32 screen = ScreenBox(b, s, hit->offsetX, hit->offsetY);
        const bool flowable = BlockFlowable(content, uint16_t(i));
        if (taken) {
            // Text that can be reflowed wins over anything else; among equals
            // the innermost block, and the later one on a tie.
            if (flowable != takenFlowable) {
                if (!flowable) continue;
            } else if (!Inside(screen, takenScreen)) {
                continue;
            }
        }
        // Blocks carry no kind value in this format: every block is ordinary.
        // Nesting is judged on the blocks' own boxes, not on a picture a
        // block was narrowed to.
        taken = true;
        takenFlowable = flowable;
        takenBlock = uint16_t(i);
        takenScreen = screen;
        if (!flowable) NarrowToPicture(&block, px, py, s, hit->offsetX, hit->offsetY, &screen);
        hit->flowable = flowable ? 1 : 0;
        hit->box[0] = b.left;
        hit->box[1] = b.top;
        hit->box[2] = b.right;
        hit->box[3] = b.bottom;
        hit->screenBox[0] = int16_t(screen.left);
        hit->screenBox[1] = int16_t(screen.top);
        hit->screenBox[2] = int16_t(screen.right);
        hit->screenBox[3] = int16_t(screen.bottom);
    }
    if (taken && takenFlowable && !hit->inFlowed) FindHitInReflowed(page, takenBlock, hit);
    return taken;
}

}  // namespace tvl
