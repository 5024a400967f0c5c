// Annotation services: personal bookmarks, notes and highlights of an open
// document: add, get, change, remove and walk them, undo the last note or
// highlight, and draw them on a page.
//
// Ids: bookmarks 0x02000000 | number (the personal root is 0x02000000, passed
// as -2; the document root as -1 reads the document tree); comments
// 0x02000000 | number. 0 means "none" or "could not be done".
//
// The document can only keep what its annotation records can hold: a
// personal bookmark needs a bookmark record (type 41) among them, a note or
// highlight a comment record (type 43). Adding is refused up front when the
// record is missing or the file is read-only, so a change is never accepted
// that a save would have to drop. Changes set the list's change flags
// (removed 1, added 2, changed 4); SaveAnnotations writes and clears them.
//
// Texts are UTF-16 (processor order). The pointers a Get fills point into
// the document's stores and stay valid until the next change of that list.
#pragma once
#include <cstdint>

#include "loading/anchor.h"
#include "loading/document.h"
#include "platform/errors.h"

namespace tvl {

struct RenderContext;
struct Page;

struct BookmarkFields {
    const uint16_t* name;     // the bookmark's name
    uint32_t nameUnits;
    int16_t linkType;         // 1 web address, 2 position, 3-6 first/last/previous/next page
    const uint16_t* address;  // for link type 1, or null
    uint32_t addressUnits;
    AnchorRange anchor;       // for link type 2
    int16_t viewMode;         // 0 keep, 1 zoom, 2 Flowed, 3 leave Flowed
    int16_t rotation;         // 0 or 270 (other values keep the rotation)
    int16_t zoom;             // percent for view mode 1; -5..-1 Whole Page
    int16_t viewFlags;        // bit 1: full screen
    // Filled by GetBookmark only.
    uint32_t id, parent, nextSibling, firstChild;
};

struct CommentFields {
    int16_t commentType;      // 1 highlight, 2 note
    int16_t commentFlags;
    const uint16_t* title;    // or null
    uint32_t titleUnits;
    const uint16_t* text;     // the note's text or the highlighted text, or null
    uint32_t textUnits;
    uint32_t colour;          // 0x00RRGGBB
    uint32_t created;         // seconds since 1970
    AnchorRange anchor;       // start.page is set to the comment's page
    // Filled by GetComment only.
    uint32_t id, next;
};

constexpr int32_t kDocumentBookmarkRoot = -1;
constexpr int32_t kPersonalBookmarkRoot = -2;
constexpr int32_t kPlaceFirst = -3;
constexpr int32_t kPlaceLast = -4;

// Why a change cannot be taken: 0 when it can; -409 the file is read-only;
// -163 a format version below 2.0; -100 the document has no record of that
// kind among its annotation records.
ErrorCode CanStoreBookmarks(const Document* doc);
ErrorCode CanStoreComments(const Document* doc);

// Adds a personal bookmark under `parent` (-2 or a personal id) at `place`
// (-3 first child, -4 last child, or the sibling to insert after). The new
// id, or 0 with the reason in *err: CanStoreBookmarks' codes, -182 a name
// and address too long to keep (together above 5119 units) or no number
// left, -100 an unknown parent or sibling, -600.
uint32_t AddBookmark(Document* doc, const BookmarkFields* fields, int32_t parent, int32_t place, ErrorCode* err);
// -100 when the id names no bookmark (-1 and -2 name the roots).
ErrorCode GetBookmark(const Document* doc, int32_t id, BookmarkFields* out);
// Takes the name; sets the changed flag. -100 no such bookmark, -182 too long, -600.
ErrorCode RenameBookmark(Document* doc, uint32_t id, const BookmarkFields* fields);
// Removes the bookmark and its subtree; sets the removed flag. -100 no such
// personal bookmark (the roots cannot be removed).
ErrorCode DeleteBookmark(Document* doc, uint32_t id);
// which: 1 first child of the document root, 2 first child of the personal
// root, 3 parent, 4 first child, 5 next sibling. The id or 0.
uint32_t BookmarkLink(const Document* doc, int which, uint32_t id);
// The personal bookmark whose name is exactly `name`, the first in tree order, or 0.
uint32_t FindPersonalBookmark(const Document* doc, const uint16_t* name, uint32_t units);

// Adds a note or highlight on page `page` (from 0) at `place` (-3 first on the
// page, -4 last, or the id to insert after). The new id, or 0 with *err:
// CanStoreComments' codes, -182 a title or text above 32767 UTF-8 bytes or
// 31999 units, or no number left; -100 a page out of range or an unknown
// place; -600. The new id becomes the undo state.
uint32_t AddComment(Document* doc, const CommentFields* fields, uint16_t page, int32_t place, ErrorCode* err);
ErrorCode GetComment(const Document* doc, uint32_t id, CommentFields* out);
// Takes type, flags, title, text, colour and anchor (its page stays); sets
// the changed flag. -100 no such comment, -182 too long, -600.
ErrorCode ChangeComment(Document* doc, uint32_t id, const CommentFields* fields);
// Unlinks the comment from its page and removes it; sets the removed flag.
ErrorCode DeleteComment(Document* doc, uint32_t id);
// which 1: the page's first comment; otherwise the one after `id`. 0 when none.
uint32_t CommentOnPage(const Document* doc, int which, uint16_t page, uint32_t id);

// Undo of the last note or highlight added: removes it and clears the undo
// state. 0 and nothing done when there is no undo state.
bool CanUndoComment(const Document* doc);
ErrorCode UndoComment(Document* doc);
void ClearUndoComment(Document* doc);

// True when a UTF-16 text can be kept whole as a comment title or text.
bool CommentTextFits(const uint16_t* units, uint32_t count);

// The highlight whose rectangles (RangeRects on the laid-out or flowed
// content) hold the point (page units of that content), first in the page's
// chain; 0 when none.
uint32_t CommentAtPoint(Page* page, bool inFlowed, int16_t x, int16_t y);

// The render hook: draws the page's highlights and note marks (user = the
// Page). Installed by RenderPage when the request asks for highlights.
ErrorCode DrawAnnotations(RenderContext* ctx, void* page);

}  // namespace tvl
