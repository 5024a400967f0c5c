// Annotation services (see annotservices.h).
#include "services/annotservices.h"

#include "container/docfile.h"
#include "loading/comments.h"
#include "loading/bookmarkstore.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "raster/render.h"
#include "services/docservices.h"
#include "services/textservices.h"

namespace tvl {

namespace {

// Only the low 16 bits of an id are compared with kNone, so any id whose number part is 0xFFFF
// counts as "none" whatever its upper bits hold.
constexpr uint32_t kNone = 0xFFFF;
constexpr uint16_t kFormatWithAnnotations = 0x0200;

bool IsNone(uint32_t id) { return (id & 0xFFFFu) == kNone; }

// UTF-8 length of a UTF-16 text, an unpaired surrogate counted as U+FFFD.
uint32_t Utf8Length(const uint16_t* units, uint32_t count) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t u = units[i];
        if (u < 0x80) n += 1;
        else if (u < 0x800) n += 2;
        else if (u >= 0xD800 && u < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            n += 4;
            ++i;
        } else n += 3;
    }
    return n;
}

// Checks run in a fixed order, and the first failure is returned: a missing document or file gives
// ERR_BAD_DATA, a read-only file ERR_FILE_WRITE, a version below kFormatWithAnnotations
// ERR_NOT_VALID_FILE, then ERR_BAD_DATA for zero records of the asked kind or a missing entry or
// comment store.
ErrorCode CanStore(const Document* doc, bool bookmarks) {
    if (!doc || !doc->file) return ERR_BAD_DATA;
    if (doc->file->readOnly) return ERR_FILE_WRITE;
    if (doc->info.version < kFormatWithAnnotations) return ERR_NOT_VALID_FILE;
    const uint16_t records = bookmarks ? doc->personalBookmarks.list.count : doc->comments.records.count;
    if (records == 0) return ERR_BAD_DATA;
    if (bookmarks ? !doc->personalBookmarks.entries : !doc->comments.store) return ERR_BAD_DATA;
    return ERR_NONE;
}

// ---- bookmarks -------------------------------------------------------------------

BookmarkSet* Personal(Document* doc) { return &doc->personalBookmarks; }

uint32_t RootId(const BookmarkSet* set) { return set->sourceTag; }

// A personal id from the caller's form: -2 the root, else the id itself.
uint32_t PersonalId(const Document* doc, int32_t id) {
    // Only -2 is translated, to kBookmarkSourcePersonal; every other value, negative ones
    // included, is reinterpreted bit for bit as an id.
    if (id == kPersonalBookmarkRoot) return kBookmarkSourcePersonal;
    (void)doc;
    return static_cast<uint32_t>(id);
}

// Resets `out` first, so fields with nothing to copy read as zero. The name and address pointers
// point into the set's text store and are not copies.
void FillBookmark(const BookmarkSet* set, const BookmarkEntry* b, BookmarkFields* out) {
    *out = BookmarkFields{};
    out->name = BookmarkString(set, b->name, &out->nameUnits);
    out->address = BookmarkString(set, b->address, &out->addressUnits);
    out->linkType = static_cast<int16_t>(b->linkType);
    out->anchor.kind = b->anchorKind;
    out->anchor.valid = b->anchorValid;
    CopyBytes(&out->anchor.start, b->anchorStart, sizeof(b->anchorStart));
    CopyBytes(&out->anchor.end, b->anchorEnd, sizeof(b->anchorEnd));
    out->viewMode = b->viewMode;
    out->rotation = b->rotation;
    out->zoom = b->zoom;
    out->viewFlags = b->viewFlags;
    out->id = b->id;
    out->parent = b->parent;
    out->nextSibling = b->nextSibling;
    out->firstChild = b->firstChild;
}

bool BookmarkTextsFit(const BookmarkFields* f) {
    // Each present text is counted with its terminator. With both present, name + address units
    // may therefore total at most kMaxBookmarkTextUnits - 1; with a name alone it may be
    // kMaxBookmarkTextUnits. Each text is also capped at 32767 UTF-8 bytes.
    const uint32_t name = f->name ? f->nameUnits + 1 : 0;
    const uint32_t address = f->address ? f->addressUnits + 1 : 0;
    // What a reader keeps for one bookmark's texts, terminators included.
    return name + address <= kMaxBookmarkTextUnits + 1 && Utf8Length(f->name, f->name ? f->nameUnits : 0) <= 32767 &&
           Utf8Length(f->address, f->address ? f->addressUnits : 0) <= 32767;
}

