// Text extraction and search speed on the long sample (320 pages).
//
// - BM_ExtractAllPagesCold: the document's text cache emptied, then every
//   page loaded, its text extracted and the page unloaded, as the first Find
//   through a document does. `extract_ms` is the extraction alone (the pages'
//   loading is `total_ms - extract_ms`).
// - BM_FindOnLastPage: Find Next from page 1 for "Section 320", which occurs
//   once, on the last page: every page is loaded (unless its text is cached),
//   extracted and searched, from a cold cache. `search_ms` is SearchPage alone.
// Each iteration first reads the document's bytes from memory (a sum over the
// file's bytes: the floor), all in thread CPU time; `ratio` is total / floor.
//
// The document: the .tvl named by TVL_BENCH_DOC, or by default the long sample
// built in-process from samples/long.json into a temporary file.
//
//   cmake -S . -B build-perf -G Ninja -DTVL_BUILD_SHELL=OFF -DTVL_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   ninja -C build-perf text_bench && ./build-perf/bench/text_bench
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "benchdoc.h"
#include "services/docservices.h"
#include "services/textservices.h"
#include "text/textcache.h"
#include "text/textsearch.h"

namespace {

using namespace tvl;

// The open document and its bytes (for the floor).
struct Sample {
    bench::BenchDocument document{"text_bench"};
    Document* doc = document.doc;
    std::vector<uint8_t> bytes;
    std::string error = document.error;

    Sample() {
        std::ifstream in(document.path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
};

Sample& TheSample() {
    static Sample sample;
    return sample;
}

using bench::ThreadCpuSeconds;

// The floor: every byte of the document read once from memory.
double Floor(const Sample& s) {
    const double t0 = ThreadCpuSeconds();
    uint64_t sum = 0;
    for (uint8_t b : s.bytes) sum += b;
    benchmark::DoNotOptimize(sum);
    return ThreadCpuSeconds() - t0;
}

void BM_ExtractAllPagesCold(benchmark::State& state) {
    Sample& s = TheSample();
    if (!s.doc) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    double floorSeconds = 0, totalSeconds = 0, extractSeconds = 0;
    const uint16_t pages = GetPageCount(s.doc);
    for (auto _ : state) {
        floorSeconds += Floor(s);
        FreeDocumentText(s.doc);
        ErrorCode err = ERR_NONE;
        TextCache* cache = DocumentTextCache(s.doc, &err);
        const double t0 = ThreadCpuSeconds();
        for (uint16_t p = 0; p < pages && err == ERR_NONE; ++p) {
            Page* page = LoadPage(s.doc, p, nullptr, &err);
            if (!page) break;
            const double e0 = ThreadCpuSeconds();
            err = ExtractPageText(cache, &page->laidOut);
            extractSeconds += ThreadCpuSeconds() - e0;
            UnloadPage(page);
        }
        totalSeconds += ThreadCpuSeconds() - t0;
        if (err != ERR_NONE) {
            state.SkipWithError(("extraction failed: " + std::to_string(err)).c_str());
            return;
        }
    }
    const double n = double(state.iterations());
    state.counters["floor_ms"] = floorSeconds / n * 1e3;
    state.counters["total_ms"] = totalSeconds / n * 1e3;
    state.counters["extract_ms"] = extractSeconds / n * 1e3;
    state.counters["ratio"] = totalSeconds / floorSeconds;
    state.SetLabel(std::to_string(pages) + " pages, " + std::to_string(s.bytes.size()) + " bytes");
}

void BM_FindOnLastPage(benchmark::State& state) {
    Sample& s = TheSample();
    if (!s.doc) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const std::u16string word = u"Section 320";
    const auto* pattern = reinterpret_cast<const uint16_t*>(word.c_str());
    const uint16_t pages = GetPageCount(s.doc);
    double floorSeconds = 0, totalSeconds = 0, searchSeconds = 0;
    int foundOn = 0;
    for (auto _ : state) {
        floorSeconds += Floor(s);
        FreeDocumentText(s.doc);
        ErrorCode err = ERR_NONE;
        const double t0 = ThreadCpuSeconds();
        foundOn = 0;
        for (uint16_t p = 0; p < pages && !foundOn && err == ERR_NONE; ++p) {
            AnchorRange r{kAnchorText, 0, {int16_t(p), 0, 0, 0, 0, 0}, {int16_t(p), 0, 0, 0, 0, 0}};
            // As Find Next: the page is loaded for the search unless its text is cached.
            Page* page = nullptr;
            if (!IsPageTextCached(s.doc, p)) {
                page = LoadPage(s.doc, p, nullptr, &err);
                if (!page) break;
                err = EnsurePageText(s.doc, page, p);
            }
            const double f0 = ThreadCpuSeconds();
            if (err == ERR_NONE) err = FindInPage(s.doc, page ? page : nullptr, pattern, 0, &r);
            searchSeconds += ThreadCpuSeconds() - f0;
            UnloadPage(page);
            if (r.valid) foundOn = p + 1;
        }
        totalSeconds += ThreadCpuSeconds() - t0;
        if (err != ERR_NONE || foundOn != pages) {
            state.SkipWithError(("find failed: " + std::to_string(err) + ", found on " + std::to_string(foundOn)).c_str());
            return;
        }
    }
    const double n = double(state.iterations());
    state.counters["floor_ms"] = floorSeconds / n * 1e3;
    state.counters["total_ms"] = totalSeconds / n * 1e3;
    state.counters["search_ms"] = searchSeconds / n * 1e3;
    state.counters["ratio"] = totalSeconds / floorSeconds;
    state.SetLabel("\"Section 320\" found on page " + std::to_string(foundOn));
}

BENCHMARK(BM_ExtractAllPagesCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindOnLastPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
