/*
 * Supplies the setup the benchmarks share: the document to measure, either named by TVL_BENCH_DOC
 * or built from a sample description into a temporary file, opened as a container and then as a
 * document, plus a page scan and CPU and memory readings. BenchDocument's destructor closes the
 * document, then the file, then deletes the file only if it was built here.
 */
#include "benchdoc.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "builder/description.h"
#include "builder/docmodel.h"
#include "builder/docwriter.h"

namespace tvl::bench {

// Given by the build: __FILE__ may be relative to the build folder.
std::string SourceRoot() { return TVL_SOURCE_ROOT; }

std::string BuildSample(const char* name, const char* who) {
    const std::string json = SourceRoot() + "/samples/" + name + ".json";
    builder::Description description;
    builder::Model model;
    std::vector<uint8_t> bytes;
    std::string error;
    // The three steps short-circuit, so `error` holds the message of the first one that failed.
    if (!builder::LoadDescription(json, &description, &error) || !builder::BuildModel(description, &model, &error) ||
        !builder::WriteDocument(model, &bytes, &error)) {
        std::fprintf(stderr, "%s: %s: %s\n", who, json.c_str(), error.c_str());
        return {};
    }
    // mkstemp fills in the X's of `path` in place, so the returned string names the file it
    // created; a short write removes it.
    char path[] = "/tmp/tvl-bench-XXXXXX";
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

BenchDocument::BenchDocument(const char* who) {
    if (const char* env = std::getenv("TVL_BENCH_DOC"); env && *env) {
        path = env;
    } else {
        path = BuildSample("long", who);
        // Only a built sample is marked temporary, so a file named by TVL_BENCH_DOC is never
        // unlinked.
        temporary = !path.empty();
    }
    if (path.empty()) {
        error = "no document";
        return;
    }
    ErrorCode err = ERR_NONE;
    file = DocFileOpenUtf8(path.c_str(), &err);
    if (file) doc = OpenDocument(file, &err);
    if (!doc) error = "cannot open " + path + " (" + std::to_string(err) + ")";
}

BenchDocument::~BenchDocument() {
    CloseDocument(doc);
    DocFileClose(file);
    if (temporary) unlink(path.c_str());
}

uint16_t DensestPage(Document* doc, uint16_t* chars) {
    uint16_t densest = 0;
    *chars = 0;
    for (uint16_t i = 0; i < GetPageCount(doc); ++i) {
        ErrorCode err = ERR_NONE;
        Page* p = LoadPage(doc, i, nullptr, &err);
        if (!p) continue;
        // Strictly greater keeps the earliest page on ties; pages that fail to load are skipped.
        if (p->laidOut.header.charCount > *chars) {
            *chars = p->laidOut.header.charCount;
            densest = i;
        }
        UnloadPage(p);
    }
    return densest;
}

double ThreadCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double PeakMegabytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

}  // namespace tvl::bench
