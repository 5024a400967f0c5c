// Printing speed on a real document: every page of the long sample printed
// to a writer that discards the bytes, in black and white and in colour,
// next to rendering the same pages at 300 dpi in 1 and 24 bits in the same
// run (the pictures printing makes, without bands, dithering or the printer
// language). Goal: printing a page costs at most 1.5 times rendering it.
//
// Each iteration renders all pages, then prints all pages, timed in thread
// CPU time so that other work on a shared machine does not skew the ratio.
// Counters: print_pps and render_pps (pages per second), ratio = print time
// / render time. Margins are 0, so both cover the same paper: the page is
// 8.5 x 11 inches, 2550 x 3300 dots.
//
// The document: the .tvl named by TVL_BENCH_DOC (for example
// build/samples/long.tvl), or by default the long sample built in-process
// from samples/long.json. Pages are loaded once before timing.
//
//   cmake --build build --target print_bench && ./build/bench/print_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "benchdoc.h"
#include "print/printwriter.h"
#include "services/docservices.h"
#include "services/printservices.h"

namespace {

using namespace tvl;

// The open document and all its pages, loaded once before timing.
struct Sample {
    bench::BenchDocument document{"print_bench"};
    std::vector<Page*> pages;
    std::vector<PageInfo> infos;
    std::string error = document.error;

    Sample() {
        if (!document.doc) return;
        for (uint16_t i = 0; i < GetPageCount(document.doc); ++i) {
            PageInfo info{};
            ErrorCode err = ERR_NONE;
            Page* p = LoadPage(document.doc, i, &info, &err);
            if (!p) {
                error = "cannot load page " + std::to_string(i + 1);
                return;
            }
            pages.push_back(p);
            infos.push_back(info);
        }
    }
    ~Sample() {
        for (Page* p : pages) UnloadPage(p);
    }
};

Sample& TheSample() {
    static Sample sample;
    return sample;
}

using bench::ThreadCpuSeconds;

// Renders every page whole at 300 dpi as printing asks (no frame, no
// highlights, images drawn); false on an error.
bool RenderAll(Sample& s, int bpp, std::vector<uint8_t>* buffer) {
    for (size_t i = 0; i < s.pages.size(); ++i) {
        const PageInfo& info = s.infos[i];
        const int scale = 300 * 128 / info.resX;
        const int width = (info.width * scale + 127) / 128, height = (info.height * scale + 127) / 128;
        const int stride = ((width * bpp + 31) / 32) * 4;
        buffer->resize(size_t(stride) * height);
        RenderRequest req{};
        req.scale = int16_t(scale);
        req.right = int16_t(width);
        req.bottom = int16_t(height);
        req.pixels = buffer->data();
        req.stride = int16_t(stride);
        req.bitsPerPixel = int16_t(bpp);
        req.drawImages = 1;
        if (RenderPage(s.pages[i], &req) != ERR_NONE) return false;
    }
    return true;
}

bool PrintAll(Sample& s, int16_t mode, uint64_t* bytes) {
    CountingPrintWriter writer;
    CountingPrintWriterInit(&writer);
    PrintRequest req{};
    req.writer = &writer.base;
    req.maxChunk = 16384;
    req.colourMode = mode;
    req.printImages = 1;
    // The window buffers are kept from page to page, as the print job keeps them.
    PrintScratch scratch{};
    req.scratch = &scratch;
    bool ok = true;
    for (Page* p : s.pages)
        if (ok && PrintPage(p, &req) != ERR_NONE) ok = false;
    PrintScratchFree(&scratch);
    *bytes = writer.bytes;
    return ok;
}

void PrintVersusRender(benchmark::State& state, int16_t mode, int bpp) {
    Sample& s = TheSample();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    std::vector<uint8_t> buffer;
    double renderSeconds = 0, printSeconds = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        const double t0 = ThreadCpuSeconds();
        const bool rendered = RenderAll(s, bpp, &buffer);
        benchmark::ClobberMemory();
        const double t1 = ThreadCpuSeconds();
        const bool printed = PrintAll(s, mode, &bytes);
        const double t2 = ThreadCpuSeconds();
        if (!rendered || !printed) {
            state.SkipWithError(rendered ? "PrintPage failed" : "RenderPage failed");
            return;
        }
        renderSeconds += t1 - t0;
        printSeconds += t2 - t1;
    }
    const double pages = double(s.pages.size()) * double(state.iterations());
    state.counters["print_pps"] = pages / printSeconds;
    state.counters["render_pps"] = pages / renderSeconds;
    state.counters["ratio"] = printSeconds / renderSeconds;
    state.counters["pcl_kb_per_page"] = double(bytes) / double(s.pages.size()) / 1024.0;
    state.SetLabel(std::to_string(s.pages.size()) + " pages, render at " + std::to_string(bpp) + " bit");
}

void BM_PrintMonoVsRender1(benchmark::State& s) { PrintVersusRender(s, kPrintMono, 1); }
void BM_PrintGreyVsRender24(benchmark::State& s) { PrintVersusRender(s, kPrintGrey, 24); }
void BM_PrintColourVsRender24(benchmark::State& s) { PrintVersusRender(s, kPrintColour, 24); }

BENCHMARK(BM_PrintMonoVsRender1)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_PrintGreyVsRender24)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_PrintColourVsRender24)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
