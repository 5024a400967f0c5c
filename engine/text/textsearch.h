// Searching cached page texts and turning a range of text positions into
// plain text (see textcache.h for the coded form and its positions).
//
// A search state carries the range to search from (start and end positions,
// as anchor positions: page, block, character, x, y, spare), the pattern (an
// owned UTF-16 copy) and the flags. kAnchorEnd (-32767) as a block or
// character means the end of the page, as a page the last page.
//
// Matching skips block ends, join marks and positions without a character in
// the text (as if absent); gaps and item ends take part, and an item end
// never matches anything, so a pattern never runs from one item into the next.
// Without kSearchMatchCase both sides are compared case-folded. Lengths are
// 32-bit throughout.
#pragma once
#include <cstdint>

#include "loading/anchor.h"
#include "platform/errors.h"

namespace tvl {

struct TextCache;

constexpr uint16_t kSearchMatchCase = 1;
constexpr uint16_t kSearchWholeWords = 2;
constexpr uint16_t kSearchBackward = 4;

struct SearchState {
    AnchorPosition start;
    AnchorPosition end;
    int16_t kind;
    int16_t valid;
    uint16_t* pattern;        // owned, patternLength units plus a 0
    uint32_t patternLength;
    uint16_t flags;           // kSearch* bits
    bool found;
};

// Clears the state.
void SearchStateInit(SearchState* state);
// Copies `pattern` (`length` units; no terminator needed). -600.
ErrorCode SearchStateSetPattern(SearchState* state, const uint16_t* pattern, uint32_t length);
// Frees the pattern and clears the state. Null allowed.
void SearchStateFree(SearchState* state);

// Searches the page `state->start.page` from the state's range in the
// direction of its flags. On a match: start and end are the match's
// positions, kind 2, valid 1, found set. Without a match: the start and end
// blocks and characters become kAnchorEnd and found is clear. An empty
// pattern finds nothing. -100 when the page is not cached or the start lies
// beyond its text.
ErrorCode SearchPage(TextCache* cache, SearchState* state);

// The plain text of a range on one page (range->start.page): item ends as
// "\r\n", characters and gaps as they are, the other coded units dropped. The
// text runs from the start position to the end position; an end character of
// kAnchorEnd runs to the end of its block, item end included. *length: in, the
// room in `out` in units (a terminating 0 needs one more); out, the units of
// the plain text without the terminator. With `out` null only the length is
// given. -100 for a page beyond the page count or not cached, a position
// beyond the text, or too little room.
ErrorCode PageRangeText(const TextCache* cache, const AnchorRange* range, uint16_t* out, uint32_t* length);

// ---- positions over a coded text (shared with the document services) ----------------

// The first unit at which block `block` has counted `character` characters;
// kAnchorEnd as block means the last block, as character the block's end
// unit. False when the position lies beyond the text.
bool TextOffsetOf(const uint16_t* text, uint32_t length, int32_t block, int32_t character, uint32_t* offset);
// The position (block, character) before unit `offset`.
void TextPositionAt(const uint16_t* text, uint32_t length, uint32_t offset, int32_t* block, int32_t* character);

// Case folding and the word-character test used by the search.
uint16_t FoldCase(uint16_t c);
bool IsWordCharacter(uint16_t c);

}  // namespace tvl
