// A walk over everything a loaded page holds, the way a renderer reaches it:
// the content tests read a hand-made page with it, the allocation sweep walks
// every page of the every-record-kind document under failing allocations.
#pragma once
#include "content/cursors.h"
#include "content/pagecontent.h"

namespace tvl::common {

// The cursor levels the walk uses, one cursor each (blocks, items, lines,
// words, characters, shapes, decorations, shape references, outlines).
inline constexpr int kWalkLevels[] = {1, 2, 7, 8, 9, 10, 11, 12, 13};

// Walks every block, item, line, word, character (every pass), shape,
// decoration and image of `pc`, resolving each shape and reading its outline
// to the end. `set` holds a cursor of each of kWalkLevels. With
// `stopAtError`, an outline that fails to open or read ends the walk and its
// code is returned; without, such failures are passed over (a sweep of failing
// allocations asks for no crash and no leak, not for a result).
ErrorCode WalkPageElements(PageContent* pc, CursorSet* set, bool stopAtError);

// The same walk with a cursor set of its own, made (through the platform's
// allocator, so a failing allocation shows as -600) and freed here.
ErrorCode WalkPage(PageContent* pc, bool stopAtError);

}  // namespace tvl::common