// Takes `child` out of its parent's list of children (bounded walk).
void UnlinkBookmark(BookmarkSet* set, BookmarkEntry* child) {
    // If the parent is the first-child holder, one link moves and the walk is skipped. Otherwise
    // the siblings are walked for at most `count` steps, so a looping chain ends. When the parent
    // or the child is not found, nothing changes.
    BookmarkEntry* parent = BookmarkById(set, child->parent);
    if (parent && parent->firstChild == child->id) {
        parent->firstChild = child->nextSibling;
        return;
    }
    BookmarkEntry* at = parent ? BookmarkById(set, parent->firstChild) : nullptr;
    for (uint32_t steps = 0; at && steps < set->count; ++steps) {
        if (at->nextSibling == child->id) {
            at->nextSibling = child->nextSibling;
            return;
        }
        at = BookmarkById(set, at->nextSibling);
    }
}

}  // namespace

ErrorCode CanStoreBookmarks(const Document* doc) { return CanStore(doc, true); }
ErrorCode CanStoreComments(const Document* doc) { return CanStore(doc, false); }

uint32_t AddBookmark(Document* doc, const BookmarkFields* fields, int32_t parentIn, int32_t place, ErrorCode* err) {
    ErrorCode local = ERR_NONE;
    if (!err) err = &local;
    *err = CanStoreBookmarks(doc);
    if (*err != ERR_NONE) return 0;
    // A null `fields` is bad data, while texts that do not fit are too large; both are refused
    // before anything is stored.
    if (!fields || !BookmarkTextsFit(fields)) {
        *err = fields ? ERR_TOO_LARGE : ERR_BAD_DATA;
        return 0;
    }
    BookmarkSet* set = Personal(doc);
    const uint32_t parentId = PersonalId(doc, parentIn);
    // The root may be missing (an empty record): it is made with the entry.
    const bool rootParent = parentId == RootId(set);
    // Any other parent must already exist; the root alone is let through while absent.
    if (!rootParent && !BookmarkById(set, parentId)) {
        *err = ERR_BAD_DATA;
        return 0;
    }
    uint32_t after = 0;
    // A place that is neither first nor last is an id. That sibling must exist and share the
    // parent, and `after` keeps only its id, because the entry may move once NewBookmark runs.
    if (place != kPlaceFirst && place != kPlaceLast) {
        const BookmarkEntry* sibling = BookmarkById(set, static_cast<uint32_t>(place));
        if (!sibling || sibling->parent != parentId) {
            *err = ERR_BAD_DATA;
            return 0;
        }
        after = sibling->id;
    }
    // Texts first: an entry is only taken once everything it needs is there.
    uint32_t name = 0, address = 0;
    // An absent or empty text leaves its reference at 0. The address is stored only if the name
    // stored without error.
    if (fields->name && fields->nameUnits > 0) *err = StoreBookmarkText(set, fields->name, fields->nameUnits, 0, &name);
    if (*err == ERR_NONE && fields->address && fields->addressUnits > 0)
        *err = StoreBookmarkText(set, fields->address, fields->addressUnits, 0, &address);
    if (*err != ERR_NONE) return 0;
    BookmarkEntry* b = NewBookmark(set, err);
    if (!b) return 0;
    b->name = name;
    b->address = address;
    b->linkType = static_cast<uint16_t>(fields->linkType);
    b->anchorKind = fields->anchor.kind;
    // An added bookmark's anchor is always marked valid, whatever the caller passed.
    b->anchorValid = 1;
    CopyBytes(b->anchorStart, &fields->anchor.start, sizeof(b->anchorStart));
    CopyBytes(b->anchorEnd, &fields->anchor.end, sizeof(b->anchorEnd));
    b->viewMode = fields->viewMode;
    b->rotation = fields->rotation;
    b->zoom = fields->zoom;
    b->viewFlags = fields->viewFlags;
    b->parent = parentId;
    const uint32_t id = b->id;
    // NewBookmark may have made the root: look the parent up again.
    BookmarkEntry* parent = BookmarkById(set, parentId);
    if (after) {
        BookmarkEntry* sibling = BookmarkById(set, after);
        b->nextSibling = sibling->nextSibling;
        sibling->nextSibling = id;
    } else if (place == kPlaceFirst || IsNone(parent->firstChild) || !BookmarkById(set, parent->firstChild)) {
        // Only a first placement keeps the old first child as the next sibling. In the other case
        // the old link led nowhere, so it is replaced by kBookmarkNone.
        b->nextSibling = place == kPlaceFirst ? parent->firstChild : kBookmarkNone;
        parent->firstChild = id;
    } else {
        BookmarkEntry* last = BookmarkById(set, parent->firstChild);
        // Finds the last sibling in at most `count` steps. The walk stops where the next link
        // finds no entry, or finds the new entry itself, so the new entry is never linked after
        // itself.
        for (uint32_t steps = 0; steps < set->count; ++steps) {
            BookmarkEntry* next = BookmarkById(set, last->nextSibling);
            if (!next || next == b) break;
            last = next;
        }
        last->nextSibling = id;
    }
    // The set's change flag is raised so the addition is written by a later save.
    set->flags |= kAnnotAdded;
    return id;
}

