// Banded rendering against the single band, byte for byte, on documents made
// by the builder: every page of a small mixed document (prose, coloured runs
// that force flushes mid-line, shapes, bars, a stretched picture) and the long
// sample's densest page at 300 dpi, in 24, 8 and 1 bits. Bands come from a
// refused cell allocation (the renderer halves its band) and from requests cut
// into strips of awkward heights; both must reproduce the single band exactly,
// since band edges fall on pixel rows and the coverage arithmetic is exact.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "builder/description.h"
#include "builder/docmodel.h"
#include "builder/docwriter.h"
#include "container/docfile.h"
#include "platform/platform.h"
#include "raster/shapefill.h"
#include "services/docservices.h"

namespace tvl {
namespace {

using Bytes = std::vector<uint8_t>;

// A built document on disk, opened through the services.
struct BuiltDoc {
    std::string path;
    DocFile* file = nullptr;
    Document* doc = nullptr;
    std::string error;

    BuiltDoc(const std::string& json, const std::string& where) {
        builder::Description description;
        builder::Model model;
        Bytes bytes;
        bool built = json.empty() ? builder::LoadDescription(where, &description, &error)
                                  : builder::ParseDescription(json, where, &description, &error);
        built = built && builder::BuildModel(description, &model, &error) &&
                builder::WriteDocument(model, &bytes, &error);
        if (!built) return;
        char name[] = "/tmp/tvl-banding-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return;
        path = name;
        const bool written = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        close(fd);
        if (!written) return;
        ErrorCode err = ERR_NONE;
        file = DocFileOpenUtf8(path.c_str(), &err);
        if (file) doc = OpenDocument(file, &err);
        if (!doc) error = "open: " + std::to_string(err);
    }
    ~BuiltDoc() {
        CloseDocument(doc);
        DocFileClose(file);
        if (!path.empty()) unlink(path.c_str());
    }
};

struct Picture {
    int width, height, stride;
    Bytes pixels;
};

// Threads the renderings below use: one unless a test asks for bands side by side.
int gThreads = 1;

// Renders rows [top, bottom) of the whole-page picture at `scale`, with the
// highlights and, when `frame`, the page frame as the screen asks for them.
// Strips go without the frame: its one-pixel outline is drawn per request and
// moves to the row above when it falls on a request's bottom edge.
ErrorCode RenderRows(Page* page, int bpp, int scale, int top, int bottom, Picture* pic, bool frame = true) {
    RenderRequest req{};
    req.scale = int16_t(scale);
    req.top = int16_t(top);
    req.right = int16_t(pic->width);
    req.bottom = int16_t(bottom);
    req.originX = 3;  // not on a page unit: exercises the sub-pixel remainders
    req.originY = 2;
    req.pixels = pic->pixels.data() + size_t(top) * pic->stride;
    req.stride = int16_t(pic->stride);
    req.bitsPerPixel = int16_t(bpp);
    uint16_t length = 0;
    req.palette = GetPagePalette(page, &length);
    req.drawPageFrame = frame ? 1 : 0;
    req.drawHighlights = 1;
    req.drawImages = 1;
    req.threads = int16_t(gThreads);
    return RenderPage(page, &req);
}

Picture Blank(const PageInfo& info, int bpp, int scale) {
    Picture pic;
    pic.width = (info.width * scale + 127) / 128 + 6;
    pic.height = (info.height * scale + 127) / 128 + 4;
    pic.stride = ((pic.width * bpp + 31) / 32) * 4;
    pic.pixels.assign(size_t(pic.stride) * pic.height, 0x5A);
    return pic;
}

// The single band, then: every allocation of a rendering refused in turn (a
// refused cell block halves the band; others fail cleanly), then strips.
void CheckBands(Page* page, const PageInfo& info, int bpp, int scale, const std::vector<int>& stripHeights) {
    SCOPED_TRACE("bpp " + std::to_string(bpp) + " scale " + std::to_string(scale));
    Picture whole = Blank(info, bpp, scale);
    ASSERT_EQ(RenderRows(page, bpp, scale, 0, whole.height, &whole), ERR_NONE);

    int banded = 0;
    for (int n = 1;; ++n) {
        Picture pic = Blank(info, bpp, scale);
        // Without the blocks the document keeps from earlier renderings, so
        // that every allocation of a rendering is refused in turn.
        ReleaseRenderMemory(page->laidOut.document);
        const int64_t before = PlatAllocCount();
        const int64_t live = PlatLiveBlocks();
        PlatFailAllocAfter(n);
        const ErrorCode err = RenderRows(page, bpp, scale, 0, pic.height, &pic);
        PlatFailAllocAfter(0);
        ReleaseRenderMemory(page->laidOut.document);
        EXPECT_EQ(PlatLiveBlocks(), live);
        if (PlatAllocCount() - before < n) break;  // nothing was refused: done
        if (err == ERR_NONE) {
            ++banded;
            ASSERT_TRUE(pic.pixels == whole.pixels) << "allocation " << n << " refused";
        } else {
            EXPECT_EQ(err, ERR_NO_MEMORY);
        }
        ASSERT_LT(n, 200);
    }
    EXPECT_GE(banded, 1);

    Picture plain = Blank(info, bpp, scale);
    ASSERT_EQ(RenderRows(page, bpp, scale, 0, plain.height, &plain, false), ERR_NONE);
    for (int strip : stripHeights) {
        Picture pic = Blank(info, bpp, scale);
        for (int top = 0; top < pic.height; top += strip) {
            const int bottom = top + strip < pic.height ? top + strip : pic.height;
            ASSERT_EQ(RenderRows(page, bpp, scale, top, bottom, &pic, false), ERR_NONE);
        }
        ASSERT_TRUE(pic.pixels == plain.pixels) << "strips of " << strip << " rows";
    }
}

const std::string kMixed = R"({
  "name": "Bands",
  "resolution": 96,
  "pageSize": {"width": 300, "height": 240},
  "colours": {"red": "#D02010", "teal": "#10A0A0"},
  "pages": [
    {"generate": {"pages": 2, "seed": 7, "margin": 12, "paragraphs": 1, "words": [10, 25]}},
    {"blocks": [
      {"box": [10, 10, 280, 0], "background": "#F0F0C0", "items": [
        {"type": "text", "paragraphs": "Plain words then", "size": 11},
        {"type": "text", "paragraphs": "red words", "size": 11, "colour": "red", "underline": true},
        {"type": "text", "paragraphs": "and teal bold ones over two lines of a narrow block", "size": 13,
         "font": "bold", "colour": "teal", "align": "right"}]},
      {"box": [10, 120, 280, 90], "items": [
        {"type": "shapes", "shapes": [
          {"rect": [0, 0, 40, 30], "colour": "red"},
          {"line": [50, 5, 130, 80], "width": 3},
          {"polygon": [150, 80, 190, 2, 230, 80, 190, 60], "colour": "teal"},
          {"rect": [20, 10, 40, 30]}]},
        {"type": "image", "file": "ICON", "box": [240, 40, 36, 30], "mode": "stretch"}]}
    ]}
  ],
  "highlights": [{"page": 3, "block": 0, "match": "redwords", "colour": "#80FF80"}]
})";

