// Render scratch: the blocks a rendering works in (strip cells, pending
// pieces, the outline cache, blend tables), kept from one rendering to the
// next so that a viewer rendering again and again does not pay the memory
// system for fresh blocks every time (large blocks come straight from the
// kernel and fault page by page on first use).
//
// Each kind of block has its own slot. A rendering takes a slot's block when
// it is large enough (else the kept one is freed and a new one allocated) and
// gives it back at the end; a block larger than kScratchKeepBytes is freed
// instead of kept, so one huge page does not pin its memory. Without a
// scratch (null) taking allocates and giving frees, as if nothing were kept.
//
// Ownership: the scratch owns what it holds; RenderScratchRelease frees it
// (memory pressure), RenderScratchFree frees the record too. One rendering at
// a time uses a scratch: a caller that renders on several threads gives each
// its own. A rendering drawn in bands side by side (render.h) hangs the
// scratches of its other bands on `next`, made on first use and released and
// freed with the first.
#pragma once
#include <cstdint>

namespace tvl {

enum ScratchSlot : int {
    kScratchCells,
    kScratchTouched,
    kScratchStrips,
    kScratchPieces,
    kScratchSorted,
    kScratchPlacements,
    kScratchShapes,
    kScratchEdges,
    kScratchScaled,
    kScratchGlyphs,
    kScratchGlyphOrder,
    kScratchGlyphStrips,
    kScratchTile,
    kScratchRamps,
    kScratchRampReady,
    kScratchBlend,
    kScratchSlotCount
};

constexpr int64_t kScratchKeepBytes = 4 * 1024 * 1024;

struct RenderScratch {
    void* block[kScratchSlotCount];
    int64_t bytes[kScratchSlotCount];
    RenderScratch* next;  // the next band's scratch, or null
};

// A block of at least `bytes` (1..INT32_MAX) for `slot`: the kept one when it
// is large enough, else a new one; zero-filled over `bytes` when `zero`.
// *got (may be null) receives the block's real size. Null when memory runs
// out (the kept block is then freed as well).
void* ScratchTake(RenderScratch* scratch, int slot, int64_t bytes, bool zero, int64_t* got);

// The kept block of `slot` whatever its size, or null; *got its size.
void* ScratchTakeAny(RenderScratch* scratch, int slot, int64_t* got);

// Gives `block` (of `bytes` usable bytes, null allowed) back for `slot`.
void ScratchGive(RenderScratch* scratch, int slot, void* block, int64_t bytes);

// A new, empty scratch; null without memory (rendering then allocates).
RenderScratch* RenderScratchCreate();
// Frees every kept block; the scratch stays usable. Null allowed.
void RenderScratchRelease(RenderScratch* scratch);
// Frees the blocks and the record. Null allowed.
void RenderScratchFree(RenderScratch* scratch);

}  // namespace tvl