ErrorCode GetBookmark(const Document* doc, int32_t id, BookmarkFields* out) {
    if (!doc || !out) return ERR_BAD_DATA;
    // Both -1 and any id whose top byte equals kBookmarkSourceDocument read the document tree; all
    // other ids read the personal tree, with -2 mapped to its root.
    const BookmarkSet* set = id == kDocumentBookmarkRoot ? &doc->docBookmarks : &doc->personalBookmarks;
    uint32_t real = id == kDocumentBookmarkRoot ? kBookmarkSourceDocument : PersonalId(doc, id);
    if ((real & 0xFF000000u) == kBookmarkSourceDocument) set = &doc->docBookmarks;
    const BookmarkEntry* b = BookmarkById(set, real);
    if (!b) return ERR_BAD_DATA;
    FillBookmark(set, b, out);
    return ERR_NONE;
}

ErrorCode RenameBookmark(Document* doc, uint32_t id, const BookmarkFields* fields) {
    if (!doc || !fields) return ERR_BAD_DATA;
    ErrorCode e = CanStoreBookmarks(doc);
    if (e != ERR_NONE) return e;
    BookmarkSet* set = Personal(doc);
    BookmarkEntry* b = BookmarkById(set, id);
    // Ids whose number part is 0 are roots and cannot be renamed.
    if (!b || (id & 0xFFFFu) == 0) return ERR_BAD_DATA;
    BookmarkFields check{};
    check.name = fields->name;
    check.nameUnits = fields->nameUnits;
    // The stored address is measured with the new name, so the combined limit covers what the
    // bookmark will hold after the rename.
    check.address = BookmarkString(set, b->address, &check.addressUnits);
    if (!BookmarkTextsFit(&check)) return ERR_TOO_LARGE;
    uint32_t ref = 0;
    if (fields->name && fields->nameUnits > 0) {
        e = StoreBookmarkText(set, fields->name, fields->nameUnits, b->name, &ref);
        if (e != ERR_NONE) return e;
    }
    // A null or empty new name leaves `ref` at 0, which leaves the bookmark without a name. A
    // stored name may reuse the old name's space.
    b->name = ref;
    set->flags |= kAnnotChanged;
    return ERR_NONE;
}

ErrorCode DeleteBookmark(Document* doc, uint32_t id) {
    if (!doc) return ERR_BAD_DATA;
    BookmarkSet* set = Personal(doc);
    BookmarkEntry* top = BookmarkById(set, id);
    if (!top || (id & 0xFFFFu) == 0) return ERR_BAD_DATA;
    // The subtree is collected on a stack of at most `count` ids; a removed
    // entry is no longer found, so links that loop back are not followed.
    uint32_t* stack = static_cast<uint32_t*>(PlatAlloc(static_cast<int32_t>(set->count * 4)));
    if (!stack) return ERR_NO_MEMORY;
    // The subtree is detached from its siblings first, while its entries are still found. After
    // that, the loop releases each entry and pushes its children.
    UnlinkBookmark(set, top);
    const uint32_t capacity = set->count;
    uint32_t depth = 0;
    stack[depth++] = id;
    while (depth > 0) {
        BookmarkEntry* b = BookmarkById(set, stack[--depth]);
        if (!b) continue;
        uint32_t child = b->firstChild;
        ReleaseBookmark(set, b);
        // Pushing stops at `capacity` entries, so the stack cannot overflow even when a file's
        // sibling chains are longer than the set.
        for (uint32_t steps = 0; steps < capacity && depth < capacity; ++steps) {
            const BookmarkEntry* c = BookmarkById(set, child);
            if (!c) break;
            stack[depth++] = c->id;
            child = c->nextSibling;
        }
    }
    PlatFree(stack);
    set->flags |= kAnnotRemoved;
    return ERR_NONE;
}