// The mixed document, its picture taken from the samples.
std::string MixedDocument() {
    std::string json = kMixed;
    json.replace(json.find("ICON"), 4, std::string(TVL_TEST_DATA) + "/../samples/page-icon.png");
    return json;
}

// Calls check(page, info) for every page of the document, each loaded for it.
template <class Check>
void ForEveryPage(Document* doc, Check&& check) {
    for (uint16_t i = 0; i < GetPageCount(doc); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        ErrorCode err = ERR_NONE;
        PageInfo info{};
        Page* page = LoadPage(doc, i, &info, &err);
        ASSERT_NE(page, nullptr) << err;
        check(page, info);
        UnloadPage(page);
    }
}

TEST(Banding, EveryPageOfAMixedDocumentMatchesTheSingleBand) {
    BuiltDoc d(MixedDocument(), "bands.json");
    ASSERT_NE(d.doc, nullptr) << d.error;
    ForEveryPage(d.doc, [](Page* page, const PageInfo& info) {
        for (int bpp : {24, 8, 1}) {
            for (int scale : {128, 179, 403}) CheckBands(page, info, bpp, scale, {1, 7, 64});
        }
    });
}

// Bands drawn side by side on two and three threads give the one-thread
// picture, and so do they with every allocation refused in turn (a refusal in
// any band's thread gives -600 and leaks nothing, or shrinks that band) and
// in strips.
TEST(Banding, BandsOnSeveralThreadsMatchTheOneThreadPicture) {
    BuiltDoc d(MixedDocument(), "bands.json");
    ASSERT_NE(d.doc, nullptr) << d.error;
    ForEveryPage(d.doc, [](Page* page, const PageInfo& info) {
        for (int bpp : {24, 8, 1}) {
            for (int scale : {128, 179, 403}) {
                SCOPED_TRACE("bpp " + std::to_string(bpp) + " scale " + std::to_string(scale));
                gThreads = 1;
                Picture one = Blank(info, bpp, scale);
                ASSERT_EQ(RenderRows(page, bpp, scale, 0, one.height, &one), ERR_NONE);
                for (int threads : {2, 3}) {
                    gThreads = threads;
                    Picture pic = Blank(info, bpp, scale);
                    ASSERT_EQ(RenderRows(page, bpp, scale, 0, pic.height, &pic), ERR_NONE);
                    ASSERT_TRUE(pic.pixels == one.pixels) << threads << " threads";
                }
                gThreads = 2;
                CheckBands(page, info, bpp, scale, {1, 64});
                gThreads = 1;
            }
        }
    });
    gThreads = 1;
}

