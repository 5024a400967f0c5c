// Document loading: the information record, the document-wide records and the
// annotation records. See document.h for the layout and the invariants.
#include "loading/document.h"

#include <cstring>

#include "container/record.h"
#include "platform/bytereader.h"
#include "loading/comments.h"

namespace tvl {

static bool NeedsWordSwap(uint16_t encoding) { return encoding == 9 || encoding == 12 || encoding == 15; }

ErrorCode LoadDocumentInfo(Document* doc, DocFile* file) {
    doc->info = DocInfo{};
    const uint16_t recordCount = DocFileRecordCount(file);
    if (recordCount == 0) return ERR_NO_MEMORY;  // nothing to fetch: the format counts it as a failed fetch
    const uint16_t index = static_cast<uint16_t>(recordCount - 1);
    PlatHandle handle = nullptr;
    const uint8_t* record = nullptr;
    uint32_t length = 0;
    ErrorCode err = DocReadRecord(file, index, &handle, &record, &length);
    if (err != ERR_NONE) return err;

    // The information record is read as stored: its payload is at +6 even if a
    // writer set the compressed bit.
    ByteReader r = MakeReader(record, length);
    DocInfo info{};
    // The first 16 payload bytes decide between "not a document" and "too new";
    // the range count after them is only read once the version is known.
    if (ReaderSkip(r, kRecordHeaderSize) != ERR_NONE || RecordType(record) != kRecDocumentInfo ||
        ReadU16(r, &info.version) != ERR_NONE ||
        ReadU16(r, &info.pageCount) != ERR_NONE || ReadU32(r, &info.shapeCount) != ERR_NONE ||
        ReadU32(r, &info.valueB) != ERR_NONE || ReadU32(r, &info.valueC) != ERR_NONE) {
        err = ERR_NOT_VALID_FILE;
    } else if (VersionMajor(info.version) > kMaxMajorVersion) {
        // The version decides how everything after it is read, so a newer major
        // version is refused before the range table is looked at.
        err = ERR_NEWER_VERSION;
    } else if (ReadU16(r, &info.rangeCount) != ERR_NONE) {
        err = ERR_NOT_VALID_FILE;
    }
    if (err == ERR_NONE) {
        // The table must fit the payload, and every range must name records
        // that exist, so that no loader ever fetches past the directory.
        if (uint32_t(info.rangeCount) * kDocRangeSize > ReaderLeft(r)) {
            err = ERR_NOT_VALID_FILE;
        } else if (info.rangeCount > 0) {
            info.ranges = static_cast<DocRange*>(PlatAlloc(int32_t(info.rangeCount) * int32_t(sizeof(DocRange))));
            if (!info.ranges) err = ERR_NO_MEMORY;
        }
        for (uint16_t i = 0; err == ERR_NONE && i < info.rangeCount; ++i) {
            DocRange& range = info.ranges[i];
            if (ReadU8(r, &range.kind) != ERR_NONE || ReadU8(r, &range.count) != ERR_NONE ||
                ReadU16(r, &range.code) != ERR_NONE || ReadU16(r, &range.first) != ERR_NONE ||
                uint32_t(range.first) + range.count > recordCount)
                err = ERR_NOT_VALID_FILE;
        }
    }
    DocReleaseFetched(file, index, handle);
    if (err != ERR_NONE) {
        PlatFree(info.ranges);
        return err;
    }
    doc->info = info;
    return ERR_NONE;
}

ErrorCode KeepFetchedRecord(DocFile* file, uint16_t index, PlatHandle handle, RecordList* list) {
    uint8_t* record = static_cast<uint8_t*>(PlatHandleLock(handle));
    const uint32_t storedLength = DocFileRecordCurrentLength(file, index);
    uint16_t ownership = kListBorrowed;
    uint32_t length = storedLength;

    if (RecordIsCompressed(record)) {
        uint32_t packed = 0;
        ErrorCode err = RecordPayloadLength(storedLength, record, &packed);
        PlatHandle plain = nullptr;
        uint32_t plainPayload = 0;
        if (err == ERR_NONE) err = InflateRecord(record, packed, &plain, &plainPayload);
        DocReleaseFetched(file, index, handle);
        if (err != ERR_NONE) return err;
        record = static_cast<uint8_t*>(PlatHandleLock(plain));
        length = plainPayload + kRecordHeaderSize;
        ownership = kListOwned;
    } else if (NeedsWordSwap(RecordEncoding(record)) && DocFileRecordHolders(file, index) > 1) {
        // Someone else holds the same buffer (the record sits in two ranges):
        // converting it in place again would scramble it for both.
        DocReleaseFetched(file, index, handle);
        return ERR_NOT_VALID_FILE;
    }
    if (NeedsWordSwap(RecordEncoding(record))) {
        SwapU16Array(record + kRecordHeaderSize, static_cast<uint16_t>((length - kRecordHeaderSize) / 2));
    }
    ErrorCode err = ListAdd(list, record, index, static_cast<int32_t>(length), ownership);
    if (err != ERR_NONE) {
        if (ownership == kListOwned) PlatHandleFree(record);
        else DocReleaseFetched(file, index, handle);
    }
    return err;
}

ErrorCode SynthesizeRunRecords(RecordList* list, uint16_t type, uint16_t value, uint32_t count) {
    while (count > 0) {
        const uint16_t run = static_cast<uint16_t>(count < kMaxSynthesizedRun ? count : kMaxSynthesizedRun);
        const uint16_t payload[2] = {value, run};  // processor order, as a loaded encoding-9 record
        ErrorCode err = ListAddRecord(list, type, 9, payload, run, int32_t(sizeof(payload)));
        if (err != ERR_NONE) return err;
        count -= run;
    }
    return ERR_NONE;
}

// Adds the `count` records from `first` to `list` by index only.
static ErrorCode AddIndexOnly(RecordList* list, uint16_t first, uint8_t count) {
    for (uint16_t i = 0; i < count; ++i) {
        ErrorCode err = ListAdd(list, nullptr, int32_t(first) + i, 0, kListBorrowed);
        if (err != ERR_NONE) return err;
    }
    return ERR_NONE;
}

// The list a document-wide record of `type` goes to, or null when it is not kept.
static RecordList* DocumentListFor(Document* doc, uint16_t type) {
    switch (type) {
        case kRecColour: return &doc->colours.colours;
        case kRecContour: return &doc->shapes.contours;
        case kRecBaseline: return &doc->shapes.baselines;
        case kRecOutline: return &doc->shapes.outlines;
        case kRecImageDescriptor: return &doc->images.descriptors;
        case kRecBookmark: return &doc->docBookmarks.list;
        default: return nullptr;
    }
}

// Reads and dispatches the records of one class-1 range taken by type.
static ErrorCode LoadDocumentRange(DocFile* file, Document* doc, const DocRange& range) {
    for (uint16_t i = 0; i < range.count; ++i) {
        const uint16_t index = static_cast<uint16_t>(range.first + i);
        PlatHandle handle = nullptr;
        ErrorCode err = DocFetchRecord(file, index, &handle);
        if (err != ERR_NONE) return err;
        const uint16_t type = RecordType(PlatHandleLock(handle));
        if (RecordList* list = DocumentListFor(doc, type)) {
            err = KeepFetchedRecord(file, index, handle, list);
            if (err != ERR_NONE) return err;
            continue;
        }
        DocReleaseFetched(file, index, handle);
        switch (type) {
            case kRecEmpty:
            case kRecSkipped3:
                break;
            case kRecSecured:
                return ERR_SECURED;
            case kRecType5:
                err = ListAdd(&doc->shapes.type5, nullptr, index, 0, kListBorrowed);
                if (err != ERR_NONE) return err;
                break;
            case kRecImageData:
                doc->images.imageRecordCount += 1;
                break;
            default:
                if (doc->info.version <= kStrictTypesVersion) return ERR_NOT_VALID_FILE;
                break;
        }
    }
    return ERR_NONE;
}

// Checks the shape and image tables against each other and adds the contour
// and baseline tables a document may leave out.
static ErrorCode CompleteDocumentTables(Document* doc) {
    if ((doc->images.descriptors.count == 0) != (doc->images.imageRecordCount == 0)) return ERR_NOT_VALID_FILE;
    ShapeGroup& shapes = doc->shapes;
    if (shapes.outlines.count == 0) return ERR_NONE;
    // An outline position is record x 64000 + offset and every shape takes at
    // least one outline byte: a larger shape count cannot be real, and would
    // only make the synthesized tables below huge.
    if (shapes.shapeCount > uint64_t(shapes.outlines.count) * 64000u) return ERR_NOT_VALID_FILE;
    ErrorCode err = ERR_NONE;
    if (shapes.baselines.count == 0) err = SynthesizeRunRecords(&shapes.baselines, kRecBaseline, 0, shapes.shapeCount);
    if (err == ERR_NONE && shapes.contours.count == 0)
        err = SynthesizeRunRecords(&shapes.contours, kRecContour, 0, shapes.shapeCount);
    return err;
}

ErrorCode LoadDocumentRecords(DocFile* file, Document* doc) {
    doc->shapes = ShapeGroup{};
    doc->images = ImageGroup{};
    doc->colours = ColourGroup{};
    doc->docBookmarks = BookmarkSet{};
    doc->shapes.shapeCount = doc->info.shapeCount;
    doc->images.valueB = doc->info.valueB;
    doc->colours.valueC = doc->info.valueC;

    for (uint16_t r = 0; r < doc->info.rangeCount; ++r) {
        const DocRange& range = doc->info.ranges[r];
        if (range.kind != kRangeDocument) continue;
        ErrorCode err = ERR_NONE;
        switch (range.code) {
            case kRangeCodeImageData: doc->images.imageRecordCount += range.count; break;
            case kRangeCodeOutline: err = AddIndexOnly(&doc->shapes.outlines, range.first, range.count); break;
            case kRangeCodeContour: err = AddIndexOnly(&doc->shapes.contours, range.first, range.count); break;
            case kRangeCodeBaseline: err = AddIndexOnly(&doc->shapes.baselines, range.first, range.count); break;
            case kRangeCodeColour: err = AddIndexOnly(&doc->colours.colours, range.first, range.count); break;
            case kRangeCodeType5: err = AddIndexOnly(&doc->shapes.type5, range.first, range.count); break;
            default: err = LoadDocumentRange(file, doc, range); break;
        }
        if (err != ERR_NONE) return err;
    }
    ErrorCode err = CompleteDocumentTables(doc);
    if (err != ERR_NONE) return err;
    return ParseBookmarks(&doc->docBookmarks, kBookmarkSourceDocument, file);
}

ErrorCode LoadAnnotations(DocFile* file, Document* doc) {
    doc->personalBookmarks = BookmarkSet{};
    doc->comments = CommentSet{};
    for (uint16_t r = 0; r < doc->info.rangeCount; ++r) {
        const DocRange& range = doc->info.ranges[r];
        if (range.kind != kRangeAnnotation) continue;
        for (uint16_t i = 0; i < range.count; ++i) {
            const uint16_t index = static_cast<uint16_t>(range.first + i);
            PlatHandle handle = nullptr;
            ErrorCode err = DocFetchRecord(file, index, &handle);
            if (err != ERR_NONE) return err;
            const uint16_t type = RecordType(PlatHandleLock(handle));
            RecordList* list = type == kRecBookmark  ? &doc->personalBookmarks.list
                               : type == kRecComment ? &doc->comments.records
                                                     : nullptr;
            if (list) {
                err = KeepFetchedRecord(file, index, handle, list);
                if (err != ERR_NONE) return err;
                continue;
            }
            DocReleaseFetched(file, index, handle);
            if (type != kRecEmpty && type != kRecSkipped3 && doc->info.version <= kStrictTypesVersion) return ERR_NOT_VALID_FILE;
        }
    }
    ErrorCode err = ParseBookmarks(&doc->personalBookmarks, kBookmarkSourcePersonal, file);
    if (err != ERR_NONE) return err;
    return LoadComments(&doc->comments, doc->info.pageCount, file);
}

void FreeDocumentInfo(Document* doc) {
    if (!doc) return;
    PlatFree(doc->info.ranges);
    doc->info = DocInfo{};
}

void FreeDocumentRecords(Document* doc, DocFile* file) {
    if (!doc) return;
    ShapeGroup& shapes = doc->shapes;
    ListFree(&shapes.outlines, file);
    ListFree(&shapes.baselines, file);
    ListFree(&shapes.contours, file);
    ListFree(&shapes.type5, file);
    TableFree(shapes.table);
    FreeStorageMode(shapes.tableMode);
    ListFree(&doc->images.descriptors, file);
    ListFree(&doc->colours.colours, file);
    FreeBookmarkSet(&doc->docBookmarks, file);
    doc->shapes = ShapeGroup{};
    doc->images = ImageGroup{};
    doc->colours = ColourGroup{};
    doc->docBookmarks = BookmarkSet{};
}

void FreeAnnotations(Document* doc, DocFile* file) {
    if (!doc) return;
    FreeBookmarkSet(&doc->personalBookmarks, file);
    ListFree(&doc->comments.records, file);
    FreeCommentStore(doc->comments.store);
    doc->personalBookmarks = BookmarkSet{};
    doc->comments = CommentSet{};
}

}  // namespace tvl
