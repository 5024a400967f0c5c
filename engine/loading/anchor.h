// The range record every feature anchors with: a selection, a find result, a
// link's area and target, a note, a highlight, a bookmark's target.
//
// All fields are signed 16-bit, as stored in link, comment and bookmark
// records. Positions are in page units of the content the range was made on.
// Kind 2 (text): a position lies between glyphs; glyph n is the gap before the
// block's glyph n, and kAnchorEnd as block or glyph means past the last one.
// Kind 1 (area): the rectangle from (start.x, start.y) to (end.x, end.y);
// kAnchorUnset marks a coordinate that is not set. Kind 3 (graphic): both
// positions name the same element (block index, element index in the block).
#pragma once
#include <cstdint>

namespace tvl {

enum AnchorKind : int16_t {
    kAnchorNone = 0,
    kAnchorArea = 1,
    kAnchorText = 2,
    kAnchorGraphic = 3,
};

constexpr int16_t kAnchorEnd = -32767;    // block or glyph past the last one
constexpr int16_t kAnchorUnset = -32768;  // an area coordinate that is not set

struct AnchorPosition {
    int16_t page;   // page index, from 0
    int16_t block;  // index in the page's reading order
    int16_t glyph;  // index among the block's glyphs
    int16_t x, y;
    int16_t spare;
};
static_assert(sizeof(AnchorPosition) == 12, "an anchor position is six 16-bit values");

struct AnchorRange {
    int16_t kind;   // AnchorKind
    int16_t valid;  // 1 when the range holds something, 0 when empty
    AnchorPosition start;
    AnchorPosition end;
};
static_assert(sizeof(AnchorRange) == 28, "an anchor range is fourteen 16-bit values");

// The defaults a link or comment entry's anchors get when the entry is
// started: kind 1, not valid, start all 0, end -1 in its five values.
inline AnchorRange AnchorDefaults() {
    AnchorRange a{};
    a.kind = kAnchorArea;
    a.valid = 0;
    a.end = AnchorPosition{-1, -1, -1, -1, -1, 0};
    return a;
}

}  // namespace tvl
