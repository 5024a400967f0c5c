// Page content context: init, free, borrow, colour tables and bounded table
// lookups shared by the cursors, the page loader and the page decoder.
#include "content/pagecontent.h"

#include <cstring>

#include "container/record.h"
#include "container/valuestream.h"
#include "loading/document.h"
#include "platform/bytereader.h"
#include "platform/platform.h"

namespace tvl {

// The position of each type in this table is the index of its list inside PageContent::lists, and
// PageListIndex derives that mapping from this order. Reordering the table therefore moves records
// to other slots. Each type must be below kListTypeLimit: kListIndex is built at compile time, so
// a larger type fails to compile.
constexpr uint16_t kPageListTypes[kPageListCount] = {
    kRecBlockBoxes,     kRecBlockItems,        kRecBlockOrder,         kRecBlockBackground,  kRecCounts,
    kRecTextLayout,     kRecTextSizes,         kRecTextSpare,          kRecLineAdvance,      kRecLineIndent,
    kRecLineValue,      kRecWordFlags,         kRecCharShift,          kRecCharGap,          kRecCharColour,
    kRecCharGlyph,      kRecCharValue,         kRecOverlayCount,       kRecOverlays,         kRecOverlayGlyph,
    kRecShapeStepX,     kRecShapeStepY,        kRecShapeColour,        kRecShapeNumber,      kRecDecorationLine,
    kRecDecorationPosition, kRecDecorationColour, kRecDecorationShape, kRecImagePlacement,   kRecLinks,
    kRecTextEntries,
};

namespace {
// Record type -> list index (-1: not a page list), so that the per-character
// lookups of rendering are one load, not a search.
constexpr int kListTypeLimit = 64;
struct ListIndexTable {
    int8_t index[kListTypeLimit];
    // `index{}` gives every element a value before the loops run, as a constexpr constructor
    // requires here. The first loop marks every type as having no list, and the second overwrites
    // the types that do. If a type appeared twice, its later position would win.
    constexpr ListIndexTable() : index{} {
        for (int t = 0; t < kListTypeLimit; ++t) index[t] = -1;
        // For example, kRecBlockBoxes is at position 0, so index[kRecBlockBoxes] becomes 0.
        for (int i = 0; i < kPageListCount; ++i) index[kPageListTypes[i]] = static_cast<int8_t>(i);
    }
};
// The table is a compile-time constant, so there is no run-time initialisation order to manage,
// and any thread can read it.
constexpr ListIndexTable kListIndex;
}  // namespace

// Types at or above the limit return -1 without touching the table. For example, type 70 gives -1.
int PageListIndex(uint16_t recordType) {
    return recordType < kListTypeLimit ? kListIndex.index[recordType] : -1;
}

// Returns null exactly when PageListIndex returns -1. Otherwise it returns the address of the slot
// inside `content`, not a copy.
RecordList* PageList(PageContent* content, uint16_t recordType) {
    int i = PageListIndex(recordType);
    return i < 0 ? nullptr : &content->lists[i];
}

const RecordList* PageList(const PageContent* content, uint16_t recordType) {
    int i = PageListIndex(recordType);
    return i < 0 ? nullptr : &content->lists[i];
}

// The built-in table: 17 greys, three equal bytes each, in this level order.
// A constant, so that the print thread and the view may both read it.
#define TVL_GREY(v) v, v, v
// 51 bytes are 17 colours of 3 bytes each, and DocumentPalette reports this same 51 as the table's
// length.
static const uint8_t kBuiltIn[51] = {
    TVL_GREY(0),   TVL_GREY(255), TVL_GREY(63),  TVL_GREY(127), TVL_GREY(191), TVL_GREY(31),
    TVL_GREY(95),  TVL_GREY(159), TVL_GREY(223), TVL_GREY(15),  TVL_GREY(47),  TVL_GREY(79),
    TVL_GREY(111), TVL_GREY(143), TVL_GREY(175), TVL_GREY(207), TVL_GREY(239)};
#undef TVL_GREY

static const uint8_t* BuiltInPalette() { return kBuiltIn; }

static void ZeroBytes(void* p, size_t n) { std::memset(p, 0, n); }

// The content is zeroed first, so every table pointer starts null and every count starts at 0.
// ListInit runs before the optional copy, so any list that is not given remains a valid empty
// list.
void PageContentInit(PageContent* content, DocFile* file, uint32_t spare, Document* document,
                     const PageHeader* header, const RecordList* lists, int16_t pageNumber) {
    ZeroBytes(content, sizeof(*content));
    content->file = file;
    content->spare = spare;
    content->document = document;
    content->pageNumber = pageNumber;
    content->ownership = kLaidOut;
    for (int i = 0; i < kPageListCount; ++i) ListInit(&content->lists[i]);
    // Without a document, shapeTable stays null and shapeBuilt stays 0, so DocumentShape returns
    // null for every n.
    if (document) {
        content->derived.shapeTable = document->shapes.table;
        content->derived.shapeBuilt = document->shapes.built;
    }
    // Without a header, every count and the colour table stay 0.
    if (header) content->header = *header;
    if (lists)
        for (int i = 0; i < kPageListCount; ++i) content->lists[i] = lists[i];
    content->readingOrder = nullptr;
    content->readingOrderCount = 0;
}

// The caller's pointer is cleared, so the content no longer refers to the freed table.
static void FreeTable(ChunkedTable** table) {
    TableFree(*table);
    *table = nullptr;
}

// Every pointer it frees is reset and every count is zeroed. Afterwards, file, document, header,
// ownership and pageNumber are kept, and everything else matches the state PageContentInit's
// zeroing produces.
void PageContentFree(PageContent* content) {
    if (!content) return;
    for (int i = 0; i < kPageListCount; ++i) ListFree(&content->lists[i], content->file);
    PageTables& t = content->derived;
    FreeTable(&t.blockBoxes);
    FreeTable(&t.shapeRunBoxes);
    FreeTable(&t.passCounts);
    FreeTable(&t.lines);
    FreeTable(&t.wordBoxes);
    FreeTable(&t.charPositions);
    FreeTable(&t.shapePositions);
    FreeTable(&t.decorationPositions);
    FreeTable(&t.links);
    FreeTable(&t.linkTexts);
    FreeTable(&t.textEntries);
    t.linkCount = 0;
    PlatFree(t.imageRanges);
    t.imageRanges = nullptr;
    t.imageRangeCount = 0;
    // The storage mode word is shared by all of the page's tables, so it is released once, after
    // every table that uses it.
    FreeStorageMode(t.storageMode);
    t.storageMode = nullptr;
    // The shape table belongs to the document: only forget it.
    t.shapeTable = nullptr;
    // Zeroing shapeBuilt together with the pointer makes DocumentShape refuse every n.
    t.shapeBuilt = 0;
    PlatFree(content->localShapes);
    content->localShapes = nullptr;
    PlatFree(content->localPaths);
    content->localPaths = nullptr;
    content->localShapeCount = content->localPathUsed = 0;
    content->localShapeCapacity = content->localPathCapacity = 0;
    PlatFree(content->readingOrder);
    content->readingOrder = nullptr;
    content->readingOrderCount = 0;
    PlatFree(content->blockScales);
    content->blockScales = nullptr;
}

// Both lists are looked up before the branch. Their types are in kPageListTypes, so PageList never
// returns null for them. Copying a RecordList copies the references to its records, so source and
// target then share the same records.
void PageContentBorrow(PageContent* target, const PageContent* source) {
    target->ownership = kReflowed;
    RecordList* sizes = PageList(target, kRecTextSizes);
    RecordList* extra = PageList(target, kRecCharValue);
    PageTables& t = target->derived;
    if (source) {
        const PageTables& s = source->derived;
        target->document = source->document;
        t.shapeTable = s.shapeTable;
        t.shapeBuilt = s.shapeBuilt;
        t.imageRanges = s.imageRanges;
        t.imageRangeCount = s.imageRangeCount;
        t.links = s.links;
        t.linkTexts = s.linkTexts;
        t.linkCount = s.linkCount;
        t.textEntries = s.textEntries;
        target->readingOrder = source->readingOrder;
        target->readingOrderCount = source->readingOrderCount;
        // Only the size, resolutions, colour table and three spare words come from the source. The
        // element counts stay the target's own.
        target->header.width = source->header.width;
        target->header.height = source->header.height;
        target->header.resX = source->header.resX;
        target->header.resY = source->header.resY;
        target->header.colourTable = source->header.colourTable;
        target->header.spare30 = source->header.spare30;
        target->header.spare38 = source->header.spare38;
        target->header.spare40 = source->header.spare40;
        *sizes = *PageList(source, kRecTextSizes);
        *extra = *PageList(source, kRecCharValue);
    } else {
        // This clears exactly the fields the other branch copies, and frees nothing.
        target->document = nullptr;
        t.shapeTable = nullptr;
        t.shapeBuilt = 0;
        t.imageRanges = nullptr;
        t.imageRangeCount = 0;
        t.links = nullptr;
        t.linkTexts = nullptr;
        t.linkCount = 0;
        t.textEntries = nullptr;
        target->readingOrder = nullptr;
        target->readingOrderCount = 0;
        target->header.width = target->header.height = 0;
        target->header.resX = target->header.resY = 0;
        target->header.colourTable = 0;
        target->header.spare30 = target->header.spare38 = 0;
        target->header.spare40 = 0;
        // The records belong to the laid-out content: drop the references only.
        ListInit(sizes);
        ListInit(extra);
    }
}

// The slot's length is stored as a signed value, so a negative length fails the header comparison.
// A length equal to kRecordHeaderSize succeeds with a payload length of 0.
bool SlotPayload(const RecordList* list, uint16_t slot, uint8_t** payload, uint32_t* length) {
    if (!list || slot >= list->count || !list->records || !list->records[slot]) return false;
    uint8_t* record = list->records[slot];
    int32_t stored = list->lengths[slot];
    if (stored < static_cast<int32_t>(kRecordHeaderSize)) return false;
    if (RecordIsCompressed(record)) return false;  // loaders hand over plain records only
    *payload = record + kRecordHeaderSize;
    *length = static_cast<uint32_t>(stored) - kRecordHeaderSize;
    return true;
}

// The element is returned only when the reader built for entry n has exactly `size` bytes left,
// meaning the whole entry lies inside the payload. A truncated last entry gives null.
uint8_t* SlotElement(const RecordList* list, uint16_t slot, uint32_t n, uint32_t size) {
    uint8_t* payload;
    uint32_t length;
    if (!SlotPayload(list, slot, &payload, &length)) return nullptr;
    ByteReader r = ElementReader(payload, length, n, size);
    return ReaderLeft(r) == size ? const_cast<uint8_t*>(r.pos) : nullptr;
}

// The stream is reset before anything else, so every false return leaves it in the empty state.
bool OpenSlotStream(const RecordList* list, uint16_t slot, ValueStream* stream, uint16_t elementSize) {
    *stream = ValueStream{};
    uint8_t* payload;
    uint32_t length;
    if (!SlotPayload(list, slot, &payload, &length)) return false;
    uint8_t encoding = static_cast<uint8_t>(RecordEncoding(list->records[slot]));
    if (StreamOpen(stream, payload, length, encoding, elementSize) != ERR_NONE) {
        *stream = ValueStream{};
        return false;
    }
    return true;
}

// `*length` and `*err` are set first, so every null return leaves the length at 0. The built-in
// table needs neither a document nor a record.
const uint8_t* DocumentPalette(PageContent* content, uint16_t colourTable, uint16_t* length, ErrorCode* err) {
    *length = 0;
    if (err) *err = ERR_NONE;
    if (colourTable == kBuiltInPalette) {
        *length = 51;
        return BuiltInPalette();
    }
    if (!content->document) return nullptr;
    RecordList* colours = &content->document->colours.colours;
    // A number past the list is refused without attempting a load.
    if (colourTable >= colours->count) return nullptr;
    const ErrorCode loaded = ListLoadPlain(colours, colourTable, content->file);
    // Only lack of memory reaches `*err`. Any other load failure returns null with `*err` still 0.
    if (loaded != ERR_NONE) {
        if (err && loaded == ERR_NO_MEMORY) *err = loaded;
        return nullptr;
    }
    uint8_t* payload;
    uint32_t payloadLength;
    if (!SlotPayload(colours, colourTable, &payload, &payloadLength)) return nullptr;
    // The value count is what the record claims; never hand out more than it holds.
    uint32_t count = RecordItemCount(colours->records[colourTable]);
    // For example, a record that claims 300 values but carries 150 payload bytes reports 150.
    if (count > payloadLength) count = payloadLength;
    if (count == 0) return nullptr;
    *length = static_cast<uint16_t>(count);
    return payload;
}

// PagePalette and PagePaletteLength each call DocumentPalette separately, and both ignore the
// error code.
const uint8_t* PagePalette(PageContent* content) {
    uint16_t length;
    return DocumentPalette(content, content->header.colourTable, &length);
}

uint16_t PagePaletteLength(PageContent* content) {
    uint16_t length;
    DocumentPalette(content, content->header.colourTable, &length);
    return length;
}

bool HasType5Records(const PageContent* content) {
    return content->document && content->document->shapes.type5.count != 0;
}

// When perChunk is 0, the table is treated as a single chunk with n as the entry. For example,
// with n = 16001 and perChunk = 16000, the entry is chunk 1, entry 1. Its end is (1 + 1) *
// entrySize, which must fit that chunk's own size, so a short last chunk is also bounded.
void* TableEntry(const ChunkedTable* table, uint32_t n, uint32_t entrySize, uint32_t perChunk) {
    if (!table || entrySize == 0) return nullptr;
    uint32_t chunk = perChunk ? n / perChunk : 0;
    uint32_t entry = perChunk ? n % perChunk : n;
    if (chunk >= static_cast<uint32_t>(table->count) || !table->chunks[chunk]) return nullptr;
    // The product is computed in 64 bits, so a large entry number cannot wrap around and pass the
    // check.
    uint64_t end = (static_cast<uint64_t>(entry) + 1) * entrySize;
    if (end > static_cast<uint64_t>(table->chunkSizes[chunk])) return nullptr;
    return table->chunks[chunk] + static_cast<size_t>(entry) * entrySize;
}

const ShapeEntry* DocumentShape(const PageContent* content, uint32_t n) {
    // The shape table may have grown since the page was loaded. Only the entries counted when the
    // page was loaded are used.
    if (n >= content->derived.shapeBuilt) return nullptr;
    return static_cast<const ShapeEntry*>(
        TableEntry(content->derived.shapeTable, n, sizeof(ShapeEntry), kShapesPerChunk));
}

const ShapeEntry* LocalShape(const PageContent* content, uint32_t n) {
    // Both the count and the capacity are checked, so n always lies within the allocated array.
    if (!content->localShapes || n >= content->localShapeCount || n >= content->localShapeCapacity)
        return nullptr;
    return &content->localShapes[n];
}

const ImageDescriptor* FindImageDescriptor(const PageContent* content, uint16_t number) {
    const PageTables& t = content->derived;
    if (!content->document || !t.imageRanges) return nullptr;
    const RecordList* list = &content->document->images.descriptors;
    // Range i corresponds to slot i of the document's descriptor list. For example, with range
    // {first 10, count 5}, number 12 is element 2 of slot i. The first range that holds the number
    // decides the result: if that slot has no payload, the result is null and no later range is
    // tried.
    for (uint16_t i = 0; i < t.imageRangeCount; ++i) {
        const ImageRange& r = t.imageRanges[i];
        if (number < r.first || number - r.first >= r.count) continue;
        return reinterpret_cast<const ImageDescriptor*>(SlotElement(list, i, number - r.first, sizeof(ImageDescriptor)));
    }
    return nullptr;
}

}  // namespace tvl
