// Strip cells against the plain accumulation: the same shapes go through
// FillShape / FlushFill and through a band-sized accumulator kept here (64-bit
// cells, one edge at a time, the arithmetic written out as the rasterizer is
// meant to do it), and the pixels must be equal byte for byte. The outlines,
// positions and runs are drawn from fixed seeds, so every run is the same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "container/outline.h"
#include "rasterfixture.h"

namespace tvl {
namespace {

using namespace rastertest;

struct Rng {
    uint64_t state;
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 33);
    }
    int Range(int lo, int hi) { return lo + int(Next() % uint32_t(hi - lo + 1)); }  // both ends included
};

// One contour from (sx, sy): `walk` random steps in [-4, 4] inside
// x in [-size, size], y in [0, size] (a shape never rises above its start),
// never landing on the start early (that would close it), then steps of at
// most 4 straight back to the start.
void AddContour(Rng& rng, Steps* out, int sx, int sy, int walk, int size) {
    int x = sx, y = sy;
    for (int i = 0; i < walk; ++i) {
        for (int tries = 0; tries < 64; ++tries) {
            const int dx = rng.Range(-4, 4), dy = rng.Range(-4, 4);
            const int nx = x + dx, ny = y + dy;
            if ((dx == 0 && dy == 0) || nx < -size || nx > size || ny < 0 || ny > size || (nx == sx && ny == sy))
                continue;
            out->push_back({dx, dy});
            x = nx;
            y = ny;
            break;
        }
    }
    auto toward = [&](int from, int to) {
        const int d = to - from;
        if (d == 0) return 0;
        const int m = rng.Range(1, std::min(4, std::abs(d)));
        return d > 0 ? m : -m;
    };
    while (x != sx || y != sy) {
        const int dx = toward(x, sx), dy = toward(y, sy);
        out->push_back({dx, dy});
        x += dx;
        y += dy;
    }
}

