// Page loading, the document's shape table and the block reading order.
#include "content/pageload.h"

#include <cstring>

#include "container/docfile.h"
#include "container/outline.h"
#include "container/record.h"
#include "container/recordlist.h"
#include "container/valuestream.h"
#include "content/cursors.h"
#include "content/links.h"
#include "content/pagedecode.h"
#include "loading/document.h"
#include "platform/bytereader.h"
#include "platform/platform.h"

namespace tvl {

// ---- records ---------------------------------------------------------------------

// Records are fetched and given back with DocFetchRecord / DocReleaseFetched
// (docfile.h), so both loaders turn a missing buffer into the same code.

static bool NeedsWordSwap(uint16_t encoding) { return encoding == 9 || encoding == 12 || encoding == 15; }

// Keeps a fetched page record in `list`. Compressed records are inflated into
// an owned copy. Records whose 16-bit values must be turned to processor order
// are also copied first: the container's buffer stays as stored, so the same
// page can be loaded twice at once (the current page and a page a search
// loads) and a saved record is never written from converted bytes.
// `forceEncoding` (text entries) gives the copy encoding 12. On failure nothing is
// left over.
static ErrorCode KeepPageRecord(DocFile* file, uint16_t index, PlatHandle handle, RecordList* list,
                                int forceEncoding) {
    // Locking the fetched handle gives the stored record, header included; every later path either
    // keeps these bytes in the list or hands the fetch back with DocReleaseFetched.
    uint8_t* record = static_cast<uint8_t*>(PlatHandleLock(handle));
    uint32_t stored = DocFileRecordCurrentLength(file, index);
    uint32_t payloadLength = 0;
    // The stored length is checked against the header's payload length before anything is read; on
    // failure the fetch is given back so no record stays held.
    ErrorCode err = RecordPayloadLength(stored, record, &payloadLength);
    if (err != ERR_NONE) {
        DocReleaseFetched(file, index, handle);
        return err;
    }
    // Text entries are forced to encoding 12, which is one of the word-swap encodings, so they
    // always take the copy-and-swap path below unless compressed.
    uint16_t encoding = forceEncoding >= 0 ? uint16_t(forceEncoding) : RecordEncoding(record);
    uint8_t* kept = record;
    // Borrowed means the list points at the container's own buffer and the fetch stays open until
    // the list gives it back.
    uint16_t ownership = kListBorrowed;
    uint32_t length = stored;
    // A compressed record is inflated into a new owned buffer, and the fetched original is
    // released at once whether inflating works or not.
    if (RecordIsCompressed(record)) {
        PlatHandle plain = nullptr;
        uint32_t plainPayload = 0;
        err = InflateRecord(record, payloadLength, &plain, &plainPayload);
        DocReleaseFetched(file, index, handle);
        if (err != ERR_NONE) return err;
        kept = static_cast<uint8_t*>(PlatHandleLock(plain));
        // The kept length counts a header in front of the inflated payload, so a 300-byte inflated
        // payload is kept as 300 + kRecordHeaderSize bytes.
        length = plainPayload + kRecordHeaderSize;
        ownership = kListOwned;
    } else if (NeedsWordSwap(encoding) || forceEncoding >= 0) {
        uint8_t* copy = static_cast<uint8_t*>(PlatHandleAlloc(static_cast<int32_t>(stored)));
        if (!copy) {
            DocReleaseFetched(file, index, handle);
            return ERR_NO_MEMORY;
        }
        std::memcpy(copy, record, stored);
        DocReleaseFetched(file, index, handle);
        kept = copy;
        ownership = kListOwned;
    }
    if (forceEncoding >= 0) SetRecordEncoding(kept, encoding);  // also clears the compressed bit
    // Only whole 16-bit words after the header are swapped: a payload of 11 bytes swaps 5 words
    // and leaves the last byte as it is.
    if (NeedsWordSwap(encoding))
        SwapU16Array(kept + kRecordHeaderSize, static_cast<uint16_t>((length - kRecordHeaderSize) / 2));
    // If ListAdd fails, an owned copy is freed here, while a borrowed record still has its fetch
    // open and is handed back instead.
    err = ListAdd(list, kept, index, static_cast<int32_t>(length), ownership);
    if (err != ERR_NONE) {
        if (ownership == kListOwned) PlatHandleFree(kept);
        else DocReleaseFetched(file, index, handle);
    }
    return err;
}

void ConvertOldPageHeader(PageHeader* header) {
    // Only the first 40 bytes, the twenty 16-bit words, are rearranged; bytes 40-43 in spare40 are
    // left in place.
    uint16_t w[20];
    std::memcpy(w, header, sizeof(w));
    uint16_t n[20];
    for (int i = 0; i < 9; ++i) n[i] = w[i];        // bytes 0-17
    for (int i = 9; i < 13; ++i) n[i] = w[i + 1];   // 18-25 from 20-27 (old 18-19 dropped)
    for (int i = 13; i < 18; ++i) n[i] = w[i + 1];  // 26-35 from 28-37
    // Net effect: old word 9 is dropped, old words 10-18 move down one place, word 18 becomes the
    // zero link count and word 19 stays where it was.
    n[18] = 0;                                      // link count: old pages have no links
    n[19] = w[19];                                  // 38-39; 40-43 stay
    std::memcpy(header, n, sizeof(n));
}

// Reads the 44-byte page header from a header record's payload.
static ErrorCode ReadHeaderRecord(DocFile* file, uint16_t index, PlatHandle handle, uint8_t major,
                                  PageHeader* header) {
    uint8_t* record = static_cast<uint8_t*>(PlatHandleLock(handle));
    uint32_t payloadLength = 0;
    // The payload length is checked against the record's current length before any header field is
    // trusted.
    ErrorCode err = RecordPayloadLength(DocFileRecordCurrentLength(file, index), record, &payloadLength);
    PlatHandle plain = nullptr;
    const uint8_t* payload = nullptr;
    // A compressed header record is inflated into a temporary buffer, which is freed below on
    // every path.
    if (err == ERR_NONE && RecordIsCompressed(record)) {
        uint32_t plainPayload = 0;
        err = InflateRecord(record, payloadLength, &plain, &plainPayload);
        if (err == ERR_NONE) {
            payload = RecordPayload(PlatHandleLock(plain));
            payloadLength = plainPayload;
        }
    } else if (err == ERR_NONE) {
        payload = RecordPayload(record);
    }
    if (err == ERR_NONE) {
        // Twenty u16 and a u32, big-endian. A short header would leave counts
        // unread: refuse it rather than guess.
        ByteReader r = MakeReader(payload, payloadLength);
        uint16_t w[20];
        uint32_t last = 0;
        // The loop stops at the first failed read, so a payload shorter than 44 bytes returns that
        // read error and leaves the header untouched.
        for (int i = 0; i < 20 && err == ERR_NONE; ++i) err = ReadU16(r, &w[i]);
        if (err == ERR_NONE) err = ReadU32(r, &last);
        if (err == ERR_NONE) {
            // The twenty words are copied over the start of PageHeader as they are, so its first
            // 40 bytes must be twenty u16 fields in stored order.
            std::memcpy(header, w, sizeof(w));
            header->spare40 = last;
            // Major versions 0 and 1 use the old word layout and are converted after reading.
            if (major <= 1) ConvertOldPageHeader(header);
        }
    }
    if (plain) PlatHandleFree(plain);
    // The caller fetched this record, so it is released here on success and on failure alike.
    DocReleaseFetched(file, index, handle);
    return err;
}

void FreePageLists(RecordList* lists, DocFile* file) {
    // Each of the kPageListCount lists is freed through the file, so borrowed records give their
    // fetches back.
    for (int i = 0; i < kPageListCount; ++i) ListFree(&lists[i], file);
}

// Per-element tables a page may leave out, synthesized with one value for all.
struct Synthesized {
    uint16_t type;
    uint16_t value;
    // Pointer to the PageHeader field whose value is the number of elements the synthesized table
    // must cover.
    uint16_t PageHeader::*count;
};
// Block backgrounds default to 1 and every other left-out table defaults to 0.
static const Synthesized kSynthesized[] = {
    {kRecBlockBackground, 1, &PageHeader::blockCount}, {kRecLineAdvance, 0, &PageHeader::lineCount},
    {kRecLineIndent, 0, &PageHeader::lineCount},       {kRecLineValue, 0, &PageHeader::lineCount},
    {kRecWordFlags, 0, &PageHeader::wordCount},        {kRecCharShift, 0, &PageHeader::charCount},
    {kRecCharGap, 0, &PageHeader::charCount},          {kRecCharColour, 0, &PageHeader::charCount},
    {kRecCharValue, 0, &PageHeader::charCount},        {kRecOverlayCount, 0, &PageHeader::charCount},
    {kRecShapeColour, 0, &PageHeader::shapeCount},     {kRecDecorationColour, 0, &PageHeader::decorationCount},
};

ErrorCode LoadPageRecords(DocFile* file, uint16_t pageNumber, Document* document, RecordList* lists,
                          PageHeader* header) {
    // The previous page's lists and header are cleared first, so a load that fails early never
    // leaves stale records mixed in.
    FreePageLists(lists, file);
    std::memset(header, 0, sizeof(*header));
    const uint16_t version = document->info.version;
    const uint8_t major = VersionMajor(version);
    const uint16_t recordCount = DocFileRecordCount(file);
    ErrorCode err = ERR_NONE;
    // Every range whose kind is page and whose code matches is used, in range-table order; a null
    // range table means the page has no records.
    for (uint16_t r = 0; r < document->info.rangeCount && document->info.ranges; ++r) {
        const DocRange& range = document->info.ranges[r];
        if (range.kind != kRangePage || range.code != pageNumber) continue;
        for (uint32_t k = 0; k < range.count; ++k) {
            // The index is formed in 32 bits, so a range that runs past record 65535 is caught by
            // the record-count check and is not wrapped.
            uint32_t at = uint32_t(range.first) + k;
            if (at >= recordCount) return ERR_NOT_VALID_FILE;
            uint16_t index = static_cast<uint16_t>(at);
            PlatHandle handle;
            if ((err = DocFetchRecord(file, index, &handle))) return err;
            uint16_t type = RecordType(PlatHandleLock(handle));
            // A later header record overwrites an earlier one, because each read fills the whole
            // header.
            if (type == kRecPageHeader) {
                err = ReadHeaderRecord(file, index, handle, major, header);
            } else if (type == kRecSecured) {
                DocReleaseFetched(file, index, handle);
                err = ERR_SECURED;
            } else if (type == kRecTextEntries) {
                err = KeepPageRecord(file, index, handle, PageListOf(lists, kRecTextEntries), 12);
            } else if (PageListIndex(type) >= 0) {
                err = KeepPageRecord(file, index, handle, PageListOf(lists, type), -1);
            } else if (type == kRecEmpty || type == kRecSkipped3 || type == kRecType5) {
                DocReleaseFetched(file, index, handle);
            } else if (type == kRecContour || type == kRecBaseline || type == kRecOutline ||
                       type == kRecImageDescriptor || type == kRecImageData) {
                DocReleaseFetched(file, index, handle);
                err = ERR_NOT_VALID_FILE;
            } else {
                DocReleaseFetched(file, index, handle);
                if (version <= kStrictTypesVersion) err = ERR_NOT_VALID_FILE;
            }
            if (err) return err;
        }
    }
    // Synthesis runs only after every record is read, because it needs the header's counts: with
    // lineCount 7 and no line-advance record, runs of value 0 cover 7 lines.
    for (const Synthesized& s : kSynthesized) {
        RecordList* list = PageListOf(lists, s.type);
        uint16_t count = header->*s.count;
        if (list->count == 0 && count > 0)
            if ((err = SynthesizeRunRecords(list, s.type, s.value, count))) return err;
    }
    return ERR_NONE;
}

// ---- image ranges ------------------------------------------------------------------

ErrorCode BuildImageRanges(const RecordList* descriptors, ImageRange** ranges, uint16_t* count) {
    // Ranges already built are kept as they are, and *count is left unchanged.
    if (*ranges) return ERR_NONE;
    *count = 0;
    if (descriptors->count > kMaxImageDescriptorRecords) return ERR_TOO_LARGE;
    if (descriptors->count == 0) return ERR_NONE;
    auto* out = static_cast<ImageRange*>(PlatAlloc(int32_t(descriptors->count * sizeof(ImageRange))));
    if (!out) return ERR_NO_MEMORY;
    uint32_t first = 0;
    for (uint16_t i = 0; i < descriptors->count; ++i) {
        int32_t length = descriptors->lengths[i];
        // Each descriptor takes 14 payload bytes, so a 42-byte payload gives 3; any remainder and
        // header-only records give 0.
        uint32_t n = length > int32_t(kRecordHeaderSize) ? uint32_t(length - kRecordHeaderSize) / 14 : 0;
        // Descriptor numbers are 16-bit: a range never reaches past 0xFFFF.
        if (first > 0xFFFF) first = 0xFFFF;
        // For example, first 0xFFF0 with n 0x20 is cut to n 0x0F; after that every later record
        // gets {0xFFFF, 0}.
        if (first + n > 0xFFFF) n = 0xFFFF - first;
        out[i] = ImageRange{uint16_t(first), uint16_t(n)};
        first += n;
    }
    *ranges = out;
    *count = descriptors->count;
    return ERR_NONE;
}

// ---- shape table ------------------------------------------------------------------

namespace {

// One of the per-shape value lists (contours, baselines): its records are
// consecutive ranges of shapes.
struct ShapeColumn {
    RecordList* list = nullptr;
    DocFile* file = nullptr;
    uint16_t record = 0;
    // Counts down as values are consumed; at zero, ColumnValue moves on to the next record.
    uint32_t left = 0;  // shapes left in the current record's range
    ValueStream s;
    // Set only by a successful ColumnSeek; ColumnValue refuses to move records until it is set.
    bool open = false;
};

// Puts the column on shape d: finds the record whose range holds it and seeks
// there, so that a record opened in the middle of its range reads the right
// value.
ErrorCode ColumnSeek(ShapeColumn* c, uint32_t d) {
    // Records are loaded one by one until the one holding d is reached; with records of 10 and 5
    // values and d = 12, record 1 is opened, seeked to 2 and left is 3.
    uint32_t before = 0;
    for (uint16_t r = 0; r < c->list->count; ++r) {
        ErrorCode err = ListLoadPlain(c->list, r, c->file);
        if (err) return err;
        uint32_t count = RecordItemCount(c->list->records[r]);
        if (d < before + count) {
            if (!OpenSlotStream(c->list, r, &c->s)) return ERR_NOT_VALID_FILE;
            if (StreamSeek(&c->s, d - before) != ERR_NONE) return ERR_NOT_VALID_FILE;
            c->record = r;
            c->left = before + count - d;
            c->open = true;
            return ERR_NONE;
        }
        before += count;
    }
    return ERR_NOT_VALID_FILE;  // fewer values than shapes
}

ErrorCode ColumnValue(ShapeColumn* c, uint16_t* v) {
    // A loop, not an if, so records holding zero values are skipped over.
    while (c->left == 0) {
        uint16_t next = static_cast<uint16_t>(c->record + 1);
        // Running out of records while shapes remain means there are fewer values than shapes.
        if (!c->open || next >= c->list->count) return ERR_NOT_VALID_FILE;
        ErrorCode err = ListLoadPlain(c->list, next, c->file);
        if (err) return err;
        if (!OpenSlotStream(c->list, next, &c->s)) return ERR_NOT_VALID_FILE;
        c->record = next;
        c->left = RecordItemCount(c->list->records[next]);
    }
    // The value is read without advancing; ColumnNext moves on after the shape has been decoded.
    return StreamValue(&c->s, v) == ERR_NONE ? ERR_NONE : ERR_NOT_VALID_FILE;
}

ErrorCode ColumnNext(ShapeColumn* c) {
    // Called only after ColumnValue, which guarantees left is above zero here.
    --c->left;
    return StreamAdvance(&c->s) == ERR_NONE ? ERR_NONE : ERR_NOT_VALID_FILE;
}

// The outline records and the decoder over the current one.
struct OutlineColumn {
    RecordList* list = nullptr;
    DocFile* file = nullptr;
    uint32_t record = 0;
    uint8_t* payload = nullptr;
    uint32_t length = 0;
    OutlineDecoder d;
};

ErrorCode OutlineOpen(OutlineColumn* o, uint32_t record) {
    // A shape whose outline record does not exist cannot be decoded.
    if (record >= o->list->count) return ERR_NOT_VALID_FILE;  // shapes without outlines
    ErrorCode err = ListLoadPlain(o->list, uint16_t(record), o->file);
    if (err) return err;
    if (!SlotPayload(o->list, uint16_t(record), &o->payload, &o->length)) return ERR_NOT_VALID_FILE;
    o->record = record;
    // Each opened record is decoded from offset 0; records are never entered in the middle.
    OutlineStart(&o->d, o->payload, o->length, 0);
    return ERR_NONE;
}

// Decodes one shape at the decoder's position into `entry`.
ErrorCode DecodeShape(OutlineColumn* o, uint16_t contours, int16_t baseline, ShapeEntry* entry) {
    // Outline positions are record * 64000 + offset: an offset at or past 64000
    // would name the next record.
    if (o->d.position >= kOutlineRecordStride) return ERR_NOT_VALID_FILE;
    uint32_t start = o->d.position;
    // maxX and maxY start at 0, so the box always reaches the origin on the right and at the top;
    // minX starts high so that the first step sets it.
    int64_t x = 0, y = 0, minX = 32000, maxX = 0, maxY = 0;
    uint32_t steps = 0;
    auto step = [&]() -> ErrorCode {
        int16_t dx, dy;
        if (OutlineStep(&o->d, &steps, &dx, &dy) != ERR_NONE) return ERR_NOT_VALID_FILE;
        x += dx;
        y += dy;
        if (x < minX) minX = x;
        if (x > maxX) maxX = x;
        if (y > maxY) maxY = y;
        return ERR_NONE;
    };
    // The bound is inclusive, so a stored contour count of n decodes n + 1 contours.
    for (uint32_t c = 0; c <= contours; ++c) {
        ErrorCode err;
        if (c > 0 && (err = step())) return err;  // the move to the next contour's start
        // A contour takes at least one step and ends when the decoder reports it closed.
        do {
            if ((err = step())) return err;
        } while (!OutlineContourClosed(&o->d));
    }
    OutlineEndShape(&o->d);
    int64_t width = maxX - minX;
    // For example, x from -5 to 20 and y up to 30 give width 25, height 30 and originX 5; a box
    // that does not fit 16 bits is refused.
    if (width < 0 || width > 0xFFFF || maxY > 0xFFFF || -minX > 32767 || -minX < -32768)
        return ERR_NOT_VALID_FILE;
    // The packed position lets a later call find this shape's outline record again by dividing by
    // kOutlineRecordStride.
    entry->outline = o->record * kOutlineRecordStride + start;
    entry->segments = steps;
    entry->width = uint16_t(width);
    entry->height = uint16_t(maxY);
    entry->originX = int16_t(-minX);
    entry->baseline = baseline;
    return ERR_NONE;
}

}  // namespace

ErrorCode ExtendShapeTable(ShapeGroup* g, uint16_t pageNumber, DocFile* file) {
    // Without outline records, or with every shape already built, there is nothing to add.
    if (g->outlines.count == 0 || g->built >= g->shapeCount) return ERR_NONE;
    ErrorCode err = ERR_NONE;
    // Pages 1..pageNumber need as many shapes as the first pageNumber contour records hold values;
    // records of 4, 0 and 6 values give 10 for page 3.
    uint32_t records = pageNumber < g->contours.count ? pageNumber : g->contours.count;
    uint64_t needed = 0;
    for (uint16_t r = 0; r < records; ++r) {
        if ((err = ListLoadPlain(&g->contours, r, file))) return err;
        needed += RecordItemCount(g->contours.records[r]);
    }
    const uint32_t d = g->built;
    if (d >= needed) return ERR_NONE;
    if (needed > g->shapeCount) return ERR_NOT_VALID_FILE;
    const uint32_t S = static_cast<uint32_t>(needed);
    // The storage mode and the table are made on the first build and stay with the group for later
    // pages.
    if (!g->tableMode) {
        g->tableMode = NewStorageMode(2);
        if (!g->tableMode) return ERR_NO_MEMORY;
    }
    if (!g->table) {
        g->table = TableCreate(g->tableMode);
        if (!g->table) return ERR_NO_MEMORY;
    }
    // Where shape d starts: each page's shapes begin a new outline record.
    uint32_t outlineRecord = 0;
    // Each page's shapes start a new outline record, so building resumes one record past the last
    // built shape's record.
    if (d > 0) {
        auto* prev = static_cast<const ShapeEntry*>(TableEntry(g->table, d - 1, sizeof(ShapeEntry), kShapesPerChunk));
        if (!prev) return ERR_NOT_VALID_FILE;
        outlineRecord = prev->outline / kOutlineRecordStride + 1;
    }
    ShapeColumn contours;
    contours.list = &g->contours;
    contours.file = file;
    ShapeColumn baselines;
    baselines.list = &g->baselines;
    baselines.file = file;
    if ((err = ColumnSeek(&contours, d))) return err;
    if ((err = ColumnSeek(&baselines, d))) return err;
    OutlineColumn outlines;
    outlines.list = &g->outlines;
    outlines.file = file;
    if ((err = OutlineOpen(&outlines, outlineRecord))) return err;

    auto* buffer = static_cast<ShapeEntry*>(PlatAllocZero(int32_t(kShapesPerChunk * sizeof(ShapeEntry))));
    if (!buffer) return ERR_NO_MEMORY;
    // A d that is not a multiple of kShapesPerChunk means the table's last chunk is partly filled;
    // for d = kShapesPerChunk + 3, three entries are carried over.
    uint32_t fill = d % kShapesPerChunk;
    uint32_t capacity;
    bool existing = fill != 0;  // the last chunk is partly filled: continue it
    if (existing) {
        int32_t last = g->table->count - 1;
        // The partly filled chunk must be the table's last one and must hold its bytes, or the
        // table does not match built.
        if (last < 0 || uint32_t(last) != d / kShapesPerChunk || !g->table->chunks[last]) {
            PlatFree(buffer);
            return ERR_NOT_VALID_FILE;
        }
        capacity = uint32_t(g->table->chunkSizes[last]) / sizeof(ShapeEntry);
        if (capacity < fill || capacity > kShapesPerChunk) {
            PlatFree(buffer);
            return ERR_NOT_VALID_FILE;
        }
        std::memcpy(buffer, g->table->chunks[last], fill * sizeof(ShapeEntry));
    } else {
        // A new chunk holds no more than the shapes left in the whole group, so the final chunk is
        // sized to end at shapeCount.
        capacity = g->shapeCount - d < kShapesPerChunk ? g->shapeCount - d : kShapesPerChunk;
    }
    // Adds a chunk the first time the current buffer is stored, then writes the buffer's full
    // capacity into the table.
    auto store = [&]() -> ErrorCode {
        int32_t bytes = int32_t(capacity * sizeof(ShapeEntry));
        if (!existing) {
            ErrorCode e = TableAddChunk(g->table, bytes);
            // A failed chunk add is reported as a memory failure; other codes pass through
            // unchanged.
            if (e) return e == ERR_FAILED ? ERR_NO_MEMORY : e;
            existing = true;
        }
        // A write that takes fewer bytes than given is reported as ERR_FILE_WRITE.
        if (TableWrite(g->table, 0, buffer, bytes) != bytes) return ERR_FILE_WRITE;
        return ERR_NONE;
    };
    for (uint32_t s = d; s < S && err == ERR_NONE; ++s) {
        // A full buffer is stored before the next shape, and a fresh chunk with its own capacity
        // begins.
        if (fill == capacity) {
            if ((err = store())) break;
            g->built = s;  // the table now holds every shape before s
            existing = false;
            fill = 0;
            std::memset(buffer, 0, kShapesPerChunk * sizeof(ShapeEntry));
            capacity = g->shapeCount - s < kShapesPerChunk ? g->shapeCount - s : kShapesPerChunk;
        }
        uint16_t contourCount, baseline;
        if ((err = ColumnValue(&contours, &contourCount))) break;
        if ((err = ColumnValue(&baselines, &baseline))) break;
        // Once the decoder has used up the current outline record's payload, the next record is
        // opened.
        if (outlines.d.position >= outlines.length && (err = OutlineOpen(&outlines, outlines.record + 1))) break;
        // The baseline value is stored unsigned and read here as signed.
        if ((err = DecodeShape(&outlines, contourCount, int16_t(baseline), &buffer[fill]))) break;
        ++fill;
        if ((err = ColumnNext(&contours))) break;
        if ((err = ColumnNext(&baselines))) break;
    }
    // The last, possibly partial, chunk is stored as well; a later call continues it through the
    // existing-chunk path.
    if (err == ERR_NONE) err = store();
    if (err == ERR_NONE) g->built = S;
    PlatFree(buffer);
    // Contours and baselines are freed only once the whole group is built; a partial build still
    // needs them for later pages.
    if (err == ERR_NONE && S == g->shapeCount) {
        // Every shape is built: the per-shape value records are no longer needed.
        ListFree(&g->contours, file);
        ListFree(&g->baselines, file);
    }
    // On error, built keeps the last chunk boundary stored, and the next call resumes from there.
    return err;
}

// ---- whole page ---------------------------------------------------------------------

ErrorCode LoadPageContent(DocFile* file, uint16_t pageNumber, Document* document, RecordList* lists,
                          PageHeader* header, PageTables* tables) {
    ErrorCode err = LoadPageRecords(file, pageNumber, document, lists, header);
    if (err) return err;
    // Image ranges are dropped and rebuilt from the document's descriptors on each load, since
    // they belong to the page's tables.
    PlatFree(tables->imageRanges);
    tables->imageRanges = nullptr;
    tables->imageRangeCount = 0;
    if ((err = BuildImageRanges(&document->images.descriptors, &tables->imageRanges, &tables->imageRangeCount)))
        return err;
    // The shape table is extended before decoding because the decoders read shapeTable and
    // shapeBuilt from the tables.
    if ((err = ExtendShapeTable(&document->shapes, pageNumber, file))) return err;
    tables->shapeTable = document->shapes.table;
    tables->shapeBuilt = document->shapes.built;
    bool newer = false;
    // Content newer than this reader is treated as an unknown record type: it
    // contributes nothing and loading goes on (older documents got -163).
    if ((err = DecodePageContent(lists, *header, tables, document, file, &newer))) return err;
    // Links get the document-page source tag to tell them apart from links of other sources.
    if ((err = DecodeLinks(lists, *header, tables, kPageLinkSourceTag, file))) return err;
    return DecodePageTextEntries(lists, tables, file);
}

ErrorCode LoadPageInto(PageContent* content, uint16_t pageNumber) {
    // A PageContent without a document or file cannot load; ERR_BAD_DATA is returned before any
    // list is touched.
    if (!content->document || !content->file) return ERR_BAD_DATA;
    return LoadPageContent(content->file, pageNumber, content->document, content->lists, &content->header,
                           &content->derived);
}

// ---- reading order -------------------------------------------------------------------

ErrorCode BuildReadingOrder(PageContent* content) {
    const uint16_t B = content->header.blockCount;
    // The order is built once per page; with no blocks, readingOrder stays null and the count is
    // not set.
    if (content->readingOrder || B == 0) return ERR_NONE;
    // Slots 0..B-1 are indexed by reading position minus one, and slots B..2B-1 by block index for
    // blocks without a usable position.
    auto* slots = static_cast<ReadingOrderEntry*>(PlatAlloc(int32_t(2u * B * sizeof(ReadingOrderEntry))));
    if (!slots) return ERR_NO_MEMORY;
    auto* out = static_cast<ReadingOrderEntry*>(PlatAlloc(int32_t(uint32_t(B) * sizeof(ReadingOrderEntry))));
    if (!out) {
        PlatFree(slots);
        return ERR_NO_MEMORY;
    }
    // Filling with 0xFF makes every block field 0xFFFF, which marks an empty slot.
    std::memset(slots, 0xFF, 2u * B * sizeof(ReadingOrderEntry));
    BlockCursor block{};
    for (uint32_t b = 0; b < B; ++b) {
        OpenBlock(content, &block, uint16_t(b));
        uint16_t r = BlockOrder(&block);
        uint32_t kinds = uint32_t(block.textCount) + block.decorationRunCount;
        // A block flows only when it has a position, has items, and every item is text or a
        // decoration run.
        uint16_t flowable = r != 0 && block.itemCount > 0 && kinds == block.itemCount;
        // A position outside 1..B, or one already taken, would write outside
        // the slots or drop a block: the block joins the unordered ones.
        if (r >= 1 && r <= B && slots[r - 1].block == 0xFFFF) {
            slots[r - 1] = ReadingOrderEntry{uint16_t(b), 0xFFFF, flowable};
        } else {
            // Each block has its own slot here, so no unordered block can overwrite another.
            slots[B + b] = ReadingOrderEntry{uint16_t(b), 0xFFFF, 0};
        }
    }
    uint32_t filled = 0;
    uint16_t ordinal = 0;
    // For example, with B = 3, block 0 at 2, block 1 also at 2 and block 2 at 1, the order is
    // block 2, block 0, then the unordered block 1.
    for (uint32_t i = 0; i < B; ++i) {
        if (slots[i].block == 0xFFFF) continue;
        // flowIndex counts only flowable blocks among the ordered ones, in position order; every
        // other entry keeps 0xFFFF.
        if (slots[i].flowable) slots[i].flowIndex = ordinal++;
        out[filled++] = slots[i];
    }
    // Unordered blocks follow in block order; together the two passes place each block once, so
    // filled ends at B.
    for (uint32_t i = B; i < 2u * B && filled < B; ++i)
        if (slots[i].block != 0xFFFF) out[filled++] = slots[i];
    PlatFree(slots);
    content->readingOrder = out;
    content->readingOrderCount = static_cast<uint16_t>(filled);
    return ERR_NONE;
}

}  // namespace tvl
