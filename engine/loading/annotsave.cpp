// Writing personal bookmark records and saving the annotation records. See
// annotsave.h for what a save guarantees.
#include "loading/annotsave.h"

#include "container/docsave.h"
#include "container/record.h"
#include "loading/comments.h"
#include "platform/platform.h"
#include "platform/utf.h"

namespace tvl {

namespace {

constexpr uint8_t kClassValue1 = 0x40;  // value in one byte
constexpr uint8_t kClassValue2 = 0x80;  // value in two bytes
constexpr uint8_t kClassData = 0xC0;    // data with a length
constexpr uint32_t kMaxFieldData = 32767;  // a data length has at most 15 bits
// A reader keeps room for 10240 bytes of UTF-16 (terminators included) for the
// texts of one bookmark; longer texts would come back cut short when the
// document is reopened, so such a bookmark makes the save fail instead.
constexpr uint32_t kMaxBookmarkTextBytes = 10240;
constexpr uint32_t kMaxAnnotationPayload = kMaxAnnotationRecord - kRecordHeaderSize;
constexpr uint32_t kEntrySize = sizeof(BookmarkEntry);
constexpr uint16_t kNoNumber = 0xFFFF;

// ---- tagged fields -------------------------------------------------------------

// A bounded byte sink. Anything that does not fit sets `overflow` and is dropped;
// the caller turns an overflow into -182 before using the bytes.
struct Sink {
    uint8_t* bytes = nullptr;
    uint32_t cap = 0;
    uint32_t used = 0;
    bool overflow = false;
};

void PutByte(Sink& s, uint8_t b) {
    if (s.used >= s.cap) {
        s.overflow = true;
        return;
    }
    s.bytes[s.used++] = b;
}

void PutTag(Sink& s, uint8_t code) { PutByte(s, code & 0x3F); }

void PutValue(Sink& s, uint8_t code, int32_t v) {
    if (v >= 0 && v < 256) {
        PutByte(s, kClassValue1 | (code & 0x3F));
        PutByte(s, static_cast<uint8_t>(v));
        return;
    }
    const uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));
    PutByte(s, kClassValue2 | (code & 0x3F));
    PutByte(s, static_cast<uint8_t>(u >> 8));
    PutByte(s, static_cast<uint8_t>(u));
}

// A text as a data field in UTF-8. An unpaired surrogate becomes U+FFFD: the
// strict converters would otherwise cut the text off there, on writing or on
// reading it back, and lose the rest of the user's words.
void PutText(Sink& s, uint8_t code, const uint16_t* units, uint32_t count) {
    // Tag and two length bytes first; a short length gives one of them back below.
    const uint32_t at = s.used;
    if (s.overflow || s.cap - s.used < 3) {
        s.overflow = true;
        return;
    }
    uint8_t* const start = s.bytes + at + 3;
    uint32_t room = s.cap - at - 3;
    // One byte beyond the field's limit tells "too long" from "just fits".
    if (room > kMaxFieldData + 1) room = kMaxFieldData + 1;
    const uint16_t* src = units;
    const uint16_t* const srcEnd = units + count;
    uint8_t* dst = start;
    uint8_t* const dstEnd = start + room;
    for (;;) {
        ConversionResult r = Utf16ToUtf8(&src, srcEnd, &dst, dstEnd, Strict);
        if (r == ConversionOk) break;
        if (r != SourceIllegal || dstEnd - dst < 3) {
            s.overflow = true;
            return;
        }
        *dst++ = 0xEF;
        *dst++ = 0xBF;
        *dst++ = 0xBD;
        ++src;
    }
    const uint32_t length = static_cast<uint32_t>(dst - start);
    if (length > kMaxFieldData) {
        s.overflow = true;
        return;
    }
    s.bytes[at] = kClassData | (code & 0x3F);
    if (length < 128) {
        s.bytes[at + 1] = static_cast<uint8_t>(length);
        for (uint32_t i = 0; i < length; ++i) s.bytes[at + 2 + i] = start[i];
        s.used = at + 2 + length;
    } else {
        s.bytes[at + 1] = static_cast<uint8_t>((length >> 8) | 0x80);
        s.bytes[at + 2] = static_cast<uint8_t>(length);
        s.used = at + 3 + length;
    }
}

