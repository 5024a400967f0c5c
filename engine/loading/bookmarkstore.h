// Changing a parsed bookmark tree in memory: new entries, text space and
// removal. Saving writes the tree back (annotsave.h).
//
// Numbers: a new bookmark takes the number after the highest one in use, so a
// number a caller still holds never comes to name a different bookmark while
// anything after it lives. The order table grows by chunks of 100 free slots
// (0xFFFF), the entry table by chunks of 100 entries whose id is
// kBookmarkNone (not live). Texts go to the end of the texts table, a new
// chunk (at least 12800 bytes) when the last one is full; a text never spans
// two chunks.
#pragma once
#include <cstdint>

#include "loading/bookmarkrecord.h"
#include "platform/errors.h"

namespace tvl {

constexpr uint32_t kMaxBookmarkTextUnits = 5119;  // name + address fit what a reader keeps for one bookmark

// A fresh entry (defaults of a loaded bookmark: link type 2, area anchor,
// view mode 1, zoom -1; no links) with a new number; the root is made first
// when the tree has none. Null with -100 when the set has no tables (it was
// never parsed), -182 when 32000 numbers are taken, -600.
BookmarkEntry* NewBookmark(BookmarkSet* set, ErrorCode* err);

// Removes one entry: its number's slot is freed and its id becomes
// kBookmarkNone. Links to it are the caller's to undo.
void ReleaseBookmark(BookmarkSet* set, BookmarkEntry* entry);

// Copies `count` units plus a terminator into the texts table; *ref gets the
// reference. `reuse` (0 or a reference) is overwritten instead when the text
// fits in it. -182 above kMaxBookmarkTextUnits, -600.
ErrorCode StoreBookmarkText(BookmarkSet* set, const uint16_t* units, uint32_t count, uint32_t reuse, uint32_t* ref);

}  // namespace tvl
