// The comment store: loading, primitive operations and the record writer
// (see comments.h).
#include "loading/comments.h"

#include "container/record.h"
#include "loading/document.h"
#include "platform/bytereader.h"
#include "platform/platform.h"
#include "platform/utf.h"

namespace tvl {

namespace {

constexpr uint32_t kEntrySize = sizeof(CommentEntry);
// After loading, entries and number-map slots grow 100 at a time.
constexpr uint32_t kGrowEntries = 100;
constexpr uint32_t kGrowNumbers = 100;
// This is the smallest new text chunk; a longer text gets a chunk of its own size.
constexpr uint32_t kTextChunk = 25600;
// The output buffer gets this size minus the record header.
constexpr uint32_t kMaxRecord = 63999;       // bytes, header included
constexpr uint32_t kTextFieldLimit = 63997;  // record length + text length stays below
// Marks a number-map slot or page-table slot that holds no comment.
constexpr uint16_t kFree = 0xFFFF;

// Title references are only written where a reader that resolves them inside
// its text buffer (1142 comments, 53760 bytes of text) can still reach them.
constexpr uint32_t kReferenceComments = 1142;
constexpr uint32_t kReferenceTextBytes = 53760;

// Codes 23..27 set page, block, glyph, x and y of the selected position, the order PutAnchor
// writes them in.
enum : uint8_t {
    kCodeStart = 8,
    kCodeSelectStart = 20,
    kCodeSelectEnd = 21,
    kCodeKind = 22,
    kCodePage = 23,
    kCodeY = 27,
    kCodeColour = 28,
    kCodeText = 29,
    kCodeNext = 37,
    kCodeType = 38,
    kCodeCreated = 39,
    kCodeTitle = 40,
    kCodeFirstOfPage = 41,
};

// Number 0 is the root: it gets only its id and an empty next link. Every other number gets the
// highlight type, the default colour and the default anchor.
CommentEntry DefaultEntry(uint32_t number) {
    CommentEntry e{};
    e.id = kCommentSource | number;
    e.next = kCommentNone;
    if (number == 0) return e;
    e.commentType = kCommentHighlight;
    e.colour = kDefaultCommentColour;
    e.anchor = AnchorDefaults();
    return e;
}

// Unset end values take the start's; the values a kind does not use are cleared.
void NormaliseAnchor(AnchorRange* a) {
    AnchorPosition& s = a->start;
    AnchorPosition& n = a->end;
    // With no kind, both positions become unset and the spare value 0.
    if (a->kind == kAnchorNone) {
        s = n = AnchorPosition{kAnchorUnset, kAnchorUnset, kAnchorUnset, kAnchorUnset, kAnchorUnset, 0};
    } else {
        // A value of -1 marks an end value the file left out. An area start of page 3, x 10, y 20
        // with only end x 50 given becomes end page 3, x 50, y 20.
        if (n.page == -1) n.page = s.page;
        if (a->kind == kAnchorArea) {
            if (n.x == -1) n.x = s.x;
            if (n.y == -1) n.y = s.y;
            // Values the kind does not use are zeroed; the writer emits only non-zero start values
            // and end values that differ from the start.
            n.block = n.glyph = 0;
        } else {
            if (n.block == -1) n.block = s.block;
            if (n.glyph == -1) n.glyph = s.glyph;
            n.x = n.y = 0;
        }
    }
    // Every anchor that has passed through here is marked valid.
    a->valid = 1;
}

// ---- tables -----------------------------------------------------------------------

ErrorCode GrowEntries(CommentStore* s, uint32_t entries) {
    ErrorCode e = TableAddChunk(s->entries, static_cast<int32_t>(entries * kEntrySize));
    if (e != ERR_NONE) return e;
    CommentEntry* chunk = reinterpret_cast<CommentEntry*>(s->entries->chunks[s->entries->count - 1]);
    for (uint32_t i = 0; i < entries; ++i) {
        chunk[i] = CommentEntry{};
        // Fresh entries carry id kCommentNone, so CommentById and the writer skip them until they
        // are taken.
        chunk[i].id = kCommentNone;
        chunk[i].next = kCommentNone;
    }
    // entryCapacity counts the entries of all chunks; CommentAt gives null at or past it.
    s->entryCapacity += entries;
    return ERR_NONE;
}

ErrorCode GrowMap(CommentStore* s, uint32_t slots) {
    const uint32_t want = s->mapCapacity + slots;
    ErrorCode e = ERR_NONE;
    // The number map is one flat array grown in place; the slots added are set free below.
    void* grown = s->numberMap ? PlatRealloc(s->numberMap, static_cast<int32_t>(want * 2), &e)
                               : PlatAlloc(static_cast<int32_t>(want * 2));
    if (!grown) return ERR_NO_MEMORY;
    s->numberMap = static_cast<uint16_t*>(grown);
    for (uint32_t i = s->mapCapacity; i < want; ++i) s->numberMap[i] = kFree;
    s->mapCapacity = want;
    return ERR_NONE;
}

// Room for `bytes` in the text table: the offset where they go.
ErrorCode TextSpace(CommentStore* s, uint32_t bytes, uint32_t* offset) {
    if (s->textUsed + bytes > s->textCapacity) {
        // A text never spans two chunks: the rest of the last one is left unused.
        const uint32_t size = bytes > kTextChunk ? bytes : kTextChunk;
        ErrorCode e = TableAddChunk(s->texts, static_cast<int32_t>(size));
        if (e != ERR_NONE) return e;
        // Jumping to the old capacity puts the text at byte 0 of the new chunk. With 25000 of
        // 25600 bytes used and 1000 needed, the offset is 25600.
        s->textUsed = s->textCapacity;
        s->textCapacity += size;
    }
    *offset = s->textUsed;
    s->textUsed += bytes;
    return ERR_NONE;
}

// Walks the chunks subtracting their sizes. *room is the bytes from the offset to the end of its
// chunk, which bounds CommentString's search for the terminator.
uint8_t* TextAddress(const CommentStore* s, uint32_t offset, uint32_t* room) {
    const ChunkedTable* t = s->texts;
    for (int32_t c = 0; t && c < t->count; ++c) {
        const uint32_t size = static_cast<uint32_t>(t->chunkSizes[c]);
        if (offset < size) {
            if (room) *room = size - offset;
            return t->chunks[c] ? t->chunks[c] + offset : nullptr;
        }
        offset -= size;
    }
    return nullptr;
}

ErrorCode MakeStore(CommentSet* set, uint16_t pageCount) {
    CommentStore* s = static_cast<CommentStore*>(PlatAllocZero(sizeof(CommentStore)));
    if (!s) return ERR_NO_MEMORY;
    // The store is attached before its parts are made, so a partly made store stays reachable
    // through set->store for FreeCommentStore.
    set->store = s;
    s->storageMode = NewStorageMode(1);
    if (!s->storageMode) return ERR_NO_MEMORY;
    s->entries = TableCreate(s->storageMode);
    s->texts = TableCreate(s->storageMode);
    if (!s->entries || !s->texts) return ERR_NO_MEMORY;
    s->pageCount = pageCount;
    if (pageCount > 0) {
        s->pageTable = static_cast<uint16_t*>(PlatAlloc(int32_t(pageCount) * 2));
        if (!s->pageTable) return ERR_NO_MEMORY;
        // Every page starts with no first comment.
        for (uint16_t i = 0; i < pageCount; ++i) s->pageTable[i] = kFree;
    }
    return ERR_NONE;
}

// ---- loading ------------------------------------------------------------------------

struct Loader {
    // Holds state for one load over all records: numbers continue from record to record, and
    // fields at the start of a record go to the comment the previous record was filling.
    CommentStore* s = nullptr;
    // declared is the sum of all records' item counts; started is the count of numbers handed out
    // so far.
    uint32_t declared = 0;
    uint32_t started = 0;
    CommentEntry* current = nullptr;
    int16_t* selected = nullptr;   // &anchor.start / &anchor.end as six i16
    uint16_t* scratch = nullptr;   // one converted text
    // Texts of the record so far, for title references: unit offset -> ref.
    uint32_t* textOffsets = nullptr;
    uint32_t* textRefs = nullptr;
    uint32_t textCount = 0;
    uint32_t textSlots = 0;
    // unitsSoFar is the unit offset the next text would have in a reader's buffer; each text
    // counts its units plus a terminator.
    uint32_t unitsSoFar = 0;
};

void FinishCurrent(Loader& l) {
    // The root keeps its anchor as read; other comments are normalised once all their fields are
    // in.
    if (l.current && (l.current->id & 0xFFFFu) != 0) NormaliseAnchor(&l.current->anchor);
    l.current = nullptr;
}

ErrorCode StartComment(Loader& l) {
    FinishCurrent(l);
    // More start codes than the records declare is bad data.
    if (l.started >= l.declared) return ERR_BAD_DATA;
    CommentStore* s = l.s;
    if (s->entryCount >= s->entryCapacity) {
        const uint32_t left = l.declared - l.started;
        // Entries grow by the count still declared, capped at one chunk: 30 left gives a 30-entry
        // chunk when that is below kCommentsPerChunk.
        ErrorCode e = GrowEntries(s, left < kCommentsPerChunk ? left : kCommentsPerChunk);
        if (e != ERR_NONE) return e;
    }
    // Numbers follow start codes in order, so while loading, number n sits at entry index n.
    const uint32_t number = l.started++;
    CommentEntry* entry = CommentAt(s, s->entryCount);
    *entry = DefaultEntry(number);
    s->numberMap[number] = static_cast<uint16_t>(s->entryCount);
    ++s->entryCount;
    ++s->live;
    // mapSlots follows started so that CommentById already finds this load's comments, which
    // CutLoops relies on.
    s->mapSlots = l.started;
    l.current = entry;
    l.selected = nullptr;
    return ERR_NONE;
}

ErrorCode ReadValue(ByteReader& r, uint8_t sizeClass, uint16_t* value) {
    // Size class 1 is one unsigned byte; every other class is two bytes.
    if (sizeClass == 1) {
        uint8_t b = 0;
        ErrorCode e = ReadU8(r, &b);
        *value = b;
        return e;
    }
    return ReadU16(r, value);
}

// A 32-bit value: as a value (two bytes sign-extended, as they were written),
// or size class 3 with a byte count of 3 or 4 and that many bytes.
ErrorCode ReadValue32(ByteReader& r, uint8_t sizeClass, uint32_t* value) {
    if (sizeClass != 3) {
        uint16_t v = 0;
        ErrorCode e = ReadValue(r, sizeClass, &v);
        *value = sizeClass == 1 ? v : static_cast<uint32_t>(int32_t(int16_t(v)));
        return e;
    }
    uint8_t count = 0;
    ErrorCode e = ReadU8(r, &count);
    if (e != ERR_NONE) return e;
    // The count byte's top bit is ignored.
    count &= 0x7F;
    if (count != 3 && count != 4) return ERR_BAD_DATA;
    // Checks that all count bytes remain before reading them raw.
    if (ReaderLeft(r) < count) return ERR_BAD_DATA;
    uint32_t v = 0;
    for (uint8_t i = 0; i < count; ++i) v = (v << 8) | *r.pos++;
    // Three bytes are a signed 24-bit value.
    if (count == 3 && (v & 0x800000u)) v |= 0xFF000000u;
    *value = v;
    return ERR_NONE;
}

// UTF-8 to UTF-16 into the scratch buffer, at most kMaxCommentTextUnits
// units; a malformed sequence becomes U+FFFD so the rest of the text survives.
uint32_t ConvertText(uint16_t* out, const uint8_t* data, uint32_t length) {
    const uint8_t* src = data;
    const uint8_t* const srcEnd = data + length;
    uint16_t* dst = out;
    uint16_t* const dstEnd = out + kMaxCommentTextUnits;
    while (src < srcEnd && dst < dstEnd) {
        ConversionResult r = Utf8ToUtf16(&src, srcEnd, &dst, dstEnd, Strict);
        // Conversion stops when the input is done or the output is full. On any other result the
        // byte at src is skipped and U+FFFD is written; the loop condition ensures room for it.
        if (r == ConversionOk || r == TargetExhausted) break;
        *dst++ = 0xFFFD;
        ++src;
    }
    return static_cast<uint32_t>(dst - out);
}

ErrorCode LoadText(Loader& l, const uint8_t* data, uint32_t length, bool isTitle, uint32_t* ref) {
    const uint32_t units = ConvertText(l.scratch, data, length);
    // Every text, body or title, is stored with a fresh reference and listed with its reader
    // offset, because title references are resolved against all texts loaded so far.
    ErrorCode e = StoreCommentText(l.s, l.scratch, units, 0, ref);
    if (e != ERR_NONE) return e;
    if (l.textCount >= l.textSlots) {
        // The offset array and the reference array grow together, 256 entries at a time.
        const uint32_t slots = l.textSlots + 256;
        ErrorCode re = ERR_NONE;
        void* a = l.textOffsets ? PlatRealloc(l.textOffsets, int32_t(slots * 4), &re) : PlatAlloc(int32_t(slots * 4));
        if (!a) return ERR_NO_MEMORY;
        l.textOffsets = static_cast<uint32_t*>(a);
        void* b = l.textRefs ? PlatRealloc(l.textRefs, int32_t(slots * 4), &re) : PlatAlloc(int32_t(slots * 4));
        if (!b) return ERR_NO_MEMORY;
        l.textRefs = static_cast<uint32_t*>(b);
        l.textSlots = slots;
    }
    (void)isTitle;
    // Offsets only rise, so the arrays stay sorted for the binary search in ResolveReference.
    l.textOffsets[l.textCount] = l.unitsSoFar;
    l.textRefs[l.textCount] = *ref;
    ++l.textCount;
    l.unitsSoFar += units + 1;
    return ERR_NONE;
}

// A title reference: the text that started at that unit offset, or none.
uint32_t ResolveReference(const Loader& l, uint32_t offset) {
    // Lower-bound binary search. With offsets 0, 6 and 15, offset 6 gives the second text's
    // reference and offset 7 gives 0.
    uint32_t lo = 0, hi = l.textCount;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (l.textOffsets[mid] < offset) lo = mid + 1;
        else hi = mid;
    }
    return lo < l.textCount && l.textOffsets[lo] == offset ? l.textRefs[lo] : 0;
}

ErrorCode LoadPayload(Loader& l, ByteReader r) {
    CommentStore* s = l.s;
    while (ReaderLeft(r) > 0) {
        const uint8_t tagByte = *r.pos++;
        const uint8_t code = tagByte & 0x3F;
        const uint8_t sizeClass = tagByte >> 6;
        // A field code of 0 is bad data.
        if (code == 0) return ERR_BAD_DATA;
        if (code == kCodeStart) {
            ErrorCode e = StartComment(l);
            if (e != ERR_NONE) return e;
            continue;
        }
        // Every known field other than a start needs a current comment, so one before the first
        // start code is bad data; unknown codes are skipped even then.
        CommentEntry* c = l.current;
        ErrorCode e = ERR_NONE;
        uint16_t v = 0;
        uint32_t v32 = 0;
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        switch (code) {
            case kCodeSelectStart:
            case kCodeSelectEnd:
                if (!c) return ERR_BAD_DATA;
                // The selected position is read as six i16 values, so codes 23..27 index it by
                // code - 23.
                l.selected = reinterpret_cast<int16_t*>(code == kCodeSelectStart ? &c->anchor.start : &c->anchor.end);
                break;
            case kCodeFirstOfPage: {
                if (!c) return ERR_BAD_DATA;
                // The page comes from the file: one outside the document is ignored.
                const int32_t page = c->anchor.start.page;
                // This field must come after the anchor's start page in the record. A later
                // first-of-page field for the same page replaces an earlier one.
                if (page >= 0 && page < s->pageCount) s->pageTable[page] = static_cast<uint16_t>(c->id & 0xFFFFu);
                break;
            }
            case kCodeKind:
            case kCodeNext:
            case kCodeType:
            case 23: case 24: case 25: case 26: case 27:
                if (!c) return ERR_BAD_DATA;
                // Position codes need a position selected first.
                if (code >= kCodePage && code <= kCodeY && !l.selected) return ERR_BAD_DATA;
                e = ReadValue(r, sizeClass, &v);
                if (e != ERR_NONE) return e;
                if (code == kCodeKind) c->anchor.kind = int16_t(v);
                else if (code == kCodeType) c->commentType = int16_t(v == 3 ? 2 : v);
                else if (code == kCodeNext) {
                    // A link to 0 (the root) or beyond the declared count is dropped. A link to a
                    // number that was declared but never stored is cleared after loading.
                    if (v != 0 && v < l.declared) c->next = kCommentSource | v;
                } else {
                    l.selected[code - kCodePage] = int16_t(v);
                }
                break;
            case kCodeColour:
            case kCodeCreated:
                if (!c) return ERR_BAD_DATA;
                e = ReadValue32(r, sizeClass, &v32);
                if (e != ERR_NONE) return e;
                if (code == kCodeColour) c->colour = v32;
                else c->created = v32;
                break;
            case kCodeTitle:
                if (!c) return ERR_BAD_DATA;
                // A title in value form (class 1 or 2) is a unit offset into the texts read so
                // far. An offset that starts no text leaves the title at 0.
                if (sizeClass == 1 || sizeClass == 2) {
                    e = ReadValue(r, sizeClass, &v);
                    if (e != ERR_NONE) return e;
                    c->title = ResolveReference(l, v);
                    break;
                }
                // Class 0 and class 3 titles are data fields, read like the text.
                [[fallthrough]];
            case kCodeText:
                if (!c) return ERR_BAD_DATA;
                e = ReadFieldData(r, sizeClass, &data, &length);
                if (e == ERR_NONE) e = LoadText(l, data, length, code == kCodeTitle, code == kCodeTitle ? &c->title : &c->text);
                if (e != ERR_NONE) return e;
                break;
            default:
                // Unknown codes are skipped over their data.
                e = ReadFieldData(r, sizeClass, &data, &length);
                if (e != ERR_NONE) return e;
                break;
        }
    }
    return ERR_NONE;
}

// Chains from a file may loop or merge: every link to a comment already met
// on some chain is cut, pages first, so each comment is on one simple chain
// and a walk from any comment ends.
ErrorCode CutLoops(CommentStore* s) {
    // The bitmap has one bit per number: 20 slots take 3 bytes.
    uint8_t* met = static_cast<uint8_t*>(PlatAllocZero(static_cast<int32_t>(s->mapSlots / 8 + 1)));
    if (!met) return ERR_NO_MEMORY;
    met[0] = 1;  // the root is on no page's chain
    // A chain's comments belong to its page: their anchors say so, as a
    // writer that marks page-first comments by their anchor relies on.
    auto walk = [&](uint32_t number, int32_t page) {
        CommentEntry* e = CommentById(s, kCommentSource | number);
        while (e) {
            // Comments on a page's chain take that page as their start page.
            if (page >= 0) e->anchor.start.page = static_cast<int16_t>(page);
            const uint32_t n = e->id & 0xFFFFu;
            met[n >> 3] = static_cast<uint8_t>(met[n >> 3] | (1u << (n & 7)));
            const uint32_t next = e->next & 0xFFFFu;
            if (next == kCommentNone) break;
            CommentEntry* following = CommentById(s, e->next);
            // A link is cut when its target is missing or already met, so each comment is visited
            // at most once and every walk ends.
            if (!following || (met[next >> 3] & (1u << (next & 7)))) {
                e->next = kCommentNone;
                break;
            }
            e = following;
        }
    };
    for (uint16_t p = 0; p < s->pageCount; ++p) {
        const uint16_t first = s->pageTable[p];
        if (first == kFree) continue;
        // A page whose first comment heads another page's chain already.
        if (met[first >> 3] & (1u << (first & 7))) {
            s->pageTable[p] = kFree;
            continue;
        }
        walk(first, p);
    }
    // Numbers on no page's chain head chains of their own, in number order, with their pages left
    // as they are. A link from a higher number to a lower one walked earlier is cut: with 5 -> 2,
    // 2 is walked first and 5's link is dropped.
    for (uint32_t n = 0; n < s->mapSlots; ++n)
        if (!(met[n >> 3] & (1u << (n & 7)))) walk(n, -1);
    PlatFree(met);
    return ERR_NONE;
}

ErrorCode Load(CommentSet* set, Loader& l, uint16_t pageCount, DocFile* file) {
    if (pageCount > kMaxCommentPages) return ERR_BAD_DATA;
    ErrorCode e = MakeStore(set, pageCount);
    if (e != ERR_NONE) return e;
    l.s = set->store;
    RecordList* list = &set->records;
    for (uint16_t i = 0; i < list->count; ++i) {
        // Every record is loaded first to sum the item counts, and each must hold at least its
        // header.
        e = ListLoadPlain(list, i, file);
        if (e != ERR_NONE) return e;
        if (list->lengths[i] < int32_t(kRecordHeaderSize)) return ERR_BAD_DATA;
        l.declared += RecordItemCount(list->records[i]);
    }
    if (l.declared > kMaxCommentNumbers) return ERR_BAD_DATA;
    // When nothing is declared, the store stays empty and has no number map.
    if (l.declared == 0) return ERR_NONE;
    // The map is sized to the declared total, which is the highest count of numbers a load can
    // hand out.
    e = GrowMap(l.s, l.declared);
    if (e != ERR_NONE) return e;
    l.scratch = static_cast<uint16_t*>(PlatAlloc(int32_t(kMaxCommentTextUnits * 2)));
    if (!l.scratch) return ERR_NO_MEMORY;
    for (uint16_t i = 0; i < list->count; ++i) {
        e = LoadPayload(l, MakeReader(list->records[i] + kRecordHeaderSize,
                                      static_cast<size_t>(list->lengths[i]) - kRecordHeaderSize));
        if (e != ERR_NONE) return e;
    }
    // No start code follows the last comment, so it is finished here.
    FinishCurrent(l);
    // Links to comments the records declared but did not hold read as none.
    for (uint32_t i = 0; i < l.s->entryCount; ++i) {
        CommentEntry* c = CommentAt(l.s, i);
        if ((c->next & 0xFFFFu) != kCommentNone && (c->next & 0xFFFFu) >= l.started) c->next = kCommentNone;
    }
    for (uint16_t p = 0; p < l.s->pageCount; ++p)
        if (l.s->pageTable[p] != kFree && l.s->pageTable[p] >= l.started) l.s->pageTable[p] = kFree;
    // Loops are cut last, once every link points inside the stored numbers.
    return CutLoops(l.s);
}

}  // namespace

