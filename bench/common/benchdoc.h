// What the benchmarks share: the document they measure (TVL_BENCH_DOC, or the
// long sample built in-process), opened once; the clocks they time with; and
// the process's peak memory.
//
// Each benchmark keeps its own cases and its own per-page state; this holds
// only the setup that would otherwise be written again in each of them.
#pragma once
#include <cstdint>
#include <string>

#include "container/docfile.h"
#include "services/docservices.h"

namespace tvl::bench {

// The repository's root (the folder above bench/).
std::string SourceRoot();

// Writes samples/NAME.json, built in-process, into a temporary file and
// returns its path; empty on failure (reported on standard error, prefixed
// with `who`).
std::string BuildSample(const char* name, const char* who);

// The open document: TVL_BENCH_DOC, or by default the long sample built
// into a temporary file (deleted again when closed). `error` says why `doc`
// is null.
struct BenchDocument {
    std::string path;
    bool temporary = false;
    DocFile* file = nullptr;
    Document* doc = nullptr;
    std::string error;

    explicit BenchDocument(const char* who);
    ~BenchDocument();
    BenchDocument(const BenchDocument&) = delete;
    BenchDocument& operator=(const BenchDocument&) = delete;
};

// The page with the most characters in its laid-out content (0 for none),
// and its count; loads every page once, which also completes the document's
// shape table.
uint16_t DensestPage(Document* doc, uint16_t* chars);

// This thread's CPU time, so that other work on a shared machine does not
// count.
double ThreadCpuSeconds();

// The process's peak resident memory so far.
double PeakMegabytes();

}  // namespace tvl::bench