// The document keeps the rendering's blocks from one rendering to the next:
// renderings of every size and depth, one after the other, give the pixels
// of renderings made with nothing kept, and a rendering again at the same
// size takes no new blocks for its cells, pieces and outlines.
TEST(Banding, KeptRenderMemoryKeepsThePixels) {
    BuiltDoc d(MixedDocument(), "bands.json");
    ASSERT_NE(d.doc, nullptr) << d.error;
    struct Case {
        int page, bpp, scale;
    };
    const Case cases[] = {{2, 24, 403}, {0, 8, 128}, {1, 1, 179}, {2, 24, 128}, {2, 8, 403}, {1, 24, 179}, {0, 1, 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page + 1 << " bpp " << c.bpp << " scale " << c.scale);
        ErrorCode err = ERR_NONE;
        PageInfo info{};
        Page* page = LoadPage(d.doc, uint16_t(c.page), &info, &err);
        ASSERT_NE(page, nullptr) << err;
        Picture kept = Blank(info, c.bpp, c.scale);
        ASSERT_EQ(RenderRows(page, c.bpp, c.scale, 0, kept.height, &kept), ERR_NONE);
        Picture again = Blank(info, c.bpp, c.scale);
        const int64_t count = PlatAllocCount();
        ASSERT_EQ(RenderRows(page, c.bpp, c.scale, 0, again.height, &again), ERR_NONE);
        const int64_t allocations = PlatAllocCount() - count;
        ReleaseRenderMemory(d.doc);
        Picture fresh = Blank(info, c.bpp, c.scale);
        const int64_t freshCount = PlatAllocCount();
        ASSERT_EQ(RenderRows(page, c.bpp, c.scale, 0, fresh.height, &fresh), ERR_NONE);
        EXPECT_LT(allocations + 8, PlatAllocCount() - freshCount);
        EXPECT_TRUE(kept.pixels == fresh.pixels);
        EXPECT_TRUE(again.pixels == fresh.pixels);
        UnloadPage(page);
    }
}