uint32_t BookmarkLink(const Document* doc, int which, uint32_t id) {
    if (!doc) return 0;
    // The tree is picked by the id's top byte. Which values 1 and 2 then ignore the id and read a
    // root's first child.
    const BookmarkSet* set = (id & 0xFF000000u) == kBookmarkSourceDocument ? &doc->docBookmarks : &doc->personalBookmarks;
    uint32_t link = kNone;
    if (which == 1 || which == 2) {
        set = which == 1 ? &doc->docBookmarks : &doc->personalBookmarks;
        const BookmarkEntry* root = BookmarkById(set, which == 1 ? kBookmarkSourceDocument : kBookmarkSourcePersonal);
        if (root) link = root->firstChild;
    } else {
        const BookmarkEntry* b = BookmarkById(set, id);
        if (!b) return 0;
        link = which == 3 ? b->parent : which == 4 ? b->firstChild : which == 5 ? b->nextSibling : kNone;
    }
    // A link is returned only when it names an existing entry of that tree, so kNone or a dangling
    // link reads as 0.
    return BookmarkById(set, link) ? link : 0;
}

namespace {
struct FindName {
    const BookmarkSet* set;
    const uint16_t* name;
    uint32_t units;
    uint32_t found;
};
// Returning true continues the walk and returning false stops it. Roots (number part 0) are
// skipped, and a match needs equal length and equal units one by one.
bool MatchName(void* context, const BookmarkEntry* entry, uint32_t) {
    FindName* f = static_cast<FindName*>(context);
    if ((entry->id & 0xFFFFu) == 0) return true;
    uint32_t n = 0;
    const uint16_t* s = BookmarkString(f->set, entry->name, &n);
    if (n != f->units) return true;
    for (uint32_t i = 0; i < n; ++i)
        if (s[i] != f->name[i]) return true;
    f->found = entry->id;
    return false;
}
}  // namespace

uint32_t FindPersonalBookmark(const Document* doc, const uint16_t* name, uint32_t units) {
    if (!doc) return 0;
    FindName f{&doc->personalBookmarks, name, units, 0};
    // A walk that reports an error gives 0. When no entry matched, `found` stays 0.
    if (BookmarkWalk(&doc->personalBookmarks, MatchName, &f) != ERR_NONE) return 0;
    return f.found;
}

// ---- comments --------------------------------------------------------------------

bool CommentTextFits(const uint16_t* units, uint32_t count) {
    // A null or empty text always fits. Otherwise both the unit limit and the UTF-8 byte limit
    // must hold.
    if (!units || count == 0) return true;
    return count <= kMaxCommentTextUnits && Utf8Length(units, count) <= kMaxCommentTextBytes;
}

namespace {

CommentStore* Store(const Document* doc) { return doc ? doc->comments.store : nullptr; }

// Stores title and text for `c` (reusing its old text space), all or nothing.
ErrorCode StoreTexts(CommentStore* s, const CommentFields* f, uint32_t oldText, uint32_t* title, uint32_t* text) {
    *title = *text = 0;
    // Both texts are checked before either is stored. The title is stored fresh, while the text
    // may reuse `oldText`.
    if (!CommentTextFits(f->title, f->titleUnits) || !CommentTextFits(f->text, f->textUnits)) return ERR_TOO_LARGE;
    ErrorCode e = ERR_NONE;
    if (f->title && f->titleUnits > 0) e = StoreCommentText(s, f->title, f->titleUnits, 0, title);
    if (e == ERR_NONE && f->text && f->textUnits > 0) e = StoreCommentText(s, f->text, f->textUnits, oldText, text);
    return e;
}

// Every link to `c` (a page's first comment, another comment's next) is moved
// on to what follows it. All entries are looked at, so chains a file made
// shared or looping are mended too.
void UnlinkComment(CommentStore* s, const CommentEntry* c) {
    // A comment that names itself as next, or whose next is not found, leaves kCommentNone behind
    // it. Example: with page chain 5, 7, 9, removing 7 sets 5's next to 9.
    const uint32_t after = (c->next == c->id || !CommentById(s, c->next)) ? kCommentNone : c->next;
    for (uint32_t i = 0; i < s->entryCount; ++i) {
        CommentEntry* e = CommentAt(s, i);
        if (e && e != c && e->next == c->id) e->next = after;
    }
    // Page slots hold only 16-bit numbers, so both the match and the replacement use the low 16
    // bits.
    for (uint16_t p = 0; p < s->pageCount; ++p)
        if (s->pageTable[p] == (c->id & 0xFFFFu)) s->pageTable[p] = static_cast<uint16_t>(after & 0xFFFFu);
}

void FillComment(const CommentStore* s, const CommentEntry* c, CommentFields* out) {
    *out = CommentFields{};
    out->commentType = c->commentType;
    out->commentFlags = c->commentFlags;
    out->title = CommentString(s, c->title, &out->titleUnits);
    out->text = CommentString(s, c->text, &out->textUnits);
    out->colour = c->colour;
    out->created = c->created;
    out->anchor = c->anchor;
    out->id = c->id;
    out->next = c->next;
}

}  // namespace

