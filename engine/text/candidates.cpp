// The nearest-item candidate list (see candidates.h).
#include "text/candidates.h"

#include "platform/platform.h"

namespace tvl {

ItemCandidates* CandidatesCreate(int32_t capacity) {
    if (capacity < 1 || capacity > 1000) return nullptr;
    // The items array sits right after the header in the same zeroed block, so one PlatFree
    // releases both, and count, largest and both flags start at zero.
    const int32_t size = int32_t(sizeof(ItemCandidates) + sizeof(Candidate) * capacity);
    auto* list = static_cast<ItemCandidates*>(PlatAllocZero(size));
    if (!list) return nullptr;
    list->capacity = capacity;
    list->items = reinterpret_cast<Candidate*>(list + 1);
    return list;
}

void CandidatesFree(ItemCandidates* list) { PlatFree(list); }

// Distance from p to the span [lo, hi): 0 inside, else to the nearer edge as
// seen from the span's middle.
static int32_t AxisDistance(int32_t p, int32_t lo, int32_t hi) {
    if (lo <= p && p < hi) return 0;
    // At or past the span's middle the distance is |p - hi|, else |lo - p|; with lo 10 and hi 20,
    // p 25 gives 5, p 5 gives 5, and p 20 gives 0.
    if (2 * p >= lo + hi) return p - hi < 0 ? hi - p : p - hi;
    return lo - p < 0 ? p - lo : lo - p;
}

bool CandidatesOffer(ItemCandidates* list, int16_t x0, int16_t y0, int16_t x1, int16_t y1, int which,
                     const Box& box, int32_t value) {
    if (!list) return false;
    // Once a zero-distance candidate is held, offers return at once and the list is frozen.
    if (list->sawZero) return true;
    Candidate c{};
    c.box = box;
    c.value = value;
    c.overlapsX = !(box.right < x0 || x1 < box.left);
    c.overlapsY = !(box.bottom < y0 || y1 < box.top);
    // A `which` of 2 measures from (x1, y1); any other value measures from (x0, y0).
    const int32_t px = which == 2 ? x1 : x0;
    const int32_t py = which == 2 ? y1 : y0;
    const int32_t dx = AxisDistance(px, box.left, box.right);
    const int32_t dy = AxisDistance(py, box.top, box.bottom);
    // dx and dy are clamped separately for the int16 fields; the squared distance below uses the
    // unclamped values.
    c.dx = int16_t(dx > 32767 ? 32767 : dx);
    c.dy = int16_t(dy > 32767 ? 32767 : dy);
    // Both at most 65535: the sum of squares fits 32 bits only when clamped.
    const int64_t d = int64_t(dx) * dx + int64_t(dy) * dy;
    c.distance = d > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(d);
    if (list->count < list->capacity) {
        list->items[list->count++] = c;
        if (c.distance > list->largest || list->count == 1) list->largest = c.distance;
        if (c.overlapsX && c.overlapsY) list->sawBothAxes = 1;
    } else if (c.distance < list->largest) {
        for (int32_t i = 0; i < list->count; ++i)
            if (list->items[i].distance == list->largest) list->items[i] = c;
        list->largest = 0;
        for (int32_t i = 0; i < list->count; ++i)
            if (list->items[i].distance > list->largest) list->largest = list->items[i].distance;
        if (c.overlapsX && c.overlapsY) list->sawBothAxes = 1;
    }
    if (c.distance == 0) list->sawZero = 1;
    return list->sawZero != 0;
}

static bool BoxesOverlap(const Box& a, const Box& b) {
    return !(a.right < b.left || b.right < a.left || a.bottom < b.top || b.bottom < a.top);
}

const Candidate* CandidatesChoose(const ItemCandidates* list) {
    if (!list || list->count == 0) return nullptr;
    const Candidate* items = list->items;
    const int32_t n = list->count;
    // 1. A candidate at distance 0.
    if (list->sawZero)
        for (int32_t i = 0; i < n; ++i)
            if (items[i].distance == 0) return &items[i];
    // 2. The nearest among those close on both axes.
    const Candidate* best = nullptr;
    for (int32_t i = 0; i < n; ++i)
        if (items[i].dx < 100 && items[i].dy < 100 && (!best || items[i].distance < best->distance)) best = &items[i];
    if (best) return best;
    const Candidate* nearest = &items[0];
    for (int32_t i = 1; i < n; ++i)
        if (items[i].distance < nearest->distance) nearest = &items[i];
    // 3. Among the near ones on the point's line.
    if (list->sawBothAxes) {
        // The value is int64, so ten times a distance near 0x7FFFFFFF cannot overflow.
        const int64_t limit = int64_t(nearest->distance) * 10;
        const Candidate *N = nullptr, *S = nullptr, *L = nullptr, *lo = nullptr, *hi = nullptr;
        for (int32_t i = 0; i < n; ++i) {
            const Candidate* c = &items[i];
            // Only items within ten times the nearest distance that overlap the point vertically
            // count. N is the horizontally nearest of them. S and L are the lowest and highest
            // value among those also overlapping horizontally, and lo and hi are the same among
            // the rest.
            if (c->distance > limit || !c->overlapsY) continue;
            if (!N || c->dx < N->dx) N = c;
            if (c->overlapsX) {
                if (!S || c->value < S->value) S = c;
                if (!L || c->value > L->value) L = c;
            } else {
                if (!lo || c->value < lo->value) lo = c;
                if (!hi || c->value > hi->value) hi = c;
            }
        }
        if (N) {
            const Candidate* P = nullptr;
            // P is whichever of lo and hi is vertically nearer; on equal dy it is hi.
            if (lo && hi) P = lo->dy < hi->dy ? lo : hi;
            const Candidate* X = nullptr;
            // X is S when S is strictly nearer than L or there is no L; otherwise it is L, which
            // may be null.
            if (S && (!L || S->distance < L->distance)) X = S;
            else X = L;
            if (N == P || N == X) return N;
            // P wins over X when its dx is not larger; for example, X.dx 5 and P.dx 5 gives P.
            if (X) return (P && X->dx >= P->dx) ? P : X;
            // BoxesOverlap counts touching edges as overlap, so P is returned only when its box is
            // clear of N's.
            if (P && !BoxesOverlap(P->box, N->box)) return P;
            return N;
        }
    }
    // 4. The nearest.
    return nearest;
}

}  // namespace tvl
