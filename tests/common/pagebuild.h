// Hand-made pages: the records of a page written value by value, as a
// converter writes them (file order, big-endian), with the builder's value
// and record writers. Every fixture that spells out a page by hand builds it
// here: the page tests, the services tests, the malformed-file table and the
// fuzz seeds (so no GoogleTest in this header).
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "builder/containerwriter.h"
#include "builder/valuewriter.h"
#include "container/outline.h"
#include "container/recordtypes.h"
#include "content/pagecontent.h"
#include "platform/platform.h"

namespace tvl::common {

using PageBytes = std::vector<uint8_t>;
using PageValues = std::vector<int32_t>;

// A record of `values` in `encoding`. Values the encoding cannot hold give an
// empty payload, and *encoded (when given) says whether they fitted.
inline PageBytes ValRec(uint16_t type, const PageValues& values, uint8_t encoding = 12, bool compress = false,
                        bool* encoded = nullptr) {
    auto payload = builder::EncodeValues(encoding, values);
    if (encoded) *encoded = payload.has_value();
    return builder::MakeRecord(type, encoding, uint16_t(values.size()), payload ? *payload : PageBytes{}, compress);
}

// Overlay elements (layer, colour, dx, dy), one run each: the overlay record
// (encoding 15, 8-byte elements).
struct OverlayDef {
    int layer, colour, dx, dy;
};
inline PageBytes OverlayRecord(const std::vector<OverlayDef>& overlays, bool* encoded = nullptr) {
    std::vector<builder::ElementRun> runs;
    for (const OverlayDef& o : overlays) {
        PageBytes e(8);
        const int v[4] = {o.layer, o.colour, o.dx, o.dy};
        for (int i = 0; i < 4; ++i) StoreU16BE(&e[2 * i], uint16_t(v[i]));
        runs.push_back({1, e});
    }
    auto payload = builder::EncodeElementRuns(runs, 8);
    if (encoded) *encoded = payload.has_value();
    return builder::MakeRecord(kRecOverlays, 15, uint16_t(overlays.size()), payload ? *payload : PageBytes{});
}

// The counts of a page header, by element kind; countsLength follows from them.
struct PageCounts {
    uint16_t blocks = 0;
    uint16_t images = 0;
    uint16_t shapeRuns = 0;
    uint16_t shapes = 0;
    uint16_t textItems = 0;
    uint16_t lines = 0;
    uint16_t words = 0;
    uint16_t chars = 0;
    uint16_t decorationRuns = 0;
    uint16_t decorations = 0;
    uint16_t links = 0;
};

// A page header of `width` x `height` page units at `resolution` units per
// inch on both axes, with its colour table and counts. The counts record's
// length is what the counts make it (text items, lines, words, shape runs and
// decoration runs); the spare words are 0.
inline PageHeader MakePageHeader(uint16_t width, uint16_t height, uint16_t resolution, uint16_t colourTable,
                                 const PageCounts& c = {}) {
    return PageHeader{.width = width,
                      .height = height,
                      .resX = resolution,
                      .resY = resolution,
                      .colourTable = colourTable,
                      .blockCount = c.blocks,
                      .imageCount = c.images,
                      .shapeRunCount = c.shapeRuns,
                      .shapeCount = c.shapes,
                      .textItemCount = c.textItems,
                      .lineCount = c.lines,
                      .wordCount = c.words,
                      .charCount = c.chars,
                      .decorationRunCount = c.decorationRuns,
                      .decorationCount = c.decorations,
                      .spare30 = 0,
                      .spare32 = 0,
                      .countsLength = uint16_t(c.textItems + c.lines + c.words + c.shapeRuns + c.decorationRuns),
                      .linkCount = c.links,
                      .spare38 = 0,
                      .spare40 = 0};
}

// The page worked out by hand that several fixtures share: 600 x 800 at 72,
// colour record 0, three blocks; the first holds a text item (two lines,
// three words, five characters), a shape run of two shapes, a decoration run
// of one decoration and an image.
inline PageHeader ThreeBlockHeader() {
    const PageCounts c{.blocks = 3, .images = 1, .shapeRuns = 1, .shapes = 2, .textItems = 1, .lines = 2,
                       .words = 3, .chars = 5, .decorationRuns = 1, .decorations = 1};
    return MakePageHeader(600, 800, 72, 0, c);
}

// The header record: twenty u16 and a u32, big-endian, in PageHeader's order.
// A `payloadSize` below 44 cuts the payload short (a damaged header).
inline PageBytes HeaderRec(const PageHeader& h, uint32_t payloadSize = 44) {
    PageBytes p(payloadSize, 0);
    uint16_t w[20];
    std::memcpy(w, &h, sizeof w);
    for (int i = 0; i < 20 && 2 * i + 1 < int(payloadSize); ++i) StoreU16BE(&p[2 * i], w[i]);
    if (payloadSize >= 44) StoreU32BE(&p[40], h.spare40);
    return builder::MakeRecord(kRecPageHeader, 0, 0, p);
}

// Encoded outline steps, or empty when they do not encode.
inline PageBytes EncodedOutline(const uint8_t* steps, uint32_t length) {
    uint8_t out[64];
    uint32_t written = 0;
    if (OutlineEncode(steps, length, out, sizeof out, &written) != ERR_NONE) return {};
    return PageBytes(out, out + written);
}

// The outline of a filled w x h rectangle, from its top-left corner.
inline PageBytes RectOutline(int w, int h) {
    const uint8_t steps[] = {0x80, uint8_t(int8_t(w)), 0, 0x80, 0, uint8_t(int8_t(h)),
                             0x80, uint8_t(int8_t(-w)), 0, 0x80, 0, uint8_t(int8_t(-h))};
    return EncodedOutline(steps, sizeof steps);
}

// Two contours: an outer square with a square hole (a glyph like "o").
inline PageBytes RingOutline() {
    const uint8_t steps[] = {0x80, 12, 0, 0x80, 0, 12, 0x80, uint8_t(-12), 0, 0x80, 0, uint8_t(-12),  // outer
                             0x80, 3, 3,                                                            // move
                             0x80, 0, 6, 0x80, 6, 0, 0x80, 0, uint8_t(-6), 0x80, uint8_t(-6), 0};   // hole
    return EncodedOutline(steps, sizeof steps);
}

}  // namespace tvl::common
