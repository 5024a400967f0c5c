// Shape filling speed: a letter-size page (612 x 792 units, 72 per inch) set
// with lines of glyph-like shapes, filled at 300 dpi in 24, 8 and 1 bits and at
// screen size (96 dpi, 24 bits). Each figure is the background plus the fill
// and flush of every glyph, as a rendering does it; the floor is a memset of
// the same buffer timed in the same loop, and the counter `ratio` is
// fill / floor. Both are thread CPU time, so that other work on a shared
// machine does not skew the ratio.
//
// The same through the whole document path (page loader, cursors, services)
// on a real page is render_doc_bench.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "benchdoc.h"
#include "container/outline.h"
#include "content/pagecontent.h"
#include "platform/platform.h"
#include "raster/render.h"
#include "raster/fillstate.h"
#include "raster/shapefill.h"

namespace {

using namespace tvl;
using Steps = std::vector<std::pair<int, int>>;

// A closed polygon through integer points of an ellipse, clockwise on the
// screen when `clockwise`, as its steps from the first point.
Steps Ellipse(int cx, int cy, int rx, int ry, int points, bool clockwise) {
    std::vector<std::pair<int, int>> p;
    for (int i = 0; i < points; ++i) {
        double a = 2 * M_PI * i / points * (clockwise ? 1 : -1);
        p.push_back({cx + int(std::lround(rx * std::sin(a))), cy - int(std::lround(ry * std::cos(a)))});
    }
    Steps s;
    for (int i = 0; i < points; ++i) {
        auto [x0, y0] = p[size_t(i)];
        auto [x1, y1] = p[size_t((i + 1) % points)];
        if (x1 != x0 || y1 != y0) s.push_back({x1 - x0, y1 - y0});
    }
    return s;
}

// Glyph-like shapes about 7 x 10 units (a 10-point face): an 'o' (two
// contours), an 'l' bar, a slanted stroke and a blob with many short steps.
std::vector<Steps> Glyphs() {
    std::vector<Steps> g;
    Steps o = Ellipse(0, 0, 3, 4, 20, true);
    Steps inner = Ellipse(0, 0, 2, 3, 16, false);
    // Move from the outer start (0, -4) to the inner start (0, -3).
    o.push_back({0, 1});
    o.insert(o.end(), inner.begin(), inner.end());
    g.push_back(o);
    g.push_back({{2, 0}, {0, 10}, {-2, 0}, {0, -10}});
    g.push_back({{2, 0}, {1, 3}, {1, 3}, {1, 4}, {-2, 0}, {-1, -4}, {-1, -3}, {-1, -3}});
    g.push_back(Ellipse(0, 0, 3, 5, 28, true));
    return g;
}

struct Page {
    PageContent pc;
    std::vector<ShapeRef> refs;
    struct Placement {
        int16_t x, y;
        uint16_t shape, colour;
    };
    std::vector<Placement> glyphs;

