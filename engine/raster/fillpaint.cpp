// Painting: the flush turns the strip cells into pixels of the pending
// colour, in 1-, 8- and 24-bit output. The sweep visits the touched cells
// and paints the constant spans between them; a strip of glyphs alone is
// summed and painted box by box, 16 pixels at a time where the processor has
// SSSE3 (the same pixels as the portable painters, which the tests compare).
#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <tmmintrin.h>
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

// Paints cells [j0, j1) of one row of a glyph's box, whose first cell is
// band column `col` of `row`, one pixel at a time, and zeroes them. 24 bits:
// every cell through its level's tables, level 0 (nothing, or less than a
// level) leaving the pixel as it is: no branch on the coverage, which is as
// good as random. 1 bit: a bit set (or cleared, for a colour that is no ink)
// where the coverage reaches a sixteenth, without a branch on it either.
// 8 bits: glyph boxes are mostly empty cells, which a branch skips faster
// than a look-up through the ramp would.
template <int Bpp>
static inline void PaintCells(RenderContext* ctx, FillState* fill, const Paint& colour,
                              const uint8_t* const* tables, int32_t* cells, uint8_t* row, int32_t col, int32_t j0,
                              int32_t j1) {
    if constexpr (Bpp == 24) {
        uint8_t* p = row + int64_t(col + j0) * 3;
        for (int32_t j = j0; j < j1; ++j, p += 3) {
            int32_t level = cells[j] >> kLevelShift;
            cells[j] = 0;
            level = level < 0 ? 0 : level > 15 ? 15 : level;
            const uint8_t* tb = tables[level];
            p[0] = tb[p[0]];
            p[1] = tb[256 + p[1]];
            p[2] = tb[512 + p[2]];
        }
    } else if constexpr (Bpp == 1) {
        for (int32_t j = j0; j < j1; ++j) {
            const int32_t v = cells[j];
            cells[j] = 0;
            const int32_t x = col + j;
            const uint8_t bit = uint8_t(((v >> kBitShift) > 0 ? 0x80 : 0) >> (x & 7));
            row[x >> 3] = colour.black ? uint8_t(row[x >> 3] | bit) : uint8_t(row[x >> 3] & ~bit);
        }
    } else {
        for (int32_t j = j0; j < j1; ++j) {
            const int32_t v = cells[j];
            if (v == 0) continue;
            cells[j] = 0;
            if (v > 0) PaintSpan<Bpp>(ctx, fill, colour, row, col + j, col + j + 1, v);
        }
    }
}

static std::atomic<bool> gWideOff{false};

void SetWidePainting(bool on) { gWideOff.store(!on, std::memory_order_relaxed); }

