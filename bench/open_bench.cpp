// What opening a document costs, step by step, inside one process: the
// container (header and directory), the document (information record,
// document-wide records, annotations, page-number table), and going to page
// 1 or page 300 (page 300 also builds the shape table through its page,
// reading one contour record per page before it). Each iteration opens and
// closes again, so every figure includes what the steps before it cost;
// thread CPU time, in milliseconds (`open_ms`). What a fresh process adds
// (starting, first touch of memory) is in command_bench.
//
// The document: TVL_BENCH_DOC, or the long sample (320 pages) built
// in-process.
//
//   cmake --build build --target open_bench && taskset -c 1 build/bench/open_bench
#include <benchmark/benchmark.h>

#include <string>

#include "benchdoc.h"
#include "container/docfile.h"
#include "services/docservices.h"

namespace {

using namespace tvl;

enum class Step { Container, Document, Page };

void Open(benchmark::State& state, Step step, uint16_t pageNumber) {
    static bench::BenchDocument document{"open_bench"};
    if (!document.doc) {
        state.SkipWithError(document.error.c_str());
        return;
    }
    if (pageNumber > GetPageCount(document.doc)) {
        state.SkipWithError("the document has fewer pages");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const double t0 = bench::ThreadCpuSeconds();
        ErrorCode err = ERR_NONE;
        DocFile* file = DocFileOpenUtf8(document.path.c_str(), &err);
        Document* doc = file && step != Step::Container ? OpenDocument(file, &err) : nullptr;
        Page* page = doc && step == Step::Page ? LoadPage(doc, uint16_t(pageNumber - 1), nullptr, &err) : nullptr;
        const bool ok = step == Step::Container ? file != nullptr : step == Step::Document ? doc != nullptr : page != nullptr;
        UnloadPage(page);
        CloseDocument(doc);
        DocFileClose(file);
        seconds += bench::ThreadCpuSeconds() - t0;
        if (!ok) {
            state.SkipWithError(("open failed: " + std::to_string(err)).c_str());
            return;
        }
    }
    state.counters["open_ms"] = seconds / double(state.iterations()) * 1e3;
}

void BM_OpenContainer(benchmark::State& s) { Open(s, Step::Container, 0); }
void BM_OpenDocument(benchmark::State& s) { Open(s, Step::Document, 0); }
void BM_OpenAndLoadPage1(benchmark::State& s) { Open(s, Step::Page, 1); }
void BM_OpenAndLoadPage300(benchmark::State& s) { Open(s, Step::Page, 300); }

BENCHMARK(BM_OpenContainer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndLoadPage1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndLoadPage300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
