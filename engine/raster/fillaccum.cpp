// Accumulation: shapes mapped to pending pieces (or kept whole as glyphs, or
// as placements when the lists stop growing), and at the flush the pending
// coverage put into the strip cells a strip at a time.
//
// Arithmetic: products are 64-bit, so a corrupt outline that walks far away
// cannot overflow; pieces are clipped to the band before they are kept;
// cells saturate at the i32 range.
#include <cstring>
#include <initializer_list>

#include "platform/platform.h"
#include "raster/context.h"
#include "raster/fillstate.h"
#include "raster/scratch.h"

namespace tvl {

// Larger boxes (text at print resolutions) paint faster through the sweep,
// which visits the touched cells only and fills covered spans in one go,
// unless the boxes are painted 16 pixels at a time: then any box the tile
// holds is quicker painted whole.
static constexpr int64_t kGlyphArea = 512;
static int64_t GlyphArea(const FillState* fill) {
    return fill->wideBoxes ? int64_t(kTileCols) * kTileRows : kGlyphArea;
}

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

ErrorCode ReplayStrip(RenderContext* ctx, FillState* fill, int32_t s0, bool glyphBoxes, StripForm* form) {
    fill->stripTop = s0;
    *form = StripForm::kCells;
    const FillBand band = BandOf(ctx, fill);
    const int32_t width = band.width;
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
    if (glyphBoxes && fill->glyphCount && pieceShares == 0 && fill->placementCount == 0 && shares < kPlainShares) {
        *form = StripForm::kGlyphBoxes;
        return ERR_NONE;
    }
    if (fill->placementCount == 0 && shares < kPlainShares) {
        DepositStrip<true>(fill, k, s0, width, p, begin, end);
        return ERR_NONE;
    }
    DepositStrip<false>(fill, k, s0, width, p, begin, end);
    // Then the shapes placed after the pieces, mapped again for this strip.
    const int32_t height = band.height;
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
    // Nothing pending refers to the outline cache now.
    TrimOutlineCache(fill);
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
    const FillBand band = BandOf(ctx, fill);
    const int32_t width = band.width, height = band.height;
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
            cols * (rowEnd - rowFirst) <= GlyphArea(fill) && GlyphRoom(fill)) {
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

}  // namespace tvl
