// Fixtures for the rasterizer tests: shapes given as step lists, pixel buffers
// with guard rows, contexts over them, and small documents built with the
// builder's writers and loaded through the page loader.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "builder/containerwriter.h"
#include "builder/docinfowriter.h"
#include "builder/valuewriter.h"
#include "common/tempfile.h"
#include "container/docfile.h"
#include "container/outline.h"
#include "content/cursors.h"
#include "content/pagecontent.h"
#include "content/pageload.h"
#include "loading/document.h"
#include "platform/platform.h"
#include "raster/render.h"
#include "raster/fillstate.h"
#include "raster/shapefill.h"

namespace tvl::rastertest {

using Bytes = std::vector<uint8_t>;
using Steps = std::vector<std::pair<int, int>>;  // (dx, dy), moves included

// Clockwise rectangle from its top-left corner (fills).
inline Steps Rect(int w, int h) { return {{w, 0}, {0, h}, {-w, 0}, {0, -h}}; }

// An 8 x 8 square with a 4 x 4 hole at (2, 2): the inner contour runs
// counter-clockwise.
inline Steps Ring() {
    Steps s = Rect(8, 8);
    s.push_back({2, 2});  // move
    for (auto st : Steps{{0, 4}, {4, 0}, {0, -4}, {-4, 0}}) s.push_back(st);
    return s;
}

// `capacity`: room for the encoded outline (long test outlines ask for more).
inline Bytes EncodeOutline(const Steps& steps, uint32_t capacity = 1024) {
    Bytes in;
    for (auto [dx, dy] : steps) {
        in.insert(in.end(), {0x80, 0x80, uint8_t(dx & 0xFF), uint8_t((dx >> 8) & 0xFF), uint8_t(dy & 0xFF),
                             uint8_t((dy >> 8) & 0xFF)});
    }
    Bytes out(capacity);
    uint32_t written = 0;
    EXPECT_EQ(OutlineEncode(in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size()), &written), ERR_NONE);
    out.resize(written);
    return out;
}

// Metrics as the shape table builder takes them: over the pen positions after
// every step, width = max x - min x, height = max y, originX = -min x.
inline ShapeEntry Metrics(const Steps& steps, uint32_t outline) {
    int x = 0, y = 0, minX = 32000, maxX = 0, maxY = 0;
    for (auto [dx, dy] : steps) {
        x += dx;
        y += dy;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    }
    return ShapeEntry{outline, uint32_t(steps.size()), uint16_t(maxX - minX), uint16_t(maxY), int16_t(-minX),
                      int16_t(maxY)};
}

// The document shape table's inputs for `shapes`: their outlines one after
// another, and per shape its closed contours less one (the moves between
// contours) and its baseline.
inline void DocumentShapes(const std::vector<Steps>& shapes, Bytes* outline, std::vector<int32_t>* contours,
                           std::vector<int32_t>* baselines) {
    for (const Steps& s : shapes) {
        Bytes o = EncodeOutline(s);
        outline->insert(outline->end(), o.begin(), o.end());
        int x = 0, y = 0, sx = 0, sy = 0, closed = 0;
        bool move = false;
        for (auto [dx, dy] : s) {
            x += dx;
            y += dy;
            if (move) {
                sx = x;
                sy = y;
                move = false;
            } else if (x == sx && y == sy) {
                ++closed;
                move = true;
            }
        }
        contours->push_back(closed - 1);
        baselines->push_back(Metrics(s, 0).height);
    }
}

// A page content that owns local shapes only: enough for FillShape.
struct LocalShapes {
    PageContent pc;
    std::vector<ShapeRef> refs;