bool WideBoxes() {
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports("ssse3");
    return wide && !gWideOff.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

#if defined(__x86_64__)

// 16 bytes blended towards the colour bytes `t` by the weights `w` (one per
// byte, 0..16): (old * (16 - w) + t * w) >> 4. That is BlendStep's
// old + (((t - old) * level) >> 4) for w = level (16 old is a multiple of 16,
// so the floor is the same), and t itself for w = 16, which level 15 becomes.
[[gnu::target("ssse3")]] static inline __m128i BlendBytes(__m128i old, __m128i w, __m128i t) {
    const __m128i keep = _mm_sub_epi8(_mm_set1_epi8(16), w);
    const __m128i lo = _mm_maddubs_epi16(_mm_unpacklo_epi8(old, t), _mm_unpacklo_epi8(keep, w));
    const __m128i hi = _mm_maddubs_epi16(_mm_unpackhi_epi8(old, t), _mm_unpackhi_epi8(keep, w));
    return _mm_packus_epi16(_mm_srli_epi16(lo, 4), _mm_srli_epi16(hi, 4));
}

// The levels (0..15) of 16 cells, which are zeroed: saturating packs clamp
// the sums from both sides.
[[gnu::target("ssse3")]] static inline __m128i TakeLevels(int32_t* cells) {
    __m128i* c = reinterpret_cast<__m128i*>(cells);
    const __m128i c0 = _mm_srai_epi32(_mm_loadu_si128(c), kLevelShift);
    const __m128i c1 = _mm_srai_epi32(_mm_loadu_si128(c + 1), kLevelShift);
    const __m128i c2 = _mm_srai_epi32(_mm_loadu_si128(c + 2), kLevelShift);
    const __m128i c3 = _mm_srai_epi32(_mm_loadu_si128(c + 3), kLevelShift);
    for (int i = 0; i < 4; ++i) _mm_storeu_si128(c + i, _mm_setzero_si128());
    return _mm_min_epu8(_mm_packus_epi16(_mm_packs_epi32(c0, c1), _mm_packs_epi32(c2, c3)), _mm_set1_epi8(15));
}

// Paints rows [r0, r1) of a glyph's box (n columns) in 24 bits, 16 pixels at
// a time. A group may run past the box: the cells there hold the whole sums
// of other boxes of the strip (or nothing), and a pixel painted with its whole
// sum and zeroed now is what that box would have done. Groups stop at the
// band's edge; the rest goes through the tables.
[[gnu::target("ssse3")]] static void PaintBoxWide24(RenderContext* ctx, FillState* fill, const Paint& colour,
                                                    FillGlyph g, int32_t r0, int32_t r1, int32_t n, int32_t width,
                                                    const uint8_t* pattern, const uint8_t* const* tables) {
    const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern));
    const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + 16));
    const __m128i t2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + 32));
    // Each pixel's level spread over its three bytes.
    const __m128i spread0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i spread1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i spread2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    const __m128i zero = _mm_setzero_si128(), fifteen = _mm_set1_epi8(15);
    const int32_t wide = width - g.col;  // columns a group may reach
    // Held apart from the cells and pixels written below.
    const int32_t cellStride = fill->cellStride;
    uint8_t* const pixels = ctx->pixels;
    const int64_t stride = ctx->stride;
    int32_t* cells = StripRow(fill, r0) + g.col;
    for (int32_t r = r0; r < r1; ++r, cells += cellStride) {
        uint8_t* row = pixels + int64_t(r) * stride + int64_t(g.col) * 3;
        int32_t j = 0;
        for (; j < n && j + 16 <= wide; j += 16) {
            __m128i lv = TakeLevels(cells + j);
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(lv, zero)) == 0xFFFF) continue;
            lv = _mm_sub_epi8(lv, _mm_cmpeq_epi8(lv, fifteen));  // full coverage weighs 16
            __m128i* p = reinterpret_cast<__m128i*>(row + int64_t(j) * 3);
            _mm_storeu_si128(p, BlendBytes(_mm_loadu_si128(p), _mm_shuffle_epi8(lv, spread0), t0));
            _mm_storeu_si128(p + 1, BlendBytes(_mm_loadu_si128(p + 1), _mm_shuffle_epi8(lv, spread1), t1));
            _mm_storeu_si128(p + 2, BlendBytes(_mm_loadu_si128(p + 2), _mm_shuffle_epi8(lv, spread2), t2));
        }
        PaintCells<24>(ctx, fill, colour, tables, cells, row - int64_t(g.col) * 3, g.col, j, n);
    }
}

