// Parsing of bookmark records into the bookmark tree (see bookmarkrecord.h).
//
// Entries and texts are built in two scratch buffers and appended to their
// tables in chunks ("flushes"): an entry chunk holds at most 1000 entries, and
// the texts are flushed once more than 53760 bytes are buffered, which leaves
// 10240 bytes for the next bookmark's texts in a 64000-byte buffer. While a
// bookmark sits in the buffer its text references are relative to the text
// buffer; a flush turns them into offsets in the texts table.
#include "loading/bookmarkrecord.h"

#include "container/record.h"
#include "platform/bytereader.h"
#include "platform/platform.h"
#include "platform/utf.h"

namespace tvl {

namespace {

constexpr uint32_t kTextBufferMax = 64000;
constexpr uint32_t kTextFlushAbove = 64000 - 10240;
constexpr uint32_t kEntrySize = sizeof(BookmarkEntry);

struct Parser {
    BookmarkSet* set = nullptr;
    uint32_t tag = 0;
    uint32_t declared = 0;             // N: the records' item counts added up
    BookmarkEntry* entries = nullptr;  // scratch entry buffer
    uint32_t entryCap = 0;
    uint32_t entryUsed = 0;            // finished entries in the buffer
    uint8_t* texts = nullptr;          // scratch text buffer
    uint32_t textCap = 0;              // bytes, even
    uint32_t textUsed = 0;             // bytes, even
    uint16_t* order = nullptr;         // scratch order table, `declared` slots
    BookmarkEntry* current = nullptr;  // open bookmark (entries[entryUsed]), null before the first code 5
    uint32_t currentNumber = 0;
    int16_t* selected = nullptr;       // anchor position codes 23-27 write to
    uint32_t started = 0;              // k: bookmarks started
};

void InitEntry(BookmarkEntry* e, uint32_t tag, uint32_t number) {
    *e = BookmarkEntry{};
    e->id = tag | number;
    e->parent = kBookmarkNone;
    e->nextSibling = kBookmarkNone;
    e->firstChild = kBookmarkNone;
    if (number == 0) return;  // the root: zero apart from its id and empty links
    e->linkType = 2;
    e->anchorKind = 1;
    for (int i = 0; i < 5; ++i) e->anchorEnd[i] = -1;
    e->viewMode = 1;
    e->zoom = -1;
    e->parent = tag;
}

// Completes the anchor of a finished bookmark: unset end values take the
// start's, and the values a kind does not use are cleared.
void FinishEntry(BookmarkEntry* e, uint32_t number) {
    if (number == 0) return;
    int16_t* s = e->anchorStart;
    int16_t* n = e->anchorEnd;
    if (e->anchorKind == 0) {
        for (int i = 0; i < 5; ++i) s[i] = n[i] = INT16_MIN;
    } else {
        if (n[0] == -1) n[0] = s[0];
        if (e->anchorKind == 1) {  // an area: x and y matter
            if (n[3] == -1) n[3] = s[3];
            if (n[4] == -1) n[4] = s[4];
            n[1] = n[2] = 0;
        } else {  // a text range: block and glyph matter
            if (n[1] == -1) n[1] = s[1];
            if (n[2] == -1) n[2] = s[2];
            n[3] = n[4] = 0;
        }
    }
    e->anchorValid = 1;
}

// Appends the buffered texts, then the buffered entries, to their tables.
ErrorCode Flush(Parser& p) {
    BookmarkSet* set = p.set;
    if (p.textUsed > 0) {
        ErrorCode e = TableAddChunk(set->texts, static_cast<int32_t>(p.textUsed));
        if (e != ERR_NONE) return e;
        if (TableWrite(set->texts, 0, p.texts, static_cast<int32_t>(p.textUsed)) != int32_t(p.textUsed))
            return ERR_FILE_WRITE;
        for (uint32_t i = 0; i < p.entryUsed; ++i) {
            if (p.entries[i].name) p.entries[i].name += set->textBytes;
            if (p.entries[i].address) p.entries[i].address += set->textBytes;
        }
        set->textBytes += p.textUsed;
        p.textUsed = 0;
    }
    if (p.entryUsed > 0) {
        int32_t bytes = static_cast<int32_t>(p.entryUsed * kEntrySize);
        ErrorCode e = TableAddChunk(set->entries, bytes);
        if (e != ERR_NONE) return e;
        if (TableWrite(set->entries, 0, p.entries, bytes) != bytes) return ERR_FILE_WRITE;
        set->entriesStored = static_cast<uint16_t>(set->entriesStored + p.entryUsed);
        p.entryUsed = 0;
    }
    return ERR_NONE;
}

ErrorCode StartBookmark(Parser& p) {
    if (p.current) {
        FinishEntry(p.current, p.currentNumber);
        ++p.entryUsed;
        p.current = nullptr;
    }
    // The entry buffer and the order table are sized from the declared count.
    if (p.started >= p.declared) return ERR_BAD_DATA;
    if (p.entryUsed >= p.entryCap || p.entryUsed >= kBookmarksPerChunk || p.textUsed > kTextFlushAbove) {
        ErrorCode e = Flush(p);
        if (e != ERR_NONE) return e;
    }
    p.currentNumber = p.started;
    p.current = &p.entries[p.entryUsed];
    InitEntry(p.current, p.tag, p.currentNumber);
    p.selected = nullptr;
    ++p.started;
    return ERR_NONE;
}

// Converts a UTF-8 text to UTF-16 at the end of the text buffer and sets *ref to
// it (relative to the buffer). The text is always terminated: when it fills the
// rest of the buffer its last unit gives way to the terminator.
ErrorCode StoreText(Parser& p, const uint8_t* data, uint32_t length, uint32_t* ref) {
    uint32_t avail = (p.textCap - p.textUsed) / 2;
    if (avail == 0) {
        if (length == 0) {
            *ref = 0;
            return ERR_NONE;
        }
        return ERR_NOT_VALID_FILE;  // nothing of it can be converted
    }
    uint16_t* target = reinterpret_cast<uint16_t*>(p.texts + p.textUsed);
    uint32_t capacity = avail;
    ErrorCode e = Utf8ToRecordText16(data, length, target, &capacity);
    if (e != ERR_NONE) return e;
    uint32_t units = capacity / 2;
    if (units > avail) units = avail;
    if (units == 0 || target[units - 1] != 0) {
        if (units < avail)
            target[units++] = 0;
        else
            target[units - 1] = 0;
    }
    *ref = BookmarkTextRef(p.textUsed);
    p.textUsed += units * 2;
    return ERR_NONE;
}

ErrorCode ReadValue(ByteReader& r, uint8_t sizeClass, uint16_t* value) {
    if (sizeClass == 1) {
        uint8_t b = 0;
        ErrorCode e = ReadU8(r, &b);
        *value = b;
        return e;
    }
    return ReadU16(r, value);
}

// A link field's bookmark number, taken only when it can name a bookmark.
uint32_t LinkValue(const Parser& p, uint16_t number, uint32_t old, bool zeroIsNone) {
    if ((zeroIsNone && number == 0) || number >= p.declared) return old;
    return p.tag | number;
}

ErrorCode ParsePayload(Parser& p, ByteReader r) {
    while (ReaderLeft(r) > 0) {
        uint8_t tagByte = *r.pos++;
        uint8_t code = tagByte & 0x3F;
        uint8_t sizeClass = tagByte >> 6;
        if (code == kBmInvalid) return ERR_BAD_DATA;
        if (code == kBmStart) {
            ErrorCode e = StartBookmark(p);
            if (e != ERR_NONE) return e;
            continue;
        }
        // Every other field belongs to a bookmark.
        if (!p.current) return ERR_BAD_DATA;
        BookmarkEntry* b = p.current;
        if (code <= 4) continue;
        if (code == kBmSelectStart) {
            p.selected = b->anchorStart;
            continue;
        }
        if (code == kBmSelectEnd) {
            p.selected = b->anchorEnd;
            continue;
        }
        if (code == kBmName || code == kBmAddress) {
            const uint8_t* data = nullptr;
            uint32_t length = 0;
            ErrorCode e = ReadFieldData(r, sizeClass, &data, &length);
            if (e == ERR_NONE) e = StoreText(p, data, length, code == kBmName ? &b->name : &b->address);
            if (e != ERR_NONE) return e;
            continue;
        }
        bool isValue = code == kBmAnchorKind || (code >= kBmPosPage && code <= kBmPosY) ||
                       (code >= kBmViewMode && code <= kBmNextSibling) || code == kBmLinkType;
        if (!isValue) {
            const uint8_t* data = nullptr;
            uint32_t length = 0;
            ErrorCode e = ReadFieldData(r, sizeClass, &data, &length);
            if (e != ERR_NONE) return e;
            continue;
        }
        if (code >= kBmPosPage && code <= kBmPosY && !p.selected) return ERR_BAD_DATA;
        uint16_t v = 0;
        ErrorCode e = ReadValue(r, sizeClass, &v);
        if (e != ERR_NONE) return e;
        int16_t sv = static_cast<int16_t>(v);
        switch (code) {
            case kBmAnchorKind: b->anchorKind = sv; break;
            case kBmViewMode: b->viewMode = sv; break;
            case kBmZoom: b->zoom = sv; break;
            case kBmRotation: b->rotation = sv == 1 ? 0 : sv == 2 ? 90 : sv == 3 ? 270 : sv; break;
            case kBmViewFlags: b->viewFlags = sv; break;
            case kBmParent: b->parent = LinkValue(p, v, b->parent, false); break;
            case kBmFirstChild: b->firstChild = LinkValue(p, v, b->firstChild, true); break;
            case kBmNextSibling: b->nextSibling = LinkValue(p, v, b->nextSibling, true); break;
            case kBmLinkType: b->linkType = v; break;
            default: p.selected[code - kBmPosPage] = sv; break;
        }
    }
    return ERR_NONE;
}

// Links are taken when below the declared count; when fewer bookmarks were
// stored, those naming a missing one are turned into none.
void DropDanglingLinks(BookmarkSet* set, uint32_t stored) {
    auto fix = [stored](uint32_t* link) {
        uint32_t number = *link & 0xFFFF;
        if (number != kBookmarkNone && number >= stored) *link = kBookmarkNone;
    };
    ChunkedTable* t = set->entries;
    for (int32_t c = 0; t && c < t->count; ++c) {
        if (!t->chunks[c]) continue;
        BookmarkEntry* e = reinterpret_cast<BookmarkEntry*>(t->chunks[c]);
        uint32_t n = static_cast<uint32_t>(t->chunkSizes[c]) / kEntrySize;
        for (uint32_t i = 0; i < n; ++i) {
            fix(&e[i].parent);
            fix(&e[i].nextSibling);
            fix(&e[i].firstChild);
        }
    }
}

ErrorCode Parse(Parser& p, DocFile* file) {
    BookmarkSet* set = p.set;
    RecordList* list = &set->list;

    set->storageMode = NewStorageMode(p.tag == kBookmarkSourceDocument ? 2 : 1);
    if (!set->storageMode) return ERR_NO_MEMORY;
    set->entries = TableCreate(set->storageMode);
    if (!set->entries) return ERR_NO_MEMORY;
    set->texts = TableCreate(set->storageMode);
    if (!set->texts) return ERR_NO_MEMORY;
    set->order = TableCreate(set->storageMode);
    if (!set->order) return ERR_NO_MEMORY;

    int64_t payloadTotal = 0;
    for (uint16_t i = 0; i < list->count; ++i) {
        ErrorCode e = ListLoadPlain(list, i, file);
        if (e != ERR_NONE) return e;
        if (list->lengths[i] < int32_t(kRecordHeaderSize)) return ERR_BAD_DATA;
        payloadTotal += list->lengths[i] - int32_t(kRecordHeaderSize);
        p.declared += RecordItemCount(list->records[i]);
    }

    // The order table must fit one chunk; this also keeps numbers below 0xFFFF.
    if (p.declared > kMaxBookmarks) return ERR_BAD_DATA;
    p.entryCap = p.declared > kBookmarksPerChunk ? kBookmarksPerChunk : p.declared;
    if (p.entryCap > 0) {
        p.entries = static_cast<BookmarkEntry*>(PlatAllocZero(static_cast<int32_t>(p.entryCap * kEntrySize)));
        if (!p.entries) return ERR_NO_MEMORY;
        p.order = static_cast<uint16_t*>(PlatAlloc(static_cast<int32_t>(p.declared * 2)));
        if (!p.order) return ERR_NO_MEMORY;
        for (uint32_t i = 0; i < p.declared; ++i) p.order[i] = static_cast<uint16_t>(i);
    }
    // Every text field costs at least as many payload bytes as units it yields
    // (terminator included), and each bookmark's code 5 and code 4 are not text.
    int64_t units = payloadTotal - 2 * int64_t(p.declared) + 2;
    if (units > 0) {
        int64_t bytes = units * 2 > kTextBufferMax ? kTextBufferMax : units * 2;
        p.textCap = static_cast<uint32_t>(bytes);
        p.texts = static_cast<uint8_t*>(PlatAlloc(static_cast<int32_t>(p.textCap)));
        if (!p.texts) return ERR_NO_MEMORY;
    }

    for (uint16_t i = 0; i < list->count; ++i) {
        ByteReader r = MakeReader(list->records[i] + kRecordHeaderSize,
                                  static_cast<size_t>(list->lengths[i]) - kRecordHeaderSize);
        ErrorCode e = ParsePayload(p, r);
        if (e != ERR_NONE) return e;
    }
    if (p.current) {
        FinishEntry(p.current, p.currentNumber);
        ++p.entryUsed;
        p.current = nullptr;
    }
    ErrorCode e = Flush(p);
    if (e != ERR_NONE) return e;

    uint32_t stored = p.started;
    if (stored < p.declared) DropDanglingLinks(set, stored);
    if (stored > 0) {
        int32_t bytes = static_cast<int32_t>(stored * 2);
        e = TableAddChunk(set->order, bytes);
        if (e != ERR_NONE) return e;
        if (TableWrite(set->order, 0, p.order, bytes) != bytes) return ERR_FILE_WRITE;
    }
    set->count = stored;
    for (uint16_t i = 0; i < list->count; ++i) ListUnload(list, i, file);
    return ERR_NONE;
}

}  // namespace

ErrorCode ParseBookmarks(BookmarkSet* set, uint32_t sourceTag, DocFile* file) {
    set->sourceTag = sourceTag;
    set->count = 0;
    set->entriesStored = 0;
    set->textBytes = 0;
    if (set->list.count == 0) return ERR_NONE;
    Parser p;
    p.set = set;
    p.tag = sourceTag;
    ErrorCode e = Parse(p, file);
    // Only what reached the tables counts; the scratch buffers go either way.
    if (e != ERR_NONE) set->count = set->entriesStored;
    PlatFree(p.entries);
    PlatFree(p.texts);
    PlatFree(p.order);
    return e;
}

void FreeBookmarkSet(BookmarkSet* set, DocFile* file) {
    if (!set) return;
    ListFree(&set->list, file);
    TableFree(set->entries);
    TableFree(set->texts);
    TableFree(set->order);
    FreeStorageMode(set->storageMode);
    *set = BookmarkSet{};
}

BookmarkEntry* BookmarkAt(const BookmarkSet* set, uint32_t index) {
    const ChunkedTable* t = set ? set->entries : nullptr;
    for (int32_t c = 0; t && c < t->count; ++c) {
        uint32_t n = static_cast<uint32_t>(t->chunkSizes[c]) / kEntrySize;
        if (index < n) return t->chunks[c] ? reinterpret_cast<BookmarkEntry*>(t->chunks[c]) + index : nullptr;
        index -= n;
    }
    return nullptr;
}

BookmarkEntry* BookmarkById(const BookmarkSet* set, uint32_t id) {
    if (!set || !set->order || (id & 0xFFFF0000u) != set->sourceTag) return nullptr;
    uint32_t number = id & 0xFFFFu;
    if (number == kBookmarkNone) return nullptr;
    const ChunkedTable* t = set->order;
    for (int32_t c = 0; c < t->count; ++c) {
        uint32_t n = static_cast<uint32_t>(t->chunkSizes[c]) / 2;
        if (number < n) {
            if (!t->chunks[c]) return nullptr;
            uint16_t slot;  // processor order
            CopyBytes(&slot, t->chunks[c] + 2 * number, 2);
            if (slot == kBookmarkNone) return nullptr;
            BookmarkEntry* e = BookmarkAt(set, slot);
            return e && e->id == id ? e : nullptr;
        }
        number -= n;
    }
    return nullptr;
}

const uint16_t* BookmarkString(const BookmarkSet* set, uint32_t ref, uint32_t* units) {
    if (units) *units = 0;
    if (!set || !set->texts || ref == 0) return nullptr;
    uint32_t offset = ref - 1;
    if (offset % 2 != 0) return nullptr;
    const ChunkedTable* t = set->texts;
    for (int32_t c = 0; c < t->count; ++c) {
        uint32_t size = static_cast<uint32_t>(t->chunkSizes[c]);
        if (offset < size) {
            if (!t->chunks[c]) return nullptr;
            const uint16_t* s = reinterpret_cast<const uint16_t*>(t->chunks[c] + offset);
            uint32_t max = (size - offset) / 2, n = 0;
            while (n < max && s[n] != 0) ++n;
            if (units) *units = n;
            return s;
        }
        offset -= size;
    }
    return nullptr;
}

ErrorCode BookmarkWalk(const BookmarkSet* set, BookmarkVisitor visit, void* context) {
    if (!set || set->count == 0) return ERR_NONE;
    const BookmarkEntry* node = BookmarkById(set, set->sourceTag);
    if (!node) return ERR_NONE;
    // The path from the root to the current bookmark; its depth stays below the
    // number of visits, which the count bounds.
    uint32_t* path = static_cast<uint32_t*>(PlatAlloc(static_cast<int32_t>(set->count * sizeof(uint32_t))));
    if (!path) return ERR_NO_MEMORY;
    uint32_t depth = 0, visited = 0;
    while (node && visited < set->count) {
        ++visited;
        if (!visit(context, node, depth)) break;
        const BookmarkEntry* child = BookmarkById(set, node->firstChild);
        if (child && depth + 1 < set->count) {
            path[depth++] = node->id;
            node = child;
            continue;
        }
        // No child: the next sibling, or the next sibling of the nearest
        // ancestor that has one. The root's siblings are not part of the tree.
        for (;;) {
            if (depth == 0) {
                node = nullptr;
                break;
            }
            const BookmarkEntry* next = BookmarkById(set, node->nextSibling);
            if (next) {
                node = next;
                break;
            }
            node = BookmarkById(set, path[--depth]);
            if (!node) break;
        }
    }
    PlatFree(path);
    return ERR_NONE;
}

}  // namespace tvl