    Page() {
        PageHeader h{};
        h.width = 612;
        h.height = 792;
        h.resX = h.resY = 72;
        h.colourTable = kBuiltInPalette;
        PageContentInit(&pc, nullptr, 0, nullptr, &h, nullptr, 1);
        std::vector<Steps> shapes = Glyphs();
        std::vector<uint8_t> paths;
        std::vector<ShapeEntry> entries;
        for (const Steps& s : shapes) {
            std::vector<uint8_t> in;
            int x = 0, y = 0, minX = 32000, maxX = 0, maxY = 0;
            for (auto [dx, dy] : s) {
                in.insert(in.end(), {0x80, uint8_t(int8_t(dx)), uint8_t(int8_t(dy))});
                x += dx;
                y += dy;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                maxY = std::max(maxY, y);
            }
            uint8_t out[512];
            uint32_t written = 0;
            OutlineEncode(in.data(), uint32_t(in.size()), out, sizeof(out), &written);
            entries.push_back(ShapeEntry{uint32_t(paths.size()), uint32_t(s.size()), uint16_t(maxX - minX),
                                         uint16_t(maxY), int16_t(-minX), int16_t(maxY)});
            paths.insert(paths.end(), out, out + written);
        }
        pc.localShapes = static_cast<ShapeEntry*>(PlatAlloc(int32_t(entries.size() * sizeof(ShapeEntry))));
        pc.localPaths = static_cast<uint8_t*>(PlatAlloc(int32_t(paths.size())));
        std::memcpy(pc.localShapes, entries.data(), entries.size() * sizeof(ShapeEntry));
        std::memcpy(pc.localPaths, paths.data(), paths.size());
        pc.localShapeCount = pc.localShapeCapacity = uint16_t(entries.size());
        pc.localPathUsed = pc.localPathCapacity = uint16_t(paths.size());
        for (size_t i = 0; i < entries.size(); ++i) refs.push_back(ShapeRef{&pc, &pc.localShapes[i], kShapeRefLocal});
        // 60 lines of about 75 glyphs; every 40th glyph starts a run of
        // another colour (a link, an emphasis) so that flushes happen mid-line.
        unsigned n = 0;
        for (int y = 36; y + 12 <= 756; y += 12) {
            for (int x = 36; x + 7 <= 576; x += 7, ++n) {
                uint16_t colour = (n / 40) % 4 == 3 ? 5 : 0;
                glyphs.push_back({int16_t(x), int16_t(y), uint16_t((n * 7 + n / 3) % refs.size()), colour});
            }
        }
    }
    ~Page() { PageContentFree(&pc); }
};

using bench::ThreadCpuSeconds;

void Render(benchmark::State& state, int bpp, int dpi) {
    static Page page;
    const int scale = 128 * dpi / 72;
    const int width = 612 * scale / 128, height = 792 * scale / 128;
    const int stride = (width * bpp + 7) / 8;
    std::vector<uint8_t> buffer(size_t(stride) * height);
    static uint8_t palette[768], map[4096];
    for (int i = 0; i < 256; ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = uint8_t(i);
    for (int k = 0; k < 4096; ++k) map[k] = uint8_t((k >> 8) * 17);

    RenderContext ctx{};
    ctx.content = &page.pc;
    ctx.scale = int16_t(scale);
    ctx.right = int16_t(width);
    ctx.bottom = int16_t(height);
    ctx.pixels = buffer.data();
    ctx.stride = int16_t(stride);
    ctx.bitsPerPixel = int16_t(bpp);
    ctx.palette = palette;
    ctx.colourMap = map;
    SetScale(&ctx, scale);
    ResolvePageColours(&ctx);
    FillState fill;
    if (PrepareFill(&ctx, &fill) != ERR_NONE) {
        state.SkipWithError("no memory for the cells");
        return;
    }
    const uint8_t white = bpp < 8 ? 0 : 255;
    double floorSeconds = 0, fillSeconds = 0;
    for (auto _ : state) {
        const double t0 = ThreadCpuSeconds();
        std::memset(buffer.data(), white, buffer.size());
        benchmark::ClobberMemory();
        const double t1 = ThreadCpuSeconds();
        std::memset(buffer.data(), white, buffer.size());
        for (const Page::Placement& g : page.glyphs) FillShape(&ctx, &fill, g.x, g.y, g.colour, &page.refs[g.shape]);
        FlushFill(&ctx, &fill);
        fill.pendingColour = kNoColour;
        benchmark::ClobberMemory();
        const double t2 = ThreadCpuSeconds();
        floorSeconds += t1 - t0;
        fillSeconds += t2 - t1;
    }
    FreeFill(&fill);
    const double n = double(state.iterations());
    state.counters["floor_ms"] = floorSeconds / n * 1e3;
    state.counters["fill_ms"] = fillSeconds / n * 1e3;
    state.counters["ratio"] = fillSeconds / floorSeconds;
    state.counters["glyphs"] = double(page.glyphs.size());
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + " " + std::to_string(bpp) + " bit");
}

void BM_Fill300dpi24(benchmark::State& s) { Render(s, 24, 300); }
void BM_Fill300dpi8(benchmark::State& s) { Render(s, 8, 300); }
void BM_Fill300dpi1(benchmark::State& s) { Render(s, 1, 300); }
void BM_FillScreen24(benchmark::State& s) { Render(s, 24, 96); }

BENCHMARK(BM_Fill300dpi24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fill300dpi8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fill300dpi1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillScreen24)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
