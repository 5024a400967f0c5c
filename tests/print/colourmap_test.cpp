// The colour map for 256-colour output and the printing table it is built
// for.
#include <gtest/gtest.h>

#include <vector>

#include "common/leakcheck.h"
#include "common/renderrequest.h"
#include "platform/platform.h"
#include "print/colourmap.h"
#include "printfixture.h"
#include "raster/render.h"

namespace tvl {
namespace {

using namespace printtest;

class ColourMap : public common::LeakCheckedTest {};

int Key(int r, int g, int b) {
    const uint8_t rgb[3] = {uint8_t(r), uint8_t(g), uint8_t(b)};
    return ColourKey(rgb);
}

TEST_F(ColourMap, CellsTakeTheNearestPaletteEntryInSteps) {
    struct Case {
        const char* name;
        std::vector<uint8_t> palette;
        std::vector<std::pair<int, int>> cells;  // key, index
        int neverSeen;                           // an index no cell maps to, or -1
    };
    const std::vector<Case> cases = {
        {"one colour fills the map", {200, 10, 90}, {{0, 0}, {4095, 0}, {Key(128, 128, 128), 0}}, -1},
        // The second entry's cell and all its neighbours were the first's.
        {"a repeated colour never appears", {40, 40, 40, 40, 40, 40}, {{0, 0}, {4095, 0}}, 1},
        // Black's region reaches 7 steps, white's 7 steps from the other
        // corner; the middle cells (7 and 8 away) split by distance, and a
        // tie goes to the region that reached the cell first in scan order.
        {"black and white",
         {0, 0, 0, 255, 255, 255},
         {{Key(0, 0, 0), 0},
          {Key(255, 255, 255), 1},
          {Key(0x70, 0x70, 0x70), 0},
          {Key(0x80, 0x80, 0x80), 1},
          {Key(0xF0, 0, 0), 0},
          {Key(0x70, 0xF0, 0xF0), 1}},
         -1},
        // A cell taken as a neighbour goes to a later entry whose own cell it is.
        {"an exact cell beats a neighbour", {0x10, 0x10, 0x10, 0x20, 0x20, 0x20}, {{Key(0x20, 0x20, 0x20), 1}, {Key(0x10, 0x10, 0x10), 0}}, -1},
    };
    for (const Case& c : cases) {
        uint8_t* map = BuildColourMap(c.palette.data(), uint16_t(c.palette.size() / 3));
        ASSERT_NE(map, nullptr) << c.name;
        for (auto [key, index] : c.cells) EXPECT_EQ(map[key], index) << c.name << " cell " << key;
        if (c.neverSeen >= 0) {
            for (int k = 0; k < kColourMapSize; ++k) ASSERT_NE(map[k], c.neverSeen) << c.name << " cell " << k;
        }
        PlatFree(map);
    }
}

// Every cell of a full printing table's map holds an entry whose colour lies
// in the cell or as near as the table allows: a cell holding an entry's own
// colour maps to an entry with that very colour.
TEST_F(ColourMap, PrintingTableMapsItsOwnColoursToThemselves) {
    uint8_t table[768];
    BuildPrintPalette(nullptr, 0, table);
    uint8_t* map = BuildColourMap(table, 256);
    ASSERT_NE(map, nullptr);
    for (int i = 0; i < 231; ++i) {
        const uint8_t* c = table + 3 * i;
        const uint8_t* m = table + 3 * map[ColourKey(c)];
        EXPECT_EQ(ColourKey(m), ColourKey(c)) << i;
    }
    EXPECT_EQ(map[4095], 0) << "white is entry 0";
    PlatFree(map);
}

TEST_F(ColourMap, AllocationFailureGivesNoMap) {
    const uint8_t palette[3] = {1, 2, 3};
    for (int n = 1; n <= 2; ++n) {
        PlatFailAllocAfter(n);
        EXPECT_EQ(BuildColourMap(palette, 1), nullptr) << n;
    }
}

TEST(PrintPalette, FixedEntriesThenThePagesColoursInTheFreeEntries) {
    std::vector<uint8_t> page;
    for (int i = 0; i < 40; ++i) page.insert(page.end(), {uint8_t(i), uint8_t(100 + i), 7});
    uint8_t table[768];
    BuildPrintPalette(page.data(), uint16_t(page.size()), table);
    auto rgb = [&](int i) { return std::vector<int>{table[3 * i], table[3 * i + 1], table[3 * i + 2]}; };
    EXPECT_EQ(rgb(0), (std::vector<int>{255, 255, 255})) << "white stays white";
    EXPECT_EQ(rgb(1), (std::vector<int>{255, 204, 255}));    // green steps innermost
    EXPECT_EQ(rgb(6), (std::vector<int>{255, 255, 204}));    // then blue
    EXPECT_EQ(rgb(18), (std::vector<int>{204, 255, 255}));   // then red
    EXPECT_EQ(rgb(108), (std::vector<int>{255, 255, 102}));  // the second half: blue 102, 51, 0
    EXPECT_EQ(rgb(214), (std::vector<int>{0, 51, 0}));
    EXPECT_EQ(rgb(215), (std::vector<int>{17, 17, 17})) << "the cube's black became a grey";
    EXPECT_EQ(rgb(225), (std::vector<int>{192, 192, 192}));
    EXPECT_EQ(rgb(226), (std::vector<int>{128, 0, 0}));
    EXPECT_EQ(rgb(230), (std::vector<int>{0, 0, 0}));
    // Forty page colours: the first 25 fill entries 231..255.
    for (int i = 0; i < 25; ++i) EXPECT_EQ(rgb(231 + i), (std::vector<int>{i, 100 + i, 7})) << i;
    // No page colours: the free entries stay black.
    BuildPrintPalette(nullptr, 0, table);
    EXPECT_EQ(rgb(0), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(rgb(255), (std::vector<int>{0, 0, 0}));
    // A page table without white leaves the background white.
    const uint8_t noWhite[6] = {200, 0, 0, 0, 0, 200};
    BuildPrintPalette(noWhite, 6, table);
    EXPECT_EQ(rgb(0), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(rgb(231), (std::vector<int>{200, 0, 0}));
    EXPECT_EQ(rgb(232), (std::vector<int>{0, 0, 200}));
}

// The page keeps the map; 8-bit renderings go through it, so the background
// is the table's white.
TEST_F(ColourMap, PageRendersThroughItsPrintColourMap) {
    OpenedDoc d(DescribedDocument(OnePage(100, 100, RectBlock({{10, 10, 20, 20, "#CC0000"}}))));
    ASSERT_NE(d.page, nullptr) << d.err;
    uint16_t length = 0;
    const uint8_t* colours = GetPagePalette(d.page, &length);
    uint8_t table[768];
    BuildPrintPalette(colours, length, table);
    ASSERT_EQ(SetPrintColourMap(d.page, table), ERR_NONE);
    ASSERT_EQ(SetPrintColourMap(d.page, table), ERR_NONE) << "a second map replaces the first";
    std::vector<uint8_t> pixels(100 * 100, 0x77);
    RenderRequest r = common::PixelsRequest(pixels.data(), 100, 100, 100, 8);
    r.palette = table;
    ASSERT_EQ(RenderPage(d.page, &r), ERR_NONE);
    EXPECT_EQ(pixels[0], 0) << "white";
    const uint8_t* red = table + 3 * pixels[20 * 100 + 20];
    EXPECT_EQ(ColourKey(red), Key(0xCC, 0, 0));
    PlatFailAllocAfter(1);
    EXPECT_EQ(SetPrintColourMap(d.page, table), ERR_NO_MEMORY);
    EXPECT_EQ(d.page->printColourMap, nullptr);
    EXPECT_EQ(SetPrintColourMap(nullptr, table), ERR_NONE);
}

}  // namespace
}  // namespace tvl
