// The render target's derived fields and the page's colours. See context.h.
#include "raster/context.h"

#include <cstring>

namespace tvl {

// PageColour's answer for a colour number outside the resolved table, or when there is no table.
static const uint8_t kBlack[3] = {0, 0, 0};

// ---- colours --------------------------------------------------------------------

ErrorCode ResolvePageColours(RenderContext* ctx) {
    // Cleared first, so an early return leaves no table from an earlier rendering and PageColour
    // gives black.
    ctx->colours = nullptr;
    ctx->colourCount = 0;
    if (!ctx->content) return ERR_NONE;
    uint16_t length = 0;
    ErrorCode err = ERR_NONE;
    const uint8_t* table = DocumentPalette(ctx->content, ctx->content->header.colourTable, &length, &err);
    if (err != ERR_NONE) return err;
    // Fewer than 3 bytes hold no whole colour.
    if (!table || length < 3) {
        // An unreadable table: the built-in greys keep the page legible.
        table = DocumentPalette(ctx->content, kBuiltInPalette, &length);
    }
    if (!table) return ERR_NONE;
    ctx->colours = table;
    // A trailing partial entry is dropped: a length of 770 gives 256 colours.
    ctx->colourCount = static_cast<uint16_t>(length / 3);
    return ERR_NONE;
}

void PageColour(RenderContext* ctx, uint16_t colour, uint8_t rgb[3]) {
    if (!ctx->colours || colour >= ctx->colourCount) {
        std::memcpy(rgb, kBlack, 3);
        return;
    }
    std::memcpy(rgb, ctx->colours + size_t(colour) * 3, 3);
}

uint8_t OutputIndex(RenderContext* ctx, const uint8_t rgb[3]) {
    if (ctx->colourMap) return ctx->colourMap[ColourKey(rgb)];
    // Without a map the output holds colour numbers: take the nearest of the
    // colours an 8-bit pixel can name.
    const int n = ctx->colourCount < 256 ? ctx->colourCount : 256;
    int best = 0;
    int64_t bestDistance = INT64_MAX;
    // The strict comparison keeps the first of equally near colours.
    for (int i = 0; i < n; ++i) {
        const uint8_t* c = ctx->colours + i * 3;
        int64_t d = 0;
        // The difference is taken in int, so it may be negative; the squares sum to at most 3 x
        // 255 x 255.
        for (int k = 0; k < 3; ++k) d += int64_t(c[k] - rgb[k]) * (c[k] - rgb[k]);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

void OutputColour(RenderContext* ctx, uint8_t index, uint8_t rgb[3]) {
    // Both are needed: with a map but no palette, the index is read as a page colour number.
    if (ctx->colourMap && ctx->palette) {
        std::memcpy(rgb, ctx->palette + size_t(index) * 3, 3);
        return;
    }
    PageColour(ctx, index, rgb);
}

// ---- scale ----------------------------------------------------------------------

void SetScale(RenderContext* ctx, int32_t s) {
    if (s < 1) s = 1;  // RenderContent refuses such scales; never divide by zero
    // The band's offset from the page origin, in 1/128 pixel. Divided by the scale it gives page
    // units, and the remainder keeps what is lost: 10 pixels at s = 300 gives 1280 / 300, so
    // clipLeft 4 and remX 80. C++ division truncates toward zero, so left of the origin the
    // remainder is negative.
    const int64_t lx = (int64_t(ctx->left) - ctx->originX) * 128;
    const int64_t ty = (int64_t(ctx->top) - ctx->originY) * 128;
    ctx->clipLeft = static_cast<int32_t>(lx / s);
    ctx->remX = static_cast<int32_t>(lx % s);
    ctx->clipTop = static_cast<int32_t>(ty / s);
    ctx->remY = static_cast<int32_t>(ty % s);
    // Rounds up, so a partial unit at the band's edge is still drawn: 1280 at s = 300 gives 5.
    ctx->clipRight = static_cast<int32_t>((s + (int64_t(ctx->right) - ctx->originX) * 128 - 1) / s);
    ctx->clipBottom = static_cast<int32_t>((s + (int64_t(ctx->bottom) - ctx->originY) * 128 - 1) / s);
    ctx->currentScale = s;
    ctx->width = int32_t(ctx->right) - ctx->left;
    ctx->height = int32_t(ctx->bottom) - ctx->top;
    uint16_t pw = ctx->content ? ctx->content->header.width : 0;
    uint16_t ph = ctx->content ? ctx->content->header.height : 0;
    ctx->pageRight = static_cast<int32_t>(ctx->originX + (int64_t(s) * pw - ctx->remX) / 128 - ctx->left);
    ctx->pageBottom = static_cast<int32_t>(ctx->originY + (int64_t(s) * ph - ctx->remY) / 128 - ctx->top);
}

}  // namespace tvl
