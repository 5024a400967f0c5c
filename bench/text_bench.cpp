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

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "builder/description.h"
#include "builder/docmodel.h"
#include "builder/docwriter.h"
#include "container/docfile.h"
#include "services/docservices.h"
#include "services/textservices.h"
#include "text/textcache.h"
#include "text/textsearch.h"

namespace {

using namespace tvl;

std::string SourceDir() {
    std::string here = __FILE__;
    const size_t slash = here.rfind('/');
    return slash == std::string::npos ? std::string(".") : here.substr(0, slash);
}

std::string BuildLongSample() {
    const std::string json = SourceDir() + "/../samples/long.json";
    builder::Description description;
    builder::Model model;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!builder::LoadDescription(json, &description, &error) || !builder::BuildModel(description, &model, &error) ||
        !builder::WriteDocument(model, &bytes, &error)) {
        std::fprintf(stderr, "text_bench: %s: %s\n", json.c_str(), error.c_str());
        return {};
    }
    char path[] = "/tmp/tvl-long-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    const bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    close(fd);
    if (!ok) {
        unlink(path);
        return {};
    }
    return path;
}

struct Sample {
    std::string path;
    bool temporary = false;
    std::vector<uint8_t> bytes;  // the file, for the floor
    DocFile* file = nullptr;
    Document* doc = nullptr;
    std::string error;

    Sample() {
        if (const char* env = std::getenv("TVL_BENCH_DOC"); env && *env) {
            path = env;
        } else {
            path = BuildLongSample();
            temporary = !path.empty();
        }
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        ErrorCode err = ERR_NONE;
        file = DocFileOpenUtf8(path.c_str(), &err);
        if (file) doc = OpenDocument(file, &err);
        if (!doc) error = "cannot open " + path + " (" + std::to_string(err) + ")";
    }
    ~Sample() {
        CloseDocument(doc);
        DocFileClose(file);
        if (temporary) unlink(path.c_str());
    }
};

Sample& TheSample() {
    static Sample sample;
    return sample;
}

double CpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The floor: every byte of the document read once from memory.
double Floor(const Sample& s) {
    const double t0 = CpuSeconds();
    uint64_t sum = 0;
    for (uint8_t b : s.bytes) sum += b;
    benchmark::DoNotOptimize(sum);
    return CpuSeconds() - t0;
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
        const double t0 = CpuSeconds();
        for (uint16_t p = 0; p < pages && err == ERR_NONE; ++p) {
            Page* page = LoadPage(s.doc, p, nullptr, &err);
            if (!page) break;
            const double e0 = CpuSeconds();
            err = ExtractPageText(cache, &page->laidOut);
            extractSeconds += CpuSeconds() - e0;
            UnloadPage(page);
        }
        totalSeconds += CpuSeconds() - t0;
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
        const double t0 = CpuSeconds();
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
            const double f0 = CpuSeconds();
            if (err == ERR_NONE) err = FindInPage(s.doc, page ? page : nullptr, pattern, 0, &r);
            searchSeconds += CpuSeconds() - f0;
            UnloadPage(page);
            if (r.valid) foundOn = p + 1;
        }
        totalSeconds += CpuSeconds() - t0;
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
