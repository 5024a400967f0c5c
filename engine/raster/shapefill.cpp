// Shape filling: edge accumulation into the band's cells and the flush that
// turns them into pixels. See shapefill.h for the units and the cell form.
//
// Arithmetic: pens and products are 64-bit, so a corrupt outline that walks
// far away cannot overflow; cells saturate at the i32 range; a row's running
// sum is 64-bit. Every cell index is checked against the band before use.
#include "raster/shapefill.h"

#include <cstring>

#include "platform/platform.h"
#include "raster/images.h"
#include "raster/render.h"

namespace tvl {

static void ResetRows(const RenderContext* ctx, FillState* fill) {
    fill->firstRow = static_cast<int16_t>(ctx->height < 32767 ? ctx->height : 32767);
    fill->endRow = 0;
}

ErrorCode PrepareFill(RenderContext* ctx, FillState* fill) {
    *fill = FillState{};
    fill->pendingColour = kNoColour;
    fill->image.recordNumber = -1;
    ResetRows(ctx, fill);
    if (ctx->width <= 0 || ctx->height <= 0) return ERR_NONE;  // nothing to draw into
    if (ctx->height > 32767) return ERR_NO_MEMORY;  // rows are counted in 16 bits
    const int64_t words = (int64_t(ctx->width) + 63) / 64;
    const int64_t cellBytes = int64_t(ctx->width) * ctx->height * int64_t(sizeof(int32_t));
    const int64_t maskBytes = words * ctx->height * int64_t(sizeof(uint64_t));
    if (cellBytes > INT32_MAX || maskBytes > INT32_MAX) return ERR_NO_MEMORY;
    fill->cells = static_cast<int32_t*>(PlatAllocZero(static_cast<int32_t>(cellBytes)));
    fill->touched = static_cast<uint64_t*>(PlatAllocZero(static_cast<int32_t>(maskBytes)));
    if (ctx->bitsPerPixel == 8) {
        fill->ramps = static_cast<uint8_t*>(PlatAllocZero(256 * 16));
        fill->rampReady = static_cast<uint8_t*>(PlatAllocZero(256));
    }
    if (!fill->cells || !fill->touched || (ctx->bitsPerPixel == 8 && (!fill->ramps || !fill->rampReady))) {
        FreeFill(fill);
        return ERR_NO_MEMORY;
    }
    fill->cellWidth = ctx->width;
    fill->cellHeight = ctx->height;
    fill->maskWords = static_cast<int32_t>(words);
    if (PrepareImageFill(ctx, fill) != ERR_NONE) {  // image buffers share the band's retry
        FreeFill(fill);
        return ERR_NO_MEMORY;
    }
    return ERR_NONE;
}

void FreeFill(FillState* fill) {
    if (!fill) return;
    FreeImageFill(fill);
    PlatFree(fill->cells);
    PlatFree(fill->touched);
    PlatFree(fill->ramps);
    PlatFree(fill->rampReady);
    fill->cells = nullptr;
    fill->touched = nullptr;
    fill->ramps = nullptr;
    fill->rampReady = nullptr;
    fill->cellWidth = fill->cellHeight = fill->maskWords = 0;
}

void ColourRamp(const uint8_t* map, const uint8_t from[3], const uint8_t to[3], uint8_t dest[16]) {
    for (int i = 0; i < 16; ++i) {
        uint8_t c[3];
        // The same rounding as the 24-bit blend (arithmetic shift), so that an
        // 8-bit rendering is the 24-bit one seen through the map.
        for (int k = 0; k < 3; ++k) c[k] = static_cast<uint8_t>(from[k] + (((to[k] - from[k]) * i) >> 4));
        dest[i] = map[ColourKey(c)];
    }
}

// ---- accumulation -----------------------------------------------------------------

// Saturating add of one row's share; a share is at most 8160 in size, so it
// fits 32 bits and only the sum can leave the range.
static inline void AddCell(int32_t* cell, int32_t delta) {
    int32_t v;
    if (__builtin_add_overflow(*cell, delta, &v)) v = delta > 0 ? INT32_MAX : INT32_MIN;
    *cell = v;
}

// Where one edge lands in the band: its cell column and the running pointers
// to the current row's cells and touched marks.
struct EdgeColumn {
    int32_t* cells;       // the current row's cell at the edge's column
    uint64_t* mask;       // the current row's mark word of that column
    uint64_t bit;         // the column's bit in it
    uint64_t nextBit;     // the next column's bit (0: in the next word)
    bool hasRight;        // a cell exists right of the column
};

// Adds one row's share of an edge: cover + area into the edge's cell, the area
// taken back from the cell to its right (the only other pixel it reaches).
static inline void Deposit(const EdgeColumn& e, int32_t area, int32_t cover) {
    AddCell(e.cells, area + cover);
    e.mask[0] |= e.bit;
    if (area != 0 && e.hasRight) {
        AddCell(e.cells + 1, -area);
        if (e.nextBit) {
            e.mask[0] |= e.nextBit;
        } else {
            e.mask[1] |= 1;
        }
    }
}

// Accumulates the edge from (px, py) to (nx, ny), band-relative page units. The
// edge stands at its end x for its whole height.
static void AccumulateEdge(const RenderContext* ctx, FillState* fill, int64_t py, int64_t nx, int64_t ny) {
    const int64_t s = ctx->currentScale;
    const int32_t width = ctx->width < fill->cellWidth ? ctx->width : fill->cellWidth;
    const int32_t height = ctx->height < fill->cellHeight ? ctx->height : fill->cellHeight;
    const int64_t dy = ny - py;
    if (dy == 0 || width <= 0 || height <= 0) return;
    int64_t xd = s * nx - ctx->remX;
    int64_t col = 0, frac = 0;
    if (xd >= 0) {
        col = xd >> 7;
        frac = xd & 127;
    }
    if (col >= width) return;  // right of the band: changes nothing in it
    const bool down = dy >= 0;
    const int32_t u = static_cast<int32_t>(down ? frac : -frac);
    const int32_t b = down ? 128 : -128;
    const int64_t upper = down ? py : ny;
    int64_t yd = s * upper - ctx->remY;
    int64_t len = s * (down ? dy : -dy);
    if (yd < 0) len += yd;  // the part above the band
    int64_t pos = yd < 0 ? 0 : yd;
    const int64_t bandEnd = int64_t(height) * 128;
    if (len <= 0 || pos >= bandEnd) return;
    const int32_t c = static_cast<int32_t>(col);
    int32_t row = static_cast<int32_t>(pos >> 7);
    const int32_t firstTouched = row;
    EdgeColumn e;
    e.cells = fill->cells + int64_t(row) * fill->cellWidth + c;
    e.mask = fill->touched + int64_t(row) * fill->maskWords + (c >> 6);
    e.bit = uint64_t(1) << (c & 63);
    e.nextBit = e.bit << 1;
    e.hasRight = c + 1 < width;
    // First piece: up to the next row boundary.
    int64_t d = len;
    if (bandEnd - pos < d) d = bandEnd - pos;
    if (128 - (pos & 127) < d) d = 128 - (pos & 127);
    // d <= 128: the products below stay within 16 bits before the shift.
    Deposit(e, (u * int32_t(d)) >> 2, -((b * int32_t(d)) >> 2));
    pos += d;
    len -= d;
    ++row;
    e.cells += fill->cellWidth;
    e.mask += fill->maskWords;
    // Whole rows: the same share each.
    if (len > 128 && pos < bandEnd - 128) {
        int64_t rows = (len - 1) >> 7;  // while len > 128
        const int64_t roomRows = (bandEnd - 128 - pos + 127) >> 7;  // while pos < bandEnd - 128
        if (roomRows < rows) rows = roomRows;
        const int32_t area = u * 32, cover = -(b * 32);
        for (int64_t i = 0; i < rows; ++i) {
            Deposit(e, area, cover);
            e.cells += fill->cellWidth;
            e.mask += fill->maskWords;
        }
        pos += rows * 128;
        len -= rows * 128;
        row += static_cast<int32_t>(rows);
    }
    // Last piece.
    if (len > 0 && pos < bandEnd) {
        int64_t last = len < bandEnd - pos ? len : bandEnd - pos;
        if (last > 128) last = 128;  // cannot happen after the whole rows; keeps the cells' row in reach
        Deposit(e, (u * int32_t(last)) >> 2, -((b * int32_t(last)) >> 2));
        ++row;
    }
    if (firstTouched < fill->firstRow) fill->firstRow = static_cast<int16_t>(firstTouched);
    if (row > fill->endRow) fill->endRow = static_cast<int16_t>(row);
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
    ErrorCode err = OpenOutline(ref, &fill->reader);
    if (err != ERR_NONE) return err;
    int64_t px = int64_t(x) + entry->originX - ctx->clipLeft;
    int64_t py = int64_t(y) - ctx->clipTop;
    int64_t startX = px, startY = py;
    int16_t dx, dy;
    while (OutlineReaderStep(&fill->reader, &dx, &dy)) {
        const int64_t nx = px + dx, ny = py + dy;
        AccumulateEdge(ctx, fill, py, nx, ny);
        px = nx;
        py = ny;
        if (px == startX && py == startY) {
            // Contour closed: the next step moves to the next contour's start.
            if (!OutlineReaderStep(&fill->reader, &dx, &dy)) break;
            px += dx;
            py += dy;
            startX = px;
            startY = py;
        }
    }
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
                for (int k = 0; k < 3; ++k)
                    c[k] = static_cast<uint8_t>(from[k] + (((paint.rgb[k] - from[k]) * i) >> 4));
                ramp[i] = OutputIndex(ctx, c);
            }
        }
        fill->rampReady[old] = 1;
    }
    return ramp;
}

