// Search over cached page texts and range texts (see textsearch.h).
#include "text/textsearch.h"

#include <cstring>

#include "platform/platform.h"
#include "text/textcache.h"

namespace tvl {

// ---- characters ----------------------------------------------------------------------------

// Lower case for the scripts a document is likely to hold (Latin, Greek,
// Cyrillic, Armenian, full-width Latin); other characters fold to themselves.
// It does not depend on the process's locale, so a search gives the same
// answer everywhere.
uint16_t FoldCase(uint16_t c) {
    // ASCII capitals A to Z fold by adding 32, so 'A' (65) becomes 'a' (97); every other unit
    // below 0x80 is returned unchanged.
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? uint16_t(c + 32) : c;
    // The range 0xC0 to 0xDE folds by adding 32, except 0xD7, which stays as it is.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return uint16_t(c + 32);
    // In 0x100 to 0x17F, capitals and small letters mostly sit in adjacent pairs, and the branches
    // below say which member of each pair is the capital.
    if (c >= 0x100 && c <= 0x17F) {
        // 0x130 folds to plain ASCII 'i' and 0x178 folds to 0xFF, both outside the pairs of this
        // range.
        if (c == 0x130) return 'i';
        if (c == 0x178) return 0xFF;
        // In 0x139 to 0x148 and 0x179 to 0x17E the capital is the odd unit, so 0x139 becomes 0x13A
        // while 0x13A stays as it is.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? uint16_t(c + 1) : c;
        // These three units have no partner in the range, so they fold to themselves.
        if (c == 0x138 || c == 0x149 || c == 0x17F) return c;
        // Everywhere else in the range the capital is the even unit, so 0x100 becomes 0x101 and
        // 0x101 stays as it is.
        return (c & 1) ? c : uint16_t(c + 1);
    }
    // 0x3A2 is left out of the +32 shift, so it folds to itself.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return uint16_t(c + 32);
    if (c >= 0x410 && c <= 0x42F) return uint16_t(c + 32);
    // The second Cyrillic capital block sits 80 below its small letters, so 0x401 folds to 0x451.
    if (c >= 0x400 && c <= 0x40F) return uint16_t(c + 80);
    // The paired ranges 0x460 to 0x4FF skip 0x482 to 0x489 and 0x4C0; 0x4C1 to 0x4CE have odd
    // capitals, and the rest of the range has even capitals.
    if (c >= 0x460 && c <= 0x4FF && c != 0x482 && !(c >= 0x483 && c <= 0x489) && c != 0x4C0)
        return (c >= 0x4C1 && c <= 0x4CE) ? ((c & 1) ? uint16_t(c + 1) : c) : ((c & 1) ? c : uint16_t(c + 1));
    // Armenian capitals sit 48 below their small letters, so 0x531 folds to 0x561.
    if (c >= 0x531 && c <= 0x556) return uint16_t(c + 48);
    if (c >= 0xFF21 && c <= 0xFF3A) return uint16_t(c + 32);
    return c;
}

// Letters and digits: ASCII, the Latin, Greek, Cyrillic, Armenian, Hebrew,
// Arabic and Indic letter blocks, kana and CJK ideographs, Hangul syllables.
bool IsWordCharacter(uint16_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (c == 0xAA || c == 0xB5 || c == 0xBA) return true;
    if (c >= 0xC0 && c <= 0x24F) return c != 0xD7 && c != 0xF7;
    if (c >= 0x370 && c <= 0x3FF) return c != 0x37E && c != 0x387;
    if (c >= 0x400 && c <= 0x52F) return !(c >= 0x482 && c <= 0x489);
    if (c >= 0x531 && c <= 0x587) return true;
    if (c >= 0x5D0 && c <= 0x5EA) return true;
    if (c >= 0x620 && c <= 0x64A) return true;
    if (c >= 0x660 && c <= 0x669) return true;
    if (c >= 0x900 && c <= 0xDFF) return true;
    if (c >= 0x1E00 && c <= 0x1FFF) return true;
    if (c >= 0x3040 && c <= 0x30FF) return true;
    if (c >= 0x3400 && c <= 0x9FFF) return true;
    if (c >= 0xAC00 && c <= 0xD7A3) return true;
    if (c >= 0xFF10 && c <= 0xFF19) return true;
    if ((c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A)) return true;
    return false;
}

// ---- positions ------------------------------------------------------------------------------

static bool IsCounted(uint16_t u) {
    // Units that advance the character count; kUnitNoChar counts as a position even though the
    // search skips it when matching.
    return u != kUnitBlockEnd && u != kUnitItemEnd && u != kUnitJoin && u != kUnitGap && u != kUnitEnd;
}

// Advances the position over unit `at`.
static inline void Step(const uint16_t* text, uint32_t length, uint32_t at, int32_t* block, int32_t* ch) {
    // Example: for 'a', gap, 'b', block end, the character count goes to 1, stays at 1, goes to 2,
    // and then the block end gives block 1, character 0. A unit followed by kUnitJoin is not
    // counted; the unit after the join is counted in its place.
    const uint16_t u = text[at];
    if (u == kUnitBlockEnd) {
        ++*block;
        *ch = 0;
    } else if (IsCounted(u) && !(at + 1 < length && text[at + 1] == kUnitJoin)) {
        ++*ch;
    }
}

bool TextOffsetOf(const uint16_t* text, uint32_t length, int32_t block, int32_t character, uint32_t* offset) {
    // The last block is the block before the final block end, so "a", block end, "b", block end
    // gives block 1; a text with no block end gives block 0.
    if (block == kAnchorEnd) {
        int32_t blocks = 0;
        for (uint32_t i = 0; i < length; ++i)
            if (text[i] == kUnitBlockEnd) ++blocks;
        block = blocks > 0 ? blocks - 1 : 0;
    }
    if (block < 0) return false;
    int32_t b = 0, c = 0;
    for (uint32_t i = 0; i < length; ++i) {
        // The check runs before stepping over unit i, so the result is the first unit at which the
        // count is reached; gaps that lead into the character are included.
        if (b == block) {
            if (character == kAnchorEnd) {
                if (text[i] == kUnitBlockEnd) {
                    *offset = i;
                    return true;
                }
            } else if (c == character) {
                *offset = i;
                return true;
            }
        }
        // Once the walk has passed the requested block, the requested character does not exist in
        // it.
        if (b > block) return false;
        Step(text, length, i, &b, &c);
    }
    // A position just past the last unit, for example block 1, character 0 after "ab" plus a block
    // end (length 3), maps to offset 3.
    if (b == block && (character == kAnchorEnd || c == character)) {
        *offset = length;
        return true;
    }
    return false;
}

void TextPositionAt(const uint16_t* text, uint32_t length, uint32_t offset, int32_t* block, int32_t* character) {
    int32_t b = 0, c = 0;
    // Offsets beyond the text are clamped to its length.
    for (uint32_t i = 0; i < offset && i < length; ++i) Step(text, length, i, &b, &c);
    *block = b;
    *character = c;
}

// ---- search state ----------------------------------------------------------------------------

void SearchStateInit(SearchState* state) { *state = SearchState{}; }

ErrorCode SearchStateSetPattern(SearchState* state, const uint16_t* pattern, uint32_t length) {
    // This limit keeps 2*(length+1) bytes within the int32_t size that PlatAlloc takes.
    if (length >= 0x3FFFFFFF) return ERR_NO_MEMORY;
    auto* copy = static_cast<uint16_t*>(PlatAlloc(int32_t(2 * (length + 1))));
    if (!copy) return ERR_NO_MEMORY;
    if (length) std::memcpy(copy, pattern, 2 * size_t(length));
    copy[length] = 0;
    // The old pattern is released only after the copy succeeds, so a failed call leaves the
    // previous pattern in place, and a caller may pass the state's own pattern.
    PlatFree(state->pattern);
    state->pattern = copy;
    state->patternLength = length;
    return ERR_NONE;
}

void SearchStateFree(SearchState* state) {
    if (!state) return;
    PlatFree(state->pattern);
    *state = SearchState{};
}

// ---- matching --------------------------------------------------------------------------------

static inline bool Skipped(uint16_t u) { return u == kUnitBlockEnd || u == kUnitJoin || u == kUnitNoChar; }

static inline bool Same(uint16_t t, uint16_t p, bool fold) {
    // Item ends and the terminator never compare equal, even to a pattern unit with the same
    // value, so no match can cross into the next item.
    if (t == kUnitItemEnd || t == kUnitEnd) return false;
    return fold ? FoldCase(t) == FoldCase(p) : t == p;
}

// The pattern matched forward from unit `at`: the unit after its last
// matched unit, or -1.
static int64_t MatchForward(const uint16_t* text, uint32_t length, uint32_t at, const uint16_t* pattern,
                            uint32_t patternLength, bool fold) {
    // Skipped units are passed over before each pattern unit, so "ab" matches 'a', join, 'b' and
    // the result is 3; skipped units after the last matched unit are not included.
    uint32_t j = at;
    for (uint32_t p = 0; p < patternLength; ++p) {
        while (j < length && Skipped(text[j])) ++j;
        if (j >= length || !Same(text[j], pattern[p], fold)) return -1;
        ++j;
    }
    return j;
}

// The pattern matched backward with its last unit at `last`: the first
// matched unit, or -1.
static int64_t MatchBackward(const uint16_t* text, uint32_t last, const uint16_t* pattern, uint32_t patternLength,
                             bool fold) {
    // This mirrors MatchForward from the end of the pattern; the result is the unit of the first
    // pattern unit, so skipped units in front of it stay outside the match.
    int64_t j = last;
    int64_t first = -1;
    for (int64_t p = int64_t(patternLength) - 1; p >= 0; --p) {
        while (j >= 0 && Skipped(text[j])) --j;
        if (j < 0 || !Same(text[j], pattern[p], fold)) return -1;
        first = j;
        --j;
    }
    return first;
}

static bool WordBoundaries(const uint16_t* text, uint32_t length, uint32_t first, uint32_t after) {
    int64_t k = int64_t(first) - 1;
    while (k >= 0 && (text[k] == kUnitJoin || text[k] == kUnitNoChar)) --k;
    if (k >= 0 && IsWordCharacter(text[k])) return false;
    uint32_t m = after;
    while (m < length && (text[m] == kUnitJoin || text[m] == kUnitNoChar)) ++m;
    return !(m < length && IsWordCharacter(text[m]));
}

static void SetNoMatch(SearchState* state) {
    // kind is left as it was; the kAnchorEnd values are reset to 0 by the next SearchPage call, so
    // the next search starts from the page's beginning.
    state->start.block = state->start.glyph = kAnchorEnd;
    state->end.block = state->end.glyph = kAnchorEnd;
    state->valid = 0;
    state->found = false;
}

static void SetMatch(SearchState* state, const uint16_t* text, uint32_t length, int16_t page, uint32_t first,
                     uint32_t after) {
    int32_t b, c;
    // The end position is the one before the unit after the match, so a match of 'b' in "ab" gives
    // start (0,1) and end (0,2).
    TextPositionAt(text, length, first, &b, &c);
    state->start.page = page;
    state->start.block = int16_t(b);
    state->start.glyph = int16_t(c);
    TextPositionAt(text, length, after, &b, &c);
    state->end.page = page;
    state->end.block = int16_t(b);
    state->end.glyph = int16_t(c);
    state->kind = kAnchorText;
    state->valid = 1;
    state->found = true;
}

ErrorCode SearchPage(TextCache* cache, SearchState* state) {
    if (!state) return ERR_BAD_DATA;
    // found is cleared first, so every early return reports no match.
    state->found = false;
    // An empty pattern ends the call with success before the cache is checked.
    if (!state->pattern || state->patternLength == 0) return ERR_NONE;
    if (!cache || cache->pageCount == 0) return ERR_BAD_DATA;
    int32_t page = state->start.page;
    if (page == kAnchorEnd) page = cache->pageCount - 1;
    uint32_t length = 0;
    // Any negative page other than kAnchorEnd yields no text and so returns -100.
    const uint16_t* text = page >= 0 ? PageTextUnits(cache, uint32_t(page), &length) : nullptr;
    if (!text) return ERR_BAD_DATA;
    if (state->start.block == kAnchorEnd) state->start.block = 0;
    if (state->start.glyph == kAnchorEnd) state->start.glyph = 0;
    if (state->end.block == kAnchorEnd) state->end.block = 0;
    if (state->end.glyph == kAnchorEnd) state->end.glyph = 0;
    const bool fold = !(state->flags & kSearchMatchCase);
    const bool whole = (state->flags & kSearchWholeWords) != 0;
    // A nonzero end marks a range left by an earlier match; a state that is cleared, or has just
    // been reset from kAnchorEnd above, searches from its start position itself.
    const bool fromRange = state->end.block != 0 || state->end.glyph != 0;
    const uint16_t* pattern = state->pattern;
    const uint32_t plen = state->patternLength;

    uint32_t at = 0;
    if (!TextOffsetOf(text, length, state->start.block, state->start.glyph, &at)) return ERR_BAD_DATA;

    if (!(state->flags & kSearchBackward)) {
        if (fromRange) {
            // One character on, so the match at the start is not found again.
            int32_t b, c;
            // Example: with start (0,0) on "ab", at is 0 and stepping over unit 0 makes the
            // character 1, so the search starts at unit 1 and the earlier match at unit 0 is
            // passed over.
            TextPositionAt(text, length, at, &b, &c);
            const int32_t b0 = b, c0 = c;
            while (at < length && b == b0 && c == c0) Step(text, length, at++, &b, &c);
        }
        // The first pattern unit is folded once here, so most units are rejected without calling
        // MatchForward.
        const uint16_t p0 = fold ? FoldCase(pattern[0]) : pattern[0];
        for (uint32_t i = at; i < length; ++i) {
            const uint16_t u = text[i];
            if (Skipped(u)) continue;
            if ((fold ? FoldCase(u) : u) != p0 || u == kUnitItemEnd) continue;
            const int64_t after = MatchForward(text, length, i, pattern, plen, fold);
            if (after < 0) continue;
            if (whole && !WordBoundaries(text, length, i, uint32_t(after))) continue;
            SetMatch(state, text, length, int16_t(page), i, uint32_t(after));
            return ERR_NONE;
        }
        SetNoMatch(state);
        return ERR_NONE;
    }

    // Backward: the region searched is the units [0, u).
    int64_t u;
    if (fromRange) {
        uint32_t endAt = 0;
        if (!TextOffsetOf(text, length, state->end.block, state->end.glyph, &endAt)) return ERR_BAD_DATA;
        // The unit of the range's last character; a range with none before
        // it (at the very start of the page) leaves nothing to search here.
        int64_t last = int64_t(endAt) - 1;
        while (last >= 0 && !IsCounted(text[last])) --last;
        // The region is [0, last), so a match whose last unit is the range's last character cannot
        // be found again.
        u = last;
        if (u > 0 && !Same(text[last], pattern[plen - 1], fold)) --u;
        if (u <= 0) {
            SetNoMatch(state);
            return ERR_NONE;
        }
    } else {
        // A start at unit 0 (the page's beginning) searches the whole page backward; any other
        // start searches only the units before it.
        u = at == 0 ? int64_t(length) : int64_t(at);
    }
    // e is the candidate last unit of a match, and a skipped unit cannot end a match.
    for (int64_t e = u - 1; e >= 0; --e) {
        if (Skipped(text[e])) continue;
        const int64_t first = MatchBackward(text, uint32_t(e), pattern, plen, fold);
        if (first < 0) continue;
        if (whole && !WordBoundaries(text, length, uint32_t(first), uint32_t(e + 1))) continue;
        SetMatch(state, text, length, int16_t(page), uint32_t(first), uint32_t(e + 1));
        return ERR_NONE;
    }
    SetNoMatch(state);
    return ERR_NONE;
}

// ---- range text -----------------------------------------------------------------------------

ErrorCode PageRangeText(const TextCache* cache, const AnchorRange* range, uint16_t* out, uint32_t* length) {
    if (!cache || !range || !length) return ERR_BAD_DATA;
    const int32_t page = range->start.page;
    // kAnchorEnd is not accepted as a page here, unlike in SearchPage.
    if (page < 0 || page >= cache->pageCount) return ERR_BAD_DATA;
    uint32_t textLength = 0;
    const uint16_t* text = PageTextUnits(cache, uint32_t(page), &textLength);
    if (!text) return ERR_BAD_DATA;
    uint32_t from = 0, to = 0;
    // If the end offset lies before the start offset, the loops below do not run and the result is
    // an empty text.
    if (!TextOffsetOf(text, textLength, range->start.block, range->start.glyph, &from) ||
        !TextOffsetOf(text, textLength, range->end.block, range->end.glyph, &to))
        return ERR_BAD_DATA;
    // The gaps between the start and its character are not part of the range,
    // nor are the ones before the end.
    while (from < to && text[from] == kUnitGap) ++from;
    while (to > from && text[to - 1] == kUnitGap) --to;
    // The length is counted first, so a call with out null still reports it; each item end needs 2
    // units because it becomes "\r\n".
    uint32_t plain = 0;
    for (uint32_t k = from; k < to; ++k) {
        const uint16_t u = text[k];
        if (u == kUnitItemEnd) plain += 2;
        else if (u != kUnitBlockEnd && u != kUnitJoin && u != kUnitNoChar) plain += 1;
    }
    if (out) {
        // Example: 'a', 'b', item end gives plain 4, so *length must be at least 5; when there is
        // too little room, nothing is written and *length keeps its value.
        if (uint64_t(plain) + 1 > *length) return ERR_BAD_DATA;
        uint32_t w = 0;
        for (uint32_t k = from; k < to; ++k) {
            const uint16_t u = text[k];
            if (u == kUnitItemEnd) {
                out[w++] = '\r';
                out[w++] = '\n';
            } else if (u != kUnitBlockEnd && u != kUnitJoin && u != kUnitNoChar) {
                out[w++] = u;
            }
        }
        out[w] = 0;
    }
    *length = plain;
    return ERR_NONE;
}

}  // namespace tvl
