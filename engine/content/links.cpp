// Link records (see links.h).
//
// Entries and texts are built in two scratch buffers and appended to their
// tables in chunks. The entry buffer is flushed when it is full by its own
// capacity (never more than 842 entries). Text references are offsets over
// the whole text table, fixed when a text is stored, so flushing texts alone
// never has to touch the entries: an address that does not fit what is left
// of the text buffer flushes the texts first, and when the empty buffer is
// still too small it grows, up to one chunk.
#include "content/links.h"

#include "container/record.h"
#include "platform/bytereader.h"
#include "platform/platform.h"
#include "platform/utf.h"

namespace tvl {

namespace {

constexpr uint32_t kEntrySize = sizeof(LinkEntry);
constexpr uint32_t kTextMax = 64000;
constexpr uint32_t kTextHeadroom = 10240;
constexpr uint32_t kMaxLinks = 0xFFFF;  // link numbers are 16-bit

enum LinkField : uint8_t {
    kFieldInvalid = 0,
    kFieldTarget = 4,
    kFieldNextLink = 6,
    kFieldSelectStart = 20,
    kFieldSelectEnd = 21,
    kFieldKind = 22,
    kFieldPosPage = 23,
    kFieldPosY = 27,
    kFieldViewMode = 31,
    kFieldZoom = 32,
    kFieldRotation = 33,
    kFieldViewFlags = 34,
    kFieldLinkType = 42,
    kFieldAddress = 43,
};

struct Decoder {
    PageTables* tables = nullptr;
    uint32_t tag = 0;
    uint32_t declared = 0;
    LinkEntry* entries = nullptr;
    uint32_t entryCap = 0;     // entries the buffer holds
    uint32_t entryUsed = 0;    // finished entries in the buffer
    uint8_t* texts = nullptr;
    uint32_t textCap = 0;      // bytes, even
    uint32_t textUsed = 0;     // bytes, even
    uint32_t textFlushed = 0;  // bytes already in the text table
    LinkEntry* current = nullptr;
    uint32_t currentNumber = 0;
    AnchorRange* anchor = nullptr;     // the anchor codes 20-27 refer to
    AnchorPosition* selected = nullptr;
    uint32_t started = 0;
};

void StartEntry(LinkEntry* e, uint32_t tag, uint32_t number) {
    *e = LinkEntry{};
    e->id = tag | number;
    if (number == 0) return;  // link 0 only opens the sequence
    e->linkType = kLinkPosition;
    e->target = AnchorDefaults();
    e->area = AnchorDefaults();
    e->viewMode = kLinkViewZoom;
    e->zoom = -1;
}

void NormaliseAnchor(AnchorRange* a) {
    AnchorPosition& s = a->start;
    AnchorPosition& n = a->end;
    if (a->kind == kAnchorNone) {
        s = AnchorPosition{kAnchorUnset, kAnchorUnset, kAnchorUnset, kAnchorUnset, kAnchorUnset, s.spare};
        n = AnchorPosition{kAnchorUnset, kAnchorUnset, kAnchorUnset, kAnchorUnset, kAnchorUnset, n.spare};
    } else {
        if (n.page == -1) n.page = s.page;
        if (a->kind == kAnchorArea) {
            if (n.x == -1) n.x = s.x;
            if (n.y == -1) n.y = s.y;
            n.block = n.glyph = 0;
        } else {
            if (n.block == -1) n.block = s.block;
            if (n.glyph == -1) n.glyph = s.glyph;
            n.x = n.y = 0;
        }
    }
    a->valid = 1;
}

void FinishEntry(LinkEntry* e) {
    NormaliseAnchor(&e->area);
    NormaliseAnchor(&e->target);
    if (e->viewMode == kLinkViewLeaveFlowed) e->zoom = 0;
}

ErrorCode FlushTexts(Decoder& d) {
    if (d.textUsed == 0) return ERR_NONE;
    ErrorCode e = TableAddChunk(d.tables->linkTexts, int32_t(d.textUsed));
    if (e != ERR_NONE) return e;
    if (TableWrite(d.tables->linkTexts, 0, d.texts, int32_t(d.textUsed)) != int32_t(d.textUsed))
        return ERR_FILE_WRITE;
    d.textFlushed += d.textUsed;
    d.textUsed = 0;
    return ERR_NONE;
}

ErrorCode FlushEntries(Decoder& d) {
    if (d.entryUsed == 0) return ERR_NONE;
    int32_t bytes = int32_t(d.entryUsed * kEntrySize);
    ErrorCode e = TableAddChunk(d.tables->links, bytes);
    if (e != ERR_NONE) return e;
    if (TableWrite(d.tables->links, 0, d.entries, bytes) != bytes) return ERR_FILE_WRITE;
    d.tables->linkCount = uint16_t(d.tables->linkCount + d.entryUsed);
    d.entryUsed = 0;
    return ERR_NONE;
}

// Texts first: an entry is only ever stored after the texts it names.
ErrorCode Flush(Decoder& d) {
    ErrorCode e = FlushTexts(d);
    return e != ERR_NONE ? e : FlushEntries(d);
}

ErrorCode NextLink(Decoder& d) {
    if (d.current) {
        if (d.currentNumber != 0) FinishEntry(d.current);
        ++d.entryUsed;
        d.current = nullptr;
    }
    // The buffers are sized from the declared count: a link more is refused.
    if (d.started >= d.declared) return ERR_BAD_DATA;
    if (d.entryUsed >= d.entryCap || d.textUsed + kTextHeadroom > kTextMax) {
        ErrorCode e = Flush(d);
        if (e != ERR_NONE) return e;
    }
    d.currentNumber = d.started++;
    d.current = &d.entries[d.entryUsed];
    StartEntry(d.current, d.tag, d.currentNumber);
    d.anchor = &d.current->area;
    d.selected = nullptr;
    return ERR_NONE;
}

// Converts an address whole to UTF-16 with its terminator at the free end of
// the text buffer. An address that cannot fit one chunk is -100.
ErrorCode StoreAddress(Decoder& d, const uint8_t* data, uint32_t length, uint32_t* ref) {
    // Each UTF-8 byte gives at most one unit; one more for the terminator.
    uint32_t need = 2 * (length + 1);
    if (need > kTextMax) need = kTextMax;
    if (d.textCap - d.textUsed < need) {
        ErrorCode e = FlushTexts(d);
        if (e != ERR_NONE) return e;
        if (d.textCap < need) {
            uint8_t* bigger = static_cast<uint8_t*>(PlatAlloc(int32_t(need)));
            if (!bigger) return ERR_NO_MEMORY;
            PlatFree(d.texts);
            d.texts = bigger;
            d.textCap = need;
        }
    }
    uint16_t* target = reinterpret_cast<uint16_t*>(d.texts + d.textUsed);
    uint16_t* end = target + (d.textCap - d.textUsed) / 2 - 1;  // the terminator's unit stays free
    const uint8_t* src = data;
    uint16_t* dst = target;
    ConversionResult r = Utf8ToUtf16(&src, data + length, &dst, end, Strict);
    if (r == TargetExhausted) return ERR_BAD_DATA;
    // Malformed UTF-8 keeps what converted before it, as record texts do.
    if (r != ConversionOk && dst == target) return ERR_NOT_VALID_FILE;
    *dst++ = 0;
    *ref = LinkTextRef(d.textFlushed + d.textUsed);
    d.textUsed += uint32_t(dst - target) * 2;
    return ERR_NONE;
}

ErrorCode ReadValue(ByteReader& r, uint8_t sizeClass, int16_t* value) {
    if (sizeClass == 1) {
        uint8_t b = 0;
        ErrorCode e = ReadU8(r, &b);
        *value = b;
        return e;
    }
    uint16_t v = 0;
    ErrorCode e = ReadU16(r, &v);
    *value = int16_t(v);
    return e;
}

bool IsValueField(uint8_t code) {
    return code == kFieldKind || (code >= kFieldPosPage && code <= kFieldPosY) ||
           (code >= kFieldViewMode && code <= kFieldViewFlags) || code == kFieldLinkType;
}

ErrorCode DecodePayload(Decoder& d, ByteReader r) {
    while (ReaderLeft(r) > 0) {
        uint8_t tagByte = *r.pos++;
        uint8_t code = tagByte & 0x3F;
        uint8_t sizeClass = tagByte >> 6;
        if (code == kFieldInvalid) return ERR_BAD_DATA;
        if (code == kFieldNextLink) {
            ErrorCode e = NextLink(d);
            if (e != ERR_NONE) return e;
            continue;
        }
        if (code == 1 || code == 2 || code == 3) continue;
        const bool known = code == kFieldTarget || code == kFieldSelectStart || code == kFieldSelectEnd ||
                           code == kFieldAddress || IsValueField(code);
        if (!known) {
            const uint8_t* data = nullptr;
            uint32_t length = 0;
            ErrorCode e = ReadFieldData(r, sizeClass, &data, &length);
            if (e != ERR_NONE) return e;
            continue;
        }
        // Every known field belongs to a link.
        LinkEntry* link = d.current;
        if (!link) return ERR_BAD_DATA;
        if (code == kFieldTarget) {
            d.anchor = &link->target;
            continue;
        }
        if (code == kFieldSelectStart || code == kFieldSelectEnd) {
            d.selected = code == kFieldSelectStart ? &d.anchor->start : &d.anchor->end;
            continue;
        }
        if (code == kFieldAddress) {
            const uint8_t* data = nullptr;
            uint32_t length = 0;
            ErrorCode e = ReadFieldData(r, sizeClass, &data, &length);
            if (e == ERR_NONE) e = StoreAddress(d, data, length, &link->address);
            if (e != ERR_NONE) return e;
            continue;
        }
        if (code >= kFieldPosPage && code <= kFieldPosY && !d.selected) return ERR_BAD_DATA;
        int16_t v = 0;
        ErrorCode e = ReadValue(r, sizeClass, &v);
        if (e != ERR_NONE) return e;
        switch (code) {
            case kFieldKind: d.anchor->kind = v; break;
            case kFieldViewMode: link->viewMode = v; break;
            case kFieldZoom: link->zoom = v; break;
            case kFieldRotation: link->rotation = v == 1 ? 0 : v == 2 ? 90 : v == 3 ? 270 : v; break;
            case kFieldViewFlags: link->viewFlags = v; break;
            case kFieldLinkType: link->linkType = v; break;
            default: {
                int16_t* pos = &d.selected->page;
                pos[code - kFieldPosPage] = v;  // page, block, glyph, x, y
                break;
            }
        }
    }
    return ERR_NONE;
}

ErrorCode Decode(Decoder& d, RecordList* list, DocFile* file) {
    PageTables* t = d.tables;
    if (!t->storageMode) {
        t->storageMode = NewStorageMode(1);
        if (!t->storageMode) return ERR_NO_MEMORY;
    }
    // A table left from an earlier load belongs to another decode.
    TableFree(t->links);
    TableFree(t->linkTexts);
    t->links = t->linkTexts = nullptr;
    t->linkCount = 0;
    t->links = TableCreate(t->storageMode);
    if (!t->links) return ERR_NO_MEMORY;
    t->linkTexts = TableCreate(t->storageMode);
    if (!t->linkTexts) return ERR_NO_MEMORY;

    int64_t payload = 0;
    for (uint16_t i = 0; i < list->count; ++i) {
        ErrorCode e = ListLoadPlain(list, i, file);
        if (e != ERR_NONE) return e;
        if (list->lengths[i] < int32_t(kRecordHeaderSize)) return ERR_BAD_DATA;
        payload += list->lengths[i] - int32_t(kRecordHeaderSize);
        d.declared += RecordItemCount(list->records[i]);
    }
    if (d.declared > kMaxLinks) return ERR_BAD_DATA;
    d.entryCap = d.declared < kLinksPerChunk ? d.declared : kLinksPerChunk;
    if (d.entryCap > 0) {
        d.entries = static_cast<LinkEntry*>(PlatAlloc(int32_t(d.entryCap * kEntrySize)));
        if (!d.entries) return ERR_NO_MEMORY;
    }
    // Every link costs at least two payload bytes that are not text; an
    // address that needs more than this gets a bigger buffer when it comes.
    int64_t units = payload - 2 * int64_t(d.declared) + 2;
    if (units > 0) {
        d.textCap = uint32_t(units * 2 > kTextMax ? kTextMax : units * 2);
        d.texts = static_cast<uint8_t*>(PlatAlloc(int32_t(d.textCap)));
        if (!d.texts) return ERR_NO_MEMORY;
    }

    for (uint16_t i = 0; i < list->count; ++i) {
        ByteReader r = MakeReader(list->records[i] + kRecordHeaderSize,
                                  size_t(list->lengths[i]) - kRecordHeaderSize);
        ErrorCode e = DecodePayload(d, r);
        if (e != ERR_NONE) return e;
    }
    // The last link is completed whatever its number.
    if (d.current) {
        FinishEntry(d.current);
        ++d.entryUsed;
        d.current = nullptr;
    }
    return Flush(d);
}

}  // namespace

ErrorCode DecodeLinks(RecordList* lists, const PageHeader& header, PageTables* tables, uint32_t sourceTag,
                      DocFile* file) {
    if (header.linkCount == 0) return ERR_NONE;
    RecordList* list = &lists[PageListIndex(kLinkRecordType)];
    Decoder d;
    d.tables = tables;
    d.tag = sourceTag;
    ErrorCode err = Decode(d, list, file);
    PlatFree(d.entries);
    PlatFree(d.texts);
    if (err == ERR_NONE) ListFree(list, file);
    return err;
}

const LinkEntry* LinkAt(const PageTables* tables, uint32_t n) {
    const ChunkedTable* t = tables->links;
    if (!t || n >= tables->linkCount) return nullptr;
    for (int32_t c = 0; c < t->count; ++c) {
        uint32_t held = t->chunks[c] ? uint32_t(t->chunkSizes[c]) / kEntrySize : 0;
        if (n < held) return reinterpret_cast<const LinkEntry*>(t->chunks[c]) + n;
        n -= held;
    }
    return nullptr;
}

const LinkEntry* LinkById(const PageTables* tables, uint32_t id) {
    const LinkEntry* e = LinkAt(tables, id & 0xFFFF);
    return e && e->id == id ? e : nullptr;
}

const uint16_t* LinkText(const PageTables* tables, uint32_t ref, uint32_t* units) {
    if (units) *units = 0;
    const ChunkedTable* t = tables->linkTexts;
    if (ref == 0 || !t) return nullptr;
    uint32_t offset = ref - 1;
    for (int32_t c = 0; c < t->count; ++c) {
        uint32_t size = uint32_t(t->chunkSizes[c]);
        if (offset < size) {
            if (!t->chunks[c] || (offset & 1)) return nullptr;
            const uint16_t* text = reinterpret_cast<const uint16_t*>(t->chunks[c] + offset);
            uint32_t max = (size - offset) / 2;
            uint32_t n = 0;
            while (n < max && text[n] != 0) ++n;
            if (units) *units = n;
            return text;
        }
        offset -= size;
    }
    return nullptr;
}

}  // namespace tvl