uint32_t AddComment(Document* doc, const CommentFields* f, uint16_t page, int32_t place, ErrorCode* err) {
    ErrorCode local = ERR_NONE;
    if (!err) err = &local;
    *err = CanStoreComments(doc);
    if (*err != ERR_NONE) return 0;
    CommentStore* s = Store(doc);
    // The page is checked only after CanStoreComments, which guarantees a store exists.
    if (!f || page >= s->pageCount) {
        *err = ERR_BAD_DATA;
        return 0;
    }
    CommentEntry* after = nullptr;
    if (place != kPlaceFirst && place != kPlaceLast) {
        after = CommentById(s, static_cast<uint32_t>(place));
        // The comment to insert after must exist, must not be a root, and must sit on the same
        // page.
        if (!after || (after->id & 0xFFFFu) == 0 || after->anchor.start.page != page) {
            *err = ERR_BAD_DATA;
            return 0;
        }
    }
    uint32_t title = 0, text = 0;
    *err = StoreTexts(s, f, 0, &title, &text);
    if (*err != ERR_NONE) return 0;
    const uint32_t afterId = after ? after->id : 0;
    CommentEntry* c = NewComment(s, err);  // may move nothing, but look `after` up again below
    if (!c) return 0;
    c->commentType = f->commentType;
    c->commentFlags = f->commentFlags;
    c->title = title;
    c->text = text;
    c->colour = f->colour;
    c->created = f->created;
    c->anchor = f->anchor;
    // The page argument overrides any page in the caller's anchor.
    c->anchor.start.page = static_cast<int16_t>(page);
    c->anchor.valid = 1;
    const uint32_t id = c->id;
    // The page's first comment is read after NewComment. A 0 means the page has no comments yet.
    const uint32_t first = FirstCommentOfPage(s, page);
    if (afterId) {
        CommentEntry* a = CommentById(s, afterId);
        c->next = a->next;
        a->next = id;
    } else if (place == kPlaceFirst || first == 0) {
        c->next = first ? first : kCommentNone;
        SetPageFirstComment(s, page, id);
    } else {
        CommentEntry* last = CommentById(s, first);
        // The walk to the end of the page's chain is bounded by entryCount, and it stops at a
        // missing entry or at the new entry itself.
        for (uint32_t steps = 0; steps < s->entryCount; ++steps) {
            CommentEntry* next = CommentById(s, last->next);
            if (!next || next == c) break;
            last = next;
        }
        c->next = kCommentNone;
        last->next = id;
    }
    s->flags |= kAnnotAdded;
    // The new id becomes the single undo state, replacing any earlier one.
    doc->undoComment = id;
    return id;
}

ErrorCode GetComment(const Document* doc, uint32_t id, CommentFields* out) {
    const CommentStore* s = Store(doc);
    const CommentEntry* c = CommentById(s, id);
    if (!c || !out || (id & 0xFFFFu) == 0) return ERR_BAD_DATA;
    FillComment(s, c, out);
    return ERR_NONE;
}

