// Page rendering speed on a real document: the long sample's densest page
// (most characters) rendered through RenderPage at 300 dpi in 24, 8 and 1 bits
// (as printing asks: no frame, no highlights) and as the screen shows it (the
// whole page at 112 dpi, 24 bits, with the page frame and highlights), also
// zoomed in to 150 and 200 dpi, where glyphs are larger.
//
// Each iteration times the rendering into the same buffer, in thread CPU
// time so that other work on a shared machine does not skew it; a memset of
// the buffer (the floor) is timed on its own before them, and `ratio` is
// render / floor. `peak_mb` is the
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
// MuPDF side by side: with TVL_BENCH_MUPDF=PDF (the peers' eq185.pdf, the same
// page set in the same font) every case also runs bench/mupdf_time.py on it,
// in the same minutes and on the same core (the child inherits the affinity),
// rasterizing the PDF's display list at the case's resolution in RGB, grey or
// (for 1 bit) grey, MuPDF having no cheaper mono path; `mupdf_ms` is its
// median thread CPU time and `speed` = mupdf_ms / render_ms (above 1: faster
// than MuPDF).
//
// Threads: every case runs with the rendering on 1 thread (/1) and in two
// bands side by side (/2). The one-thread cases time the calling thread's CPU
// as above; the two-thread cases time the wall clock (`render_ms`; both
// threads' CPU time is `cpu_ms`), so they need two processors: run them with
// `taskset -c 0,1`, or they measure two threads taking turns on one core.
// `speed` divides MuPDF's one-core time by `render_ms` either way.
//
// Two modes that run instead of the benchmarks:
//   TVL_BENCH_HASHES=FILE  renders every page of the document at 96, 112 and
//     300 dpi in 24, 8 and 1 bits (as `tvl render` does: frame and
//     annotations) and writes one line per picture with its FNV-1a hash, so
//     that two builds can be compared picture by picture (diff the files).
//     TVL_BENCH_THREADS=N renders them on N threads (default: the renderer's
//     own default), so that threaded pictures can be compared with one band.
//   TVL_BENCH_FRESH=N  renders the densest page N times in this fresh
//     process, at TVL_BENCH_DPI (default 112) and TVL_BENCH_BPP (24), loading
//     the page again before each rendering as the viewer does when it turns
//     pages, and prints each rendering's thread CPU time and page faults.
//
//   cmake -S . -B build-perf -G Ninja -DTVL_BUILD_SHELL=OFF -DTVL_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   ninja -C build-perf render_doc_bench && ./build-perf/bench/render_doc_bench
//   TVL_BENCH_DOC=build/samples/long.tvl TVL_BENCH_MUPDF=../shared/peers/eq185.pdf (one line with:)
//     taskset -c 1 ./build-perf/bench/render_doc_bench --benchmark_filter=dpi
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

// MuPDF's median CPU milliseconds for the peer PDF at `dpi` in `colourspace`,
// or 0 when it is not asked for or cannot be run.
double MupdfMs(int dpi, const char* colourspace) {
    const char* pdf = std::getenv("TVL_BENCH_MUPDF");
    if (!pdf || !*pdf) return 0;
    // The script beside this file (the build may name the source relative to
    // the build folder: then TVL_BENCH_MUPDF_SCRIPT, or run from the source root).
    const char* script = std::getenv("TVL_BENCH_MUPDF_SCRIPT");
    std::string path = script && *script ? script : bench::SourceRoot() + "/bench/mupdf_time.py";
    if (access(path.c_str(), R_OK) != 0) path = "bench/mupdf_time.py";
    // Both names go into a shell command inside single quotes.
    if (path.find('\'') != std::string::npos || std::strchr(pdf, '\'') != nullptr) return 0;
    const std::string cmd = "/usr/bin/python3 '" + path + "' '" + pdf + "' 1 " +
                            std::to_string(dpi) + " dlist 50 warm " + colourspace;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    char line[512] = {};
    double ms = 0;
    while (std::fgets(line, sizeof line, p)) {
        if (const char* at = std::strstr(line, "cpu_ms median=")) ms = std::atof(at + 14);
    }
    pclose(p);
    return ms;
}

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int16_t ThreadsFromEnv() {
    const char* t = std::getenv("TVL_BENCH_THREADS");
    return int16_t(t && *t ? std::atoi(t) : 0);
}

