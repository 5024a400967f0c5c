// The nearest-item candidate list: offers, replacement when full, and the
// preference rules of the choice.
#include <gtest/gtest.h>

#include "common/leakcheck.h"
#include "text/candidates.h"

namespace tvl {
namespace {

class Candidates : public common::LeakCheckedTest {};

TEST_F(Candidates, APointInsideAnItemChoosesItAndEndsTheOffers) {
    ItemCandidates* list = CandidatesCreate(10);
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(CandidatesOffer(list, 500, 500, 500, 500, 1, Box{0, 0, 100, 20}, 1));
    EXPECT_TRUE(CandidatesOffer(list, 500, 500, 500, 500, 1, Box{450, 490, 600, 510}, 2));
    EXPECT_TRUE(CandidatesOffer(list, 500, 500, 500, 500, 1, Box{490, 495, 510, 505}, 3)) << "ignored";
    EXPECT_EQ(list->count, 2);
    EXPECT_EQ(CandidatesChoose(list)->value, 2);
    CandidatesFree(list);
}

TEST_F(Candidates, ChoiceRules) {
    struct Offer {
        Box box;
        int32_t value;
    };
    struct Case {
        const char* name;
        int16_t x0, y0, x1, y1;  // the first list's point is (x0, y0)
        std::vector<Offer> offers;
        int32_t chosen;
    } cases[] = {
        {"within 100 on both axes beats a farther item", 150, 100, 150, 100,
         {{{0, 80, 100, 120}, 1}, {{0, 220, 300, 260}, 2}}, 1},
        {"the nearest of the near ones", 150, 100, 150, 100, {{{0, 80, 100, 120}, 1}, {{0, 80, 120, 120}, 2}}, 2},
        {"the first on a tie", 150, 100, 150, 100, {{{0, 80, 100, 120}, 1}, {{200, 80, 300, 120}, 2}}, 1},
        // A drag along a line: the item on the dragged line wins over an
        // item off it that is nearer to the point.
        {"on the dragged line before a nearer item off it", 100, 100, 400, 100,
         {{{250, 90, 350, 110}, 1}, {{60, 210, 90, 400}, 3}}, 1},
        {"nothing near: the nearest", 1000, 1000, 1000, 1000, {{{0, 0, 100, 100}, 1}, {{0, 0, 200, 200}, 2}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItemCandidates* list = CandidatesCreate(10);
        for (const Offer& o : c.offers) CandidatesOffer(list, c.x0, c.y0, c.x1, c.y1, 1, o.box, o.value);
        const Candidate* chosen = CandidatesChoose(list);
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(chosen->value, c.chosen);
        CandidatesFree(list);
    }
}

TEST_F(Candidates, AFullListReplacesItsFarthestCandidates) {
    ItemCandidates* list = CandidatesCreate(10);
    // Ten items straight below the point at distances 10..100 (two tied at 100).
    for (int i = 0; i < 10; ++i) {
        const int16_t top = int16_t(i >= 8 ? 100 : 10 * (i + 1));
        CandidatesOffer(list, 0, 0, 0, 0, 1, Box{-5, top, 5, int16_t(top + 5)}, i);
    }
    EXPECT_EQ(list->largest, 100 * 100);
    // An eleventh, nearer than the farthest: both tied ones give way to it.
    CandidatesOffer(list, 0, 0, 0, 0, 1, Box{-5, 5, 5, 8}, 10);
    EXPECT_EQ(list->count, 10);
    int copies = 0;
    for (int i = 0; i < list->count; ++i) {
        EXPECT_NE(list->items[i].value, 8);
        EXPECT_NE(list->items[i].value, 9);
        copies += list->items[i].value == 10;
    }
    EXPECT_EQ(copies, 2);
    EXPECT_EQ(list->largest, 80 * 80);
    // A farther one changes nothing.
    CandidatesOffer(list, 0, 0, 0, 0, 1, Box{-5, 500, 5, 505}, 11);
    EXPECT_EQ(list->largest, 80 * 80);
    EXPECT_EQ(CandidatesChoose(list)->value, 10);
    EXPECT_EQ(CandidatesChoose(nullptr), nullptr);
    CandidatesFree(list);
}

}  // namespace
}  // namespace tvl