ErrorCode ChangeComment(Document* doc, uint32_t id, const CommentFields* f) {
    CommentStore* s = Store(doc);
    CommentEntry* c = CommentById(s, id);
    if (!c || !f || (id & 0xFFFFu) == 0) return ERR_BAD_DATA;
    if (doc->file && doc->file->readOnly) return ERR_FILE_WRITE;
    uint32_t title = 0, text = 0;
    // The texts are stored before any field changes, so a refused text leaves the comment as it
    // was. The old text's space is offered for reuse.
    ErrorCode e = StoreTexts(s, f, c->text, &title, &text);
    if (e != ERR_NONE) return e;
    // The page is saved before the anchor is overwritten and then written back, so a change never
    // moves a comment to another page. The creation time is also kept.
    const int16_t page = c->anchor.start.page;
    c->commentType = f->commentType;
    c->commentFlags = f->commentFlags;
    c->title = title;
    c->text = text;
    c->colour = f->colour;
    c->anchor = f->anchor;
    c->anchor.start.page = page;
    c->anchor.valid = 1;
    s->flags |= kAnnotChanged;
    return ERR_NONE;
}

ErrorCode DeleteComment(Document* doc, uint32_t id) {
    CommentStore* s = Store(doc);
    CommentEntry* c = CommentById(s, id);
    if (!c || (id & 0xFFFFu) == 0) return ERR_BAD_DATA;
    // The comment is unlinked while its id and next are still readable, and only then released.
    UnlinkComment(s, c);
    ReleaseComment(s, c);
    s->flags |= kAnnotRemoved;
    // The undo state is dropped if it named this comment, so an undo never deletes whatever later
    // takes its place.
    if (doc->undoComment == id) doc->undoComment = 0;
    return ERR_NONE;
}

uint32_t CommentOnPage(const Document* doc, int which, uint16_t page, uint32_t id) {
    const CommentStore* s = Store(doc);
    if (!s) return 0;
    return which == 1 ? FirstCommentOfPage(s, page) : NextCommentOfPage(s, id);
}

// Undo is possible only while the recorded id still finds a comment.
bool CanUndoComment(const Document* doc) { return doc && doc->undoComment != 0 && CommentById(Store(doc), doc->undoComment); }

ErrorCode UndoComment(Document* doc) {
    if (!CanUndoComment(doc)) return ERR_NONE;
    const uint32_t id = doc->undoComment;
    // The undo state is cleared before the delete, so a failed delete is not retried by a second
    // undo.
    doc->undoComment = 0;
    return DeleteComment(doc, id);
}

void ClearUndoComment(Document* doc) {
    if (doc) doc->undoComment = 0;
}

// ---- drawing -------------------------------------------------------------------------

namespace {

// A highlight over a text range: one rectangle per line it touches, as the
// text engine measures them on the content being drawn. A range that does not
// lie on this content draws nothing; running out of memory is the rendering's
// failure, never a page silently shown without the highlight.
constexpr uint32_t kMaxHighlightRects = 64000 / (sizeof(RangeRect) + sizeof(HighlightRect));

// Works in two passes: RangeRects with no buffer first gives the count, then fills the rectangles
// into one allocation. These are copied into paint records and painted in the given colour.
ErrorCode DrawTextHighlight(RenderContext* ctx, Page* page, const AnchorRange& range, uint32_t colour) {
    const bool inFlowed = ctx->content == &page->reflowed;
    uint32_t count = 0;
    ErrorCode err = RangeRects(page, inFlowed, false, &range, nullptr, &count);
    if (err == ERR_NO_MEMORY) return err;
    // Any error other than memory shortage, an empty range or too many lines quietly draws
    // nothing.
    if (err != ERR_NONE || count == 0 || count > kMaxHighlightRects) return ERR_NONE;
    uint8_t* block = static_cast<uint8_t*>(PlatAlloc(static_cast<int32_t>(count * (sizeof(RangeRect) + sizeof(HighlightRect)))));
    if (!block) return ERR_NO_MEMORY;
    RangeRect* rects = reinterpret_cast<RangeRect*>(block);
    HighlightRect* paint = reinterpret_cast<HighlightRect*>(block + count * sizeof(RangeRect));
    err = RangeRects(page, inFlowed, false, &range, rects, &count);
    if (err == ERR_NONE) {
        for (uint32_t i = 0; i < count; ++i)
            paint[i] = HighlightRect{rects[i].left, rects[i].top, rects[i].right, rects[i].bottom, rects[i].scale};
        PaintHighlightRects(ctx, paint, static_cast<uint16_t>(count), colour);
    }
    PlatFree(block);
    // Only a memory shortage from the second pass is passed on; other failures count as drawn.
    return err == ERR_NO_MEMORY ? err : ERR_NONE;
}

}  // namespace

