// PDF export speed and size on the long sample (320 pages): the whole
// document through ExportPdf into a temporary file. Counters: `pdf_kb` the
// PDF's size, `ratio` PDF size over the .tvl's (the goal is at most 3).
//
// The document: TVL_BENCH_DOC, or build/samples/long.tvl.
//   cmake --build build --target export_bench samples
//   TVL_BENCH_DOC=build/samples/long.tvl ./build/bench/export_bench
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "export/pdfexport.h"

namespace {

long FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

void BM_ExportLong(benchmark::State& state) {
    const char* env = std::getenv("TVL_BENCH_DOC");
    const std::string doc = env ? env : "build/samples/long.tvl";
    const std::string out = "/tmp/tvl_export_bench_" + std::to_string(getpid()) + ".pdf";
    for (auto _ : state) {
        const auto r = tvl::exporter::ExportPdf(doc, out, tvl::exporter::PdfOptions{});
        if (r.code != 0) {
            state.SkipWithError(("export failed: " + std::to_string(r.code)).c_str());
            break;
        }
    }
    const long pdf = FileSize(out), tvl = FileSize(doc);
    state.counters["pdf_kb"] = double(pdf) / 1024;
    state.counters["ratio"] = tvl > 0 ? double(pdf) / double(tvl) : 0;
    std::remove(out.c_str());
}
BENCHMARK(BM_ExportLong)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