// The kind when it is not an area; then the start's values that are not 0,
// then the end's values that differ from the start's. An area keeps page, x
// and y; any other kind page, block and glyph.
void PutAnchor(Sink& s, const BookmarkEntry& b) {
    const bool area = b.anchorKind == 1;
    if (!area) PutValue(s, kBmAnchorKind, b.anchorKind);
    static const uint8_t kAreaSlots[3] = {0, 3, 4};  // page, x, y
    static const uint8_t kTextSlots[3] = {0, 1, 2};  // page, block, glyph
    const uint8_t* slots = area ? kAreaSlots : kTextSlots;
    bool any = false;
    for (int k = 0; k < 3; ++k) any = any || b.anchorStart[slots[k]] != 0;
    if (any) {
        PutTag(s, kBmSelectStart);
        for (int k = 0; k < 3; ++k)
            if (b.anchorStart[slots[k]] != 0) PutValue(s, uint8_t(kBmPosPage + slots[k]), b.anchorStart[slots[k]]);
    }
    any = false;
    for (int k = 0; k < 3; ++k) any = any || b.anchorEnd[slots[k]] != b.anchorStart[slots[k]];
    if (any) {
        PutTag(s, kBmSelectEnd);
        for (int k = 0; k < 3; ++k)
            if (b.anchorEnd[slots[k]] != b.anchorStart[slots[k]])
                PutValue(s, uint8_t(kBmPosPage + slots[k]), b.anchorEnd[slots[k]]);
    }
}

// ---- numbering -------------------------------------------------------------------

// Calls visit(entry) for every entry of the tree in entry order.
template <typename Visit>
void ForEachEntry(const BookmarkSet* set, Visit visit) {
    const ChunkedTable* t = set->entries;
    for (int32_t c = 0; t && c < t->count; ++c) {
        if (!t->chunks[c]) continue;
        const BookmarkEntry* e = reinterpret_cast<const BookmarkEntry*>(t->chunks[c]);
        const uint32_t n = static_cast<uint32_t>(t->chunkSizes[c]) / kEntrySize;
        for (uint32_t i = 0; i < n; ++i) visit(e[i]);
    }
}

// The new numbers: a bookmark's number in a record is its place in the
// writing order, so the links must use that place, whatever numbers the
// bookmarks carry in memory (after removals, or from additions).
struct Numbering {
    uint32_t tag = 0;
    uint16_t* map = nullptr;  // old number -> new number, kNoNumber when gone
    uint32_t mapSize = 0;     // old numbers covered
    uint32_t total = 0;       // bookmarks written, root included
    const BookmarkEntry* root = nullptr;
};

bool IsLive(const Numbering& n, const BookmarkEntry& e) {
    return (e.id & 0xFFFF0000u) == n.tag && (e.id & 0xFFFFu) != kBookmarkNone;
}

uint16_t NewNumber(const Numbering& n, uint32_t link) {
    if ((link & 0xFFFF0000u) != n.tag) return kNoNumber;
    const uint32_t old = link & 0xFFFFu;
    return old < n.mapSize ? n.map[old] : kNoNumber;
}

// A link is written when it names a bookmark that is written and is not the
// root (the root is every bookmark's parent unless said otherwise).
bool WrittenLink(const Numbering& n, uint32_t link, uint16_t* number) {
    *number = NewNumber(n, link);
    return *number != kNoNumber && *number != 0 && *number < n.total;
}