    explicit LocalShapes(const std::vector<Steps>& shapes, uint16_t width = 200, uint16_t height = 200,
                         uint32_t outlineCapacity = 1024) {
        PageHeader h{};
        h.width = width;
        h.height = height;
        h.resX = h.resY = 72;
        h.colourTable = kBuiltInPalette;
        PageContentInit(&pc, nullptr, 0, nullptr, &h, nullptr, 1);
        Bytes paths;
        std::vector<ShapeEntry> entries;
        for (const Steps& s : shapes) {
            entries.push_back(Metrics(s, uint32_t(paths.size())));
            Bytes o = EncodeOutline(s, outlineCapacity);
            paths.insert(paths.end(), o.begin(), o.end());
        }
        EXPECT_LE(paths.size(), size_t(UINT16_MAX)) << "local paths are addressed with 16 bits";
        pc.localShapes = static_cast<ShapeEntry*>(PlatAlloc(int32_t(entries.size() * sizeof(ShapeEntry))));
        pc.localPaths = static_cast<uint8_t*>(PlatAlloc(int32_t(paths.size())));
        std::memcpy(pc.localShapes, entries.data(), entries.size() * sizeof(ShapeEntry));
        std::memcpy(pc.localPaths, paths.data(), paths.size());
        pc.localShapeCount = pc.localShapeCapacity = uint16_t(entries.size());
        pc.localPathUsed = pc.localPathCapacity = uint16_t(paths.size());
        for (size_t i = 0; i < entries.size(); ++i) refs.push_back(ShapeRef{&pc, &pc.localShapes[i], kShapeRefLocal});
    }
    ~LocalShapes() { PageContentFree(&pc); }
};

// A pixel buffer with guard rows above and below that must never change.
struct Buffer {
    int width, height, bpp, stride;
    std::vector<uint8_t> bytes;
    static constexpr int kGuard = 2;
    static constexpr uint8_t kGuardByte = 0x5A;

