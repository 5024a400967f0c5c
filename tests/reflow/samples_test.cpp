// Every page of both samples reflows at all five text sizes into narrow,
// ordinary and wide columns, and keeps the same glyphs in the same order as
// the laid-out page read in reading order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reflowfixture.h"

namespace tvl {
namespace {

using namespace reflowtest;

// The glyphs of a content's reading-order blocks (laid out: the numbered
// blocks by number; reflowed: every block in order).
std::vector<uint16_t> Glyphs(PageContent* pc, bool laidOut) {
    std::vector<ReadBlock> blocks = ReadContent(pc);
    std::vector<size_t> order;
    for (size_t i = 0; i < blocks.size(); ++i)
        if (!laidOut || blocks[i].order != 0) order.push_back(i);
    if (laidOut)
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return blocks[a].order < blocks[b].order; });
    std::vector<uint16_t> out;
    for (size_t i : order)
        for (const ReadLine& l : blocks[i].lines)
            for (const ReadWord& w : l.words)
                for (const ReadChar& c : w.chars) out.push_back(c.glyph);
    return out;
}

// One test per text size, so each stays short under the sanitizers.
class FlowedSamples : public testing::TestWithParam<int> {};

TEST_P(FlowedSamples, EveryPageReflowsAtEveryWidthWithItsWords) {
    const int size = GetParam();
#ifndef TVL_SAMPLES_DIR
    GTEST_SKIP() << "the samples are not built";
#else
    for (const char* name : {"handbook.tvl", "long.tvl"}) {
        Opened o(std::string(TVL_SAMPLES_DIR) + "/" + name);
        ASSERT_NE(o.doc, nullptr) << name << " " << o.err;
        const uint16_t pages = GetPageCount(o.doc);
        for (uint16_t p = 0; p < pages; ++p) {
            ASSERT_EQ(o.Load(p), ERR_NONE) << name << " page " << p + 1;
            const std::vector<uint16_t> expected = Glyphs(&o.page->laidOut, true);
            for (int width : {100, 320, 1000}) {
                const int16_t scale = GetFlowedScale(o.page, 96, size);
                uint16_t height = 0;
                ASSERT_EQ(ReflowPage(o.page, scale, int16_t(width), &height), ERR_NONE)
                    << name << " page " << p + 1 << " size " << size << " width " << width;
                EXPECT_GE(height, 1);
                ASSERT_EQ(Glyphs(&o.page->reflowed, false), expected)
                    << name << " page " << p + 1 << " size " << size << " width " << width;
            }
        }
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Sizes, FlowedSamples, testing::Range(0, 5));

}  // namespace
}  // namespace tvl