ErrorCode LoadComments(CommentSet* set, uint16_t pageCount, DocFile* file) {
    if (!set) return ERR_BAD_DATA;
    // Any earlier store is freed first. If loading fails, the partial store stays in set->store,
    // while the scratch buffers and every record slot are released on every path.
    FreeCommentStore(set->store);
    set->store = nullptr;
    Loader l;
    ErrorCode e = Load(set, l, pageCount, file);
    PlatFree(l.scratch);
    PlatFree(l.textOffsets);
    PlatFree(l.textRefs);
    for (uint16_t i = 0; i < set->records.count; ++i) ListUnload(&set->records, i, file);
    return e;
}

void FreeCommentStore(CommentStore* s) {
    if (!s) return;
    TableFree(s->entries);
    TableFree(s->texts);
    FreeStorageMode(s->storageMode);
    PlatFree(s->numberMap);
    PlatFree(s->pageTable);
    PlatFree(s);
}

CommentEntry* CommentAt(const CommentStore* s, uint32_t index) {
    // Within capacity, the chunk is found by subtracting each chunk's entry count from the index.
    if (!s || index >= s->entryCapacity) return nullptr;
    const ChunkedTable* t = s->entries;
    for (int32_t c = 0; t && c < t->count; ++c) {
        const uint32_t n = static_cast<uint32_t>(t->chunkSizes[c]) / kEntrySize;
        if (index < n) return t->chunks[c] ? reinterpret_cast<CommentEntry*>(t->chunks[c]) + index : nullptr;
        index -= n;
    }
    return nullptr;
}