// The 8-bit box painter, 16 pixels at a time. The ramp towards the colour
// depends on the pixel under it; under a glyph that is nearly always the same
// index (the paper), so a group whose 16 pixels share one index takes its
// bytes from that ramp in one shuffle (level 0 keeps the index, 15 is the
// colour's index, as in PaintSpan), and any other pixel goes through its own
// ramp. Groups run past the box as in the 24-bit painter.
[[gnu::target("ssse3")]] static void PaintBoxWide8(RenderContext* ctx, FillState* fill, const Paint& colour,
                                                   FillGlyph g, int32_t r0, int32_t r1, int32_t n,
                                                   int32_t width) {
    const __m128i zero = _mm_setzero_si128();
    int known = -1;  // the index whose shuffle table `table` holds
    __m128i table = zero;
    const int32_t wide = width - g.col;
    // Held apart from the cells and pixels written below.
    const int32_t cellStride = fill->cellStride;
    uint8_t* const pixels = ctx->pixels;
    const int64_t stride = ctx->stride;
    int32_t* cells = StripRow(fill, r0) + g.col;
    for (int32_t r = r0; r < r1; ++r, cells += cellStride) {
        uint8_t* row = pixels + int64_t(r) * stride + g.col;
        int32_t j = 0;
        for (; j < n && j + 16 <= wide; j += 16) {
            const __m128i lv = TakeLevels(cells + j);
            const __m128i empty = _mm_cmpeq_epi8(lv, zero);
            if (_mm_movemask_epi8(empty) == 0xFFFF) continue;
            uint8_t* p = row + j;
            const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const uint8_t under = p[0];
            if (under != known) {
                alignas(16) uint8_t bytes[16];
                std::memcpy(bytes, Ramp(ctx, fill, colour, under), 16);
                bytes[0] = under;
                bytes[15] = colour.index;
                table = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
                known = under;
            }
            // Level 0 leaves any pixel as it is.
            const __m128i blended = _mm_shuffle_epi8(table, lv);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                             _mm_or_si128(_mm_and_si128(empty, old), _mm_andnot_si128(empty, blended)));
            const int same = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(old, _mm_set1_epi8(char(under))), empty));
            if (same == 0xFFFF) continue;
            // Pixels of another index under the colour: each through its own ramp.
            alignas(16) uint8_t levels[16], was[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(levels), lv);
            _mm_store_si128(reinterpret_cast<__m128i*>(was), old);
            for (int i = 0; i < 16; ++i) {
                if (same & (1 << i)) continue;
                p[i] = levels[i] >= 15 ? colour.index : Ramp(ctx, fill, colour, was[i])[levels[i]];
            }
        }
        PaintCells<8>(ctx, fill, colour, nullptr, cells, row - g.col, g.col, j, n);
    }
}

