// Whole commands, as a person runs them: `tvl render` next to MuPDF's
// `mutool draw` on the same page at the same resolution, writing a PNG.
//
// Each iteration starts our command and then MuPDF's, each a fresh process,
// and reads each one's CPU time (user + system) and peak memory from the
// system's accounting of the finished process (wait4). Running them in turn
// keeps both under the same conditions on a shared machine. Per case:
//   ours_ms, mupdf_ms  median CPU time of the runs
//   speedup            median of the runs' mupdf / ours (above 1: ours is faster)
//   ours_kb, mupdf_kb  the PNG files' sizes
//   ours_mb, mupdf_mb  the larger peak resident memory of the runs
// The benchmark's own time column is our CPU time (manual time).
//
// The cases: page 185 of the long sample (its densest page) at the screen's
// 112 dpi and at 300 dpi against the same page as a PDF (eq185.pdf), and page
// 300 at 112 dpi against the 320-page PDF (long320.pdf): opening a long
// document and going to a late page. Each again on the same text laid out at
// 300 page units per inch (long300.tvl).
//
// The PDFs: TVL_PEERS, or the first shared/peers folder above the
// repository. Output goes to a temporary folder, removed at the end. Pin the
// whole benchmark to one processor with taskset (the commands inherit it):
//
//   cmake --build build --target command_bench
//   taskset -c 1 build/bench/command_bench
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "benchdoc.h"

namespace {

constexpr int kRuns = 11;

struct Run {
    bool ok = false;
    double cpuSeconds = 0;
    double peakMb = 0;
};

// Runs `argv` with its output thrown away and returns the system's figures
// for the finished process.
Run RunCommand(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return {};
    Run r;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    r.peakMb = double(usage.ru_maxrss) / 1024.0;
    return r;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

long FileSize(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

bool Exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

std::string PeersDir() {
    if (const char* env = std::getenv("TVL_PEERS"); env && *env) return env;
    std::string dir = tvl::bench::SourceRoot();
    while (!dir.empty()) {
        if (Exists(dir + "/shared/peers/eq185.pdf")) return dir + "/shared/peers";
        const size_t slash = dir.rfind('/');
        if (slash == std::string::npos) break;
        dir.resize(slash);
    }
    return {};
}

// A temporary folder for the PNGs, removed at exit.
const std::string& OutDir() {
    static struct Dir {
        std::string path;
        Dir() {
            char name[] = "/tmp/tvl-command-bench-XXXXXX";
            if (mkdtemp(name)) path = name;
        }
        ~Dir() {
            if (path.empty()) return;
            for (const char* f : {"/ours.png", "/mupdf.png"}) unlink((path + f).c_str());
            rmdir(path.c_str());
        }
    } dir;
    return dir.path;
}

void Versus(benchmark::State& state, const char* sample, int page, int dpi, const char* pdf, int pdfPage) {
    const std::string peers = PeersDir();
    const std::string doc = std::string(TVL_SAMPLES_DIR) + "/" + sample + ".tvl";
    if (peers.empty() || !Exists(peers + "/" + pdf)) {
        state.SkipWithError("no peer PDFs: set TVL_PEERS to the folder holding eq185.pdf and long320.pdf");
        return;
    }
    if (!Exists(doc) || OutDir().empty()) {
        state.SkipWithError(("no " + doc + ": build the samples target").c_str());
        return;
    }
    const std::string ours = OutDir() + "/ours.png", theirs = OutDir() + "/mupdf.png";
    const std::vector<std::string> a = {TVL_TOOL_PATH, "render", doc, "--page", std::to_string(page), "--dpi",
                                        std::to_string(dpi), "-o", ours};
    const std::vector<std::string> b = {"mutool", "draw", "-q", "-r", std::to_string(dpi), "-o", theirs,
                                        peers + "/" + pdf, std::to_string(pdfPage)};
    // One run of each first, not counted: the files and programs in the cache.
    if (!RunCommand(a).ok || !RunCommand(b).ok) {
        state.SkipWithError("a command failed (is mupdf-tools installed?)");
        return;
    }
    std::vector<double> oursMs, theirsMs, speedups;
    double oursMb = 0, theirsMb = 0;
    for (auto _ : state) {
        const Run x = RunCommand(a);
        const Run y = RunCommand(b);
        if (!x.ok || !y.ok) {
            state.SkipWithError("a command failed");
            return;
        }
        state.SetIterationTime(x.cpuSeconds);
        oursMs.push_back(x.cpuSeconds * 1e3);
        theirsMs.push_back(y.cpuSeconds * 1e3);
        speedups.push_back(x.cpuSeconds > 0 ? y.cpuSeconds / x.cpuSeconds : 0);
        oursMb = std::max(oursMb, x.peakMb);
        theirsMb = std::max(theirsMb, y.peakMb);
    }
    state.counters["ours_ms"] = Median(oursMs);
    state.counters["mupdf_ms"] = Median(theirsMs);
    state.counters["speedup"] = Median(speedups);
    state.counters["ours_kb"] = double(FileSize(ours)) / 1024;
    state.counters["mupdf_kb"] = double(FileSize(theirs)) / 1024;
    state.counters["ours_mb"] = oursMb;
    state.counters["mupdf_mb"] = theirsMb;
    state.SetLabel(std::string(sample) + " p" + std::to_string(page) + " vs " + pdf + " p" +
                   std::to_string(pdfPage) + ", " + std::to_string(dpi) + " dpi");
}

void BM_Page185At112(benchmark::State& s) { Versus(s, "long", 185, 112, "eq185.pdf", 1); }
void BM_Page185At300(benchmark::State& s) { Versus(s, "long", 185, 300, "eq185.pdf", 1); }
void BM_Open320Page300At112(benchmark::State& s) { Versus(s, "long", 300, 112, "long320.pdf", 300); }
void BM_Fine_Page185At112(benchmark::State& s) { Versus(s, "long300", 185, 112, "eq185.pdf", 1); }
void BM_Fine_Page185At300(benchmark::State& s) { Versus(s, "long300", 185, 300, "eq185.pdf", 1); }
void BM_Fine_Open320Page300At112(benchmark::State& s) { Versus(s, "long300", 300, 112, "long320.pdf", 300); }

BENCHMARK(BM_Page185At112)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_Page185At300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_Open320Page300At112)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_Fine_Page185At112)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_Fine_Page185At300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_Fine_Open320Page300At112)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace

BENCHMARK_MAIN();