    Buffer(int w, int h, int bitsPerPixel, uint8_t fill = 0)
        : width(w), height(h), bpp(bitsPerPixel), stride((w * bitsPerPixel + 7) / 8 + 1) {
        bytes.assign(size_t(stride) * (h + 2 * kGuard), kGuardByte);
        std::memset(Row(0), fill, size_t(stride) * h);
    }
    uint8_t* Row(int y) { return bytes.data() + size_t(stride) * (y + kGuard); }
    bool GuardsIntact() const {
        for (size_t i = 0; i < size_t(stride) * kGuard; ++i)
            if (bytes[i] != kGuardByte || bytes[bytes.size() - 1 - i] != kGuardByte) return false;
        return true;
    }
    // One 24-bit pixel as 0xRRGGBB.
    uint32_t Rgb(int x, int y) {
        uint8_t* p = Row(y) + x * 3;
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    uint8_t Index(int x, int y) { return Row(y)[x]; }
    int Bit(int x, int y) { return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    std::vector<uint8_t> Image() { return std::vector<uint8_t>(Row(0), Row(height)); }
};

inline RenderContext MakeContext(PageContent* pc, Buffer& buf, int scale = 128, int left = 0, int top = 0) {
    RenderContext ctx{};
    ctx.content = pc;
    ctx.scale = int16_t(scale);
    ctx.left = int16_t(left);
    ctx.top = int16_t(top);
    ctx.right = int16_t(left + buf.width);
    ctx.bottom = int16_t(top + buf.height);
    ctx.pixels = buf.Row(0);
    ctx.stride = int16_t(buf.stride);
    ctx.bitsPerPixel = int16_t(buf.bpp);
    SetScale(&ctx, scale);
    // As a rendering does before it draws; a hand-made page's table never fails.
    ResolvePageColours(&ctx);
    return ctx;
}

// An 8-bit output palette of 16 greys (index i = grey 17 i) and its colour
// map, which takes a colour's red nibble as its grey level.
struct GreyMap {
    uint8_t palette[768]{};
    uint8_t map[4096];
    GreyMap() {
        for (int i = 0; i < 16; ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = uint8_t(17 * i);
        for (int k = 0; k < 4096; ++k) map[k] = uint8_t(k >> 8);
    }
};

// ---- documents --------------------------------------------------------------------

inline Bytes ValRec(uint16_t type, const std::vector<int32_t>& values, uint8_t encoding = 12) {
    auto payload = builder::EncodeValues(encoding, values);
    EXPECT_TRUE(payload.has_value()) << "type " << type;
    return builder::MakeRecord(type, encoding, uint16_t(values.size()), payload ? *payload : Bytes{});
}

struct Overlay {
    int layer, colour, dx, dy, shape;
};

// A character of a one-line, one-word text item, at absolute (x, top).
struct Char {
    int shape, colour, x, top;
    std::vector<Overlay> overlays;
};

// A shape of a shape run (or a decoration), at absolute (x, y).
struct Placed {
    int shape, colour, x, y;
};

struct BlockPlan {
    int left, top, width, height;
    std::vector<std::vector<Char>> texts;  // text items
    std::vector<std::vector<Placed>> runs;  // shape runs, drawn after the text items
};

// A one-page document: shapes (step lists), a colour table and blocks. The
// shapes' baselines equal their heights, so a character's top is its line's
// baseline plus its vertical shift.
struct DocPlan {
    std::vector<Steps> shapes;
    Bytes colours = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255};  // black white red green blue
    int colourTable = 0;  // 0xFFFF: the built-in table
    int width = 100, height = 80;
    std::vector<BlockPlan> blocks;

    Bytes Build() const {
        builder::DocLayout layout;
        Bytes outline;
        std::vector<int32_t> contours, baselines;
        DocumentShapes(shapes, &outline, &contours, &baselines);
        std::vector<Bytes> docs;
        docs.push_back(builder::MakeRecord(6, 11, uint16_t(colours.size()), colours));
        docs.push_back(builder::MakeRecord(37, 0, uint16_t(shapes.size()), outline));
        docs.push_back(ValRec(35, contours));
        docs.push_back(ValRec(36, baselines));
        builder::AppendRange(&layout, builder::kClassDocument, builder::kCodeByType, docs);

        std::vector<int32_t> boxes, items, lines, words, chars, shapesPerRun, t12, c21, c22, c19, c20, c24, c25;
        std::vector<int32_t> c27, c28, c29, c30;
        std::vector<builder::ElementRun> overlays;
        int textItems = 0, runCount = 0, shapeCount = 0, charCount = 0;
        for (const BlockPlan& b : blocks) {
            boxes.insert(boxes.end(), {b.left, b.top, b.width, b.height});
            items.push_back(int(b.texts.size() + b.runs.size()));
            for (size_t i = 0; i < b.texts.size(); ++i) items.push_back(TextItem);
            for (size_t i = 0; i < b.runs.size(); ++i) items.push_back(ShapeRun);
            for (const auto& text : b.texts) {
                ++textItems;
                lines.push_back(1);
                words.push_back(1);
                chars.push_back(int(text.size()));
                int pen = b.left;
                for (const Char& c : text) {
                    ShapeEntry m = Metrics(shapes[c.shape], 0);
                    c22.push_back(c.shape);
                    c21.push_back(c.colour);
                    c20.push_back(c.x - pen);
                    c19.push_back(c.top - b.top);
                    pen = c.x + m.width;
                    c24.push_back(int(c.overlays.size()));
                    for (const Overlay& o : c.overlays) {
                        Bytes e(8);
                        int v[4] = {o.layer, o.colour, o.dx, o.dy};
                        for (int k = 0; k < 4; ++k) StoreU16BE(&e[2 * k], uint16_t(v[k]));
                        overlays.push_back({1, e});
                        c25.push_back(o.shape);
                    }
                    ++charCount;
                }
            }
            for (const auto& run : b.runs) {
                ++runCount;
                shapesPerRun.push_back(int(run.size()));
                int px = b.left, py = b.top;
                for (const Placed& p : run) {
                    c27.push_back(p.colour);
                    c28.push_back(p.shape);
                    c29.push_back(p.x - px);
                    c30.push_back(p.y - py);
                    px = p.x;
                    py = p.y;
                    ++shapeCount;
                }
            }
        }
        PageHeader h{};
        h.width = uint16_t(width);
        h.height = uint16_t(height);
        h.resX = h.resY = 72;
        h.colourTable = uint16_t(colourTable);
        h.blockCount = uint16_t(blocks.size());
        h.textItemCount = uint16_t(textItems);
        h.lineCount = uint16_t(textItems);
        h.wordCount = uint16_t(textItems);
        h.charCount = uint16_t(charCount);
        h.shapeRunCount = uint16_t(runCount);
        h.shapeCount = uint16_t(shapeCount);
        h.countsLength = uint16_t(3 * textItems + runCount);
        std::vector<int32_t> counts = lines;
        counts.insert(counts.end(), words.begin(), words.end());
        counts.insert(counts.end(), chars.begin(), chars.end());
        counts.insert(counts.end(), shapesPerRun.begin(), shapesPerRun.end());
        t12.assign(size_t(5 * textItems), 0);  // no advance, indent, gaps or shift

        Bytes header(44, 0);
        uint16_t w[20];
        std::memcpy(w, &h, sizeof(w));
        for (int i = 0; i < 20; ++i) StoreU16BE(&header[2 * i], w[i]);
        std::vector<Bytes> page = {builder::MakeRecord(2, 0, 0, header), ValRec(7, boxes), ValRec(10, items)};
        if (!counts.empty()) page.push_back(ValRec(11, counts));
        if (textItems) {
            for (auto& [type, values] : std::vector<std::pair<int, std::vector<int32_t>*>>{
                     {12, &t12}, {19, &c19}, {20, &c20}, {21, &c21}, {22, &c22}, {24, &c24}})
                page.push_back(ValRec(uint16_t(type), *values));
            if (!overlays.empty()) {
                auto payload = builder::EncodeElementRuns(overlays, 8);
                EXPECT_TRUE(payload.has_value());
                page.push_back(builder::MakeRecord(23, 15, uint16_t(overlays.size()), *payload));
                page.push_back(ValRec(25, c25));
            }
        }
        if (shapeCount) {
            for (auto& [type, values] : std::vector<std::pair<int, std::vector<int32_t>*>>{
                     {27, &c27}, {28, &c28}, {29, &c29}, {30, &c30}})
                page.push_back(ValRec(uint16_t(type), *values));
        }
        builder::AppendRange(&layout, builder::kClassPage, 1, page);
        builder::DocInfoFields info;
        info.pageCount = 1;
        info.shapeCount = uint32_t(shapes.size());
        return builder::ContainerBytes(builder::FinishDocument(info, layout));
    }
};

// The document of a plan (anything with Build()) written to a temporary
// file named after `area`, opened, and its page 1 loaded.
struct LoadedDoc {
    std::string path;
    DocFile* file = nullptr;
    Document doc{};
    PageContent pc{};
    ErrorCode err = ERR_NONE;

    template <class Plan>
    explicit LoadedDoc(const Plan& plan, const char* area = "raster") {
        path = common::WriteTempFile(area, plan.Build());
        file = DocFileOpenUtf8(path.c_str(), &err);
        if (!file) return;
        err = LoadDocumentInfo(&doc, file);
        if (err == ERR_NONE) err = LoadDocumentRecords(file, &doc);
        PageContentInit(&pc, file, 0, &doc, nullptr, nullptr, 1);
        if (err == ERR_NONE) err = LoadPageInto(&pc, 1);
    }
    ~LoadedDoc() {
        PageContentFree(&pc);
        FreeDocumentRecords(&doc, file);
        FreeDocumentInfo(&doc);
        DocFileClose(file);
        unlink(path.c_str());
    }
};

}  // namespace tvl::rastertest
