// Colour map by region growing over the colour cube, and the printing table.
#include "print/colourmap.h"

#include <cstring>
#include <initializer_list>

#include "platform/platform.h"

namespace tvl {

static inline int32_t Cell(int32_t r, int32_t g, int32_t b) { return (r << 8) | (g << 4) | b; }

// Every cell of the 3 x 3 x 3 block around (r, g, b), clipped to the cube,
// whose mark is 0 takes `index` and `mark`. True when any did.
static bool Claim(uint8_t* map, uint8_t* marks, int32_t r, int32_t g, int32_t b, uint8_t index, uint8_t mark) {
    bool changed = false;
    for (int32_t dr = -1; dr <= 1; ++dr) {
        const int32_t rr = r + dr;
        if (rr < 0 || rr > 15) continue;
        for (int32_t dg = -1; dg <= 1; ++dg) {
            const int32_t gg = g + dg;
            if (gg < 0 || gg > 15) continue;
            for (int32_t db = -1; db <= 1; ++db) {
                const int32_t bb = b + db;
                if (bb < 0 || bb > 15) continue;
                const int32_t c = Cell(rr, gg, bb);
                if (marks[c] != 0) continue;
                map[c] = index;
                marks[c] = mark;
                changed = true;
            }
        }
    }
    return changed;
}

uint8_t* BuildColourMap(const uint8_t* palette, uint16_t count) {
    auto* map = static_cast<uint8_t*>(PlatAllocZero(kColourMapSize));
    auto* marks = static_cast<uint8_t*>(PlatAllocZero(kColourMapSize));
    if (!map || !marks) {
        PlatFree(map);
        PlatFree(marks);
        return nullptr;
    }
    // Generation 1: each entry's own cell (the first entry of a cell keeps
    // it); generation 2: the free neighbours of those cells. A cell taken
    // only as a neighbour goes to a later entry whose own cell it is.
    for (uint32_t i = 0; palette && i < count; ++i) {
        const uint8_t* c = palette + size_t(i) * 3;
        const int32_t r = c[0] >> 4, g = c[1] >> 4, b = c[2] >> 4;
        const int32_t cell = Cell(r, g, b);
        if (marks[cell] == 1) continue;
        map[cell] = uint8_t(i);
        marks[cell] = 1;
        Claim(map, marks, r, g, b, uint8_t(i), 2);
    }
    // Later generations grow every region by one step per scan until the
    // cube is full. Marks above 255 are never needed: 16 steps cross the cube.
    for (int32_t gen = 3; gen < 256; ++gen) {
        bool changed = false;
        for (int32_t r = 0; r < 16; ++r)
            for (int32_t g = 0; g < 16; ++g)
                for (int32_t b = 0; b < 16; ++b) {
                    const int32_t cell = Cell(r, g, b);
                    if (marks[cell] == gen - 1 && Claim(map, marks, r, g, b, map[cell], uint8_t(gen))) changed = true;
                }
        if (!changed) break;
    }
    PlatFree(marks);
    return map;
}

void BuildPrintPalette(const uint8_t* pageColours, uint16_t pageBytes, uint8_t table[768]) {
    std::memset(table, 0, 768);
    static const uint8_t kLevels[6] = {255, 204, 153, 102, 51, 0};
    int32_t n = 0;
    auto put = [&](uint8_t r, uint8_t g, uint8_t b) {
        table[3 * n] = r;
        table[3 * n + 1] = g;
        table[3 * n + 2] = b;
        ++n;
    };
    // Entries 0..215: blue 255, 204, 153 first, then 102, 51, 0.
    for (int32_t half = 0; half < 2; ++half)
        for (int32_t r = 0; r < 6; ++r)
            for (int32_t b = 3 * half; b < 3 * half + 3; ++b)
                for (int32_t g = 0; g < 6; ++g) put(kLevels[r], kLevels[g], kLevels[b]);
    // Entry 215, the cube's black, becomes the first grey.
    n = 215;
    for (uint8_t grey : {17, 34, 68, 85, 119, 136, 170, 187, 221, 238, 192}) put(grey, grey, grey);
    put(128, 0, 0);
    put(128, 0, 128);
    put(0, 128, 0);
    put(0, 128, 128);
    put(0, 0, 0);
    // The page's colours go into the free entries 231..255: copying them
    // over the first entries would replace white (entry 0) and tint the
    // background of a page whose table has no white.
    const int32_t colours = pageColours ? pageBytes / 3 : 0;
    for (int32_t i = 0; i < colours && n < 256; ++i)
        put(pageColours[3 * i], pageColours[3 * i + 1], pageColours[3 * i + 2]);
}

}  // namespace tvl
