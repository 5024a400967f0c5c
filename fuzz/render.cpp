// Fuzz target: arbitrary bytes opened as a document through the document
// services, every page (up to a bound) loaded and rendered in 1, 8 and 24
// bits: the whole page at a small scale, a small window at full scale so
// clipping and the page edges are crossed too, and one at the largest zoom.
// The other page services the viewer calls on every page (palette, block hit
// tests) and the page-number table run on the same input, and so do the text
// services: each page's text is extracted and searched, found, read as text
// and as rectangles, and ranges are made from points. Every page is also
// printed (black and white, small margins, 150 dpi to keep runs fast) into a
// writer that discards the bytes, and reflowed into a narrow column and the
// flowed page rendered, paged by lines and hit-tested. Each depth is also
// drawn in two bands on two threads (a picture tall enough for two bands).
// Any leak of engine blocks aborts.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "container/docfile.h"
#include "platform/platform.h"
#include "print/printwriter.h"
#include "services/docservices.h"
#include "services/reflowservices.h"
#include "services/textservices.h"
#include "textexercise.h"
#include "services/linkservices.h"
#include "services/printservices.h"

namespace {

using namespace tvl;

constexpr int kMaxSide = 48;  // pixels of the whole-page picture's longer side
constexpr int kMaxPages = 16;

uint8_t gPixels[4 * 64 * 64];
constexpr int kTallRows = 132;  // two bands of at least 64 rows
uint8_t gTall[3 * 64 * kTallRows];
uint8_t gPalette[256 * 3];
uint32_t gSink = 0;  // keeps the results read

void Render(Page* page, int16_t bits, int16_t scale, int16_t left, int16_t top, int16_t width, int16_t height,
            int16_t threads = 1) {
    RenderRequest r{};
    r.threads = threads;
    r.scale = scale;
    r.left = left;
    r.top = top;
    r.right = int16_t(left + width);
    r.bottom = int16_t(top + height);
    r.stride = int16_t((width * bits + 31) / 32 * 4);
    r.pixels = threads > 1 ? gTall : gPixels;
    r.bitsPerPixel = bits;
    r.palette = gPalette;
    r.drawPageFrame = bits != 1;
    r.drawHighlights = 1;
    r.drawImages = 1;
    RenderPage(page, &r);
}

// The page flowed into a 60-pixel column at Medium on a 96-dpi screen: the
// top of the flowed page in 24 and 1 bits, a line step each way and a tap.
void Flow(Page* page) {
    const int16_t scale = GetFlowedScale(page, 96, 2);
    uint16_t height = 0;
    if (ReflowPage(page, scale, 60, &height) != ERR_NONE) return;
    gSink += GetFlowedItemCount(page);
    const int rows = int(int64_t(scale) * height / 128);
    for (int16_t bits : {1, 24}) {
        RenderRequest r{};
        r.useReflowed = 1;
        r.scale = scale;
        r.right = 60;
        r.bottom = int16_t(rows < 64 ? rows : 64);
        r.stride = int16_t((60 * bits + 31) / 32 * 4);
        r.pixels = gPixels;
        r.bitsPerPixel = bits;
        r.palette = gPalette;
        r.drawHighlights = 1;
        r.drawImages = 1;
        RenderPage(page, &r);
    }
    gSink += uint32_t(FlowedPageStep(page, scale, 40, true, 0));
    gSink += uint32_t(FlowedPageStep(page, scale, 40, false, int16_t(rows < 32767 ? rows : 32767)));
    BlockHit hit{};
    hit.scale = scale;
    hit.inFlowed = 1;
    hit.x = 20;
    hit.y = 12;
    if (HitTestBlock(page, &hit)) gSink += uint16_t(hit.box[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static char path[64];
    if (!path[0]) {
        std::snprintf(path, sizeof(path), "/tmp/tvl_fuzz_render_%d.tvl", int(getpid()));
        for (int i = 0; i < 256; ++i) gPalette[3 * i] = gPalette[3 * i + 1] = gPalette[3 * i + 2] = uint8_t(i);
    }
    FILE* f = std::fopen(path, "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    const int64_t live = PlatLiveBlocks();
    ErrorCode err = ERR_NONE;
    DocFile* file = DocFileOpenUtf8(path, &err);
    if (!file) return 0;
    Document* doc = OpenDocument(file, &err);
    if (doc) {
        const PageNumberEntry* numbers = GetPageNumberTable(doc);
        for (uint16_t p = 0; numbers && p < GetPageCount(doc); ++p) gSink += PageNumberValue(numbers[p]);
        for (uint16_t p = 0; p < GetPageCount(doc) && p < kMaxPages; ++p) {
            PageInfo info{};
            Page* page = LoadPage(doc, p, &info, &err);
            if (!page) continue;
            int w = info.width > 0 ? info.width : 1, h = info.height > 0 ? info.height : 1;
            int longer = w > h ? w : h;
            int scale = kMaxSide * 128 / longer;
            if (scale < 1) scale = 1;
            if (scale > 128) scale = 128;
            int pw = w * scale / 128 + 1, ph = h * scale / 128 + 1;
            if (pw > kMaxSide + 1) pw = kMaxSide + 1;
            if (ph > kMaxSide + 1) ph = kMaxSide + 1;
            for (int16_t bits : {1, 8, 24}) {
                Render(page, bits, int16_t(scale), 0, 0, int16_t(pw), int16_t(ph));
                // The whole page about kTallRows high, in two bands on two threads.
                int tall = kTallRows * 128 / h;
                if (tall < 1) tall = 1;
                if (tall > 384) tall = 384;
                Render(page, bits, int16_t(tall), 0, 0, 64, kTallRows, 2);
                // A 1:1 window straddling the page's right edge.
                Render(page, bits, 128, int16_t(w - 24 > 0 ? w - 24 : 0), int16_t(h / 2), 40, 24);
                // The page's centre at the largest zoom, where glyphs are big.
                Render(page, bits, 384, int16_t(w * 3 / 2 < 32000 ? w * 3 / 2 : 32000),
                       int16_t(h * 3 / 2 < 32000 ? h * 3 / 2 : 32000), 40, 24);
            }
            {
                CountingPrintWriter sink;
                CountingPrintWriterInit(&sink);
                PrintRequest print{};
                print.writer = &sink.base;
                print.leftMargin = print.topMargin = 100;
                print.maxChunk = 16384;
                print.colourMode = kPrintMono;
                print.printImages = 1;
                print.resolutionFlag = 1;
                if (PrintPage(page, &print) == ERR_NONE) gSink += uint32_t(sink.bytes);
            }
            uint16_t paletteLength = 0;
            const uint8_t* palette = GetPagePalette(page, &paletteLength);
            if (palette && paletteLength) gSink += palette[paletteLength - 1];
            // Taps on a grid over the page and just outside it, at the whole-page
            // scale and 1:1, with and without a scroll offset.
            for (int16_t s : {int16_t(scale), int16_t(128)}) {
                for (int gy = -1; gy <= 4; ++gy) {
                    for (int gx = -1; gx <= 4; ++gx) {
                        BlockHit hit{};
                        hit.scale = s;
                        hit.x = int16_t(gx * (w * s / 128) / 3);
                        hit.y = int16_t(gy * (h * s / 128) / 3);
                        hit.offsetX = int16_t(gx & 1 ? 7 : 0);
                        hit.offsetY = int16_t(gy & 1 ? -5 : 0);
                        if (HitTestBlock(page, &hit)) gSink += uint16_t(hit.box[0] + hit.screenBox[3]);
                        gSink += LinkAtPoint(page, int16_t(s), gx & 1, int16_t(gx * w / 3), int16_t(gy * h / 3),
                                             int16_t(gx * w / 3), int16_t(gy * h / 3));
                    }
                }
            }
            // Text: extraction and search, Find, range text and rectangles,
            // and ranges from a drag and a double tap.
            if (EnsurePageText(doc, page, p) == ERR_NONE) gSink += fuzztext::SearchAll(doc->textCache, int16_t(p));
            const uint16_t pattern[] = {'t', 'h', 'e', 0};
            AnchorRange found{kAnchorText, 0, {int16_t(p), 0, 0, 0, 0, 0}, {int16_t(p), 0, 0, 0, 0, 0}};
            if (FindInPage(doc, page, pattern, kSearchWholeWords, &found) == ERR_NONE && found.valid) {
                uint32_t length = 0;
                if (RangeText(doc, page, &found, nullptr, &length) == ERR_NONE) gSink += length;
            }
            for (bool word : {false, true}) {
                AnchorRange r{kAnchorText, 0, {}, {}};
                if (RangeFromPoints(page, 128, false, word, int16_t(w / 5), int16_t(h / 4), int16_t(w * 4 / 5),
                                    int16_t(h / 2), &r) == ERR_NONE &&
                    r.valid) {
                    RangeRect rects[16];
                    uint32_t count = 16;
                    if (RangeRects(page, false, false, &r, rects, &count) == ERR_NONE) gSink += count;
                }
            }
            AnchorRange all{kAnchorText, 1, {int16_t(p), 0, 0, 0, 0, 0}, {int16_t(p), kAnchorEnd, kAnchorEnd, 0, 0, 0}};
            uint32_t count = 0;
            if (RangeRects(page, false, false, &all, nullptr, &count) == ERR_NONE) gSink += count;
            int16_t block = 0, item = 0;
            if (NearestTextItem(page, 128, false, int16_t(w / 2), int16_t(h / 2), &block, &item)) gSink += block;
            // Every link by number and by id, and the box its target stands for.
            for (uint32_t n = 0; n <= GetLinkCount(page); ++n) {
                LinkInfo link{};
                if (GetLinkAt(page, uint16_t(n), &link) != ERR_NONE) continue;
                if (GetLink(page, link.id, &link) != ERR_NONE) abort();
                if (link.address && link.addressUnits) gSink += link.address[link.addressUnits - 1];
                int16_t box[4];
                if (AnchorBox(page, false, link.target, box)) gSink += uint16_t(box[3]);
                if (AnchorBox(page, false, link.area, box)) gSink += uint16_t(box[0]);
            }
            Flow(page);
            UnloadPage(page);
        }
        CloseDocument(doc);
    }
    DocFileClose(file);
    if (PlatLiveBlocks() != live) {
        std::fprintf(stderr, "engine blocks leaked: %lld\n", static_cast<long long>(PlatLiveBlocks() - live));
        abort();
    }
    return 0;
}