ErrorCode Renumber(const BookmarkSet* set, Numbering* n) {
    n->tag = set->sourceTag;
    uint32_t maxOld = 0, live = 0;
    ForEachEntry(set, [&](const BookmarkEntry& e) {
        if (!IsLive(*n, e)) return;
        if ((e.id & 0xFFFFu) == 0) {
            if (!n->root) n->root = &e;
            return;
        }
        ++live;
        if ((e.id & 0xFFFFu) > maxOld) maxOld = e.id & 0xFFFFu;
    });
    if (!n->root && live == 0) return ERR_NONE;  // an empty tree
    // A reader refuses more than this; writing them would lose them all.
    n->total = live + 1;
    if (n->total > kMaxBookmarks) return ERR_TOO_LARGE;
    n->mapSize = maxOld + 1;
    n->map = static_cast<uint16_t*>(PlatAlloc(static_cast<int32_t>(n->mapSize * 2)));
    if (!n->map) return ERR_NO_MEMORY;
    for (uint32_t i = 0; i < n->mapSize; ++i) n->map[i] = kNoNumber;
    n->map[0] = 0;
    uint32_t next = 1;
    ForEachEntry(set, [&](const BookmarkEntry& e) {
        if (!IsLive(*n, e) || (e.id & 0xFFFFu) == 0) return;
        uint16_t& slot = n->map[e.id & 0xFFFFu];
        if (slot == kNoNumber) slot = static_cast<uint16_t>(next);
        ++next;
    });
    return ERR_NONE;
}

// The fields of one bookmark other than the root.
void PutBookmark(Sink& s, const BookmarkSet* set, const Numbering& n, const BookmarkEntry& b) {
    PutTag(s, kBmStart);
    uint32_t units = 0, addressUnits = 0;
    const uint16_t* text = BookmarkString(set, b.name, &units);
    const uint16_t* address = BookmarkString(set, b.address, &addressUnits);
    const uint64_t textBytes = (text ? 2ull * (units + 1) : 0) + (address ? 2ull * (addressUnits + 1) : 0);
    if (textBytes > kMaxBookmarkTextBytes) {
        s.overflow = true;
        return;
    }
    if (text && units > 0) PutText(s, kBmName, text, units);
    PutTag(s, 4);
    if (b.linkType != 2) PutValue(s, kBmLinkType, b.linkType);
    PutAnchor(s, b);
    if (b.viewMode != 1) PutValue(s, kBmViewMode, b.viewMode);
    if (b.zoom != -1) PutValue(s, kBmZoom, b.zoom);
    // 90 and 270 have codes; 0 is the default. Any other value ("keep the
    // rotation") is written as it is, or it would come back as 0 and turn the
    // view; 1 to 3 cannot be written, they are the codes of 0, 90 and 270.
    if (b.rotation == 90) {
        PutValue(s, kBmRotation, 2);
    } else if (b.rotation == 270) {
        PutValue(s, kBmRotation, 3);
    } else if (b.rotation != 0 && (b.rotation < 1 || b.rotation > 3)) {
        PutValue(s, kBmRotation, b.rotation);
    }
    if (b.viewFlags != 0) PutValue(s, kBmViewFlags, b.viewFlags);
    uint16_t number = 0;
    if (WrittenLink(n, b.parent, &number)) PutValue(s, kBmParent, number);
    if (WrittenLink(n, b.firstChild, &number)) PutValue(s, kBmFirstChild, number);
    if (WrittenLink(n, b.nextSibling, &number)) PutValue(s, kBmNextSibling, number);
    if (address && addressUnits > 0) PutText(s, kBmAddress, address, addressUnits);
}

// Builds the records: whole bookmarks only, each record at most
// kMaxAnnotationRecord bytes.
struct RecordBuilder {
    RecordList* out = nullptr;
    uint8_t* payload = nullptr;  // kMaxAnnotationPayload bytes
    uint32_t used = 0;
    uint16_t items = 0;
};

ErrorCode CloseRecord(RecordBuilder& r) {
    if (r.items == 0) return ERR_NONE;
    ErrorCode e = ListAddRecord(r.out, kBookmarkRecordType, kAnnotationEncoding, r.payload, r.items,
                                static_cast<int32_t>(r.used));
    r.used = 0;
    r.items = 0;
    return e;
}