// A random-walk shape of one to three contours (crossing themselves and each
// other, so windings of either sign), or, one time in four, a clockwise frame
// with a counter-clockwise hole.
Steps RandomShape(Rng& rng, int size) {
    Steps s;
    if (rng.Range(0, 3) == 0) {
        const int w = rng.Range(4, size), h = rng.Range(4, size);
        s = Rect(w, h);
        const int hx = rng.Range(1, w - 3), hy = rng.Range(1, h - 3);
        const int hw = rng.Range(1, w - 1 - hx), hh = rng.Range(1, h - 1 - hy);
        s.push_back({hx, hy});  // move
        for (auto st : Steps{{0, hh}, {hw, 0}, {0, -hh}, {-hw, 0}}) s.push_back(st);
        return s;
    }
    const int contours = rng.Range(1, 3);
    int sx = 0, sy = 0;
    for (int c = 0; c < contours; ++c) {
        if (c > 0) {
            int nx, ny;
            do {
                nx = rng.Range(-size, size);
                ny = rng.Range(0, size);
            } while (nx == sx && ny == sy);
            s.push_back({nx - sx, ny - sy});  // move
            sx = nx;
            sy = ny;
        }
        AddContour(rng, &s, sx, sy, rng.Range(3, 3 * size), size);
    }
    return s;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The first page unit at or right of band pixel `px` (below row `py`), at
// the context's current scale.
int32_t PageX(const RenderContext& c, int px) {
    return c.clipLeft - int32_t(FloorDiv(-(int64_t(px) * 128 + c.remX), c.currentScale));
}
int32_t PageY(const RenderContext& c, int py) {
    return c.clipTop - int32_t(FloorDiv(-(int64_t(py) * 128 + c.remY), c.currentScale));
}

// The plain accumulation: cells the size of the band, 64 bits, every edge
// spelled out row by row.
struct Plain {
    int width, height;
    std::vector<int64_t> area, cover;
    int64_t rowFirst, rowEnd;  // rows holding coverage (only a speed-up: other rows sum to nothing)
    Plain(int w, int h)
        : width(w), height(h), area(size_t(w) * size_t(h)), cover(size_t(w) * size_t(h)), rowFirst(h), rowEnd(0) {}

    void Edge(const RenderContext& c, int64_t py, int64_t nx, int64_t ny) {
        const int64_t s = c.currentScale;
        const int64_t xd = s * nx - c.remX;
        const int64_t col = xd < 0 ? 0 : xd >> 7, frac = xd < 0 ? 0 : xd & 127;
        if (col >= width) return;
        const bool down = ny > py;
        const int64_t a = std::max<int64_t>(s * std::min(py, ny) - c.remY, 0);
        const int64_t z = std::min<int64_t>(s * std::max(py, ny) - c.remY, int64_t(height) * 128);
        const int64_t u = down ? frac : -frac, b = down ? 128 : -128;
        for (int64_t k = a >> 7; k * 128 < z; ++k) {
            const int64_t d = std::min(z, k * 128 + 128) - std::max(a, k * 128);
            if (d <= 0) continue;
            rowFirst = std::min(rowFirst, k);
            rowEnd = std::max(rowEnd, k + 1);
            area[size_t(k * width + col)] += (u * d) >> 2;
            cover[size_t(k * width + col)] -= (b * d) >> 2;
        }
    }

    void Shape(const RenderContext& c, const Steps& steps, const ShapeEntry& entry, int32_t x, int32_t y) {
        // A shape whose box misses the band is not drawn (an open outline
        // left of the band would otherwise cover the band to its right).
        if (x >= c.clipRight || y >= c.clipBottom || int64_t(x) + entry.width <= c.clipLeft ||
            int64_t(y) + entry.height <= c.clipTop)
            return;
        int64_t px = int64_t(x) + entry.originX - c.clipLeft, py = int64_t(y) - c.clipTop;
        int64_t startX = px, startY = py;
        bool closed = false;
        for (auto [dx, dy] : steps) {
            if (closed) {  // the step after a closed contour only moves the pen
                px += dx;
                py += dy;
                startX = px;
                startY = py;
                closed = false;
                continue;
            }
            const int64_t nx = px + dx, ny = py + dy;
            if (dy != 0) Edge(c, py, nx, ny);
            px = nx;
            py = ny;
            closed = px == startX && py == startY;
        }
    }

    // The 8-bit index of `old` blended to `rgb` at level g (1..14): through
    // the colour map when there is one (the old index's palette colour),
    // else the nearest page colour (the old index as a page colour).
    static uint8_t Blend8(RenderContext* c, uint8_t old, const uint8_t rgb[3], int64_t g) {
        uint8_t from[3], mixed[3];
        if (c->colourMap) {
            for (int k = 0; k < 3; ++k) from[k] = c->palette[old * 3 + k];
        } else {
            PageColour(c, old, from);
        }
        for (int k = 0; k < 3; ++k) mixed[k] = uint8_t(from[k] + ((int(g) * (rgb[k] - from[k])) >> 4));
        return OutputIndex(c, mixed);
    }

    // Paints the accumulated coverage in `colour` (24, 8 or 1 bit) and clears it.
    void Paint(RenderContext* c, uint16_t colour) {
        uint8_t rgb[3];
        PageColour(c, colour, rgb);
        const bool black = (30 * rgb[0] + 59 * rgb[1] + 11 * rgb[2]) / 100 <= 190;
        const uint8_t full = c->colourMap ? c->colourMap[ColourKey(rgb)] : uint8_t(colour & 0xFF);
        for (int64_t r = rowFirst; r < rowEnd; ++r) {
            uint8_t* row = c->pixels + int64_t(r) * c->stride;
            int64_t sum = 0;
            for (int j = 0; j < width; ++j) {
                const size_t i = size_t(r * width + j);
                sum += cover[i];
                const int64_t v = sum + area[i];
                area[i] = cover[i] = 0;
                if (c->bitsPerPixel == 24) {
                    const int64_t g = v >> 8;
                    uint8_t* p = row + j * 3;
                    const uint8_t want[3] = {rgb[2], rgb[1], rgb[0]};
                    for (int k = 0; k < 3; ++k) {
                        if (g >= 15) {
                            p[k] = want[k];
                        } else if (g > 0) {
                            p[k] = uint8_t(p[k] + ((int(g) * (want[k] - p[k])) >> 4));
                        }
                    }
                } else if (c->bitsPerPixel == 8) {
                    const int64_t g = v >> 8;
                    if (g >= 15) {
                        row[j] = full;
                    } else if (g > 0) {
                        row[j] = Blend8(c, row[j], rgb, g);
                    }
                } else if ((v >> 4) > 0) {
                    const uint8_t bit = uint8_t(0x80 >> (j & 7));
                    row[j >> 3] = black ? uint8_t(row[j >> 3] | bit) : uint8_t(row[j >> 3] & ~bit);
                }
            }
        }
        rowFirst = height;
        rowEnd = 0;
    }
};

// A shape to draw: its reference for FillShape and its steps for the plain
// accumulation.
struct Source {
    ShapeRef* ref;
    const Steps* steps;
};
std::vector<Source> Sources(LocalShapes& ls, const std::vector<Steps>& steps) {
    std::vector<Source> out;
    for (size_t i = 0; i < steps.size(); ++i) out.push_back({&ls.refs[i], &steps[i]});
    return out;
}

// One shape of a run; scale 0 keeps the scale in force (otherwise the
// context switches to it first, as a block with its own scale does).
struct Place {
    int shape;
    int32_t x, y;
    uint16_t colour;
    int scale;
};

void UseScale(RenderContext* ctx, int scale) {
    if (scale != 0 && scale != ctx->currentScale) SetScale(ctx, scale);
}

// The run through the plain accumulation: painted whenever the colour
// changes, and at the end.
void RunPlain(RenderContext* ctx, const std::vector<Source>& src, const std::vector<Place>& run) {
    Plain plain(ctx->width, ctx->height);
    int pending = -1;
    for (const Place& p : run) {
        UseScale(ctx, p.scale);
        if (p.colour != pending) {
            if (pending >= 0) plain.Paint(ctx, uint16_t(pending));
            pending = p.colour;
        }
        const Source& s = src[size_t(p.shape)];
        plain.Shape(*ctx, *s.steps, *s.ref->entry, p.x, p.y);
    }
    if (pending >= 0) plain.Paint(ctx, uint16_t(pending));
}

// The run through the fill state (prepared by the caller); every call must
// succeed.
void RunFill(RenderContext* ctx, FillState* fill, const std::vector<Source>& src, const std::vector<Place>& run) {
    for (size_t i = 0; i < run.size(); ++i) {
        const Place& p = run[i];
        UseScale(ctx, p.scale);
        ASSERT_EQ(FillShape(ctx, fill, p.x, p.y, p.colour, src[size_t(p.shape)].ref), ERR_NONE) << "shape " << i;
    }
}

// Where two pictures first differ, for the failure message.
std::string FirstDifference(const Buffer& a, const Buffer& b) {
    for (size_t i = 0; i < a.bytes.size(); ++i) {
        if (a.bytes[i] != b.bytes[i]) {
            const long row = long(i / size_t(a.stride)) - Buffer::kGuard;
            const long byte = long(i % size_t(a.stride));
            return "row " + std::to_string(row) + " byte " + std::to_string(byte) + ": " + std::to_string(a.bytes[i]) +
                   " instead of " + std::to_string(b.bytes[i]);
        }
    }
    return "none";
}

void RandomBackground(Rng& rng, Buffer& buf) {
    for (int y = 0; y < buf.height; ++y)
        for (int i = 0; i < buf.stride; ++i) buf.Row(y)[i] = uint8_t(rng.Next());
}

// Groups of shapes, each group one colour (a new colour flushes). A group's
// first shape starts inside the band; the rest crowd around a spot inside,
// on one of the band's sides or on a corner, overlapping each other and
// reaching out of the band.
std::vector<Place> RandomRun(Rng& rng, const RenderContext& ctx, int shapeCount, int size) {
    std::vector<Place> run;
    int colour = -1;
    for (int group = 0; group < 4; ++group) {
        int next;
        do {
            next = rng.Range(0, 16);  // the built-in table's colours, white among them
        } while (next == colour);
        colour = next;
        run.push_back({rng.Range(0, shapeCount - 1), PageX(ctx, rng.Range(0, ctx.width - 1)),
                       PageY(ctx, rng.Range(0, ctx.height - 1)), uint16_t(colour), 0});
        const int spotX[3] = {0, rng.Range(0, ctx.width), ctx.width};
        const int spotY[3] = {0, rng.Range(0, ctx.height), ctx.height};
        const int32_t cx = PageX(ctx, spotX[rng.Range(0, 2)]), cy = PageY(ctx, spotY[rng.Range(0, 2)]);
        for (int i = rng.Range(4, 10); i > 0; --i) {
            run.push_back({rng.Range(0, shapeCount - 1), cx + rng.Range(-2 * size, size), cy + rng.Range(-size - 2, 2),
                           uint16_t(colour), 0});
        }
    }
    return run;
}

TEST(StripFill, PiecesGiveThePlainAccumulationsPixels) {
    Rng shapeRng{20240611};
    std::vector<Steps> steps;
    for (int i = 0; i < 24; ++i) steps.push_back(RandomShape(shapeRng, shapeRng.Range(6, 16)));
    // Outlines whose last contour stops short of its start: their cover runs
    // on to the band's right side.
    for (int i = 0; i < 4; ++i) {
        steps.push_back(RandomShape(shapeRng, shapeRng.Range(6, 16)));
        steps.back().pop_back();
    }
    LocalShapes ls(steps, 200, 200, 4096);
    const std::vector<Source> src = Sources(ls, steps);

    // Wide bands are cut into short strips, narrow ones into tall strips.
    struct Band {
        int width, height, left, top;
    };
    const Band bands[] = {
        {4100, 100, 7, 5},  // several strips, the last one short
        {1000, 75, 3, 11},
        {300, 90, 0, 0},    // one
    };
    const int scales[] = {1, 37, 64, 128, 149, 400, 1000};
    // 8 bits twice: through a colour map (printing) and as page colours.
    const GreyMap grey;
    struct Depth {
        int bpp;
        bool map;
    };
    for (const Depth depth : {Depth{24, false}, Depth{8, true}, Depth{8, false}, Depth{1, false}}) {
        const int bpp = depth.bpp;
        for (const Band& band : bands) {
            for (int scale : scales) {
                SCOPED_TRACE(testing::Message() << bpp << " bits" << (depth.map ? " through a map" : "") << ", band "
                                                << band.width << " x " << band.height << ", scale " << scale);
                Rng rng{uint64_t(bpp * 100000 + band.width * 10 + scale + (depth.map ? 7 : 0))};
                Buffer got(band.width, band.height, bpp);
                RandomBackground(rng, got);
                Buffer want = got;
                RenderContext ctx = MakeContext(&ls.pc, got, scale, band.left, band.top);
                RenderContext plainCtx = MakeContext(&ls.pc, want, scale, band.left, band.top);
                if (depth.map) {
                    ctx.colourMap = plainCtx.colourMap = grey.map;
                    ctx.palette = plainCtx.palette = grey.palette;
                }
                const std::vector<Place> run = RandomRun(rng, ctx, int(steps.size()), 16);

                FillState fill;
                ASSERT_EQ(PrepareFill(&ctx, &fill), ERR_NONE);
                RunFill(&ctx, &fill, src, run);
                ASSERT_EQ(FlushFill(&ctx, &fill), ERR_NONE);
                FreeFill(&fill);
                RunPlain(&plainCtx, src, run);
                ASSERT_TRUE(got.bytes == want.bytes) << FirstDifference(got, want);
            }
        }
    }
}

// A shape of many edges and few pieces: a frame down the whole band whose top
// edge runs out of the band on the right into `loops` rounds of a diamond of
// one-unit diagonal steps, 4 x `side` of them. The diamond changes no pixel,
// but all its steps are edges for the outline cache.
Steps TallFrameWithDiamond(int width, int height, int reach, int side, int loops) {
    Steps s = {{width, 0}, {reach, 0}};
    for (int i = 0; i < loops; ++i) {
        for (auto st : Steps{{1, 1}, {-1, 1}, {-1, -1}, {1, -1}}) s.insert(s.end(), size_t(side), st);
    }
    for (auto st : Steps{{-reach, 0}, {0, height}, {-width, 0}, {0, -height}}) s.push_back(st);
    return s;
}

// A run that makes every table of the fill state grow: more than 4096 small
// shapes inside the band (the glyph list grows), more than 128K pieces (the
// pending list grows twice), an outline of 84K edges (the edge pool grows
// three times) and more than 256 distinct shapes (the shape table grows
// twice), the new shapes coming after the first growth of the pending list.
// Then each allocation of the run fails in turn: a failed growth of the
// pending list turns the rest of the run into placements (more than 128 of
// them, so that list grows twice as well), a failed glyph list sends glyphs
// the way of pieces, a failed growth of the outline cache leaves shapes to be
// decoded again. Every run succeeds with the
// pixels of the plain accumulation and gives every block back.
TEST(StripFill, GrowingTablesAndFailedGrowthKeepThePixels) {
    constexpr int kWidth = 4100, kHeight = 416, kLeft = 7, kTop = 5;
    Buffer background(kWidth, kHeight, 24);
    Rng rng{77031};
    RandomBackground(rng, background);

    // 100 shapes for the first part of the run, the frame, 200 new ones after.
    std::vector<Steps> first, later;
    for (int i = 0; i < 100; ++i) first.push_back(RandomShape(rng, 10));
    for (int i = 0; i < 200; ++i) later.push_back(RandomShape(rng, 8));
    LocalShapes firstShapes(first, 200, 200, 4096), laterShapes(later, 200, 200, 4096);

    Buffer probe = background;
    RenderContext ctx = MakeContext(&firstShapes.pc, probe, 149, kLeft, kTop);
    const int32_t frameX = PageX(ctx, 1950), frameY = ctx.clipTop - 10;
    const int frameH = (kHeight * 128) / 149 + 20;
    std::vector<Steps> tall = {TallFrameWithDiamond(16, frameH, ctx.clipRight - frameX + 1000, 1000, 21)};
    LocalShapes tallShapes(tall, 200, 200, kOutlineMaxEncoded);
    ASSERT_EQ(tallShapes.pc.localShapes[0].segments, tall[0].size());

    std::vector<Source> src = Sources(firstShapes, first);
    const int tallIndex = int(src.size());
    src.push_back({&tallShapes.refs[0], &tall[0]});
    const int laterBase = int(src.size());
    for (Source s : Sources(laterShapes, later)) src.push_back(s);

    // Scales 149 and 400 (remainders 2 and 96 in x), shapes reaching out of
    // the band on every side.
    auto somewhere = [&](int shape, int scale) {
        RenderContext at = ctx;
        SetScale(&at, scale);
        return Place{shape, PageX(at, rng.Range(-30, kWidth + 10)), PageY(at, rng.Range(-30, kHeight + 10)), 0, scale};
    };
    std::vector<Place> run;
    // At 149 most shapes are small enough to be glyphs, at 400 none is.
    for (int i = 0; i < 9000; ++i) run.push_back(somewhere(rng.Range(0, 99), i < 4500 ? 149 : 400));
    run.push_back({tallIndex, frameX, frameY, 0, 149});
    for (int i = 0; i < 280; ++i)
        run.push_back(somewhere(laterBase + (i < 200 ? i : rng.Range(0, 199)), i < 100 || i >= 200 ? 149 : 400));

    Buffer want = background;
    RenderContext plainCtx = MakeContext(&firstShapes.pc, want, 149, kLeft, kTop);
    RunPlain(&plainCtx, src, run);

    // The run without failures.
    const int64_t live = PlatLiveBlocks();
    Buffer whole = background;
    ctx = MakeContext(&firstShapes.pc, whole, 149, kLeft, kTop);
    FillState fill;
    ASSERT_EQ(PrepareFill(&ctx, &fill), ERR_NONE);
    const int64_t before = PlatAllocCount();
    RunFill(&ctx, &fill, src, run);
    ASSERT_EQ(FlushFill(&ctx, &fill), ERR_NONE);
    const int64_t allocations = PlatAllocCount() - before;
    FreeFill(&fill);
    EXPECT_EQ(PlatLiveBlocks(), live);
    ASSERT_TRUE(whole.bytes == want.bytes) << FirstDifference(whole, want);

    for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
        Buffer buf = background;
        ctx = MakeContext(&firstShapes.pc, buf, 149, kLeft, kTop);
        ASSERT_EQ(PrepareFill(&ctx, &fill), ERR_NONE);
        const int64_t start = PlatAllocCount();
        PlatFailAllocAfter(n);
        RunFill(&ctx, &fill, src, run);
        const ErrorCode err = FlushFill(&ctx, &fill);
        PlatFailAllocAfter(0);
        const bool tripped = PlatAllocCount() - start >= n;
        FreeFill(&fill);
        EXPECT_EQ(err, ERR_NONE);
        EXPECT_EQ(PlatLiveBlocks(), live);
        EXPECT_TRUE(buf.bytes == want.bytes) << FirstDifference(buf, want);
        if (!tripped) break;
        ASSERT_LT(n, allocations + 8);
    }
}

}  // namespace
}  // namespace tvl