CommentEntry* CommentById(const CommentStore* s, uint32_t id) {
    if (!s || (id & 0xFFFF0000u) != kCommentSource) return nullptr;
    const uint32_t number = id & 0xFFFFu;
    // mapSlots bounds the numbers handed out; mapCapacity bounds the array itself.
    if (number >= s->mapSlots || number >= s->mapCapacity) return nullptr;
    const uint16_t index = s->numberMap[number];
    if (index == kFree) return nullptr;
    CommentEntry* e = CommentAt(s, index);
    // The ids must match, so a released entry (id kCommentNone) gives null.
    return e && e->id == id ? e : nullptr;
}

const uint16_t* CommentString(const CommentStore* s, uint32_t ref, uint32_t* units) {
    if (units) *units = 0;
    // A reference is 1 plus an even byte offset; an odd offset cannot start a UTF-16 text.
    if (!s || ref == 0 || (ref - 1) % 2 != 0) return nullptr;
    uint32_t room = 0;
    const uint16_t* text = reinterpret_cast<const uint16_t*>(TextAddress(s, ref - 1, &room));
    if (!text) return nullptr;
    uint32_t n = 0;
    const uint32_t max = room / 2;
    while (n < max && text[n] != 0) ++n;
    if (units) *units = n;
    return text;
}