// Paints columns [x0, x1) of one row, all with the running sum `sum`. One
// instance per output format, so the sweep below carries no format switch.
template <int Bpp>
static inline void PaintSpan(RenderContext* ctx, FillState* fill, const Paint& paint, uint8_t* row, int32_t x0,
                             int32_t x1, int64_t sum) {
    if constexpr (Bpp == 24) {
        const int64_t g = Level(sum);
        if (g <= 0) return;
        uint8_t* p = row + int64_t(x0) * 3;
        const int32_t n = x1 - x0;
        const uint8_t b = paint.rgb[2], gr = paint.rgb[1], r = paint.rgb[0];
        if (g >= 15) {
            if (b == gr && gr == r) {
                std::memset(p, b, size_t(n) * 3);
            } else {
                for (int32_t i = 0; i < n; ++i, p += 3) {
                    p[0] = b;
                    p[1] = gr;
                    p[2] = r;
                }
            }
            return;
        }
        const int gi = static_cast<int>(g);
        for (int32_t i = 0; i < n; ++i, p += 3) {
            p[0] = static_cast<uint8_t>(p[0] + ((gi * (b - p[0])) >> 4));
            p[1] = static_cast<uint8_t>(p[1] + ((gi * (gr - p[1])) >> 4));
            p[2] = static_cast<uint8_t>(p[2] + ((gi * (r - p[2])) >> 4));
        }
    } else if constexpr (Bpp == 8) {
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

// The sweep of rows [first, end): visits only the touched cells (word at a
// time over the marks), paints the span up to each with the running sum, and
// clears the cells and marks it visited. Bpp 0: clear only.
template <int Bpp>
static void SweepRows(RenderContext* ctx, FillState* fill, const Paint& colour, int32_t first, int32_t end,
                      int32_t width) {
    const int32_t words = fill->maskWords;
    for (int32_t r = first; r < end; ++r) {
        int32_t* cells = fill->cells + int64_t(r) * fill->cellWidth;
        uint64_t* mask = fill->touched + int64_t(r) * words;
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
                if constexpr (Bpp != 0) {
                    const int32_t p = w * 64 + k;
                    // A span with no coverage (the gaps between shapes) costs nothing.
                    if (sum > 0 && p > x && p <= width) PaintSpan<Bpp>(ctx, fill, colour, row, x, p, sum);
                    x = p;
                }
                sum += wordCells[k];
                wordCells[k] = 0;
            } while (bits);
        }
        if constexpr (Bpp != 0) {
            if (sum > 0 && x < width) PaintSpan<Bpp>(ctx, fill, colour, row, x, width, sum);
        }
    }
}