// The 1-bit box painter, 16 pixels at a time: the pixels whose coverage
// reaches a sixteenth (as PaintSpan) as 16 bits, first pixel highest, set or
// cleared in the two or three bytes they fall in.
[[gnu::target("ssse3")]] static void PaintBoxWide1(RenderContext* ctx, FillState* fill, const Paint& colour,
                                                   FillGlyph g, int32_t r0, int32_t r1, int32_t n,
                                                   int32_t width) {
    const __m128i threshold = _mm_set1_epi32((1 << kBitShift) - 1);
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const int32_t wide = width - g.col;
    // Held apart from the cells and pixels written below.
    const int32_t cellStride = fill->cellStride;
    uint8_t* const pixels = ctx->pixels;
    const int64_t stride = ctx->stride;
    int32_t* cells = StripRow(fill, r0) + g.col;
    for (int32_t r = r0; r < r1; ++r, cells += cellStride) {
        uint8_t* row = pixels + int64_t(r) * stride;
        int32_t j = 0;
        for (; j < n && j + 16 <= wide; j += 16) {
            __m128i* c = reinterpret_cast<__m128i*>(cells + j);
            const __m128i m0 = _mm_cmpgt_epi32(_mm_loadu_si128(c), threshold);
            const __m128i m1 = _mm_cmpgt_epi32(_mm_loadu_si128(c + 1), threshold);
            const __m128i m2 = _mm_cmpgt_epi32(_mm_loadu_si128(c + 2), threshold);
            const __m128i m3 = _mm_cmpgt_epi32(_mm_loadu_si128(c + 3), threshold);
            for (int i = 0; i < 4; ++i) _mm_storeu_si128(c + i, _mm_setzero_si128());
            const __m128i set = _mm_packs_epi16(_mm_packs_epi32(m0, m1), _mm_packs_epi32(m2, m3));
            const uint32_t bits = uint32_t(_mm_movemask_epi8(_mm_shuffle_epi8(set, reverse)));
            if (bits == 0) continue;
            const int32_t x = g.col + j;
            uint8_t* b = row + (x >> 3);
            const uint32_t w = bits << (8 - (x & 7));  // the 24 bits from byte b on
            const int count = (x & 7) ? 3 : 2;  // the group's pixels end inside the band
            for (int i = 0; i < count; ++i) {
                const uint8_t m = uint8_t(w >> (16 - 8 * i));
                b[i] = colour.black ? uint8_t(b[i] | m) : uint8_t(b[i] & ~m);
            }
        }
        PaintCells<1>(ctx, fill, colour, nullptr, cells, row, g.col, j, n);
    }
}
#endif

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
    // What the loops below read, held apart from the cells and pixels they
    // write (which the compiler must otherwise assume could change it).
    const int32_t cellStride = fill->cellStride;
    int32_t* const stripCells = fill->cells;
    uint8_t* const pixels = ctx->pixels;
    const int64_t stride = ctx->stride;
    const int32_t bitsPerPixel = ctx->bitsPerPixel;
    ForStripGlyphs(fill, k, [&](const FillGlyph& glyph) {
        const FillGlyph g = glyph;
        int32_t r0, r1, n;
        span(g, &r0, &r1, &n);
        GlyphEdges(fill, g, r0, r1, [&](int32_t a, int32_t z, int32_t col, int32_t frac, bool down) {
            const int32_t u = down ? frac : -frac;
            const int32_t cover = down ? -32 : 32;
            int32_t* cell = tile + ((a >> 7) - r0) * kTileCols + (col - g.col);
            // The edge's length in each row it crosses: to the first row's
            // end, whole rows (the same two amounts in each), the rest.
            auto share = [&](int32_t d) {
                const int32_t area = (u * d) >> 2;
                cell[0] += area + cover * d;
                cell[1] -= area;
                cell += kTileCols;
            };
            const int32_t first = a >> 7, last = (z - 1) >> 7;
            if (first == last) {
                share(z - a);
                return;
            }
            share(((first + 1) << 7) - a);
            const int32_t area = u * 32, inside = area + cover * 128;
            for (int32_t row = first + 1; row < last; ++row, cell += kTileCols) {
                cell[0] += inside;
                cell[1] -= area;
            }
            share(z - (last << 7));
        });
        // Running sums four cells at a time. A box inside the band ends with
        // a sum of 0 (its contours are closed), so the last group may run on
        // past it while the cells last: it adds nothing there.
        const int32_t groups = n == g.cols && g.col + ((n + 3) & ~3) <= cellStride ? (n + 3) & ~3 : n & ~3;
        // The box's pixels are read back when it is painted, after the whole
        // strip is summed: they are asked for now, so the summing hides the wait.
        [[maybe_unused]] const int64_t firstByte = (int64_t(g.col) * bitsPerPixel) >> 3;
        [[maybe_unused]] const int64_t lastByte = (int64_t(g.col + n) * bitsPerPixel - 1) >> 3;
        int32_t* cells = stripCells + int64_t(r0 - s0) * cellStride + g.col;
        const char* px = reinterpret_cast<const char*>(pixels + int64_t(r0) * stride);
        for (int32_t r = r0; r < r1; ++r, cells += cellStride, px += stride) {
            int32_t* t = tile + (r - r0) * kTileCols;
            int32_t j = 0;
#if defined(__SSE2__)
            _mm_prefetch(px + firstByte, _MM_HINT_T0);
            _mm_prefetch(px + lastByte, _MM_HINT_T0);
            __m128i carry = _mm_setzero_si128();
            for (; j < groups; j += 4) {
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
    // Then the boxes are painted (PaintCells, or 16 pixels at a time).
    const uint8_t* tables[16] = {};
#if defined(__x86_64__)
    uint8_t pattern[48];  // the colour's bytes as 16 pixels (B, G, R) for the wide painter
    const bool wide = fill->wideBoxes;
#endif
    if constexpr (Bpp == 24) {
        for (int level = 0; level <= 15; ++level) tables[level] = BlendTable(fill, colour, level);
#if defined(__x86_64__)
        for (int i = 0; i < 48; i += 3) {
            pattern[i] = colour.rgb[2];
            pattern[i + 1] = colour.rgb[1];
            pattern[i + 2] = colour.rgb[0];
        }
#endif
    }
    ForStripGlyphs(fill, k, [&](const FillGlyph& g) {
        int32_t r0, r1, n;
        span(g, &r0, &r1, &n);
#if defined(__x86_64__)
        if (wide) {
            if constexpr (Bpp == 24) {
                PaintBoxWide24(ctx, fill, colour, g, r0, r1, n, width, pattern, tables);
            } else if constexpr (Bpp == 8) {
                PaintBoxWide8(ctx, fill, colour, g, r0, r1, n, width);
            } else {
                PaintBoxWide1(ctx, fill, colour, g, r0, r1, n, width);
            }
            return;
        }
#endif
        for (int32_t r = r0; r < r1; ++r) {
            PaintCells<Bpp>(ctx, fill, colour, tables, StripRow(fill, r) + g.col, ctx->pixels + int64_t(r) * ctx->stride,
                            g.col, 0, n);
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