ErrorCode AddBookmarkBytes(RecordBuilder& r, const Sink& s) {
    if (s.overflow) return ERR_TOO_LARGE;  // does not fit even a record of its own
    if (r.used + s.used > kMaxAnnotationPayload) {
        ErrorCode e = CloseRecord(r);
        if (e != ERR_NONE) return e;
    }
    CopyBytes(r.payload + r.used, s.bytes, s.used);
    r.used += s.used;
    ++r.items;
    return ERR_NONE;
}

ErrorCode Serialize(const BookmarkSet* set, Numbering& n, RecordBuilder& r, Sink& s) {
    ErrorCode e = Renumber(set, &n);
    if (e != ERR_NONE || n.total == 0) return e;
    r.payload = static_cast<uint8_t*>(PlatAlloc(kMaxAnnotationPayload));
    s.bytes = static_cast<uint8_t*>(PlatAlloc(kMaxAnnotationPayload));
    if (!r.payload || !s.bytes) return ERR_NO_MEMORY;
    s.cap = kMaxAnnotationPayload;

    // The root first, whatever its place among the entries: the first
    // bookmark of the records is the root to a reader.
    PutTag(s, kBmStart);
    uint16_t number = 0;
    if (n.root && WrittenLink(n, n.root->firstChild, &number)) PutValue(s, kBmFirstChild, number);
    e = AddBookmarkBytes(r, s);
    ForEachEntry(set, [&](const BookmarkEntry& b) {
        if (e != ERR_NONE || !IsLive(n, b) || (b.id & 0xFFFFu) == 0) return;
        s.used = 0;
        PutBookmark(s, set, n, b);
        e = AddBookmarkBytes(r, s);
    });
    if (e == ERR_NONE) e = CloseRecord(r);
    return e;
}

}  // namespace

ErrorCode SerializeBookmarks(const BookmarkSet* set, RecordList* out) {
    if (!set || !out) return ERR_BAD_DATA;
    Numbering n;
    RecordBuilder r;
    r.out = out;
    Sink s;
    ErrorCode e = Serialize(set, n, r, s);
    PlatFree(n.map);
    PlatFree(r.payload);
    PlatFree(s.bytes);
    return e;
}

// ---- saving ------------------------------------------------------------------------

