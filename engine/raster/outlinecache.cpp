// The outline cache: each shape's outline decoded once per rendering into a
// pool of edges, and kept again multiplied by the scale in use, so that
// placing a glyph a second time costs its position alone.
//
// Arithmetic: pens are 64-bit, so a corrupt outline that walks far away
// cannot overflow; cached coordinates are clamped to +-2^30.
#include <cstring>
#include <initializer_list>

#include "platform/platform.h"
#include "raster/fillstate.h"

namespace tvl {

// Clamps a relative coordinate to +-2^30, far outside any band.
static inline int32_t ClampRel(int64_t v) {
    constexpr int64_t kFar = int64_t(1) << 30;
    return static_cast<int32_t>(v < -kFar ? -kFar : v > kFar ? kFar : v);
}

static inline uint32_t SlotHash(const ShapeEntry* entry) {
    return uint32_t((reinterpret_cast<uintptr_t>(entry) >> 3) * 0x9E3779B1u);
}

int32_t FindSlot(FillState* fill, const ShapeRef* ref, bool* found) {
    *found = false;
    if (fill->slotCount * 2 >= fill->slotCapacity) {
        // Keep the table at most half full; rehash into one twice the size.
        const int32_t capacity = fill->slotCapacity * 2;
        if (capacity <= 0 || int64_t(capacity) * int64_t(sizeof(FillShapeSlot)) > INT32_MAX) return -1;
        auto* grown = static_cast<FillShapeSlot*>(PlatAllocZero(capacity * int32_t(sizeof(FillShapeSlot))));
        if (!grown) return -1;
        for (int32_t i = 0; i < fill->slotCapacity; ++i) {
            const FillShapeSlot& old = fill->slots[i];
            if (!old.entry) continue;
            uint32_t k = SlotHash(old.entry) & uint32_t(capacity - 1);
            while (grown[k].entry) k = (k + 1) & uint32_t(capacity - 1);
            grown[k] = old;
        }
        PlatFree(fill->slots);
        fill->slots = grown;
        fill->slotCapacity = capacity;
    }
    const uint32_t mask = uint32_t(fill->slotCapacity - 1);
    for (uint32_t k = SlotHash(ref->entry) & mask;; k = (k + 1) & mask) {
        FillShapeSlot& slot = fill->slots[k];
        if (!slot.entry) {
            slot = FillShapeSlot{};
            slot.entry = ref->entry;
            slot.flags = ref->flags;
            ++fill->slotCount;
            return static_cast<int32_t>(k);
        }
        if (slot.entry == ref->entry && slot.flags == ref->flags) {
            *found = true;
            return static_cast<int32_t>(k);
        }
    }
}

// Room for one more edge in the pool, growing it up to its ceiling.
static bool EdgeRoom(FillState* fill) {
    return fill->edgeCount < fill->edgeCapacity || Grow(&fill->edges, &fill->edgeCapacity, kMaxEdges);
}

ErrorCode DecodeShape(FillState* fill, ShapeRef* ref, FillShapeSlot* slot) {
    const uint32_t first = fill->edgeCount;
    int64_t top = INT64_MAX, bottom = INT64_MIN, left = INT64_MAX, right = INT64_MIN;
    uint32_t count = 0;
    bool fits = true, closed = false;
    ErrorCode err = WalkOutline(ref, &fill->reader, [&](int64_t x, int64_t y0, int64_t y1) {
        const int64_t lo = y0 < y1 ? y0 : y1, hi = y0 < y1 ? y1 : y0;
        if (lo < top) top = lo;
        if (hi > bottom) bottom = hi;
        if (x < left) left = x;
        if (x > right) right = x;
        if (count < UINT32_MAX) ++count;
        if (!fits) return;
        if (!EdgeRoom(fill)) {
            fits = false;
            return;
        }
        fill->edges[fill->edgeCount++] = FillEdge{ClampRel(x), ClampRel(y0), ClampRel(y1)};
    }, &closed);
    const bool ok = err == ERR_NONE && top <= bottom;
    slot->cached = fits && ok;
    slot->closed = closed;
    if (!slot->cached) fill->edgeCount = first;  // give the partial run back
    slot->first = first;
    slot->count = ok ? count : 0;
    slot->top = ok ? ClampRel(top) : 0;
    slot->bottom = ok ? ClampRel(bottom) : 0;
    slot->left = ok ? ClampRel(left) : 0;
    slot->right = ok ? ClampRel(right) : 0;
    slot->scale = 0;
    return err;
}

const FillScaledEdge* ScaledEdges(FillState* fill, FillShapeSlot* slot, int64_t s) {
    if (slot->scale == s) return fill->scaled + slot->scaledFirst;
    if (!slot->cached || s <= 0) return nullptr;
    int64_t far = 0;
    for (int64_t v : {int64_t(slot->top), int64_t(slot->bottom), int64_t(slot->left), int64_t(slot->right)})
        far = v < 0 ? (-v > far ? -v : far) : (v > far ? v : far);
    if (far > (int64_t(1) << 29) / s) return nullptr;
    while (fill->scaledCapacity - fill->scaledCount < slot->count)
        if (!Grow(&fill->scaled, &fill->scaledCapacity, kMaxEdges)) return nullptr;
    const FillEdge* e = fill->edges + slot->first;
    FillScaledEdge* out = fill->scaled + fill->scaledCount;
    const int32_t s32 = static_cast<int32_t>(s);
    for (uint32_t j = 0; j < slot->count; ++j) {
        const bool down = e[j].y1 > e[j].y0;
        out[j] = FillScaledEdge{s32 * e[j].x, s32 * (down ? e[j].y0 : e[j].y1), s32 * (down ? e[j].y1 : e[j].y0),
                                down ? kPieceDown : 0u};
    }
    slot->scale = s32;
    slot->scaledFirst = fill->scaledCount;
    fill->scaledCount += slot->count;
    return out;
}

void TrimOutlineCache(FillState* fill) {
    if (fill->edgeCount <= kMaxEdges / 2 || !fill->slots) return;
    std::memset(fill->slots, 0, size_t(fill->slotCapacity) * sizeof(FillShapeSlot));
    fill->slotCount = 0;
    fill->edgeCount = 0;
    fill->scaledCount = 0;
}

}  // namespace tvl