uint32_t FirstCommentOfPage(const CommentStore* s, uint16_t page) {
    if (!s || page >= s->pageCount || s->pageTable[page] == kFree) return 0;
    const uint32_t id = kCommentSource | s->pageTable[page];
    // The id is returned only while its number names a live comment; 0 means none.
    return CommentById(s, id) ? id : 0;
}

uint32_t NextCommentOfPage(const CommentStore* s, uint32_t id) {
    const CommentEntry* e = CommentById(s, id);
    if (!e || (e->next & 0xFFFFu) == kCommentNone) return 0;
    // Gives 0 when the link is none or its target has been released.
    return CommentById(s, e->next) ? e->next : 0;
}

void SetPageFirstComment(CommentStore* s, uint16_t page, uint32_t number) {
    if (!s || page >= s->pageCount) return;
    // The number is not checked here; readers go through CommentById, which rejects numbers that
    // are not live.
    s->pageTable[page] = static_cast<uint16_t>(number & 0xFFFFu);
}

// Takes number mapSlots, one past every number handed out, so a released number is never reused.
// It also takes the next unused entry.
static CommentEntry* NewEntry(CommentStore* s, ErrorCode* err) {
    *err = ERR_NONE;
    if (s->mapSlots >= kMaxCommentNumbers) {
        *err = ERR_TOO_LARGE;
        return nullptr;
    }
    if (s->entryCount >= s->entryCapacity) {
        *err = GrowEntries(s, kGrowEntries);
        if (*err != ERR_NONE) return nullptr;
    }
    if (s->mapSlots >= s->mapCapacity) {
        *err = GrowMap(s, kGrowNumbers);
        if (*err != ERR_NONE) return nullptr;
    }
    const uint32_t number = s->mapSlots;
    CommentEntry* e = CommentAt(s, s->entryCount);
    *e = DefaultEntry(number);
    s->numberMap[number] = static_cast<uint16_t>(s->entryCount);
    ++s->entryCount;
    ++s->mapSlots;
    ++s->live;
    return e;
}

