// The comment store: the user's notes and highlights of one document, loaded
// from the comment records (type 43) and written back into one such record.
//
// Ids: source tag 0x02000000 OR the comment's number; 0xFFFF in the low half
// is "none". Number 0 is the root and carries no content. Numbers are handed
// out from a high-water mark and never reused while the store lives, so an id
// a caller keeps can never come to name a different comment.
//
// Memory (all PlatAlloc, owned by the store):
//   entries    ChunkedTable of CommentEntry, at most kCommentsPerChunk a chunk;
//              a removed entry keeps its slot with id kCommentNone;
//   texts      ChunkedTable of UTF-16 texts (processor order, terminated),
//              referenced by offset (CommentTextRef), never by address;
//   numberMap  one u16 per number handed out: the entry index, 0xFFFF = free;
//   pageTable  one u16 per page: the number of the page's first comment.
// Chains read from a file may cycle or be shared between pages: every walk
// over them stops after `entryCount` steps.
//
// Texts: a text holds at most kMaxCommentTextUnits UTF-16 units, which keeps
// its UTF-8 form within the 15-bit length a data field can carry only when
// it is also at most kMaxCommentTextBytes bytes; the services refuse longer
// texts when they are added, so everything stored can be written and read
// back whole. A longer text in a file (not written by us) is cut to fit.
//
// Record fields (tagged, as in bookmark records): 8 starts a comment; 20/21
// select the anchor's start/end; 22 anchor kind; 23-27 page, block, glyph, x,
// y of the selected position; 28 colour and 39 created as 32-bit values (size
// class 3: a byte 3 or 4, then that many bytes big-endian); 29 text (UTF-8);
// 37 number of the next comment on the page; 38 commentType (3 reads as 2);
// 40 title as data, or as a value: the offset in 16-bit units of an earlier
// text of the record (each text counted with its terminator); 41 alone: the
// comment is its page's first. Other codes are data fields and skipped.
#pragma once
#include <cstdint>

#include "container/docfile.h"
#include "container/recordlist.h"
#include "loading/anchor.h"
#include "platform/errors.h"

namespace tvl {

struct CommentSet;

constexpr uint16_t kCommentRecordType = 43;
constexpr uint32_t kCommentSource = 0x02000000;
constexpr uint32_t kCommentNone = 0xFFFF;
constexpr uint32_t kCommentsPerChunk = 1142;   // 56-byte entries in a 64000-byte chunk
constexpr uint32_t kMaxCommentNumbers = 32000; // the number map fits 64000 bytes
constexpr uint32_t kMaxCommentPages = 32000;
constexpr uint32_t kMaxCommentTextBytes = 32767;  // UTF-8 bytes of one title or text
constexpr uint32_t kMaxCommentTextUnits = 31999;  // UTF-16 units, terminator excluded

constexpr int16_t kCommentHighlight = 1;
constexpr int16_t kCommentNote = 2;
constexpr uint32_t kDefaultCommentColour = 0xFFFF00;

// Change flags of a store (and of a bookmark set).
constexpr uint16_t kAnnotRemoved = 1;
constexpr uint16_t kAnnotAdded = 2;
constexpr uint16_t kAnnotChanged = 4;

// A text reference: 0 = none, else 1 + byte offset in the texts table.
inline uint32_t CommentTextRef(uint32_t byteOffset) { return byteOffset + 1; }

struct CommentEntry {
    int16_t commentType;   // 1 highlight, 2 note
    int16_t commentFlags;  // kept as read
    uint32_t title;        // text reference, 0 = none
    uint32_t text;         // text reference, 0 = none
    uint32_t colour;       // 0x00RRGGBB
    uint32_t created;      // seconds since 1970
    uint32_t id;           // kCommentSource | number; kCommentNone when removed
    uint32_t next;         // id of the next comment on the same page, low half 0xFFFF = none
    AnchorRange anchor;    // start.page = the comment's page
};
static_assert(sizeof(CommentEntry) * kCommentsPerChunk <= 64000, "an entry chunk fits 64000 bytes");

struct CommentStore {
    uint16_t* storageMode;   // shared by the two tables (1: owned)
    ChunkedTable* entries;
    ChunkedTable* texts;
    uint16_t* numberMap;     // mapSlots used of mapCapacity
    uint32_t mapSlots;       // numbers handed out (the high-water mark)
    uint32_t mapCapacity;
    uint16_t* pageTable;     // pageCount slots
    uint16_t pageCount;
    uint32_t entryCount;     // entry slots in use (removed ones included)
    uint32_t entryCapacity;  // entry slots in the table
    uint32_t live;           // comments that exist, root included
    uint32_t textUsed;       // bytes used in the texts table
    uint32_t textCapacity;   // bytes in the texts table
    uint16_t flags;          // kAnnotRemoved | kAnnotAdded | kAnnotChanged, 0 when saved
};

// Builds `set->store` from the type-43 records of set->records (slots
// without bytes are fetched from `file`; afterwards every slot is unloaded,
// the list keeps the record indexes). A page count above 32000 is -100.
// Errors: -100 field code 0, a position field with no position selected, a
// field running past its record, a 32-bit value of another byte count than 3
// or 4, more comments than the records declare or above 32000; -600; a fetch
// error. The store is made even when there are no records (empty). On failure
// the caller frees the set with FreeComments.
ErrorCode LoadComments(CommentSet* set, uint16_t pageCount, DocFile* file);

// Frees the store (not the record list). Null allowed.
void FreeCommentStore(CommentStore* store);

// The entry at entry index `index`, or null.
CommentEntry* CommentAt(const CommentStore* store, uint32_t index);
// The live entry with this id, or null ("not found": wrong tag, a number
// beyond the map or with a free slot, a removed entry).
CommentEntry* CommentById(const CommentStore* store, uint32_t id);
// A text by reference, with its length in units (terminator excluded), or null.
const uint16_t* CommentString(const CommentStore* store, uint32_t ref, uint32_t* units);

// The id of the page's first comment / of the comment after `id` on its page,
// or 0 when there is none.
uint32_t FirstCommentOfPage(const CommentStore* store, uint16_t page);
uint32_t NextCommentOfPage(const CommentStore* store, uint32_t id);
// Stores `number` (kCommentNone for none) as the page's first comment.
void SetPageFirstComment(CommentStore* store, uint16_t page, uint32_t number);

// A fresh entry with a new number (defaults: highlight, colour yellow, next
// none, anchor defaults), or null: -182 when 32000 numbers have been handed
// out, -600. The root (number 0) is made first when the store has none.
CommentEntry* NewComment(CommentStore* store, ErrorCode* err);
// Marks the entry removed: its id becomes none and its number's slot free.
// The caller unlinks it from its page first.
void ReleaseComment(CommentStore* store, CommentEntry* entry);

// Copies `units` UTF-16 units (plus a terminator) into the text table and
// returns the reference in *ref. `reuse` (0 or a reference) is overwritten
// instead when the new text fits in it. -182 above kMaxCommentTextUnits, -600.
ErrorCode StoreCommentText(CommentStore* store, const uint16_t* units, uint32_t count, uint32_t reuse,
                           uint32_t* ref);

// Serialises the live comments into one type-43 record appended to `out`
// (numbers 0, 1, 2 ... in entry order, next links and page-first marks
// following them). Nothing is appended for an empty store. -100 when the
// comments do not fit one record of 63999 bytes, -182 when a text does not
// fit a field; -600.
ErrorCode SerializeComments(const CommentStore* store, RecordList* out);

}  // namespace tvl
