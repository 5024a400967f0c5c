// Render scratch: blocks kept between renderings. See scratch.h.
#include "raster/scratch.h"

#include <cstring>

#include "platform/platform.h"

namespace tvl {

// Takes the slot's kept block when it holds at least `bytes`, else frees it and allocates.
// Example: a kept 8000-byte block asked for 5000 comes back with *got = 8000, and only the first
// 5000 bytes are zeroed.
void* ScratchTake(RenderScratch* scratch, int slot, int64_t bytes, bool zero, int64_t* got) {
    if (got) *got = 0;
    // PlatAlloc takes an int32_t size, so larger requests are refused.
    if (bytes <= 0 || bytes > INT32_MAX) return nullptr;
    void* block = nullptr;
    int64_t size = bytes;
    if (scratch && scratch->block[slot]) {
        if (scratch->bytes[slot] >= bytes) {
            block = scratch->block[slot];
            size = scratch->bytes[slot];
        } else {
            PlatFree(scratch->block[slot]);
        }
        // The slot is emptied either way, so the caller owns the block, and a failed allocation
        // leaves nothing kept.
        scratch->block[slot] = nullptr;
        scratch->bytes[slot] = 0;
    }
    if (block) {
        if (zero) std::memset(block, 0, size_t(bytes));
    } else {
        block = zero ? PlatAllocZero(int32_t(bytes)) : PlatAlloc(int32_t(bytes));
        if (!block) return nullptr;
    }
    if (got) *got = size;
    return block;
}

// `got` must not be null; unlike ScratchTake it is written unchecked.
void* ScratchTakeAny(RenderScratch* scratch, int slot, int64_t* got) {
    *got = 0;
    if (!scratch || !scratch->block[slot]) return nullptr;
    void* block = scratch->block[slot];
    *got = scratch->bytes[slot];
    scratch->block[slot] = nullptr;
    scratch->bytes[slot] = 0;
    return block;
}

void ScratchGive(RenderScratch* scratch, int slot, void* block, int64_t bytes) {
    if (!block) return;
    // Blocks over kScratchKeepBytes (4 MiB) are freed rather than kept.
    if (!scratch || bytes > kScratchKeepBytes) {
        PlatFree(block);
        return;
    }
    // One block per slot: any block already kept there is freed first.
    PlatFree(scratch->block[slot]);
    scratch->block[slot] = block;
    scratch->bytes[slot] = bytes;
}

RenderScratch* RenderScratchCreate() {
    // Zeroed, so every slot starts empty and `next` is null.
    return static_cast<RenderScratch*>(PlatAllocZero(int32_t(sizeof(RenderScratch))));
}

void RenderScratchRelease(RenderScratch* scratch) {
    if (!scratch) return;
    // The chain of band scratches is emptied too, but their records stay linked.
    RenderScratchRelease(scratch->next);
    for (int i = 0; i < kScratchSlotCount; ++i) {
        PlatFree(scratch->block[i]);
        scratch->block[i] = nullptr;
        scratch->bytes[i] = 0;
    }
}

void RenderScratchFree(RenderScratch* scratch) {
    if (!scratch) return;
    RenderScratchFree(scratch->next);
    // Cleared before Release so it does not walk into the records just freed.
    scratch->next = nullptr;
    RenderScratchRelease(scratch);
    PlatFree(scratch);
}

}  // namespace tvl