CommentEntry* NewComment(CommentStore* s, ErrorCode* err) {
    ErrorCode local = ERR_NONE;
    if (!err) err = &local;
    if (!s) {
        *err = ERR_BAD_DATA;
        return nullptr;
    }
    // Capacity for the root and the comment is made before either is taken,
    // so a failure leaves the store as it was.
    const uint32_t need = CommentById(s, kCommentSource) ? 1 : 2;
    if (s->mapSlots + need > kMaxCommentNumbers) {
        *err = ERR_TOO_LARGE;
        return nullptr;
    }
    // One growth step of 100 covers need, which is at most 2.
    if (s->entryCount + need > s->entryCapacity && (*err = GrowEntries(s, kGrowEntries)) != ERR_NONE) return nullptr;
    if (s->mapSlots + need > s->mapCapacity && (*err = GrowMap(s, kGrowNumbers)) != ERR_NONE) return nullptr;
    if (need == 2) {
        // A store without its root (no comment record content yet, or a file
        // that left it out) gets one; number 0 is never handed out otherwise.
        if (s->mapSlots == 0) {
            // In an empty store the first NewEntry takes number 0, which DefaultEntry makes a
            // root.
            NewEntry(s, err);
        } else if (s->numberMap[0] == kFree) {
            // The store has numbers but slot 0 is free, so a root entry fills number 0 without
            // moving mapSlots.
            CommentEntry* root = CommentAt(s, s->entryCount);
            *root = DefaultEntry(0);
            s->numberMap[0] = static_cast<uint16_t>(s->entryCount);
            ++s->entryCount;
            ++s->live;
        }
    }
    return NewEntry(s, err);
}

