// Bookmark records (type 41) and the bookmark tree parsed from them.
//
// A document has two trees in the same format: the document bookmarks (source
// tag 0x01000000, storage mode 2) and the personal bookmarks (0x02000000, mode
// 1). A record's payload is a run of tagged fields; its item count is the
// number of bookmarks it holds. Bookmark numbers count from 0 over all records
// of a list; number 0 is the root and carries no content of its own.
//
// Tag byte: field code in the low six bits, size class in the top two.
//   value field: class 1 = one unsigned byte, otherwise a big-endian u16;
//   data field:  class 0-2 = that many bytes right after the tag; class 3 =
//                a length byte (top bit set: 15-bit length, low seven bits then
//                the next byte), then the data.
//
// The parsed tree lives in three ChunkedTables sharing one storage mode word:
//   entries  BookmarkEntry, at most 1000 per chunk (64000 bytes);
//   texts    names and addresses, UTF-16 in processor order, each terminated;
//   order    the number map: one u16 per bookmark, the entry index holding it
//            (0, 1, 2 ... after parsing).
// Texts are referenced by offset, not by address (BookmarkTextRef), so that
// entries stay 64 bytes on every platform and a table may be copied
// (TableRehome) without leaving references dangling.
//
// Untrusted input: a parsed tree never links to a bookmark that is not stored
// (such links read as none, 0xFFFF), but a file may still make the links form
// cycles or shared subtrees; BookmarkWalk is bounded by the bookmark count, and
// every other walk over the links must be too.
#pragma once
#include <cstdint>

#include "container/docfile.h"
#include "container/recordlist.h"
#include "container/recordtypes.h"
#include "platform/errors.h"

namespace tvl {

constexpr uint16_t kBookmarkRecordType = kRecBookmark;
constexpr uint32_t kBookmarkSourceDocument = 0x01000000;
constexpr uint32_t kBookmarkSourcePersonal = 0x02000000;
constexpr uint32_t kBookmarkNone = 0xFFFF;          // a link to no bookmark (low half 0xFFFF)
constexpr uint32_t kBookmarksPerChunk = 1000;       // entries in one entry chunk
constexpr uint32_t kMaxBookmarks = 32000;           // the order table (2 bytes each) fits one chunk

// Field codes of bookmark records.
enum BookmarkField : uint8_t {
    kBmInvalid = 0,
    kBmStart = 5,           // starts the next bookmark
    kBmSelectStart = 20,    // codes 23-27 go to anchorStart
    kBmSelectEnd = 21,      // codes 23-27 go to anchorEnd
    kBmAnchorKind = 22,
    kBmPosPage = 23,        // 23..27: page, block, glyph, x, y of the selected position
    kBmPosY = 27,
    kBmName = 30,
    kBmViewMode = 31,
    kBmZoom = 32,
    kBmRotation = 33,       // 1 -> 0, 2 -> 90, 3 -> 270, others unchanged
    kBmViewFlags = 34,
    kBmParent = 35,
    kBmFirstChild = 36,
    kBmNextSibling = 37,
    kBmLinkType = 42,
    kBmAddress = 43,
};

// A reference to a text in the texts table: 0 = none, else 1 + byte offset.
inline uint32_t BookmarkTextRef(uint32_t byteOffset) { return byteOffset + 1; }

// One bookmark, 64 bytes. Field meanings: linkType 1 web address (address), 2
// position in the document (the anchor), 3-6 first/last/previous/next page;
// viewMode 0 keep, 1 zoom with `zoom` (-5..-1 Whole Page), 2 Flowed, 3 leave
// Flowed; rotation 0 or 270 to apply; viewFlags bit 1 full screen. Anchor
// positions are page, block, glyph, x, y and a spare value. Tree links are ids
// (source tag OR number), kBookmarkNone in the low half for none.
struct BookmarkEntry {
    uint32_t name;          // text reference (BookmarkTextRef), 0 = none
    uint16_t linkType;
    uint32_t address;       // text reference, 0 = none
    int16_t anchorKind;     // 0 none, 1 area, 2 text range
    int16_t anchorValid;
    int16_t anchorStart[6];
    int16_t anchorEnd[6];
    int16_t viewMode;
    int16_t rotation;
    int16_t zoom;
    int16_t viewFlags;
    uint32_t id;            // source tag OR number
    uint32_t parent;
    uint32_t nextSibling;
    uint32_t firstChild;
};
static_assert(sizeof(BookmarkEntry) == 64, "1000 entries must fill one 64000-byte chunk");

// One bookmark list with its parsed tree. Zero-initialised = empty; the tables
// and the storage mode word are null until ParseBookmarks makes them.
struct BookmarkSet {
    RecordList list;          // the type-41 records
    uint32_t sourceTag;       // kBookmarkSourceDocument or kBookmarkSourcePersonal (set by parsing)
    uint16_t* storageMode;    // shared by the three tables
    ChunkedTable* entries;    // BookmarkEntry chunks
    ChunkedTable* texts;      // UTF-16 texts
    ChunkedTable* order;      // u16 number map
    uint32_t count;           // bookmarks in the tree (root included)
    uint16_t entriesStored;   // entries in the entry table
    uint32_t textBytes;       // bytes in the texts table
    uint16_t flags;           // change flags: 1 removed, 2 added, 4 changed (0 after parsing)
};

// Parses the records of set->list into the tree. `sourceTag` is
// kBookmarkSourceDocument (tables in storage mode 2) or kBookmarkSourcePersonal
// (mode 1). Slots without bytes are loaded from `file` (which may be null when
// every record is in memory); after success every slot is unloaded.
// Errors:
//   -600 no memory (or the record fetch error of an unloaded slot);
//   -100 field code 0; a field before the first code 5; an anchor value with no
//        position selected; a field whose length runs past its payload; a record
//        shorter than its header; more bookmarks than the records declare; more
//        than 32000 bookmarks declared;
//   -163 a name or address of which nothing can be converted;
//   -409 a table stores fewer bytes than given.
// Fewer bookmarks than declared is not an error: the tree holds those stored.
// On failure what was stored stays in the tables (count = entriesStored) and
// is freed by FreeBookmarkSet.
ErrorCode ParseBookmarks(BookmarkSet* set, uint32_t sourceTag, DocFile* file);

// Frees the list (borrowed records go back to `file`), the tables and the
// storage mode word, and clears the set. Null allowed.
void FreeBookmarkSet(BookmarkSet* set, DocFile* file);

// The entry at entry index `index` (walking the entry chunks), or null.
BookmarkEntry* BookmarkAt(const BookmarkSet* set, uint32_t index);

// The entry with id `id` (source tag OR number, looked up through the order
// table), or null when there is none (wrong tag, no such number, removed).
BookmarkEntry* BookmarkById(const BookmarkSet* set, uint32_t id);

// The text a reference names, or null for none or a reference outside the
// table. *units (optional) receives its length in 16-bit units, without the
// terminator, never reaching past the chunk that holds it.
const uint16_t* BookmarkString(const BookmarkSet* set, uint32_t ref, uint32_t* units);

// Visits the tree depth first (a bookmark, then its children, then its next
// sibling), starting at the root (entry of number 0). At most set->count
// entries are visited, however the links run; the visitor returns false to
// stop early. -600 when the walk's path stack cannot be allocated.
using BookmarkVisitor = bool (*)(void* context, const BookmarkEntry* entry, uint32_t depth);
ErrorCode BookmarkWalk(const BookmarkSet* set, BookmarkVisitor visit, void* context);

}  // namespace tvl