namespace {

bool CommentsChanged(const Document* doc) { return doc->comments.store && doc->comments.store->flags != 0; }

bool BookmarksChanged(const Document* doc) { return doc->personalBookmarks.flags != 0; }

// The annotation records of the document, by type, in the order they were loaded.
struct Targets {
    uint16_t* bookmarks = nullptr;  // type-41 record indexes
    uint32_t bookmarkCount = 0;
    uint16_t* comments = nullptr;   // type-43 record indexes
    uint32_t commentCount = 0;
    uint8_t* seen = nullptr;        // one bit per record index
};

ErrorCode FindTargets(DocFile* file, const Document* doc, Targets* t) {
    const DocInfo& info = doc->info;
    uint32_t total = 0;
    for (uint16_t r = 0; r < info.rangeCount; ++r)
        if (info.ranges[r].kind == kRangeAnnotation) total += info.ranges[r].count;
    if (total == 0) return ERR_NONE;
    t->bookmarks = static_cast<uint16_t*>(PlatAlloc(static_cast<int32_t>(total * 2)));
    t->comments = static_cast<uint16_t*>(PlatAlloc(static_cast<int32_t>(total * 2)));
    t->seen = static_cast<uint8_t*>(PlatAllocZero(65536 / 8));
    if (!t->bookmarks || !t->comments || !t->seen) return ERR_NO_MEMORY;
    for (uint16_t r = 0; r < info.rangeCount; ++r) {
        const DocRange& range = info.ranges[r];
        if (range.kind != kRangeAnnotation) continue;
        for (uint32_t i = 0; i < range.count; ++i) {
            const uint32_t index = uint32_t(range.first) + i;
            if (index >= DocFileRecordCount(file)) return ERR_NOT_VALID_FILE;
            // Overlapping ranges name a record twice: writing it twice would
            // let the second bookmark record overwrite the first.
            uint8_t& bit = t->seen[index >> 3];
            const uint8_t mask = static_cast<uint8_t>(1u << (index & 7));
            if (bit & mask) continue;
            bit |= mask;
            PlatHandle handle = nullptr;
            ErrorCode e = DocFetchRecord(file, static_cast<uint16_t>(index), &handle);
            if (e != ERR_NONE) return e;
            const uint16_t type = RecordType(PlatHandleLock(handle));
            DocReleaseFetched(file, static_cast<uint16_t>(index), handle);
            if (type == kRecBookmark) {
                t->bookmarks[t->bookmarkCount++] = static_cast<uint16_t>(index);
            } else if (type == kRecComment) {
                t->comments[t->commentCount++] = static_cast<uint16_t>(index);
            } else if (type != 0 && type != 3 && type != kRecComment && info.version <= kStrictTypesVersion) {
                // Types 0 and 3 are ignored on loading as well.
                return ERR_NOT_VALID_FILE;
            }
        }
    }
    return ERR_NONE;
}

// Puts `record` (`length` bytes) into container record `index` as a staged
// change, unless the record already holds exactly these bytes. *staged tells
// whether a change was staged.
ErrorCode StageRecord(DocFile* file, uint16_t index, const uint8_t* record, uint32_t length, bool* staged) {
    *staged = false;
    PlatHandle handle = nullptr;
    ErrorCode e = DocFetchRecord(file, index, &handle);
    if (e != ERR_NONE) return e;
    const uint8_t* old = static_cast<const uint8_t*>(PlatHandleLock(handle));
    bool same = !DocFileRecordChanged(file, index) && DocFileRecordCurrentLength(file, index) == length;
    for (uint32_t i = 0; same && i < length; ++i) same = old[i] == record[i];
    PlatHandleUnlock(handle);
    if (same) {
        DocFileReleaseRecord(file, index, 0);
        return ERR_NONE;
    }
    PlatHandle resized = DocFileResizeRecord(file, index, length, &e);
    if (!resized) {
        DocFileReleaseRecord(file, index, 0);
        return e;
    }
    CopyBytes(PlatHandleLock(resized), record, length);
    PlatHandleUnlock(resized);
    DocFileReleaseRecord(file, index, 1);
    *staged = true;
    return ERR_NONE;
}

// The bytes to store for a serialized record: its compressed form when that
// is shorter, else the record itself. Compression is only a saving: when it
// fails, the plain record is stored.
void ChooseForm(const uint8_t* plain, uint32_t length, PlatHandle* packed, const uint8_t** bytes,
                uint32_t* outLength) {
    *packed = nullptr;
    *bytes = plain;
    *outLength = length;
    uint32_t packedPayload = 0;
    if (DeflateRecord(plain, length - kRecordHeaderSize, packed, &packedPayload) != ERR_NONE) return;
    if (packedPayload < length - kRecordHeaderSize) {
        *bytes = static_cast<const uint8_t*>(PlatHandleLock(*packed));
        *outLength = packedPayload + kCompressedRecordHeaderSize;
        return;
    }
    PlatHandleFree(*packed);
    *packed = nullptr;
}

struct Save {
    Targets targets;
    RecordList serialized{};
    uint16_t* staged = nullptr;  // record indexes with a change staged by this save
    uint32_t stagedCount = 0;
};

// Puts the serialized records into the document's records of their type, in
// order; surplus records are emptied (a record of that type holding nothing).
// Every entry is kept, or the save fails before anything changes: -100 when
// the serialized list needs more records than the document has.
ErrorCode StageRecords(DocFile* file, Save& save, uint16_t type, const uint16_t* targets, uint32_t available) {
    ErrorCode e = ERR_NONE;
    if (save.serialized.count > available) return ERR_BAD_DATA;
    uint8_t empty[kRecordHeaderSize];
    ClearRecordHeader(empty);
    SetRecordType(empty, type);
    SetRecordEncoding(empty, kAnnotationEncoding);
    for (uint32_t j = 0; j < available; ++j) {
        const uint8_t* plain = empty;
        uint32_t length = kRecordHeaderSize;
        if (j < save.serialized.count) {
            plain = save.serialized.records[j];
            length = static_cast<uint32_t>(save.serialized.lengths[j]);
        }
        PlatHandle packed = nullptr;
        const uint8_t* bytes = nullptr;
        uint32_t storedLength = 0;
        ChooseForm(plain, length, &packed, &bytes, &storedLength);
        const uint16_t index = targets[j];
        bool staged = false;
        e = StageRecord(file, index, bytes, storedLength, &staged);
        if (packed) {
            PlatHandleUnlock(packed);
            PlatHandleFree(packed);
        }
        if (e != ERR_NONE) return e;
        if (staged) save.staged[save.stagedCount++] = index;
    }
    ListFree(&save.serialized, nullptr);
    return ERR_NONE;
}

ErrorCode StageBookmarks(DocFile* file, Document* doc, Save& save) {
    BookmarkSet& set = doc->personalBookmarks;
    ErrorCode e = SerializeBookmarks(&set, &save.serialized);
    if (e != ERR_NONE) return e;
    // The list's slots would otherwise keep buffers the resize moves and the
    // commit frees; the parsed tree does not need them.
    if (save.serialized.count <= save.targets.bookmarkCount)
        for (uint16_t slot = 0; slot < set.list.count; ++slot) ListUnload(&set.list, slot, file);
    return StageRecords(file, save, kBookmarkRecordType, save.targets.bookmarks, save.targets.bookmarkCount);
}

ErrorCode StageComments(DocFile* file, Document* doc, Save& save) {
    ErrorCode e = SerializeComments(doc->comments.store, &save.serialized);
    if (e != ERR_NONE) return e;
    // The loader left the comment list's slots without bytes already.
    for (uint16_t slot = 0; slot < doc->comments.records.count; ++slot) ListUnload(&doc->comments.records, slot, file);
    return StageRecords(file, save, kRecComment, save.targets.comments, save.targets.commentCount);
}

}  // namespace

