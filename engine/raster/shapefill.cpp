// The filler's state: its blocks taken from the render scratch (or
// allocated) and given back. The work itself is in outlinecache.cpp,
// fillaccum.cpp and fillpaint.cpp, on the state of fillstate.h.
#include "raster/shapefill.h"

#include <cstring>

#include "platform/platform.h"
#include "raster/context.h"
#include "raster/fillstate.h"
#include "raster/scratch.h"

namespace tvl {

// Strip cells of at most about this many bytes stay in a core's cache
// together with the output rows being painted.
static constexpr int64_t kStripBytes = 256 * 1024;
static constexpr int32_t kMinStripShift = 4;  // 16 rows
static constexpr int32_t kMaxStripShift = 8;  // 256 rows
// Starting sizes of the growing tables (a dense page's glyph run fits without
// growing); their ceilings are in fillstate.h.
static constexpr int32_t kFirstPlacements = 64;
static constexpr int32_t kFirstSlots = 256;  // power of two
static constexpr uint32_t kFirstEdges = 16 * 1024;
static constexpr uint32_t kFirstPieces = 64 * 1024;

ErrorCode PrepareFill(RenderContext* ctx, FillState* fill) {
    *fill = FillState{};
    fill->pendingColour = kNoColour;
    fill->scratch = ctx->scratch;
    fill->wideBoxes = WideBoxes();
    ResetRows(ctx, fill);
    if (ctx->width <= 0 || ctx->height <= 0) return ERR_NONE;  // nothing to draw into
    if (ctx->height > 32767) return ERR_NO_MEMORY;  // rows are counted in 16 bits
    const int64_t words = (int64_t(ctx->width) + 63) / 64;
    // Strips are a power of two of rows, so a row's strip is a shift away.
    int32_t shift = kMinStripShift;
    while (shift < kMaxStripShift && (int64_t(2) << shift) * words * 64 * int64_t(sizeof(int32_t)) <= kStripBytes &&
           (int32_t(1) << shift) < ctx->height)
        ++shift;
    const int64_t rows = int64_t(1) << shift;
    const int64_t strips = (int64_t(ctx->height) + rows - 1) >> shift;
    const int64_t cellBytes = words * 64 * rows * int64_t(sizeof(int32_t));
    const int64_t maskBytes = words * rows * int64_t(sizeof(uint64_t));
    if (cellBytes > INT32_MAX) return ERR_NO_MEMORY;
    RenderScratch* scratch = fill->scratch;
    // Blocks kept from an earlier rendering are taken when large enough; the
    // growing tables keep the capacity they grew to.
    int64_t got = 0;
    fill->cells = static_cast<int32_t*>(ScratchTake(scratch, kScratchCells, cellBytes, true, &fill->cellBytes));
    fill->touched = static_cast<uint64_t*>(ScratchTake(scratch, kScratchTouched, maskBytes, true, &fill->touchedBytes));
    fill->stripStart = static_cast<uint32_t*>(
        ScratchTake(scratch, kScratchStrips, (2 * strips + 1) * int64_t(sizeof(uint32_t)), false, &fill->stripBytes));
    fill->pieces = static_cast<FillPiece*>(
        ScratchTake(scratch, kScratchPieces, int64_t(kFirstPieces * sizeof(FillPiece)), false, &got));
    fill->pieceCapacity = Entries<FillPiece>(got, kMaxPieces);
    fill->sorted = static_cast<FillPiece*>(ScratchTakeAny(scratch, kScratchSorted, &got));
    fill->sortedCapacity = Entries<FillPiece>(got, kMaxPieces);
    fill->placements = static_cast<FillPlacement*>(
        ScratchTake(scratch, kScratchPlacements, kFirstPlacements * int64_t(sizeof(FillPlacement)), false, &got));
    fill->placementCapacity = Entries<FillPlacement>(got, uint32_t(INT32_MAX));
    fill->slots = static_cast<FillShapeSlot*>(
        ScratchTake(scratch, kScratchShapes, kFirstSlots * int64_t(sizeof(FillShapeSlot)), false, &got));
    // The shape table's capacity stays a power of two; all of it is cleared.
    int32_t slotCapacity = kFirstSlots;
    while (int64_t(slotCapacity) * 2 * int64_t(sizeof(FillShapeSlot)) <= got) slotCapacity *= 2;
    if (fill->slots) std::memset(fill->slots, 0, size_t(slotCapacity) * sizeof(FillShapeSlot));
    fill->edges = static_cast<FillEdge*>(
        ScratchTake(scratch, kScratchEdges, int64_t(kFirstEdges * sizeof(FillEdge)), false, &got));
    fill->edgeCapacity = Entries<FillEdge>(got, kMaxEdges);
    fill->scaled = static_cast<FillScaledEdge*>(
        ScratchTake(scratch, kScratchScaled, int64_t(kFirstEdges * sizeof(FillScaledEdge)), false, &got));
    fill->scaledCapacity = Entries<FillScaledEdge>(got, kMaxEdges);
    fill->glyphs = static_cast<FillGlyph*>(ScratchTakeAny(scratch, kScratchGlyphs, &got));
    fill->glyphCapacity = Entries<FillGlyph>(got, kMaxGlyphs);
    fill->glyphOrder = static_cast<uint32_t*>(ScratchTakeAny(scratch, kScratchGlyphOrder, &got));
    fill->glyphOrderCapacity = Entries<uint32_t>(got, uint32_t(INT32_MAX));
    if (ctx->bitsPerPixel == 8) {
        fill->ramps = static_cast<uint8_t*>(ScratchTake(scratch, kScratchRamps, 256 * 16, true, nullptr));
        fill->rampReady = static_cast<uint8_t*>(ScratchTake(scratch, kScratchRampReady, 256, true, nullptr));
    }
    if (ctx->bitsPerPixel == 24) fill->blend = static_cast<uint8_t*>(ScratchTake(scratch, kScratchBlend, kBlendBytes, false, nullptr));
    if (!fill->cells || !fill->touched || !fill->stripStart || !fill->pieces || !fill->placements || !fill->slots ||
        !fill->edges || !fill->scaled || (ctx->bitsPerPixel == 8 && (!fill->ramps || !fill->rampReady)) ||
        (ctx->bitsPerPixel == 24 && !fill->blend)) {
        FreeFill(fill);
        return ERR_NO_MEMORY;
    }
    fill->bandWidth = ctx->width;
    fill->bandHeight = ctx->height;
    fill->stripRows = static_cast<int32_t>(rows);
    fill->stripShift = shift;
    fill->stripCount = static_cast<int32_t>(strips);
    fill->stripShares = fill->stripStart + strips + 1;
    fill->maskWords = static_cast<int32_t>(words);
    fill->cellStride = static_cast<int32_t>(words * 64);
    fill->slotCapacity = slotCapacity;
    return ERR_NONE;
}

void FreeFill(FillState* fill) {
    if (!fill) return;
    RenderScratch* scratch = fill->scratch;
    // Cells, marks and the tile are zero again here (every flush clears what
    // it touched); they are cleared on taking all the same.
    ScratchGive(scratch, kScratchCells, fill->cells, fill->cellBytes);
    ScratchGive(scratch, kScratchTouched, fill->touched, fill->touchedBytes);
    ScratchGive(scratch, kScratchStrips, fill->stripStart, fill->stripBytes);
    ScratchGive(scratch, kScratchPieces, fill->pieces, int64_t(fill->pieceCapacity) * int64_t(sizeof(FillPiece)));
    ScratchGive(scratch, kScratchSorted, fill->sorted, int64_t(fill->sortedCapacity) * int64_t(sizeof(FillPiece)));
    ScratchGive(scratch, kScratchPlacements, fill->placements,
                int64_t(fill->placementCapacity) * int64_t(sizeof(FillPlacement)));
    ScratchGive(scratch, kScratchShapes, fill->slots, int64_t(fill->slotCapacity) * int64_t(sizeof(FillShapeSlot)));
    ScratchGive(scratch, kScratchEdges, fill->edges, int64_t(fill->edgeCapacity) * int64_t(sizeof(FillEdge)));
    ScratchGive(scratch, kScratchScaled, fill->scaled, int64_t(fill->scaledCapacity) * int64_t(sizeof(FillScaledEdge)));
    ScratchGive(scratch, kScratchGlyphs, fill->glyphs, int64_t(fill->glyphCapacity) * int64_t(sizeof(FillGlyph)));
    ScratchGive(scratch, kScratchGlyphOrder, fill->glyphOrder,
                int64_t(fill->glyphOrderCapacity) * int64_t(sizeof(uint32_t)));
    ScratchGive(scratch, kScratchGlyphStrips, fill->glyphStart, fill->glyphStripBytes);
    ScratchGive(scratch, kScratchTile, fill->tile, int64_t(kTileRows * kTileCols * sizeof(int32_t)));
    ScratchGive(scratch, kScratchRamps, fill->ramps, 256 * 16);
    ScratchGive(scratch, kScratchRampReady, fill->rampReady, 256);
    ScratchGive(scratch, kScratchBlend, fill->blend, kBlendBytes);
    *fill = FillState{};
    fill->pendingColour = kNoColour;
}

}  // namespace tvl
