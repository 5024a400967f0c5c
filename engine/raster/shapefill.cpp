// Shape filling: outlines mapped to pending pieces, the flush that adds them
// into strip cells and sweeps those into pixels. See shapefill.h for the
// units, the storage and the cell form.
//
// Arithmetic: pens and products are 64-bit, so a corrupt outline that walks
// far away cannot overflow; pieces are clipped to the band before they are
// kept; cells saturate at the i32 range; a row's running sum is 64-bit.
#include "raster/shapefill.h"

#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/platform.h"
#include "raster/bandlock.h"
#include "raster/context.h"
#include "raster/scratch.h"

namespace tvl {

static void ResetRows(const RenderContext* ctx, FillState* fill) {
    fill->firstRow = static_cast<int16_t>(ctx->height < 32767 ? ctx->height : 32767);
    fill->endRow = 0;
}

// Strip cells of at most about this many bytes stay in a core's cache
// together with the output rows being painted.
static constexpr int64_t kStripBytes = 256 * 1024;
static constexpr int32_t kMinStripShift = 4;  // 16 rows
static constexpr int32_t kMaxStripShift = 8;  // 256 rows
// Starting sizes of the growing tables (a dense page's glyph run fits without
// growing) and their ceilings; beyond the piece ceiling shapes are kept as
// placements, beyond the edge ceiling outlines are decoded again when drawn.
static constexpr int32_t kFirstPlacements = 64;
static constexpr int32_t kFirstSlots = 256;  // power of two
static constexpr uint32_t kFirstEdges = 16 * 1024;
static constexpr uint32_t kMaxEdges = 1024 * 1024;
static constexpr uint32_t kFirstPieces = 64 * 1024;
static constexpr uint32_t kMaxPieces = 1024 * 1024;
static constexpr uint32_t kFirstGlyphs = 4096;
static constexpr uint32_t kMaxGlyphs = 1024 * 1024;
// A glyph's box (its columns plus the one right of it) fits the tile, whose
// accumulators stay in the first-level cache while it is summed.
static constexpr int32_t kTileCols = 64;
static constexpr int32_t kTileRows = 64;
// Larger boxes (text at print resolutions) paint faster through the sweep,
// which visits the touched cells only and fills covered spans in one go.
static constexpr int64_t kGlyphArea = 512;
// 24-bit blending: a table of 3 x 256 bytes for each level 0..15.
static constexpr int32_t kBlendBytes = 16 * 3 * 256;

// A table's capacity in entries from a block of `bytes` (at most `ceiling`).
template <class T>
static uint32_t Entries(int64_t bytes, uint32_t ceiling) {
    const int64_t n = bytes / int64_t(sizeof(T));
    return n > int64_t(ceiling) ? ceiling : uint32_t(n);
}

ErrorCode PrepareFill(RenderContext* ctx, FillState* fill) {
    *fill = FillState{};
    fill->pendingColour = kNoColour;
    fill->scratch = ctx->scratch;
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

void ColourRamp(const uint8_t* map, const uint8_t from[3], const uint8_t to[3], uint8_t dest[16]) {
    for (int i = 0; i < 16; ++i) {
        uint8_t c[3];
        // The same rounding as the 24-bit blend (arithmetic shift), so that an
        // 8-bit rendering is the 24-bit one seen through the map.
        for (int k = 0; k < 3; ++k) c[k] = BlendStep(from[k], to[k], i);
        dest[i] = map[ColourKey(c)];
    }
}

// ---- outlines -------------------------------------------------------------------

// Walks the outline of `ref` from its start point (0, 0): calls edge(x, y0, y1)
// for every step that moves vertically (from y0 to y1, standing at its end x),
// in outline order, with the contour rule: when the pen is back at the
// contour's start, the next step only moves it to the next contour's start.
// `closed` (when given) tells whether the walk ended at a contour's start, so
// that every drawn contour is closed. Errors: the outline record's load error.
template <class Edge>
static ErrorCode WalkOutline(ShapeRef* ref, OutlineReader* reader, Edge&& edge, bool* closed = nullptr) {
    ErrorCode err = BandOpenOutline(ref, reader);  // locked when bands run side by side
    if (err != ERR_NONE) return err;
    int64_t px = 0, py = 0, startX = 0, startY = 0;
    int16_t dx, dy;
    while (OutlineReaderStep(reader, &dx, &dy)) {
        const int64_t nx = px + dx, ny = py + dy;
        if (dy != 0) edge(nx, py, ny);
        px = nx;
        py = ny;
        if (px == startX && py == startY) {
            if (!OutlineReaderStep(reader, &dx, &dy)) break;
            px += dx;
            py += dy;
            startX = px;
            startY = py;
        }
    }
    if (closed) *closed = px == startX && py == startY;
    return ERR_NONE;
}

static inline int32_t ClampRel(int64_t v) {
    constexpr int64_t kFar = int64_t(1) << 30;
    return static_cast<int32_t>(v < -kFar ? -kFar : v > kFar ? kFar : v);
}

static inline uint32_t SlotHash(const ShapeEntry* entry) {
    return uint32_t((reinterpret_cast<uintptr_t>(entry) >> 3) * 0x9E3779B1u);
}

// The cache slot of `ref`'s shape, or -1 when the table is full and cannot
// grow. A new slot has its key set and nothing else.
static int32_t FindSlot(FillState* fill, const ShapeRef* ref, bool* found) {
    *found = false;
    if (fill->slotCount * 2 >= fill->slotCapacity) {
        // Keep the table at most half full; rehash into one twice the size.
        const int32_t capacity = fill->slotCapacity * 2;
        if (capacity <= 0 || int64_t(capacity) * int64_t(sizeof(FillShapeSlot)) > INT32_MAX) return -1;
        auto* grown = static_cast<FillShapeSlot*>(PlatAllocZero(capacity * int32_t(sizeof(FillShapeSlot))));
        if (!grown) return -1;
        for (int32_t i = 0; i < fill->slotCapacity; ++i) {
            const FillShapeSlot& old = fill->slots[i];
            if (!old.entry) continue;
            uint32_t k = SlotHash(old.entry) & uint32_t(capacity - 1);
            while (grown[k].entry) k = (k + 1) & uint32_t(capacity - 1);
            grown[k] = old;
        }
        PlatFree(fill->slots);
        fill->slots = grown;
        fill->slotCapacity = capacity;
    }
    const uint32_t mask = uint32_t(fill->slotCapacity - 1);
    for (uint32_t k = SlotHash(ref->entry) & mask;; k = (k + 1) & mask) {
        FillShapeSlot& slot = fill->slots[k];
        if (!slot.entry) {
            slot = FillShapeSlot{};
            slot.entry = ref->entry;
            slot.flags = ref->flags;
            ++fill->slotCount;
            return static_cast<int32_t>(k);
        }
        if (slot.entry == ref->entry && slot.flags == ref->flags) {
            *found = true;
            return static_cast<int32_t>(k);
        }
    }
}

// Doubles a growing table up to `ceiling` entries; false when it is at the
// ceiling or the memory cannot be had (the table is kept as it was).
template <class T>
static bool Grow(T** table, uint32_t* capacity, uint32_t ceiling) {
    if (*capacity >= ceiling) return false;
    const uint64_t grown = uint64_t(*capacity) * 2;
    if (grown * sizeof(T) > uint64_t(INT32_MAX)) return false;
    ErrorCode err = ERR_NONE;
    void* block = PlatRealloc(*table, int32_t(grown * sizeof(T)), &err);
    if (!block) return false;
    *table = static_cast<T*>(block);
    *capacity = uint32_t(grown);
    return true;
}

// Room for one more edge in the pool, growing it up to its ceiling.
static bool EdgeRoom(FillState* fill) {
    return fill->edgeCount < fill->edgeCapacity || Grow(&fill->edges, &fill->edgeCapacity, kMaxEdges);
}

// Decodes `ref`'s outline into `slot`: its edges (kept in the pool when they
// fit), their number and extent. Errors: the outline record's load error
// (the slot then has no edges).
static ErrorCode DecodeShape(FillState* fill, ShapeRef* ref, FillShapeSlot* slot) {
    const uint32_t first = fill->edgeCount;
    int64_t top = INT64_MAX, bottom = INT64_MIN, left = INT64_MAX, right = INT64_MIN;
    uint32_t count = 0;
    bool fits = true, closed = false;
    ErrorCode err = WalkOutline(ref, &fill->reader, [&](int64_t x, int64_t y0, int64_t y1) {
        const int64_t lo = y0 < y1 ? y0 : y1, hi = y0 < y1 ? y1 : y0;
        if (lo < top) top = lo;
        if (hi > bottom) bottom = hi;
        if (x < left) left = x;
        if (x > right) right = x;
        if (count < UINT32_MAX) ++count;
        if (!fits) return;
        if (!EdgeRoom(fill)) {
            fits = false;
            return;
        }
        fill->edges[fill->edgeCount++] = FillEdge{ClampRel(x), ClampRel(y0), ClampRel(y1)};
    }, &closed);
    const bool ok = err == ERR_NONE && top <= bottom;
    slot->cached = fits && ok;
    slot->closed = closed;
    if (!slot->cached) fill->edgeCount = first;  // give the partial run back
    slot->first = first;
    slot->count = ok ? count : 0;
    slot->top = ok ? ClampRel(top) : 0;
    slot->bottom = ok ? ClampRel(bottom) : 0;
    slot->left = ok ? ClampRel(left) : 0;
    slot->right = ok ? ClampRel(right) : 0;
    slot->scale = 0;
    return err;
}

// A piece's `where`: column, sub-pixel position and direction (kPieceDown or 0).
constexpr uint32_t kPieceDown = 0x80000000u;
static inline uint32_t PieceWhere(int32_t col, int32_t frac, uint32_t down) {
    return uint32_t(col) | uint32_t(frac) << 16 | down;
}

// The slot's edges multiplied by `s`, in the scaled pool: built on the
// shape's first use at that scale. False (use the general mapping) when the
// outline is not cached, a scaled coordinate could leave +-2^29 or the pool
// has no room.
static const FillScaledEdge* ScaledEdges(FillState* fill, FillShapeSlot* slot, int64_t s) {
    if (slot->scale == s) return fill->scaled + slot->scaledFirst;
    if (!slot->cached || s <= 0) return nullptr;
    int64_t far = 0;
    for (int64_t v : {int64_t(slot->top), int64_t(slot->bottom), int64_t(slot->left), int64_t(slot->right)})
        far = v < 0 ? (-v > far ? -v : far) : (v > far ? v : far);
    if (far > (int64_t(1) << 29) / s) return nullptr;
    while (fill->scaledCapacity - fill->scaledCount < slot->count)
        if (!Grow(&fill->scaled, &fill->scaledCapacity, kMaxEdges)) return nullptr;
    const FillEdge* e = fill->edges + slot->first;
    FillScaledEdge* out = fill->scaled + fill->scaledCount;
    const int32_t s32 = static_cast<int32_t>(s);
    for (uint32_t j = 0; j < slot->count; ++j) {
        const bool down = e[j].y1 > e[j].y0;
        out[j] = FillScaledEdge{s32 * e[j].x, s32 * (down ? e[j].y0 : e[j].y1), s32 * (down ? e[j].y1 : e[j].y0),
                                down ? kPieceDown : 0u};
    }
    slot->scale = s32;
    slot->scaledFirst = fill->scaledCount;
    fill->scaledCount += slot->count;
    return out;
}

// ---- accumulation -----------------------------------------------------------------

// Saturating add of one row's share; a share is at most 8160 in size, so it
// fits 32 bits and only the sum can leave the range.
static inline void AddCell(int32_t* cell, int32_t delta) {
    int32_t v;
    if (__builtin_add_overflow(*cell, delta, &v)) v = delta > 0 ? INT32_MAX : INT32_MIN;
    *cell = v;
}

// Where an edge lands: its column and sub-pixel position in it, or false
// when it stands right of the band (and changes nothing in it). Left of the
// band it lands in column 0 at position 0.
static inline bool EdgeColumn(int64_t xd, int32_t width, int32_t* col, int32_t* frac) {
    *col = 0;
    *frac = 0;
    if (xd < 0) return true;
    if ((xd >> 7) >= width) return false;
    *col = static_cast<int32_t>(xd >> 7);
    *frac = static_cast<int32_t>(xd & 127);
    return true;
}

// A strip whose pieces put fewer row shares than this into it cannot take
// any cell out of the i32 range: a cell gets at most one addition per share,
// each at most 8160 in size. Such a strip is filled with plain additions.
static constexpr uint32_t kPlainShares = uint32_t(INT32_MAX / 8160);

// Adds the shares of an edge in column `col` covering strip rows [a, z) (in
// 1/128 pixel, band-relative, inside the strip starting at row s0): in every
// row, the length d of the edge inside it puts its cover (-32 d down, 32 d up)
// plus its area (u d / 4) in its own cell and takes the area back from the
// cell to its right. Saturating additions, or plain ones for a strip that
// cannot saturate. Inlined into each loop over pieces: it is the flush's
// innermost work, and a call per piece costs a quarter more.
template <bool Plain>
[[gnu::always_inline]] static inline void DepositRows(FillState* fill, int32_t s0, int32_t width, int32_t a,
                                                      int32_t z, int32_t col, int32_t frac, bool down) {
    const int32_t u = down ? frac : -frac;
    const int32_t cover = down ? -32 : 32;
    const int32_t first = a >> 7, last = (z - 1) >> 7;
    const int32_t cellStride = fill->cellStride, maskStride = fill->maskWords;
    int32_t* cells = fill->cells + int64_t(first - s0) * cellStride + col;
    uint64_t* mask = fill->touched + int64_t(first - s0) * maskStride + (col >> 6);
    const uint64_t bit = uint64_t(1) << (col & 63);
    // An edge at a pixel's left boundary has no area to take back. Else the
    // cell to its right is marked with it (a mark on a cell that ends up
    // holding 0 paints nothing different).
    const bool right = u != 0 && col + 1 < width;
    const bool rightInWord = (col & 63) != 63;
    const uint64_t marks = right && rightInWord ? bit | bit << 1 : bit;
    const bool nextWord = right && !rightInWord;
    auto add = [](int32_t* cell, int32_t delta) {
        if constexpr (Plain) {
            *cell += delta;
        } else {
            AddCell(cell, delta);
        }
    };
    auto share = [&](int32_t d) {  // d: 1..128
        const int32_t area = (u * d) >> 2;
        add(cells, area + cover * d);
        mask[0] |= marks;
        if (right) {
            add(cells + 1, -area);
            if (nextWord) mask[1] |= 1;
        }
        cells += cellStride;
        mask += maskStride;
    };
    if (first == last) {
        share(z - a);
        return;
    }
    share(((first + 1) << 7) - a);
    for (int32_t row = first + 1; row < last; ++row) share(128);
    share(z - (last << 7));
}

// The mapping of one shape's edges to the band.
struct EdgeMap {
    int64_t s, x0, y0;   // scale; the start point in 1/128 pixel (minus the band's remainders)
    int32_t width;
    int64_t lo, hi;      // rows to keep, in 1/128 pixel
};

// Maps an edge (relative page units) to the band: rows [a, z) clipped to
// [lo, hi), column and position. False when nothing of it is kept.
static inline bool MapEdge(const EdgeMap& m, int64_t x, int64_t y0, int64_t y1, int32_t* a, int32_t* z,
                           int32_t* col, int32_t* frac, bool* down) {
    *down = y1 > y0;
    int64_t top = m.y0 + m.s * (*down ? y0 : y1);
    int64_t bottom = m.y0 + m.s * (*down ? y1 : y0);
    if (top < m.lo) top = m.lo;
    if (bottom > m.hi) bottom = m.hi;
    if (top >= bottom) return false;
    if (!EdgeColumn(m.x0 + m.s * x, m.width, col, frac)) return false;
    *a = static_cast<int32_t>(top);
    *z = static_cast<int32_t>(bottom);
    return true;
}

// Sorts the glyphs by strip for a flush (without memory for the order, each
// strip then picks its own from the whole list) and bounds each strip's row
// shares: a glyph has at most one share per edge and row of its box.
static void SortGlyphs(FillState* fill) {
    fill->glyphOrderValid = false;
    const uint32_t n = fill->glyphCount;
    if (n == 0) return;
    const int32_t shift = fill->stripShift;
    uint32_t* start = fill->glyphStart;
    uint32_t* shares = fill->glyphShares;
    std::memset(start, 0, size_t(fill->stripCount + 1) * sizeof(uint32_t));
    std::memset(shares, 0, size_t(fill->stripCount) * sizeof(uint32_t));
    uint32_t entries = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const FillGlyph& g = fill->glyphs[i];
        const uint64_t bound = uint64_t(g.count) * uint64_t(g.rows);
        for (int32_t k = g.row >> shift; k <= (g.row + g.rows - 1) >> shift; ++k) {
            ++start[k + 1];
            ++entries;
            const uint64_t sum = shares[k] + bound;
            shares[k] = sum > UINT32_MAX ? UINT32_MAX : uint32_t(sum);
        }
    }
    if (fill->glyphOrderCapacity < entries) {
        // Room for every glyph in two strips (the common worst), or more.
        ErrorCode err = ERR_NONE;
        uint64_t capacity = uint64_t(fill->glyphCapacity) * 2;
        if (capacity < entries) capacity = entries;
        if (capacity * sizeof(uint32_t) > uint64_t(INT32_MAX)) return;
        void* grown = PlatRealloc(fill->glyphOrder, int32_t(capacity * sizeof(uint32_t)), &err);
        if (!grown) return;
        fill->glyphOrder = static_cast<uint32_t*>(grown);
        fill->glyphOrderCapacity = uint32_t(capacity);
    }
    for (int32_t k = 0; k < fill->stripCount; ++k) start[k + 1] += start[k];
    for (uint32_t i = 0; i < n; ++i) {
        const FillGlyph& g = fill->glyphs[i];
        for (int32_t k = g.row >> shift; k <= (g.row + g.rows - 1) >> shift; ++k) fill->glyphOrder[start[k]++] = i;
    }
    for (int32_t k = fill->stripCount; k > 0; --k) start[k] = start[k - 1];
    start[0] = 0;
    fill->glyphOrderValid = true;
}

// Calls f(glyph) for every glyph reaching strip k, in drawing order.
template <class F>
static void ForStripGlyphs(const FillState* fill, int32_t k, F&& f) {
    if (fill->glyphOrderValid) {
        for (uint32_t i = fill->glyphStart[k]; i < fill->glyphStart[k + 1]; ++i) f(fill->glyphs[fill->glyphOrder[i]]);
        return;
    }
    const int32_t s0 = k << fill->stripShift, s1 = s0 + fill->stripRows;
    for (uint32_t i = 0; i < fill->glyphCount; ++i) {
        const FillGlyph& g = fill->glyphs[i];
        if (g.row < s1 && g.row + g.rows > s0) f(g);
    }
}

// Calls deposit(a, z, col, frac, down) for each edge of glyph g, its rows
// [a, z) clipped to band rows [r0, r1) (1/128 pixel), skipping what is left.
// A glyph wholly inside those rows needs no clipping.
template <class Deposit>
static inline void GlyphEdges(const FillState* fill, const FillGlyph& g, int32_t r0, int32_t r1, Deposit&& deposit) {
    const bool whole = r0 <= g.row && g.row + g.rows <= r1;
    const int32_t lo = r0 << 7, hi = r1 << 7;
    const FillScaledEdge* e = fill->scaled + g.first;
    for (uint32_t j = 0; j < g.count; ++j) {
        int32_t a = g.y0 + e[j].top, z = g.y0 + e[j].bottom;
        if (!whole) {
            if (a < lo) a = lo;
            if (z > hi) z = hi;
            if (a >= z) continue;
        }
        const int32_t xd = g.x0 + e[j].x;
        deposit(a, z, xd >> 7, xd & 127, e[j].down != 0);
    }
}

void SortPieces(FillState* fill) {
    SortGlyphs(fill);
    fill->sortedValid = false;
    const uint32_t n = fill->pieceCount;
    if (n == 0) return;
    if (fill->sortedCapacity < n) {
        // Grown alongside the piece list; without it the strips scan the list.
        ErrorCode err = ERR_NONE;
        void* grown = PlatRealloc(fill->sorted, int32_t(fill->pieceCapacity * sizeof(FillPiece)), &err);
        if (!grown) return;
        fill->sorted = static_cast<FillPiece*>(grown);
        fill->sortedCapacity = fill->pieceCapacity;
    }
    // A counting sort by strip: stable, so each strip keeps the drawing order.
    const int32_t shift = fill->stripShift + 7;
    uint32_t* start = fill->stripStart;
    uint32_t* shares = fill->stripShares;
    std::memset(start, 0, size_t(fill->stripCount + 1) * sizeof(uint32_t));
    std::memset(shares, 0, size_t(fill->stripCount) * sizeof(uint32_t));
    for (uint32_t i = 0; i < n; ++i) {
        const FillPiece& p = fill->pieces[i];
        const int32_t k = p.a >> shift;
        ++start[k + 1];
        shares[k] += uint32_t(((p.z - 1) >> 7) - (p.a >> 7) + 1);  // at most 2^20 x 256
    }
    for (int32_t k = 0; k < fill->stripCount; ++k) start[k + 1] += start[k];
    for (uint32_t i = 0; i < n; ++i) {
        const FillPiece& p = fill->pieces[i];
        fill->sorted[start[p.a >> shift]++] = p;
    }
    // The scatter moved every start to its strip's end: shift them back.
    for (int32_t k = fill->stripCount; k > 0; --k) start[k] = start[k - 1];
    start[0] = 0;
    fill->sortedValid = true;
}

// Adds the pieces [begin, end) of p that lie in strip k (all of them when
// they are the sorted copy), then the strip's glyphs, into the cells. The
// glyphs came before any placement; under saturation only, their order
// against the pieces could matter, which takes far more than any page.
template <bool Plain>
static void DepositStrip(FillState* fill, int32_t k, int32_t s0, int32_t width, const FillPiece* p, uint32_t begin,
                         uint32_t end) {
    const bool pick = !fill->sortedValid;
    const int32_t shift = fill->stripShift + 7;
    for (uint32_t i = begin; i < end; ++i) {
        if (pick && (p[i].a >> shift) != k) continue;
        const uint32_t w = p[i].where;
        DepositRows<Plain>(fill, s0, width, p[i].a, p[i].z, int32_t(w & 0xFFFF), int32_t((w >> 16) & 127),
                           (w >> 31) != 0);
    }
    ForStripGlyphs(fill, k, [&](const FillGlyph& g) {
        GlyphEdges(fill, g, s0, s0 + fill->stripRows, [&](int32_t a, int32_t z, int32_t col, int32_t frac, bool down) {
            DepositRows<Plain>(fill, s0, width, a, z, col, frac, down);
        });
    });
}

ErrorCode ReplayStrip(RenderContext* ctx, FillState* fill, int32_t s0) {
    fill->stripTop = s0;
    const int32_t width = ctx->width < fill->bandWidth ? ctx->width : fill->bandWidth;
    if (width <= 0) return ERR_NONE;
    // The strip's pieces, in drawing order.
    const int32_t k = s0 >> fill->stripShift;
    const FillPiece* p = fill->pieces;
    uint32_t begin = 0, end = fill->pieceCount;
    if (fill->sortedValid) {
        p = fill->sorted;
        begin = fill->stripStart[k];
        end = fill->stripStart[k + 1];
    }
    // The strip's row shares: of its pieces (unknown without the sorted
    // copy, unless there are none) and of its glyphs.
    const uint64_t pieceShares = fill->sortedValid ? fill->stripShares[k] : fill->pieceCount == 0 ? 0 : UINT32_MAX;
    const uint64_t shares = pieceShares + (fill->glyphCount ? fill->glyphShares[k] : 0);
    // A strip of glyphs alone is painted box by box (see the flush); they do
    // not go into the cells.
    fill->tileStrip = fill->tilePaint && fill->glyphCount && pieceShares == 0 && fill->placementCount == 0 &&
                      shares < kPlainShares;
    if (fill->tileStrip) return ERR_NONE;
    if (fill->placementCount == 0 && shares < kPlainShares) {
        DepositStrip<true>(fill, k, s0, width, p, begin, end);
        return ERR_NONE;
    }
    DepositStrip<false>(fill, k, s0, width, p, begin, end);
    // Then the shapes placed after the pieces, mapped again for this strip.
    const int32_t height = ctx->height < fill->bandHeight ? ctx->height : fill->bandHeight;
    const int32_t s1 = height - s0 < fill->stripRows ? height : s0 + fill->stripRows;
    for (int32_t i = 0; i < fill->placementCount; ++i) {
        const FillPlacement& pl = fill->placements[i];
        if (pl.rowEnd <= s0 || pl.rowFirst >= s1) continue;
        EdgeMap m{pl.scale, int64_t(pl.scale) * pl.px - pl.remX, int64_t(pl.scale) * pl.py - pl.remY,
                  width, int64_t(s0) << 7, int64_t(s1) << 7};
        auto edge = [&](int64_t x, int64_t y0, int64_t y1) {
            int32_t a, z, col, frac;
            bool down;
            if (MapEdge(m, x, y0, y1, &a, &z, &col, &frac, &down))
                DepositRows<false>(fill, s0, width, a, z, col, frac, down);
        };
        if (pl.cached) {
            const FillEdge* e = fill->edges + pl.edgeFirst;
            for (uint32_t j = 0; j < pl.edgeCount; ++j) edge(e[j].x, e[j].y0, e[j].y1);
        } else {
            ShapeRef ref = pl.ref;
            ErrorCode err = WalkOutline(&ref, &fill->reader, edge);
            if (err != ERR_NONE) return err;
        }
    }
    return ERR_NONE;
}

void ClearStrip(FillState* fill) {
    if (!fill->cells) return;
    for (int32_t r = 0; r < fill->stripRows; ++r) {
        int32_t* cells = fill->cells + int64_t(r) * fill->cellStride;
        uint64_t* mask = fill->touched + int64_t(r) * fill->maskWords;
        for (int32_t w = 0; w < fill->maskWords; ++w) {
            uint64_t bits = mask[w];
            if (!bits) continue;
            mask[w] = 0;
            do {
                cells[w * 64 + __builtin_ctzll(bits)] = 0;
                bits &= bits - 1;
            } while (bits);
        }
    }
}

void DropPending(FillState* fill) {
    fill->pieceCount = 0;
    fill->placementCount = 0;
    fill->sortedValid = false;
    fill->glyphCount = 0;
    fill->glyphOrderValid = false;
    fill->tileStrip = false;
    if (fill->edgeCount > kMaxEdges / 2 && fill->slots) {
        // A page of many large shapes: start the outline cache afresh so the
        // next colour run can keep its own (nothing pending refers to it now).
        std::memset(fill->slots, 0, size_t(fill->slotCapacity) * sizeof(FillShapeSlot));
        fill->slotCount = 0;
        fill->edgeCount = 0;
        fill->scaledCount = 0;
    }
}

// Doubles the piece list up to its ceiling; false when it cannot grow.
static bool PieceRoom(FillState* fill) { return Grow(&fill->pieces, &fill->pieceCapacity, kMaxPieces); }

// Room for one more placement; false when the list cannot grow.
static bool PlacementRoom(FillState* fill) {
    if (uint32_t(fill->placementCount) < fill->placementCapacity) return true;
    return Grow(&fill->placements, &fill->placementCapacity, uint32_t(INT32_MAX));
}

// Room for one more glyph: the list, its strip tables and the tile are made
// on the first glyph of a rendering and the list grows up to its ceiling.
// False when any of it cannot be had (the shape then becomes pieces). The
// by-strip order grows along; without it the strips scan the whole list.
static bool GlyphRoom(FillState* fill) {
    if (!fill->glyphStart) {
        const int64_t strips = fill->stripCount;
        RenderScratch* scratch = fill->scratch;
        int64_t got = 0;
        if (!fill->glyphs) {
            fill->glyphs = static_cast<FillGlyph*>(
                ScratchTake(scratch, kScratchGlyphs, int64_t(kFirstGlyphs * sizeof(FillGlyph)), false, &got));
            fill->glyphCapacity = Entries<FillGlyph>(got, kMaxGlyphs);
        }
        fill->glyphStart = static_cast<uint32_t*>(ScratchTake(
            scratch, kScratchGlyphStrips, (2 * strips + 1) * int64_t(sizeof(uint32_t)), false, &fill->glyphStripBytes));
        fill->tile = static_cast<int32_t*>(
            ScratchTake(scratch, kScratchTile, int64_t(kTileRows * kTileCols * sizeof(int32_t)), true, nullptr));
        if (!fill->glyphs || !fill->glyphStart || !fill->tile) {
            for (void* block : {static_cast<void*>(fill->glyphs), static_cast<void*>(fill->glyphStart),
                                static_cast<void*>(fill->tile)})
                PlatFree(block);
            fill->glyphs = nullptr;
            fill->glyphStart = nullptr;
            fill->tile = nullptr;
            fill->glyphCapacity = 0;
            fill->glyphStripBytes = 0;
            return false;
        }
        fill->glyphShares = fill->glyphStart + strips + 1;
    }
    if (fill->glyphCount < fill->glyphCapacity) return true;
    return Grow(&fill->glyphs, &fill->glyphCapacity, kMaxGlyphs);
}

ErrorCode FillShape(RenderContext* ctx, FillState* fill, int32_t x, int32_t y, uint16_t colour, ShapeRef* ref) {
    const ShapeEntry* entry = ref ? ref->entry : nullptr;
    if (!entry || !fill->cells) return ERR_NONE;
    if (x >= ctx->clipRight || y >= ctx->clipBottom || int64_t(x) + entry->width <= ctx->clipLeft ||
        int64_t(y) + entry->height <= ctx->clipTop)
        return ERR_NONE;
    if (fill->pendingColour == kNoColour) {
        fill->pendingColour = colour;
    } else if (fill->pendingColour != colour) {
        ErrorCode err = FlushFill(ctx, fill);
        if (err != ERR_NONE) return err;
        fill->pendingColour = colour;
        if (fill->rampReady) std::memset(fill->rampReady, 0, 256);
    }
    // The shape's edges: from the cache, else decoded now (and kept when the
    // pool has room). Without a cache slot the shape is decoded each time.
    bool found = false;
    const int32_t k = FindSlot(fill, ref, &found);
    FillShapeSlot loose{};
    FillShapeSlot* slot = k >= 0 ? &fill->slots[k] : &loose;
    if (!found) {
        // A record that cannot be loaded ends the rendering; the slot stays
        // without edges.
        ErrorCode err = DecodeShape(fill, ref, slot);
        if (err != ERR_NONE) return err;
    }
    if (slot->count == 0) return ERR_NONE;  // no edge moves vertically

    const int64_t s = ctx->currentScale;
    const int64_t px = int64_t(x) + entry->originX - ctx->clipLeft;
    const int64_t py = int64_t(y) - ctx->clipTop;
    const int32_t width = ctx->width < fill->bandWidth ? ctx->width : fill->bandWidth;
    const int32_t height = ctx->height < fill->bandHeight ? ctx->height : fill->bandHeight;
    EdgeMap m{s, s * px - ctx->remX, s * py - ctx->remY, width, 0, int64_t(height) << 7};
    // Rows the edges can reach: from the row of the extent's top to the row
    // holding its bottom, inside the band.
    const int64_t top = m.y0 + s * slot->top, bottom = m.y0 + s * slot->bottom;
    const int64_t rowFirst = top < 0 ? 0 : top >> 7;
    const int64_t rowEnd = bottom <= 0 ? 0 : ((bottom - 1) >> 7) + 1 < height ? ((bottom - 1) >> 7) + 1 : height;
    if (rowFirst >= rowEnd || width <= 0) return ERR_NONE;

    // Each edge becomes a piece per strip it reaches, cut at the strip
    // boundaries (the shares per row stay the same).
    bool kept = false;
    // The common case: a shape wholly inside the band, with room for its
    // pieces. Its scaled edges are only offset to the position: nothing to
    // clip.
    if (fill->placementCount == 0 && m.x0 + s * slot->left >= 0 &&
        m.x0 + s * slot->right < (int64_t(width) << 7) && top >= 0 && bottom <= m.hi) {
        const int32_t shift = fill->stripShift;
        const uint64_t strips = uint64_t(((rowEnd - 1) >> shift) - (rowFirst >> shift) + 1);
        const FillScaledEdge* e = ScaledEdges(fill, slot, s);
        // A small closed shape is kept whole: the flush sums it in the tile
        // and paints its box. Its cover ends inside the box, so nothing of
        // it runs on to the pixels right of it.
        const int32_t col = static_cast<int32_t>((m.x0 + s * slot->left) >> 7);
        const int64_t cols = ((m.x0 + s * slot->right) >> 7) - col + 2;
        if (e && slot->closed && cols <= kTileCols && rowEnd - rowFirst <= kTileRows &&
            cols * (rowEnd - rowFirst) <= kGlyphArea && GlyphRoom(fill)) {
            fill->glyphs[fill->glyphCount++] =
                FillGlyph{slot->scaledFirst, slot->count, static_cast<int32_t>(m.x0), static_cast<int32_t>(m.y0),
                          col, static_cast<int32_t>(rowFirst), static_cast<int32_t>(cols),
                          static_cast<int32_t>(rowEnd - rowFirst)};
            kept = true;
        } else if (e && uint64_t(slot->count) * strips <= uint64_t(fill->pieceCapacity - fill->pieceCount)) {
            // Inside the band the offsets and every sum stay within 32 bits.
            const int32_t x0 = static_cast<int32_t>(m.x0), y0 = static_cast<int32_t>(m.y0);
            const int32_t pieceShift = shift + 7;
            FillPiece* out = fill->pieces + fill->pieceCount;
            for (uint32_t j = 0; j < slot->count; ++j) {
                const int32_t xd = x0 + e[j].x;
                const uint32_t where = PieceWhere(xd >> 7, xd & 127, e[j].down);
                int32_t a = y0 + e[j].top;
                const int32_t z = y0 + e[j].bottom;
                for (int32_t boundary = ((a >> pieceShift) + 1) << pieceShift; z > boundary;
                     boundary += int32_t(1) << pieceShift) {
                    *out++ = FillPiece{a, boundary, where};
                    a = boundary;
                }
                *out++ = FillPiece{a, z, where};
            }
            fill->pieceCount = uint32_t(out - fill->pieces);
            kept = true;
        }
    }
    // Otherwise each edge is mapped and clipped. A run that fills the list to
    // its ceiling is painted then and there, and the shape tried again with
    // the list empty: that keeps the flush's work linear however large the
    // run. A list that cannot be allocated, or a single shape too large for
    // it, sends the shape the slow way (exact, mapped per strip).
    for (int attempt = 0; attempt < 2 && !kept && fill->placementCount == 0; ++attempt) {
        const uint32_t before = fill->pieceCount;
        const int32_t shift = fill->stripShift + 7;
        bool room = true;
        auto put = [&](int32_t a, int32_t z, uint32_t where) {
            if (fill->pieceCount == fill->pieceCapacity && !PieceRoom(fill)) {
                room = false;
                return;
            }
            fill->pieces[fill->pieceCount++] = FillPiece{a, z, where};
        };
        auto edge = [&](int64_t ex, int64_t ey0, int64_t ey1) {
            int32_t a, z, col, frac;
            bool down;
            if (!room || !MapEdge(m, ex, ey0, ey1, &a, &z, &col, &frac, &down)) return;
            const uint32_t where = PieceWhere(col, frac, down ? kPieceDown : 0u);
            while (room) {
                const int32_t boundary = ((a >> shift) + 1) << shift;
                if (z <= boundary) break;
                put(a, boundary, where);
                a = boundary;
            }
            put(a, z, where);
        };
        if (slot->cached) {
            const FillEdge* e = fill->edges + slot->first;
            for (uint32_t j = 0; j < slot->count && room; ++j) edge(e[j].x, e[j].y0, e[j].y1);
        } else {
            ErrorCode err = WalkOutline(ref, &fill->reader, edge);
            if (err != ERR_NONE) {
                fill->pieceCount = before;
                return err;
            }
        }
        if (room) {
            kept = true;
            break;
        }
        fill->pieceCount = before;
        if (fill->pieceCapacity < kMaxPieces || before == 0) break;
        ErrorCode err = FlushFill(ctx, fill);
        if (err != ERR_NONE) return err;
    }
    if (!kept) {
        // Keep the shape itself (and every later one of this run, so that
        // each cell still gets its shares in order).
        if (!PlacementRoom(fill)) {
            // Out of memory even for that: paint what is pending now (the
            // lists are empty then, with room) instead of failing the page.
            ErrorCode err = FlushFill(ctx, fill);
            if (err != ERR_NONE) return err;
        }
        FillPlacement& p = fill->placements[fill->placementCount++];
        p.cached = slot->cached && k >= 0;
        p.edgeFirst = slot->first;
        p.edgeCount = slot->count;
        p.ref = *ref;
        p.px = static_cast<int32_t>(px);
        p.py = static_cast<int32_t>(py);
        p.scale = static_cast<int32_t>(s);
        p.remX = ctx->remX;
        p.remY = ctx->remY;
        p.rowFirst = static_cast<int32_t>(rowFirst);
        p.rowEnd = static_cast<int32_t>(rowEnd);
    }
    if (rowFirst < fill->firstRow) fill->firstRow = static_cast<int16_t>(rowFirst);
    if (rowEnd > fill->endRow) fill->endRow = static_cast<int16_t>(rowEnd);
    return ERR_NONE;
}

// ---- flush ------------------------------------------------------------------------

// What a flush paints with: the pending colour resolved for the output format.
struct Paint {
    uint8_t rgb[3];
    uint8_t index;  // 8 bits: the target index
    bool black;     // 1 bit: sets the bit (else clears it)
};

static inline int64_t Level(int64_t sum) { return sum >> 8; }

static const uint8_t* Ramp(RenderContext* ctx, FillState* fill, const Paint& paint, uint8_t old) {
    uint8_t* ramp = fill->ramps + old * 16;
    if (!fill->rampReady[old]) {
        uint8_t from[3];
        OutputColour(ctx, old, from);
        if (ctx->colourMap) {
            ColourRamp(ctx->colourMap, from, paint.rgb, ramp);
        } else {
            for (int i = 0; i < 16; ++i) {
                uint8_t c[3];
                for (int k = 0; k < 3; ++k) c[k] = BlendStep(from[k], paint.rgb[k], i);
                ramp[i] = OutputIndex(ctx, c);
            }
        }
        fill->rampReady[old] = 1;
    }
    return ramp;
}

// The 24-bit blend of level g (0..15) towards the pending colour, as three
// byte tables (B, G, R): old + ((g * (new - old)) >> 4) for levels 0..14
// (0 leaves the byte), the colour itself for 15 (full coverage). Built on
// first use per colour and level, so a flush pays for the levels it meets.
static const uint8_t* BlendTable(FillState* fill, const Paint& paint, int g) {
    uint8_t* t = fill->blend + g * 768;
    if (!(fill->blendReady & (1u << g))) {
        const int target[3] = {paint.rgb[2], paint.rgb[1], paint.rgb[0]};
        for (int k = 0; k < 3; ++k)
            for (int old = 0; old < 256; ++old)
                t[k * 256 + old] = g >= 15 ? uint8_t(target[k]) : BlendStep(uint8_t(old), uint8_t(target[k]), g);
        fill->blendReady = uint16_t(fill->blendReady | (1u << g));
    }
    return t;
}

// The 24-bit sweep's paint of pixels [x0, x1) of one row at running sum
// `sum`: every pixel through the level's tables, except fully covered grey
// spans of two pixels or more, which are one byte value written in stores.
static inline void PaintSpan24(FillState* fill, const Paint& paint, const uint8_t* const* tables, uint8_t* row,
                               int32_t x0, int32_t x1, int64_t sum) {
    int64_t g = sum >> 8;
    if (g <= 0) return;
    if (g > 15) g = 15;
    uint8_t* p = row + int64_t(x0) * 3;
    const int32_t n = x1 - x0;
    if (n >= 2 && g == 15 && paint.rgb[0] == paint.rgb[1] && paint.rgb[1] == paint.rgb[2]) {
        // Covered grey runs (a stem's inside) are one byte value: overlapping
        // word stores, no reads.
        const size_t len = size_t(n) * 3;
        const uint64_t v = uint64_t(paint.rgb[0]) * 0x0101010101010101ull;
        if (len < 8) {
            std::memcpy(p, &v, 4);
            std::memcpy(p + len - 4, &v, 4);
            return;
        }
        for (size_t i = 0; i + 8 < len; i += 8) std::memcpy(p + i, &v, 8);
        std::memcpy(p + len - 8, &v, 8);
        return;
    }
    const uint8_t* t = tables[g];
    if (!t) t = BlendTable(fill, paint, static_cast<int>(g));
    if (n == 1) {  // an edge pixel, the commonest span
        p[0] = t[p[0]];
        p[1] = t[256 + p[1]];
        p[2] = t[512 + p[2]];
        return;
    }
    for (int32_t i = 0; i < n; ++i, p += 3) {
        p[0] = t[p[0]];
        p[1] = t[256 + p[1]];
        p[2] = t[512 + p[2]];
    }
}

// Paints columns [x0, x1) of one row, all with the running sum `sum`. One
// instance per output format, so the sweep below carries no format switch.
template <int Bpp>
static inline void PaintSpan(RenderContext* ctx, FillState* fill, const Paint& paint, uint8_t* row, int32_t x0,
                             int32_t x1, int64_t sum) {
    if constexpr (Bpp == 8) {
        const int64_t g = Level(sum);
        if (g <= 0) return;
        uint8_t* p = row + x0;
        const int32_t n = x1 - x0;
        if (g >= 15) {
            std::memset(p, paint.index, size_t(n));
            return;
        }
        for (int32_t i = 0; i < n; ++i) p[i] = Ramp(ctx, fill, paint, p[i])[g];
    } else {
        if ((sum >> 4) <= 0) return;
        int32_t x = x0;
        // Leading bits up to a byte boundary, whole bytes, trailing bits.
        while (x < x1 && (x & 7)) {
            uint8_t bit = uint8_t(0x80 >> (x & 7));
            row[x >> 3] = paint.black ? uint8_t(row[x >> 3] | bit) : uint8_t(row[x >> 3] & ~bit);
            ++x;
        }
        if (x1 - x >= 8) {
            int32_t bytes = (x1 - x) >> 3;
            std::memset(row + (x >> 3), paint.black ? 0xFF : 0x00, size_t(bytes));
            x += bytes * 8;
        }
        while (x < x1) {
            uint8_t bit = uint8_t(0x80 >> (x & 7));
            row[x >> 3] = paint.black ? uint8_t(row[x >> 3] | bit) : uint8_t(row[x >> 3] & ~bit);
            ++x;
        }
    }
}

// The sweep of band rows [first, end) of the current strip: visits only the
// touched cells (word at a time over the marks), paints the span up to each
// with the running sum, and clears the cells and marks it visited.
template <int Bpp>
static void SweepRows(RenderContext* ctx, FillState* fill, const Paint& colour, int32_t first, int32_t end,
                      int32_t width) {
    const int32_t words = fill->maskWords;
    // 24 bits: the blend tables of every level, built now when the run is
    // large enough to meet most of them anyway, else on first use.
    const uint8_t* tables[16] = {};
    if constexpr (Bpp == 24) {
        if (fill->pieceCount + uint32_t(fill->placementCount) >= 256)
            for (int g = 1; g <= 15; ++g) tables[g] = BlendTable(fill, colour, g);
    }
    for (int32_t r = first; r < end; ++r) {
        int32_t* cells = StripRow(fill, r);
        uint64_t* mask = StripMask(fill, r);
        uint8_t* row = ctx->pixels + int64_t(r) * ctx->stride;
        int64_t sum = 0;
        int32_t x = 0;
        for (int32_t w = 0; w < words; ++w) {
            uint64_t bits = mask[w];
            if (!bits) continue;
            mask[w] = 0;
            int32_t* wordCells = cells + w * 64;
            do {
                const int32_t k = __builtin_ctzll(bits);
                bits &= bits - 1;
                const int32_t p = w * 64 + k;
                // A span with no coverage (the gaps between shapes) costs
                // nothing. Marked cells lie inside the band, so p <= width.
                if constexpr (Bpp == 24) {
                    PaintSpan24(fill, colour, tables, row, x, p, sum);
                } else if (sum > 0) {
                    PaintSpan<Bpp>(ctx, fill, colour, row, x, p, sum);
                }
                x = p;
                sum += wordCells[k];
                wordCells[k] = 0;
            } while (bits);
        }
        if (sum > 0 && x < width) {
            if constexpr (Bpp == 24) {
                PaintSpan24(fill, colour, tables, row, x, width, sum);
            } else {
                PaintSpan<Bpp>(ctx, fill, colour, row, x, width, sum);
            }
        }
    }
}

// A strip of glyphs alone: each glyph is summed in the tile (the same shares
// as in the cells, then the running sum along each row of its box) and its
// coverage added into the strip's cells, which hold plain coverage here, not
// differences. Then every box is painted: the first box to reach a pixel
// paints the pixel's whole sum and zeroes it, so each pixel is painted once,
// as the sweep would. The strip's share bound keeps every sum within i32.
template <int Bpp>
static void PaintGlyphs(RenderContext* ctx, FillState* fill, const Paint& colour, int32_t width) {
    const int32_t s0 = fill->stripTop, s1 = s0 + fill->stripRows;
    const int32_t k = s0 >> fill->stripShift;
    int32_t* const tile = fill->tile;
    // The glyph's rows in this strip and its columns in the band (the box's
    // last column can lie just right of the band: its cells only take area
    // back and are not added anywhere).
    auto span = [&](const FillGlyph& g, int32_t* r0, int32_t* r1, int32_t* n) {
        *r0 = g.row > s0 ? g.row : s0;
        *r1 = g.row + g.rows < s1 ? g.row + g.rows : s1;
        *n = g.col + g.cols <= width ? g.cols : width - g.col;
    };
    ForStripGlyphs(fill, k, [&](const FillGlyph& g) {
        int32_t r0, r1, n;
        span(g, &r0, &r1, &n);
        GlyphEdges(fill, g, r0, r1, [&](int32_t a, int32_t z, int32_t col, int32_t frac, bool down) {
            const int32_t u = down ? frac : -frac;
            const int32_t cover = down ? -32 : 32;
            int32_t* cell = tile + ((a >> 7) - r0) * kTileCols + (col - g.col);
            // The edge's length in each row it crosses: to the first row's
            // end, whole rows, the rest.
            int32_t left = z - a;
            int32_t d = 128 - (a & 127);
            if (d > left) d = left;
            for (;;) {
                const int32_t area = (u * d) >> 2;
                cell[0] += area + cover * d;
                cell[1] -= area;
                left -= d;
                if (left == 0) break;
                cell += kTileCols;
                d = left < 128 ? left : 128;
            }
        });
        for (int32_t r = r0; r < r1; ++r) {
            int32_t* t = tile + (r - r0) * kTileCols;
            int32_t* cells = StripRow(fill, r) + g.col;
            int32_t j = 0;
#if defined(__SSE2__)
            // The box's pixels are read back when it is painted, after the
            // whole strip is summed: ask for them now, so the summing hides
            // the wait.
            const char* px = reinterpret_cast<const char*>(ctx->pixels + int64_t(r) * ctx->stride);
            _mm_prefetch(px + ((int64_t(g.col) * ctx->bitsPerPixel) >> 3), _MM_HINT_T0);
            _mm_prefetch(px + ((int64_t(g.col + n) * ctx->bitsPerPixel - 1) >> 3), _MM_HINT_T0);
            // Running sums four cells at a time.
            __m128i carry = _mm_setzero_si128();
            for (; j + 4 <= n; j += 4) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + j));
                v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
                v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
                v = _mm_add_epi32(v, carry);
                carry = _mm_shuffle_epi32(v, 0xFF);
                __m128i* c = reinterpret_cast<__m128i*>(cells + j);
                _mm_storeu_si128(c, _mm_add_epi32(_mm_loadu_si128(c), v));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(t + j), _mm_setzero_si128());
            }
            int32_t run = _mm_cvtsi128_si32(carry);
#else
            int32_t run = 0;
#endif
            for (; j < n; ++j) {
                run += t[j];
                t[j] = 0;
                cells[j] += run;
            }
            for (; j < g.cols; ++j) t[j] = 0;
        }
    });
    // 24 bits: every cell of the box goes through its level's tables, level 0
    // (nothing, or less than a level) leaving the pixel as it is: no branch
    // on the coverage, which is as good as random.
    const uint8_t* tables[16] = {};
    if constexpr (Bpp == 24) {
        for (int level = 0; level <= 15; ++level) tables[level] = BlendTable(fill, colour, level);
    }
    ForStripGlyphs(fill, k, [&](const FillGlyph& g) {
        int32_t r0, r1, n;
        span(g, &r0, &r1, &n);
        for (int32_t r = r0; r < r1; ++r) {
            int32_t* cells = StripRow(fill, r) + g.col;
            uint8_t* row = ctx->pixels + int64_t(r) * ctx->stride;
            if constexpr (Bpp == 24) {
                uint8_t* p = row + int64_t(g.col) * 3;
                for (int32_t j = 0; j < n; ++j, p += 3) {
                    int32_t level = cells[j] >> 8;
                    cells[j] = 0;
                    level = level < 0 ? 0 : level > 15 ? 15 : level;
                    const uint8_t* tb = tables[level];
                    p[0] = tb[p[0]];
                    p[1] = tb[256 + p[1]];
                    p[2] = tb[512 + p[2]];
                }
            } else if constexpr (Bpp == 1) {
                // A bit set (or cleared, for a colour that is no ink) where
                // the coverage reaches a sixteenth, without a branch on it.
                for (int32_t j = 0; j < n; ++j) {
                    const int32_t v = cells[j];
                    cells[j] = 0;
                    const int32_t x = g.col + j;
                    const uint8_t bit = uint8_t(((v >> 4) > 0 ? 0x80 : 0) >> (x & 7));
                    row[x >> 3] = colour.black ? uint8_t(row[x >> 3] | bit) : uint8_t(row[x >> 3] & ~bit);
                }
            } else {
                // 8 bits: glyph boxes are mostly empty cells, which a branch
                // skips faster than a look-up through the ramp would.
                for (int32_t j = 0; j < n; ++j) {
                    const int32_t v = cells[j];
                    if (v == 0) continue;
                    cells[j] = 0;
                    if (v > 0) PaintSpan<Bpp>(ctx, fill, colour, row, g.col + j, g.col + j + 1, v);
                }
            }
        }
    });
}