void Render(benchmark::State& state, int bpp, int dpi, bool screen) {
    const int threads = int(state.range(0));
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
    req.threads = int16_t(threads);
    const uint8_t white = bpp < 8 ? 0 : 255;
    // The floor, timed on its own before the renderings: a memset between
    // them would leave the whole picture in this thread's cache each time,
    // for the second band's thread to fetch its half back from (a quarter
    // more wall-clock time on two threads at 112 dpi), which is the
    // benchmark's doing, not the renderer's. The renderings follow one
    // another into the same buffer, as a viewer's do.
    constexpr int kFloorRuns = 20;
    double floorSeconds = 0, renderSeconds = 0, cpuSeconds = 0;
    for (int i = 0; i < kFloorRuns; ++i) {
        const double t0 = ThreadCpuSeconds();
        std::memset(buffer.data(), white, buffer.size());
        benchmark::ClobberMemory();
        floorSeconds += ThreadCpuSeconds() - t0;
    }
    for (auto _ : state) {
        const double t1 = ThreadCpuSeconds();
        const double w1 = WallSeconds(), c1 = ProcessCpuSeconds();
        const ErrorCode err = RenderPage(s.page, &req);
        benchmark::ClobberMemory();
        const double t2 = ThreadCpuSeconds();
        const double w2 = WallSeconds(), c2 = ProcessCpuSeconds();
        if (err != ERR_NONE) {
            state.SkipWithError(("RenderPage failed: " + std::to_string(err)).c_str());
            return;
        }
        renderSeconds += threads > 1 ? w2 - w1 : t2 - t1;
        cpuSeconds += threads > 1 ? c2 - c1 : t2 - t1;
    }
    Dump(bpp, dpi, buffer);
    const double n = double(state.iterations());
    if (const double mupdf = MupdfMs(dpi, bpp == 24 ? "rgb" : "gray"); mupdf > 0) {
        state.counters["mupdf_ms"] = mupdf;
        state.counters["speed"] = mupdf / (renderSeconds / n * 1e3);
    }
    state.counters["floor_ms"] = floorSeconds / kFloorRuns * 1e3;
    state.counters["render_ms"] = renderSeconds / n * 1e3;
    state.counters["cpu_ms"] = cpuSeconds / n * 1e3;
    state.counters["ratio"] = (renderSeconds / n) / (floorSeconds / kFloorRuns);
    state.counters["peak_mb"] = PeakMegabytes();
    state.counters["steps_per_shape"] = s.stepsPerShape;
    state.counters["file_kb"] = s.fileKb;
    state.SetLabel("page " + std::to_string(s.pageIndex + 1) + " (" + std::to_string(s.chars) + " chars) " +
                   std::to_string(width) + "x" + std::to_string(height) + " " + std::to_string(bpp) + " bit, " +
                   std::to_string(threads) + (threads > 1 ? " threads" : " thread"));
}

// With --benchmark_repetitions=N, the least of the repetitions beside the
// mean and median: on a shared machine the run least disturbed by others.
double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

void BM_Page300dpi24(benchmark::State& s) { Render(s, 24, 300, false); }
void BM_Page300dpi8(benchmark::State& s) { Render(s, 8, 300, false); }
void BM_Page300dpi1(benchmark::State& s) { Render(s, 1, 300, false); }
void BM_PageScreen24(benchmark::State& s) { Render(s, 24, 112, true); }
void BM_Page112dpi24(benchmark::State& s) { Render(s, 24, 112, false); }
void BM_Page112dpi8(benchmark::State& s) { Render(s, 8, 112, false); }
void BM_Page112dpi1(benchmark::State& s) { Render(s, 1, 112, false); }
void BM_Page150dpi24(benchmark::State& s) { Render(s, 24, 150, true); }
void BM_Page200dpi24(benchmark::State& s) { Render(s, 24, 200, true); }

BENCHMARK(BM_Page300dpi24)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);
BENCHMARK(BM_Page300dpi8)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);
BENCHMARK(BM_Page300dpi1)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);
BENCHMARK(BM_PageScreen24)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);
BENCHMARK(BM_Page112dpi24)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);
BENCHMARK(BM_Page112dpi8)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);
BENCHMARK(BM_Page112dpi1)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);
BENCHMARK(BM_Page150dpi24)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);
BENCHMARK(BM_Page200dpi24)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