ErrorCode SaveAnnotations(DocFile* file, Document* doc) {
    if (!file || !doc) return ERR_BAD_DATA;
    const bool bookmarks = BookmarksChanged(doc);
    if (!bookmarks && !CommentsChanged(doc)) return ERR_NONE;
    // Refused before any work: the commit would refuse it anyway.
    if (file->readOnly) return ERR_FILE_WRITE;

    const bool comments = CommentsChanged(doc);
    Save save;
    ErrorCode e = FindTargets(file, doc, &save.targets);
    if (e == ERR_NONE) {
        const uint32_t total = save.targets.bookmarkCount + save.targets.commentCount;
        save.staged = static_cast<uint16_t*>(PlatAlloc(static_cast<int32_t>((total > 0 ? total : 1) * 2)));
        if (!save.staged) e = ERR_NO_MEMORY;
    }
    if (e == ERR_NONE && bookmarks) e = StageBookmarks(file, doc, save);
    if (e == ERR_NONE && comments) e = StageComments(file, doc, save);
    if (e == ERR_NONE) e = DocFileCommit(file);
    if (e == ERR_NONE) {
        doc->personalBookmarks.flags = 0;
        if (doc->comments.store) doc->comments.store->flags = 0;
    } else {
        // Back to what the file holds; the lists keep their flags and a later
        // save writes them again.
        for (uint32_t i = 0; i < save.stagedCount; ++i) DocFileDiscardChange(file, save.staged[i]);
    }
    ListFree(&save.serialized, nullptr);
    PlatFree(save.staged);
    PlatFree(save.targets.bookmarks);
    PlatFree(save.targets.comments);
    PlatFree(save.targets.seen);
    return e;
}

}  // namespace tvl