TEST(Banding, LongSampleDensestPageAt300DpiMatchesTheSingleBand) {
    BuiltDoc d("", std::string(TVL_TEST_DATA) + "/../samples/long.json");
    ASSERT_NE(d.doc, nullptr) << d.error;
    uint16_t densest = 0, most = 0;
    for (uint16_t i = 0; i < GetPageCount(d.doc); ++i) {
        ErrorCode err = ERR_NONE;
        Page* p = LoadPage(d.doc, i, nullptr, &err);
        ASSERT_NE(p, nullptr) << err;
        if (p->laidOut.header.charCount > most) {
            most = p->laidOut.header.charCount;
            densest = i;
        }
        UnloadPage(p);
    }
    ErrorCode err = ERR_NONE;
    PageInfo info{};
    Page* page = LoadPage(d.doc, densest, &info, &err);
    ASSERT_NE(page, nullptr) << err;
    const int scale = (300 * 128 + info.resX / 2) / info.resX;
    for (int bpp : {24, 8, 1}) {
        // Only the strips here: the refusal sweep renders the page once per
        // allocation, too slow at 300 dpi; the mixed document covers it.
        SCOPED_TRACE("bpp " + std::to_string(bpp));
        Picture whole = Blank(info, bpp, scale);
        ASSERT_EQ(RenderRows(page, bpp, scale, 0, whole.height, &whole, false), ERR_NONE);
        for (int strip : {whole.height / 8 + 1, 45}) {
            Picture pic = Blank(info, bpp, scale);
            for (int top = 0; top < pic.height; top += strip) {
                const int bottom = top + strip < pic.height ? top + strip : pic.height;
                ASSERT_EQ(RenderRows(page, bpp, scale, top, bottom, &pic, false), ERR_NONE);
            }
            ASSERT_TRUE(pic.pixels == whole.pixels) << "strips of " << strip << " rows";
        }
    }
    UnloadPage(page);
}

// The glyph painters that take 16 pixels at a time against the portable
// ones, byte for byte: every page of the mixed document (text on a tinted
// block, so that 8-bit groups meet pixels other than the paper; coloured runs
// painted over each other; right-aligned text whose last groups reach the
// picture's right edge) at three scales, and a request cut at an awkward
// width and height; in 24, 8 and 1 bits.
TEST(Banding, WidePaintersMatchThePortableOnes) {
    BuiltDoc d(MixedDocument(), "bands.json");
    ASSERT_NE(d.doc, nullptr) << d.error;
    ForEveryPage(d.doc, [](Page* page, const PageInfo& info) {
        for (int bpp : {24, 8, 1}) {
            for (int scale : {128, 179, 403}) {
                SCOPED_TRACE(testing::Message() << "bpp " << bpp << " scale " << scale);
                Picture pics[2];
                for (int wide = 0; wide < 2; ++wide) {
                    SetWidePainting(wide == 1);
                    pics[wide] = Blank(info, bpp, scale);
                    EXPECT_EQ(RenderRows(page, bpp, scale, 0, pics[wide].height, &pics[wide]), ERR_NONE);
                    // Rows 17 to 80 of the left 211 columns: glyphs cut at both edges.
                    Picture part = Blank(info, bpp, scale);
                    part.width = 211;
                    EXPECT_EQ(RenderRows(page, bpp, scale, 17, 80, &part), ERR_NONE);
                    pics[wide].pixels.insert(pics[wide].pixels.end(), part.pixels.begin(), part.pixels.end());
                }
                SetWidePainting(true);
                EXPECT_TRUE(pics[0].pixels == pics[1].pixels);
            }
        }
    });
}

}  // namespace
}  // namespace tvl