uint32_t CommentAtPoint(Page* page, bool inFlowed, int16_t x, int16_t y) {
    if (!page) return 0;
    const Document* doc = page->laidOut.document;
    const CommentStore* s = Store(doc);
    // Page numbers start at 1, so a number below 1 has no comment chain.
    if (!s || page->laidOut.pageNumber < 1) return 0;
    const uint16_t index = static_cast<uint16_t>(page->laidOut.pageNumber - 1);
    RangeRect rects[64];  // a highlight over more lines than this is not hit-tested
    uint32_t id = FirstCommentOfPage(s, index);
    // The chain walk is bounded by entryCount, so a looping chain ends.
    for (uint32_t steps = 0; id && steps < s->entryCount; ++steps, id = NextCommentOfPage(s, id)) {
        const CommentEntry* c = CommentById(s, id);
        if (!c || c->anchor.kind != kAnchorText) continue;
        uint32_t count = 64;
        // `count` goes in as the buffer's 64 slots and comes back as the number filled. A failing
        // call skips the comment.
        if (RangeRects(page, inFlowed, false, &c->anchor, rects, &count) != ERR_NONE) continue;
        for (uint32_t i = 0; i < count; ++i) {
            const RangeRect& r = rects[i];
            // Edges count as inside. The first comment in chain order that holds the point wins.
            if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return id;
        }
    }
    return 0;
}

ErrorCode DrawAnnotations(RenderContext* ctx, void* user) {
    Page* page = static_cast<Page*>(user);
    if (!page || !ctx || !ctx->content) return ERR_NONE;
    const Document* doc = page->laidOut.document;
    const CommentStore* s = Store(doc);
    if (!s || page->laidOut.pageNumber < 1) return ERR_NONE;
    const uint16_t index = static_cast<uint16_t>(page->laidOut.pageNumber - 1);
    const PageHeader& h = ctx->content->header;
    // A non-positive scale is treated as 128. At 128 the side is 12 and the border 2; at 256 the
    // side is 6 and the border 1; at 64 the side is 24 and the border 4.
    const int32_t scale = ctx->scale > 0 ? ctx->scale : 128;
    // A note's mark: a square of 12 pixels whatever the zoom, at its point or,
    // for a note of the whole page, in the page's top right corner.
    int32_t side = 12 * 128 / scale;
    if (side < 1) side = 1;
    const int32_t border = side / 6 > 0 ? side / 6 : 1;
    uint32_t id = FirstCommentOfPage(s, index);
    for (uint32_t steps = 0; id && steps < s->entryCount; ++steps, id = NextCommentOfPage(s, id)) {
        const CommentEntry* c = CommentById(s, id);
        // A missing entry ends the chain here.
        if (!c) break;
        const uint8_t rgb[3] = {uint8_t(c->colour >> 16), uint8_t(c->colour >> 8), uint8_t(c->colour)};
        if (c->anchor.kind == kAnchorText) {
            const ErrorCode err = DrawTextHighlight(ctx, page, c->anchor, c->colour);
            // A memory shortage stops the drawing and goes back to the renderer.
            if (err != ERR_NONE) return err;
            continue;
        }
        // Only notes get a mark; other non-text comments draw nothing.
        if (c->commentType != kCommentNote) continue;
        int32_t x = c->anchor.start.x, y = c->anchor.start.y;
        if (x == kAnchorUnset || y == kAnchorUnset || c->anchor.kind != kAnchorArea) {
            // Example: width 600, side 12 and border 2 give x = 584 and y = 4.
            x = int32_t(h.width) - side - border * 2;
            y = border * 2;
        }
        // Coordinates are clamped to ±32000 so they fit the 16-bit Box fields.
        auto clamp = [](int32_t v) { return static_cast<int16_t>(v < -32000 ? -32000 : v > 32000 ? 32000 : v); };
        const uint8_t black[3] = {0, 0, 0};
        // A black square is drawn, then the inner square inset by `border` is filled with the
        // comment's colour. This leaves a black frame `border` wide.
        FillRect(ctx, Box{clamp(x), clamp(y), clamp(x + side), clamp(y + side)}, black, 1);
        FillRect(ctx, Box{clamp(x + border), clamp(y + border), clamp(x + side - border), clamp(y + side - border)}, rgb, 1);
    }
    return ERR_NONE;
}

}  // namespace tvl
