// Painting: the flush turns the strip cells into pixels of the pending
// colour, in 1-, 8- and 24-bit output. The sweep visits the touched cells
// and paints the constant spans between them; a strip of glyphs alone is
// summed and painted box by box.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "raster/context.h"
#include "raster/fillstate.h"

namespace tvl {

void ColourRamp(const uint8_t* map, const uint8_t from[3], const uint8_t to[3], uint8_t dest[16]) {
    for (int i = 0; i < 16; ++i) {
        uint8_t c[3];
        // The same rounding as the 24-bit blend (arithmetic shift), so that an
        // 8-bit rendering is the 24-bit one seen through the map.
        for (int k = 0; k < 3; ++k) c[k] = BlendStep(from[k], to[k], i);
        dest[i] = map[ColourKey(c)];
    }
}

// What a flush paints with: the pending colour resolved for the output format.
struct Paint {
    uint8_t rgb[3];
    uint8_t index;  // 8 bits: the target index
    bool black;     // 1 bit: sets the bit (else clears it)
};

static inline int64_t Level(int64_t sum) { return sum >> kLevelShift; }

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
    int64_t g = Level(sum);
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
        if ((sum >> kBitShift) <= 0) return;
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
                    int32_t level = cells[j] >> kLevelShift;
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
                    const uint8_t bit = uint8_t(((v >> kBitShift) > 0 ? 0x80 : 0) >> (x & 7));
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
    const FillBand band = BandOf(ctx, fill);
    const int32_t width = band.width;
    const FillRows rows = PendingRows(band, fill);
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
    return FillStrips(ctx, fill, rows.first, rows.end, true, [&](int32_t r0, int32_t r1, StripForm form) {
        if (form == StripForm::kGlyphBoxes) {  // nothing went into the cells as differences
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
}

}  // namespace tvl
