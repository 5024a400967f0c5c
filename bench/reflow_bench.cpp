// Reflow speed on a real document: the long sample's densest page (most
// characters) reflowed at Medium (the flowed scale of a 96-dpi screen) into a
// 400-pixel column, next to rendering the flowed page it makes and next to
// what the viewer does when it shows that page: reflow, then render one
// 400 x 600 window of it.
//
// Each iteration times, in thread CPU time, a memset of the flowed page's
// 24-bit buffer (the floor) and then the work; `ratio` is work / floor, and
// BM_Reflow also reports reflow / flowed render (`vs_render`, the goal being
// below 1). A frame at 60 Hz is 16.7 ms.
//
// The document: the .tvl named by TVL_BENCH_DOC, or by default the long sample
// built in-process from samples/long.json into a temporary file.
//
//   cmake -S . -B build-perf -G Ninja -DTVL_BUILD_SHELL=OFF -DTVL_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   ninja -C build-perf reflow_bench && ./build-perf/bench/reflow_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "benchdoc.h"
#include "services/docservices.h"
#include "services/reflowservices.h"

namespace {

using namespace tvl;

constexpr int kWidth = 400;
constexpr int kMedium = 2;
constexpr int kWindowHeight = 600;

// The open document and its densest page, loaded once for all benchmarks.
struct Sample {
    bench::BenchDocument document{"reflow_bench"};
    Page* page = nullptr;
    uint16_t pageIndex = 0;
    uint16_t chars = 0;
    int16_t scale = 0;
    std::string error = document.error;

    Sample() {
        if (!document.doc) return;
        pageIndex = bench::DensestPage(document.doc, &chars);
        ErrorCode err = ERR_NONE;
        page = LoadPage(document.doc, pageIndex, nullptr, &err);
        if (!page) {
            error = "cannot load page " + std::to_string(pageIndex + 1);
            return;
        }
        scale = GetFlowedScale(page, 96, kMedium);
    }
    ~Sample() { UnloadPage(page); }
};

Sample& TheSample() {
    static Sample sample;
    return sample;
}

using bench::ThreadCpuSeconds;

// A 24-bit picture of rows [top, top + rows) of the flowed page.
struct Picture {
    int rows = 0, stride = ((kWidth * 24 + 31) / 32) * 4;
    std::vector<uint8_t> pixels;
    RenderRequest req{};
    void Make(Page* page, int16_t scale, int top, int count) {
        rows = count;
        pixels.assign(size_t(stride) * rows, 255);
        uint16_t length = 0;
        req = RenderRequest{};
        req.useReflowed = 1;
        req.scale = scale;
        req.top = int16_t(top);
        req.right = kWidth;
        req.bottom = int16_t(top + rows);
        req.pixels = pixels.data();
        req.stride = int16_t(stride);
        req.bitsPerPixel = 24;
        req.palette = GetPagePalette(page, &length);
        req.drawHighlights = 1;
        req.drawImages = 1;
    }
};

// Reflows once to learn the flowed page's height in pixels.
int FlowedRows(Sample& s) {
    uint16_t height = 0;
    if (ReflowPage(s.page, s.scale, kWidth, &height) != ERR_NONE) return 0;
    return int(int64_t(s.scale) * height / 128);
}

enum class Work { Reflow, Render, ReflowAndShow };

void Run(benchmark::State& state, Work work) {
    Sample& s = TheSample();
    if (!s.page) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const int rows = FlowedRows(s);
    if (rows <= 0) {
        state.SkipWithError("the page does not reflow");
        return;
    }
    Picture whole, window;
    whole.Make(s.page, s.scale, 0, rows);
    window.Make(s.page, s.scale, 0, std::min(rows, kWindowHeight));
    double floorSeconds = 0, workSeconds = 0, renderSeconds = 0;
    for (auto _ : state) {
        const double t0 = ThreadCpuSeconds();
        std::memset(whole.pixels.data(), 255, whole.pixels.size());
        benchmark::ClobberMemory();
        const double t1 = ThreadCpuSeconds();
        ErrorCode err = ERR_NONE;
        uint16_t height = 0;
        if (work != Work::Render) err = ReflowPage(s.page, s.scale, kWidth, &height);
        if (err == ERR_NONE && work == Work::Render) err = RenderPage(s.page, &whole.req);
        if (err == ERR_NONE && work == Work::ReflowAndShow) err = RenderPage(s.page, &window.req);
        benchmark::ClobberMemory();
        const double t2 = ThreadCpuSeconds();
        if (err == ERR_NONE && work == Work::Reflow) {
            // The flowed render of what was just made, for the comparison.
            err = RenderPage(s.page, &whole.req);
            renderSeconds += ThreadCpuSeconds() - t2;
        }
        if (err != ERR_NONE) {
            state.SkipWithError(("failed: " + std::to_string(err)).c_str());
            return;
        }
        floorSeconds += t1 - t0;
        workSeconds += t2 - t1;
    }
    const double n = double(state.iterations());
    state.counters["floor_ms"] = floorSeconds / n * 1e3;
    state.counters["work_ms"] = workSeconds / n * 1e3;
    state.counters["ratio"] = workSeconds / floorSeconds;
    if (work == Work::Reflow) {
        state.counters["render_ms"] = renderSeconds / n * 1e3;
        state.counters["vs_render"] = workSeconds / renderSeconds;
    }
    state.SetLabel("page " + std::to_string(s.pageIndex + 1) + " (" + std::to_string(s.chars) + " chars), " +
                   std::to_string(kWidth) + "x" + std::to_string(rows) + " flowed at scale " +
                   std::to_string(s.scale));
}

void BM_Reflow(benchmark::State& s) { Run(s, Work::Reflow); }
void BM_FlowedRender(benchmark::State& s) { Run(s, Work::Render); }
void BM_ReflowAndShowWindow(benchmark::State& s) { Run(s, Work::ReflowAndShow); }

BENCHMARK(BM_Reflow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlowedRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReflowAndShowWindow)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