// One picture of page `index` as `tvl render` draws it; empty on failure.
std::vector<uint8_t> Picture(Page* page, const PageInfo& info, int dpi, int bpp, bool screen) {
    const int scale = int((int64_t(dpi) * 128 + info.resX / 2) / info.resX);
    const int width = (info.width * scale + 127) / 128, height = (info.height * scale + 127) / 128;
    const int stride = ((width * bpp + 31) / 32) * 4;
    std::vector<uint8_t> buffer(size_t(stride) * height, bpp < 8 ? 0 : 255);
    uint16_t paletteLength = 0;
    RenderRequest req{};
    req.scale = int16_t(scale);
    req.right = int16_t(width);
    req.bottom = int16_t(height);
    req.pixels = buffer.data();
    req.stride = int16_t(stride);
    req.bitsPerPixel = int16_t(bpp);
    req.palette = GetPagePalette(page, &paletteLength);
    req.drawPageFrame = screen ? 1 : 0;
    req.drawHighlights = 1;
    req.drawImages = 1;
    req.threads = ThreadsFromEnv();
    if (RenderPage(page, &req) != ERR_NONE) return {};
    return buffer;
}

int WriteHashes(const char* out) {
    Sample& s = TheSample();
    if (!s.document.doc) {
        std::fprintf(stderr, "render_doc_bench: %s\n", s.error.c_str());
        return 1;
    }
    FILE* f = std::fopen(out, "w");
    if (!f) return 1;
    for (uint16_t i = 0; i < GetPageCount(s.document.doc); ++i) {
        ErrorCode err = ERR_NONE;
        PageInfo info{};
        Page* page = LoadPage(s.document.doc, i, &info, &err);
        for (int dpi : {96, 112, 300}) {
            for (int bpp : {24, 8, 1}) {
                const std::vector<uint8_t> pic = page ? Picture(page, info, dpi, bpp, true) : std::vector<uint8_t>{};
                uint64_t h = 1469598103934665603ull;
                for (uint8_t b : pic) h = (h ^ b) * 1099511628211ull;
                std::fprintf(f, "page %u dpi %d bpp %d bytes %zu hash %016llx\n", unsigned(i + 1), dpi, bpp,
                             pic.size(), static_cast<unsigned long long>(h));
            }
        }
        UnloadPage(page);
    }
    std::fclose(f);
    return 0;
}

int FreshRenders(int count) {
    Sample& s = TheSample();
    if (!s.document.doc) return 1;
    const char* d = std::getenv("TVL_BENCH_DPI");
    const char* b = std::getenv("TVL_BENCH_BPP");
    const int dpi = d && *d ? std::atoi(d) : 112, bpp = b && *b ? std::atoi(b) : 24;
    for (int i = 0; i < count; ++i) {
        ErrorCode err = ERR_NONE;
        PageInfo info{};
        Page* page = LoadPage(s.document.doc, s.pageIndex, &info, &err);
        if (!page) return 1;
        const int scale = int((int64_t(dpi) * 128 + info.resX / 2) / info.resX);
        const int width = (info.width * scale + 127) / 128, height = (info.height * scale + 127) / 128;
        const int stride = ((width * bpp + 31) / 32) * 4;
        std::vector<uint8_t> buffer(size_t(stride) * height, 0xFF);  // touched before the clock starts
        uint16_t paletteLength = 0;
        RenderRequest req{};
        req.scale = int16_t(scale);
        req.right = int16_t(width);
        req.bottom = int16_t(height);
        req.pixels = buffer.data();
        req.stride = int16_t(stride);
        req.bitsPerPixel = int16_t(bpp);
        req.palette = GetPagePalette(page, &paletteLength);
        req.drawImages = 1;
        rusage u0{}, u1{};
        getrusage(RUSAGE_SELF, &u0);
        const double t0 = ThreadCpuSeconds();
        err = RenderPage(page, &req);
        const double t1 = ThreadCpuSeconds();
        getrusage(RUSAGE_SELF, &u1);
        std::printf("render %d: %.3f ms cpu, %ld page faults%s\n", i + 1, (t1 - t0) * 1e3, u1.ru_minflt - u0.ru_minflt,
                    err == ERR_NONE ? "" : " (failed)");
        UnloadPage(page);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* out = std::getenv("TVL_BENCH_HASHES"); out && *out) return WriteHashes(out);
    if (const char* n = std::getenv("TVL_BENCH_FRESH"); n && *n) return FreshRenders(std::atoi(n));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