void ReleaseComment(CommentStore* s, CommentEntry* e) {
    if (!s || !e || (e->id & 0xFFFF0000u) != kCommentSource) return;
    const uint32_t number = e->id & 0xFFFFu;
    if (number < s->mapSlots) s->numberMap[number] = kFree;
    // The entry keeps its place in the table: entries are never reused and entryCount never
    // shrinks.
    e->id = kCommentNone;
    e->next = kCommentNone;
    if (s->live > 0) --s->live;
}

ErrorCode StoreCommentText(CommentStore* s, const uint16_t* units, uint32_t count, uint32_t reuse, uint32_t* ref) {
    *ref = 0;
    if (count > kMaxCommentTextUnits) return ERR_TOO_LARGE;
    const uint32_t bytes = (count + 1) * 2;
    uint32_t oldUnits = 0;
    // A reused text at least as long as the new one is overwritten in place, and its old tail up
    // to the old terminator is zeroed.
    if (reuse && CommentString(s, reuse, &oldUnits) && oldUnits >= count) {
        uint16_t* at = reinterpret_cast<uint16_t*>(TextAddress(s, reuse - 1, nullptr));
        CopyBytes(at, units, count * 2);
        for (uint32_t i = count; i <= oldUnits; ++i) at[i] = 0;
        *ref = reuse;
        return ERR_NONE;
    }
    uint32_t offset = 0;
    ErrorCode e = TextSpace(s, bytes, &offset);
    if (e != ERR_NONE) return e;
    uint16_t* at = reinterpret_cast<uint16_t*>(TextAddress(s, offset, nullptr));
    CopyBytes(at, units, count * 2);
    at[count] = 0;
    *ref = CommentTextRef(offset);
    return ERR_NONE;
}

// ---- writing ------------------------------------------------------------------------

