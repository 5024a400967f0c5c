// Page rendering speed on a real document: the long sample's densest page
// (most characters) rendered through RenderPage at 300 dpi in 24, 8 and 1 bits
// (as printing asks: no frame, no highlights) and as the screen shows it (the
// whole page at 112 dpi, 24 bits, with the page frame and highlights), also
// zoomed in to 150 and 200 dpi, where glyphs are larger.
//
// Each iteration times a memset of the same buffer (the floor) and then the
// rendering, both in thread CPU time so that other work on a shared machine
// does not skew the ratio; `ratio` is render / floor. `peak_mb` is the
// process's peak resident memory after the runs (getrusage; it includes the
// document and the 25 MB picture of the 300 dpi 24-bit run).
//
// Beside the times, `steps_per_shape` is the mean number of outline steps of
// the document's shapes (glyphs, for the long samples) and `file_kb` the
// document's size: what a finer page resolution costs.
//
// The document: the .tvl named by TVL_BENCH_DOC, or by default the long sample
// built in-process from samples/long.json into a temporary file (the same
// text at 300 units per inch: TVL_BENCH_DOC=build/samples/long300.tvl). With
// TVL_BENCH_DUMP=PREFIX each picture is also written raw to PREFIX-NAME.raw, so
// that two builds can be compared byte for byte (cmp) before a speed change
// lands.
//
//   cmake -S . -B build-perf -G Ninja -DTVL_BUILD_SHELL=OFF -DTVL_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   ninja -C build-perf render_doc_bench && ./build-perf/bench/render_doc_bench
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchdoc.h"
#include "content/pagecontent.h"
#include "loading/document.h"
#include "services/docservices.h"

namespace {

using namespace tvl;

// The open document and its densest page, loaded once for all benchmarks.
struct Sample {
    bench::BenchDocument document{"render_doc_bench"};
    Page* page = nullptr;
    PageInfo info{};
    uint16_t pageIndex = 0;
    uint16_t chars = 0;
    double stepsPerShape = 0;
    double fileKb = 0;
    std::string error = document.error;

    Sample() {
        Document* doc = document.doc;
        if (!doc) return;
        pageIndex = bench::DensestPage(doc, &chars);
        ErrorCode err = ERR_NONE;
        page = LoadPage(doc, pageIndex, &info, &err);
        if (!page) {
            error = "cannot load page " + std::to_string(pageIndex + 1);
            return;
        }
        // Every page has been loaded once, so the shape table is complete.
        uint64_t steps = 0;
        for (uint32_t n = 0; n < doc->shapes.built; ++n)
            if (const ShapeEntry* e = DocumentShape(&page->laidOut, n)) steps += e->segments;
        if (doc->shapes.built) stepsPerShape = double(steps) / doc->shapes.built;
        struct stat st{};
        if (stat(document.path.c_str(), &st) == 0) fileKb = double(st.st_size) / 1024.0;
    }
    ~Sample() { UnloadPage(page); }
};

Sample& TheSample() {
    static Sample sample;
    return sample;
}

using bench::PeakMegabytes;
using bench::ThreadCpuSeconds;

void Dump(int bpp, int dpi, const std::vector<uint8_t>& buffer) {
    const char* prefix = std::getenv("TVL_BENCH_DUMP");
    if (!prefix || !*prefix) return;
    const std::string path = std::string(prefix) + "-" + std::to_string(dpi) + "dpi-" + std::to_string(bpp) + ".raw";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(buffer.data(), 1, buffer.size(), f);
        std::fclose(f);
    }
}

void Render(benchmark::State& state, int bpp, int dpi, bool screen) {
    Sample& s = TheSample();
    if (!s.page) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const int scale = int((int64_t(dpi) * 128 + s.info.resX / 2) / s.info.resX);
    const int width = (s.info.width * scale + 127) / 128, height = (s.info.height * scale + 127) / 128;
    const int stride = ((width * bpp + 31) / 32) * 4;
    std::vector<uint8_t> buffer(size_t(stride) * height, 0);
    uint16_t paletteLength = 0;
    RenderRequest req{};
    req.scale = int16_t(scale);
    req.right = int16_t(width);
    req.bottom = int16_t(height);
    req.pixels = buffer.data();
    req.stride = int16_t(stride);
    req.bitsPerPixel = int16_t(bpp);
    req.palette = GetPagePalette(s.page, &paletteLength);
    req.drawPageFrame = screen ? 1 : 0;
    req.drawHighlights = screen ? 1 : 0;
    req.drawImages = 1;
    const uint8_t white = bpp < 8 ? 0 : 255;
    double floorSeconds = 0, renderSeconds = 0;
    for (auto _ : state) {
        const double t0 = ThreadCpuSeconds();
        std::memset(buffer.data(), white, buffer.size());
        benchmark::ClobberMemory();
        const double t1 = ThreadCpuSeconds();
        const ErrorCode err = RenderPage(s.page, &req);
        benchmark::ClobberMemory();
        const double t2 = ThreadCpuSeconds();
        if (err != ERR_NONE) {
            state.SkipWithError(("RenderPage failed: " + std::to_string(err)).c_str());
            return;
        }
        floorSeconds += t1 - t0;
        renderSeconds += t2 - t1;
    }
    Dump(bpp, dpi, buffer);
    const double n = double(state.iterations());
    state.counters["floor_ms"] = floorSeconds / n * 1e3;
    state.counters["render_ms"] = renderSeconds / n * 1e3;
    state.counters["ratio"] = renderSeconds / floorSeconds;
    state.counters["peak_mb"] = PeakMegabytes();
    state.counters["steps_per_shape"] = s.stepsPerShape;
    state.counters["file_kb"] = s.fileKb;
    state.SetLabel("page " + std::to_string(s.pageIndex + 1) + " (" + std::to_string(s.chars) + " chars) " +
                   std::to_string(width) + "x" + std::to_string(height) + " " + std::to_string(bpp) + " bit");
}

void BM_Page300dpi24(benchmark::State& s) { Render(s, 24, 300, false); }
void BM_Page300dpi8(benchmark::State& s) { Render(s, 8, 300, false); }
void BM_Page300dpi1(benchmark::State& s) { Render(s, 1, 300, false); }
void BM_PageScreen24(benchmark::State& s) { Render(s, 24, 112, true); }
void BM_Page150dpi24(benchmark::State& s) { Render(s, 24, 150, true); }
void BM_Page200dpi24(benchmark::State& s) { Render(s, 24, 200, true); }

BENCHMARK(BM_Page300dpi24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Page300dpi8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Page300dpi1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageScreen24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Page150dpi24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Page200dpi24)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
