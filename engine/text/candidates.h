// The nearest-item choice behind text hit tests: a point's candidate list
// keeps the best few items offered to it by distance, then picks one by a
// fixed set of preference rules. Pure computation over the boxes it is given.
//
// A point is given as a small range (x0, y0, x1, y1) in page units; the first
// list of a pair uses (x0, y0), the second (x1, y1).
#pragma once
#include <cstdint>

#include "content/pagecontent.h"

namespace tvl {

struct Candidate {
    int32_t distance;  // dx * dx + dy * dy
    Box box;
    int16_t dx, dy;
    int16_t overlapsX, overlapsY;
    int32_t value;     // the caller's number for the item
};

struct ItemCandidates {
    int32_t capacity;
    int32_t count;
    int32_t largest;       // the largest distance among the candidates
    int16_t sawZero;       // a candidate at distance 0 was offered
    int16_t sawBothAxes;   // a candidate overlapping the point on both axes was offered
    Candidate* items;      // capacity entries, inside the same allocation
};

// A new empty list of `capacity` (at least 1), or null.
ItemCandidates* CandidatesCreate(int32_t capacity);
void CandidatesFree(ItemCandidates* list);  // null allowed

// Offers an item's box; `which` (1 or 2) picks the point of the range. Returns
// whether a candidate at distance 0 has been seen (after the offer); once one
// has, further offers change nothing.
bool CandidatesOffer(ItemCandidates* list, int16_t x0, int16_t y0, int16_t x1, int16_t y1, int which,
                     const Box& box, int32_t value);

// The chosen candidate, or null for an empty list.
const Candidate* CandidatesChoose(const ItemCandidates* list);

}  // namespace tvl