namespace {

// A bounded output buffer: a byte past cap is not written but sets overflow, which the writer
// checks.
struct Out {
    uint8_t* bytes = nullptr;
    uint32_t cap = 0;
    uint32_t used = 0;
    bool overflow = false;
};

void Put(Out& o, uint8_t b) {
    if (o.used >= o.cap) {
        o.overflow = true;
        return;
    }
    o.bytes[o.used++] = b;
}

void PutTag(Out& o, uint8_t code) { Put(o, code & 0x3F); }

void PutValue(Out& o, uint8_t code, int32_t v) {
    // Values 0..255 go as class 1 in one byte. Others go as class 2, low 16 bits high byte first:
    // 300 gives 0x01 0x2C, and -1 gives 0xFF 0xFF.
    if (v >= 0 && v < 256) {
        Put(o, 0x40 | code);
        Put(o, uint8_t(v));
        return;
    }
    const uint16_t u = uint16_t(int16_t(v));
    Put(o, 0x80 | code);
    Put(o, uint8_t(u >> 8));
    Put(o, uint8_t(u));
}

void PutValue32(Out& o, uint8_t code, int32_t v) {
    // Values in i16 range go through PutValue, and the reader's sign extension of class 2 restores
    // them.
    if (v >= -32768 && v <= 32767) {
        PutValue(o, code, v);
        return;
    }
    const uint32_t u = uint32_t(v);
    Put(o, 0xC0 | code);
    // Wider values use class 3: three bytes if they fit 24 bits signed, else four. 100000 gives
    // count 3 and then 0x01 0x86 0xA0.
    if (v >= -8388608 && v <= 8388607) {
        Put(o, 3);
    } else {
        Put(o, 4);
        Put(o, uint8_t(u >> 24));
    }
    Put(o, uint8_t(u >> 16));
    Put(o, uint8_t(u >> 8));
    Put(o, uint8_t(u));
}

void PutAnchor(Out& o, const AnchorRange& a) {
    const bool area = a.kind == kAnchorArea;
    // The kind is written only for non-area anchors.
    if (!area) PutValue(o, kCodeKind, a.kind);
    auto values = [area](const AnchorPosition& p, int16_t out[3]) {
        out[0] = p.page;
        out[1] = area ? p.x : p.block;
        out[2] = area ? p.y : p.glyph;
    };
    const uint8_t codes[3] = {23, uint8_t(area ? 26 : 24), uint8_t(area ? 27 : 25)};
    int16_t s[3], n[3];
    values(a.start, s);
    values(a.end, n);
    // The start is written only when one of its values is non-zero, and then only those values.
    // The end is written with only the values that differ from the start, which NormaliseAnchor
    // fills back on loading.
    if (s[0] != 0 || s[1] != 0 || s[2] != 0) {
        PutTag(o, kCodeSelectStart);
        for (int k = 0; k < 3; ++k)
            if (s[k] != 0) PutValue(o, codes[k], s[k]);
    }
    if (n[0] != s[0] || n[1] != s[1] || n[2] != s[2]) {
        PutTag(o, kCodeSelectEnd);
        for (int k = 0; k < 3; ++k)
            if (n[k] != s[k]) PutValue(o, codes[k], n[k]);
    }
}

// A text as a data field in UTF-8 (unpaired surrogates become U+FFFD). *units
// receives what a reader will count for it (terminator included).
ErrorCode PutText(Out& o, uint8_t code, const uint16_t* text, uint32_t count, uint8_t* scratch) {
    const uint16_t* src = text;
    const uint16_t* const srcEnd = text + count;
    uint8_t* dst = scratch;
    // The scratch buffer has one byte more than the limit, so an over-long text shows up in its
    // length.
    uint8_t* const dstEnd = scratch + kMaxCommentTextBytes + 1;
    for (;;) {
        ConversionResult r = Utf16ToUtf8(&src, srcEnd, &dst, dstEnd, Strict);
        if (r == ConversionOk) break;
        // An unpaired surrogate becomes EF BF BD (U+FFFD) and is skipped. Any other stop, or no
        // room for those three bytes, is too large.
        if (r != SourceIllegal || dstEnd - dst < 3) return ERR_TOO_LARGE;
        *dst++ = 0xEF;
        *dst++ = 0xBF;
        *dst++ = 0xBD;
        ++src;
    }
    const uint32_t length = static_cast<uint32_t>(dst - scratch);
    if (length > kMaxCommentTextBytes) return ERR_TOO_LARGE;
    // The record plus the text stays below its limit, header included.
    if (kRecordHeaderSize + o.used + length >= kTextFieldLimit) return ERR_BAD_DATA;
    Put(o, 0xC0 | code);
    // A length under 128 takes one byte. A longer one sets the top bit and carries 15 bits in two
    // bytes: 300 gives 0x81 0x2C.
    if (length < 128) {
        Put(o, uint8_t(length));
    } else {
        Put(o, uint8_t((length >> 8) | 0x80));
        Put(o, uint8_t(length));
    }
    if (o.cap - o.used < length) {
        o.overflow = true;
        return ERR_BAD_DATA;
    }
    CopyBytes(o.bytes + o.used, scratch, length);
    o.used += length;
    return ERR_NONE;
}

struct Writer {
    const CommentStore* s = nullptr;
    uint16_t* renumber = nullptr;  // old number -> new number
    uint8_t* scratch = nullptr;
    uint32_t* titleOffsets = nullptr;  // unit offset of each title written as data
    uint32_t* titleRefs = nullptr;
    uint32_t titles = 0;
};

uint16_t NewNumberOf(const Writer& w, uint32_t id) {
    // Gives kFree for a link outside this store, beyond its numbers or to a released comment.
    if ((id & 0xFFFF0000u) != kCommentSource) return kFree;
    const uint32_t old = id & 0xFFFFu;
    if (old >= w.s->mapSlots || !CommentById(w.s, id)) return kFree;
    return w.renumber[old];
}

bool SameText(const CommentStore* s, uint32_t a, uint32_t b) {
    uint32_t na = 0, nb = 0;
    const uint16_t* ta = CommentString(s, a, &na);
    const uint16_t* tb = CommentString(s, b, &nb);
    if (!ta || !tb || na != nb) return false;
    for (uint32_t i = 0; i < na; ++i)
        if (ta[i] != tb[i]) return false;
    return true;
}

ErrorCode Write(Writer& w, Out& o, uint16_t* written) {
    const CommentStore* s = w.s;
    uint32_t unitsSoFar = 0, order = 0;
    const CommentEntry* root = CommentById(s, kCommentSource);
    // The root first: to a reader the first comment is the root.
    PutTag(o, kCodeStart);
    PutValue(o, kCodeType, 0);
    *written = 1;
    for (uint32_t i = 0; i < s->entryCount; ++i) {
        const CommentEntry* c = CommentAt(s, i);
        // The skip rule matches the renumbering loop, so the nth comment written here has new
        // number n.
        if (!c || c == root || !CommentById(s, c->id)) continue;
        ++order;
        PutTag(o, kCodeStart);
        // Highlight is left out, and type 3 is written as 2.
        if (c->commentType != kCommentHighlight) PutValue(o, kCodeType, c->commentType == 3 ? 2 : c->commentType);
        const uint16_t next = NewNumberOf(w, c->next);
        // Links to the root or to released comments are left out.
        if (next != kFree && next != 0) PutValue(o, kCodeNext, next);
        PutValue32(o, kCodeCreated, int32_t(c->created));
        if (c->colour != kDefaultCommentColour) PutValue32(o, kCodeColour, int32_t(c->colour));
        PutAnchor(o, c->anchor);
        const int32_t page = c->anchor.start.page;
        // First-of-page follows the anchor, so the reader already has the start page when it meets
        // this field.
        if (page >= 0 && page < s->pageCount && s->pageTable[page] == (c->id & 0xFFFFu)) PutTag(o, kCodeFirstOfPage);
        if (o.overflow || kRecordHeaderSize + o.used > kMaxRecord) return ERR_BAD_DATA;
        uint32_t units = 0;
        const uint16_t* title = CommentString(s, c->title, &units);
        if (title && units > 0) {
            bool referenced = false;
            // References are tried only while the reader limits in the constants above hold. A
            // title already written as data, at a unit offset up to 0x7FFF, is then referenced by
            // that offset.
            if (order < kReferenceComments && unitsSoFar * 2 <= kReferenceTextBytes) {
                for (uint32_t t = 0; t < w.titles && !referenced; ++t) {
                    if (w.titleOffsets[t] > 0x7FFF || !SameText(s, w.titleRefs[t], c->title)) continue;
                    PutValue(o, kCodeTitle, int32_t(w.titleOffsets[t]));
                    referenced = true;
                }
            }
            if (!referenced) {
                ErrorCode e = PutText(o, kCodeTitle, title, units, w.scratch);
                if (e != ERR_NONE) return e;
                w.titleOffsets[w.titles] = unitsSoFar;
                w.titleRefs[w.titles] = c->title;
                ++w.titles;
                // Offsets count each text's units plus a terminator, titles and bodies alike, just
                // as LoadText counts them, so a reference names the same text on reload.
                unitsSoFar += units + 1;
            }
        }
        const uint16_t* text = CommentString(s, c->text, &units);
        if (text && units > 0) {
            ErrorCode e = PutText(o, kCodeText, text, units, w.scratch);
            if (e != ERR_NONE) return e;
            unitsSoFar += units + 1;
        }
        ++*written;
    }
    if (o.overflow || kRecordHeaderSize + o.used > kMaxRecord) return ERR_BAD_DATA;
    return ERR_NONE;
}

}  // namespace

