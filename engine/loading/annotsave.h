// Saving the user's annotations back into the annotation records that the
// document provides (the class-3 ranges), and the writer of personal bookmark
// records.
//
// The document's annotation records are its only room for annotations: a save
// never adds or removes a record. The personal bookmarks go into the type-41
// records of the annotation ranges, in range order and record order (the order
// LoadAnnotations read them in): the first serialized record into the first
// type-41 record, and so on; type-41 records left over are emptied (item count
// 0, no payload) so that no stale bookmark comes back. The comments go into
// the first type-43 record the same way. When a list needs more records than
// the document has, the save fails with -100 and nothing changes: a save
// either keeps every bookmark and note or reports failure.
//
// A save either completes or leaves the file byte for byte as it was and the
// change flags set (the commit writes a new file and renames it over the
// original, see container/docsave.h). Record lists stay valid: the commit
// leaves the buffers of records it did not change alone, and the slots of a
// list whose records are rewritten are unloaded first (the parsed bookmark tree
// does not refer to record bytes), so no list keeps a buffer the commit frees.
#pragma once
#include <cstdint>

#include "container/docfile.h"
#include "container/recordlist.h"
#include "loading/bookmarkrecord.h"
#include "loading/document.h"
#include "platform/errors.h"

namespace tvl {

// Largest annotation record, header included: a bookmark is never split over
// two records, and a record stays below what a 16-bit length allows with room
// to spare.
constexpr uint32_t kMaxAnnotationRecord = 63999;
constexpr uint16_t kAnnotationEncoding = 11;  // one byte per value

// Serializes the bookmark tree of `set` into type-41 records appended to `out`
// (owned, index kRecordNotInFile, encoding 11, item count = the bookmarks each
// holds). Bookmarks are numbered in the order they are written: the root
// (number 0) first, then every other bookmark in entry order, removed ones
// (id kBookmarkNone) left out; parent, child and sibling links are written
// with those numbers, and links to bookmarks that are gone are dropped. An
// empty tree gives no records. Errors:
//   -182 more than 32000 bookmarks (what a reader accepts), a name or address
//        longer than 32767 UTF-8 bytes, or one bookmark that does not fit a
//        record of kMaxAnnotationRecord bytes;
//   -600 no memory, or ListAddRecord's codes.
// On error the records appended so far stay in `out` (free it with ListFree).
ErrorCode SerializeBookmarks(const BookmarkSet* set, RecordList* out);

// Rewrites the annotation records from the personal bookmarks and the
// comments when their change flags say so, and
// commits. 0 without touching the file when no list is flagged or the records
// already hold exactly what would be written. On success the change flags are
// cleared. Errors (flags stay set, the file and the container are unchanged):
//   -409 the document is read-only, or writing the file failed (see DocFileCommit);
//   -100 the bookmarks need more type-41 records than the document has, the
//        comments a type-43 record it does not have, or they do not fit one;
//   -182 SerializeBookmarks' -182, a comment text too long for its field;
//   -163 a record of an unknown type among the annotation records of a
//        version 0x0200 (or older) document;
//   -600 no memory; a fetch error of the container (-407, -163) unchanged.
ErrorCode SaveAnnotations(DocFile* file, Document* doc);

}  // namespace tvl