ErrorCode FlushFill(RenderContext* ctx, FillState* fill) {
    if (!fill->cells) return ERR_NONE;
    const int32_t height = ctx->height < fill->cellHeight ? ctx->height : fill->cellHeight;
    const int32_t width = ctx->width < fill->cellWidth ? ctx->width : fill->cellWidth;
    int32_t first = fill->firstRow < 0 ? 0 : fill->firstRow;
    int32_t end = fill->endRow < height ? fill->endRow : height;
    // Images have no painter yet: their coverage is cleared like any other.
    const bool paint = fill->pendingColour != kImageColour && fill->pendingColour != kNoColour &&
                       (ctx->bitsPerPixel == 1 || ctx->bitsPerPixel == 8 || ctx->bitsPerPixel == 24);
    Paint colour{};
    if (paint) {
        PageColour(ctx, fill->pendingColour, colour.rgb);
        if (ctx->bitsPerPixel == 8) {
            colour.index = ctx->colourMap ? ctx->colourMap[ColourKey(colour.rgb)]
                                          : static_cast<uint8_t>(fill->pendingColour & 0xFF);
        }
        colour.black = (30 * colour.rgb[0] + 59 * colour.rgb[1] + 11 * colour.rgb[2]) / 100 <= 190;
    }
    if (!paint) {
        SweepRows<0>(ctx, fill, colour, first, end, width);
    } else if (ctx->bitsPerPixel == 24) {
        SweepRows<24>(ctx, fill, colour, first, end, width);
    } else if (ctx->bitsPerPixel == 8) {
        SweepRows<8>(ctx, fill, colour, first, end, width);
    } else {
        SweepRows<1>(ctx, fill, colour, first, end, width);
    }
    ResetRows(ctx, fill);
    return ERR_NONE;
}

}  // namespace tvl