ErrorCode SerializeComments(const CommentStore* s, RecordList* out) {
    if (!s || !out) return ERR_BAD_DATA;
    // With no live comments, nothing is added and no error is returned.
    if (s->live == 0) return ERR_NONE;
    Writer w;
    w.s = s;
    Out o;
    ErrorCode e = ERR_NONE;
    // renumber holds one slot past mapSlots; the title arrays hold one entry per live comment plus
    // one.
    w.renumber = static_cast<uint16_t*>(PlatAlloc(int32_t((s->mapSlots + 1) * 2)));
    w.scratch = static_cast<uint8_t*>(PlatAlloc(int32_t(kMaxCommentTextBytes + 1)));
    w.titleOffsets = static_cast<uint32_t*>(PlatAlloc(int32_t((s->live + 1) * 4)));
    w.titleRefs = static_cast<uint32_t*>(PlatAlloc(int32_t((s->live + 1) * 4)));
    o.cap = kMaxRecord - kRecordHeaderSize;
    o.bytes = static_cast<uint8_t*>(PlatAlloc(int32_t(o.cap)));
    if (!w.renumber || !w.scratch || !w.titleOffsets || !w.titleRefs || !o.bytes) e = ERR_NO_MEMORY;
    if (e == ERR_NONE) {
        // New numbers: the root 0, then the live comments in entry order.
        for (uint32_t i = 0; i <= s->mapSlots; ++i) w.renumber[i] = kFree;
        const CommentEntry* root = CommentById(s, kCommentSource);
        if (root) w.renumber[0] = 0;
        uint16_t next = 1;
        for (uint32_t i = 0; i < s->entryCount; ++i) {
            const CommentEntry* c = CommentAt(s, i);
            if (!c || c == root || !CommentById(s, c->id)) continue;
            // New numbers run from 1 in entry order, closing the gaps left by released numbers.
            w.renumber[c->id & 0xFFFFu] = next++;
        }
        uint16_t written = 0;
        e = Write(w, o, &written);
        if (e == ERR_NONE)
            e = ListAddRecord(out, kCommentRecordType, 11, o.bytes, written, static_cast<int32_t>(o.used));
    }
    PlatFree(w.renumber);
    PlatFree(w.scratch);
    PlatFree(w.titleOffsets);
    PlatFree(w.titleRefs);
    PlatFree(o.bytes);
    return e;
}

}  // namespace tvl
