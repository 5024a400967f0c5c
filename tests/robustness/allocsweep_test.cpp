// Allocation-failure sweep: the every-record-kind document is opened, every
// page loaded, walked and rendered with the Nth engine allocation failing, for
// every N until a run succeeds. Each run must end in success or in the
// allocation failure's own code (-600, or -1 where a list's growth reports the
// platform's failed reallocation unchanged), and give back every block it took.
// Under the sanitizer build LeakSanitizer and AddressSanitizer watch the same
// runs for leaks and bad accesses on the failure paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "builder/containerwriter.h"
#include "common/opendoc.h"
#include "common/pagewalk.h"
#include "common/tempfile.h"
#include "container/docfile.h"
#include "content/cursors.h"
#include "content/pagecontent.h"
#include "content/pageload.h"
#include "loading/document.h"
#include "platform/platform.h"
#include "robustness/fulldoc.h"
#include "services/docservices.h"

namespace tvl {
namespace {

std::string SamplesDir() { return std::string(TVL_TEST_DATA) + "/../samples"; }

using Bytes = std::vector<uint8_t>;

struct TempFile : common::TempFile {
    explicit TempFile(const std::vector<uint8_t>& bytes) : common::TempFile(bytes, "sweep") {}
};

bool CleanFailure(ErrorCode e) { return e == ERR_NO_MEMORY || e == ERR_FAILED; }

// The loaders directly: container, document, annotations, then every page
// loaded, given its reading order and walked. Pages go last to first, so the
// shape table is built for all pages at once and then reused (the services
// path below goes first to last, growing it page by page).
ErrorCode LoadEverything(const char* path) {
    DocFile* file = nullptr;
    Document doc{};
    ErrorCode err = common::OpenLoaded(path, 3, &file, &doc);
    for (uint16_t p = doc.info.pageCount; err == ERR_NONE && p >= 1; --p) {
        PageContent pc;
        PageContentInit(&pc, file, 0, &doc, nullptr, nullptr, int16_t(p));
        err = LoadPageInto(&pc, p);
        if (err == ERR_NONE) err = BuildReadingOrder(&pc);
        if (err == ERR_NONE) err = common::WalkPage(&pc, false);
        PageContentFree(&pc);
    }
    common::FreeLoaded(&file, &doc);
    return err;
}

// Threads of OpenLoadRender's renderings.
int gRenderThreads = 1;

// The document services, as the viewer uses them: open, then every page
// loaded and rendered whole at a small scale in 1, 8 and 24 bits (on
// gRenderThreads threads; two need pages of at least 128 rows, hence the
// larger scale then).
ErrorCode OpenLoadRender(const char* path) {
    ErrorCode err = ERR_NONE;
    DocFile* file = DocFileOpenUtf8(path, &err);
    if (!file) return err;
    Document* doc = OpenDocument(file, &err);
    static uint8_t palette[256 * 3];
    for (int i = 0; i < 256; ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = uint8_t(i);
    for (uint16_t p = 0; doc && err == ERR_NONE && p < GetPageCount(doc); ++p) {
        PageInfo info{};
        Page* page = LoadPage(doc, p, &info, &err);
        if (!page) break;
        for (int16_t bits : {1, 8, 24}) {
            // About a third: small and fast, every item still drawn.
            const int16_t scale = gRenderThreads > 1 ? 128 : 40;
            RenderRequest r{};
            r.scale = scale;
            r.right = int16_t(info.width * scale / 128 + 2);
            r.bottom = int16_t(info.height * scale / 128 + 2);
            r.stride = int16_t((r.right * bits + 31) / 32 * 4);
            std::vector<uint8_t> pixels(size_t(r.stride) * size_t(r.bottom));
            r.pixels = pixels.data();
            r.bitsPerPixel = bits;
            r.palette = palette;
            r.drawPageFrame = bits == 24;
            r.drawHighlights = 1;
            r.drawImages = 1;
            r.threads = int16_t(gRenderThreads);
            err = RenderPage(page, &r);
            if (err != ERR_NONE) break;
        }
        UnloadPage(page);
    }
    CloseDocument(doc);
    DocFileClose(file);
    return err;
}

// Runs `run` with the Nth allocation failing for N = 1, 2, ... until it
// succeeds; returns the number of failing runs.
int64_t Sweep(ErrorCode (*run)(const char*), const char* path) {
    for (int64_t n = 1;; ++n) {
        const int64_t before = PlatLiveBlocks();
        PlatFailAllocAfter(n);
        ErrorCode err = run(path);
        PlatFailAllocAfter(0);
        EXPECT_EQ(PlatLiveBlocks(), before) << "blocks leaked with allocation " << n << " failing";
        if (err == ERR_NONE) return n - 1;
        EXPECT_TRUE(CleanFailure(err)) << "allocation " << n << " failing gave " << err;
        if (testing::Test::HasFailure() || n > 20000) return -1;
    }
}

Bytes BuilderBytes() {
    std::string error;
    Bytes b = fulldoc::BuilderDocument(SamplesDir(), &error);
    EXPECT_FALSE(b.empty()) << error;
    return b;
}

// Two documents: one assembled record by record (every record kind the
// reader knows, overlays and text entries included) and one made by the
// builder's whole pipeline from a description.
struct AllocSweep : testing::Test {
    TempFile hand{fulldoc::MakeFullDoc(SamplesDir() + "/harbour.jpg").Bytes_()};
    TempFile built{BuilderBytes()};
};

TEST_F(AllocSweep, DocumentsAreWholeWithoutFailures) {
    // The sweep only proves something if the clean run goes through every
    // record kind without an error of its own.
    for (const TempFile* f : {&hand, &built}) {
        EXPECT_EQ(LoadEverything(f->path.c_str()), ERR_NONE) << f->path;
        EXPECT_EQ(OpenLoadRender(f->path.c_str()), ERR_NONE) << f->path;
    }
}

TEST_F(AllocSweep, LoadersFailCleanlyAtEveryAllocation) {
    for (const TempFile* f : {&hand, &built}) {
        int64_t runs = Sweep(LoadEverything, f->path.c_str());
        RecordProperty(f == &hand ? "handRuns" : "builtRuns", int(runs));
        EXPECT_GT(runs, 20) << f->path;  // the document is not trivially small
    }
}

TEST_F(AllocSweep, OpenLoadAndRenderFailCleanlyAtEveryAllocation) {
    for (const TempFile* f : {&hand, &built}) {
        int64_t runs = Sweep(OpenLoadRender, f->path.c_str());
        RecordProperty(f == &hand ? "handRuns" : "builtRuns", int(runs));
        EXPECT_GT(runs, 20) << f->path;
    }
}

// The same with the pages drawn in two bands side by side: an allocation
// failing on either thread ends the rendering with -600 and leaks nothing.
TEST_F(AllocSweep, RenderOnTwoThreadsFailsCleanlyAtEveryAllocation) {
    gRenderThreads = 2;
    for (const TempFile* f : {&hand, &built}) {
        EXPECT_EQ(OpenLoadRender(f->path.c_str()), ERR_NONE) << f->path;
        int64_t runs = Sweep(OpenLoadRender, f->path.c_str());
        EXPECT_GT(runs, 20) << f->path;
    }
    gRenderThreads = 1;
}

}  // namespace
}  // namespace tvl