ErrorCode FlushFill(RenderContext* ctx, FillState* fill) {
    if (!fill->cells) return ERR_NONE;
    const int32_t height = ctx->height < fill->bandHeight ? ctx->height : fill->bandHeight;
    const int32_t width = ctx->width < fill->bandWidth ? ctx->width : fill->bandWidth;
    const int32_t first = fill->firstRow < 0 ? 0 : fill->firstRow;
    const int32_t end = fill->endRow < height ? fill->endRow : height;
    ResetRows(ctx, fill);
    // A clip has no painter here (its caller paints through it with
    // FillStrips): its coverage is dropped like any other that cannot be painted.
    const bool paint = fill->pendingColour != kClipColour && fill->pendingColour != kNoColour &&
                       (ctx->bitsPerPixel == 1 || ctx->bitsPerPixel == 8 || ctx->bitsPerPixel == 24);
    if (!paint) {
        DropPending(fill);
        return ERR_NONE;
    }
    Paint colour{};
    PageColour(ctx, fill->pendingColour, colour.rgb);
    if (ctx->bitsPerPixel == 8) {
        colour.index = ctx->colourMap ? ctx->colourMap[ColourKey(colour.rgb)]
                                      : static_cast<uint8_t>(fill->pendingColour & 0xFF);
    }
    colour.black = IsInk(colour.rgb);
    if (std::memcmp(fill->blendColour, colour.rgb, 3) != 0) {
        std::memcpy(fill->blendColour, colour.rgb, 3);
        fill->blendReady = 0;
    }
    const int bpp = ctx->bitsPerPixel;
    fill->tilePaint = true;
    const ErrorCode err = FillStrips(ctx, fill, first, end, [&](int32_t r0, int32_t r1) {
        if (fill->tileStrip) {  // glyphs alone: nothing went into the cells as differences
            if (bpp == 24) {
                PaintGlyphs<24>(ctx, fill, colour, width);
            } else if (bpp == 8) {
                PaintGlyphs<8>(ctx, fill, colour, width);
            } else {
                PaintGlyphs<1>(ctx, fill, colour, width);
            }
            return ERR_NONE;
        }
        if (bpp == 24) {
            SweepRows<24>(ctx, fill, colour, r0, r1, width);
        } else if (bpp == 8) {
            SweepRows<8>(ctx, fill, colour, r0, r1, width);
        } else {
            SweepRows<1>(ctx, fill, colour, r0, r1, width);
        }
        return ERR_NONE;
    });
    fill->tilePaint = false;
    return err;
}

}  // namespace tvl
