// The builder's writer of the document-level records: the document information
// record (always the container's last record), the ranges that tell a reader
// which records are document-wide (class 1), belong to a page (class 2) or are
// annotations (class 3), and the document-wide records themselves.
//
// A document is assembled in a DocLayout: records are appended in container
// order, each group with the range entries that name it (a group of more than
// 255 records gets several consecutive ranges with the same class and code).
// FinishDocument appends the information record and turns the layout into a
// ContainerSpec. Everything written here is big-endian, as on disk.
//
// Typical order (what the orchestration calls):
//   DocLayout layout;
//   AppendDocumentRecords(model, tables, options, &layout);       // class 1
//   for each page p: AppendRange(&layout, kClassPage, p + 1, pageRecords);
//   AppendAnnotationRecords(personalBookmarkRecords, commentRecords, &layout);  // class 3
//   ContainerSpec container = FinishDocument(DocInfoFromModel(model), std::move(layout));
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "builder/containerwriter.h"
#include "builder/docmodel.h"

namespace tvl::builder {

using RecordBytes = std::vector<uint8_t>;

// Range classes.
constexpr uint8_t kClassDocument = 1;
constexpr uint8_t kClassPage = 2;
constexpr uint8_t kClassAnnotation = 3;

// Class-1 range codes. kCodeByType (any value below 0xFFFA would do) makes the
// reader dispatch each record by its own type.
constexpr uint16_t kCodeByType = 0;
constexpr uint16_t kCodeImageData = 0xFFFF;  // not read, only counted
constexpr uint16_t kCodeOutline = 0xFFFE;
constexpr uint16_t kCodeContour = 0xFFFD;
constexpr uint16_t kCodeBaseline = 0xFFFC;
constexpr uint16_t kCodeColour = 0xFFFB;
constexpr uint16_t kCodeType5 = 0xFFFA;

struct RangeEntry {
    uint8_t kind = kClassDocument;  // class
    uint8_t count = 0;              // records, 0 to 255
    uint16_t code = 0;              // class 1: range code; class 2: page number from 1; class 3: 0
    uint16_t first = 0;             // index of the first record
};

// The fields of the information record.
struct DocInfoFields {
    uint16_t version = 0x0200;  // major in the high byte
    uint16_t pageCount = 0;
    uint32_t shapeCount = 0;
    uint32_t valueB = 0;
    uint32_t valueC = 0;
    std::vector<RangeEntry> ranges;
};

// The information payload: version, page count, shape count, values B and C,
// range count, then 6 bytes per range; 18 + 6 x ranges bytes.
RecordBytes DocInfoPayload(const DocInfoFields& fields);
// The whole information record: type 1, encoding 0, item count 0, never compressed.
RecordBytes MakeDocInfoRecord(const DocInfoFields& fields);
// version, page count and shape count of the model; no ranges (FinishDocument adds them).
DocInfoFields DocInfoFromModel(const Model& model);

// Records in container order and the ranges naming them.
struct DocLayout {
    std::vector<ContainerRecord> records;
    std::vector<RangeEntry> ranges;
};

// Appends `records` as a group of class `kind` and `code`, with as many ranges
// as it needs (at most 255 records each). Returns the index of the group's
// first record (the index the next record would get when the group is empty).
uint32_t AppendRange(DocLayout* layout, uint8_t kind, uint16_t code, std::vector<RecordBytes> records);

// A colour table record: type 6, encoding 11 (one byte per value), item count
// = the number of bytes (3 per colour), payload R, G, B per colour. With
// `compress` the payload is deflated when that makes it shorter.
RecordBytes ColourRecord(const ColourTable& table, bool compress = false);
// The security marker: type 4, empty payload. A reader refuses the document.
RecordBytes SecuredMarkerRecord();

// The document-wide tables other writers make.
struct DocumentTables {
    std::vector<RecordBytes> outlines;   // type 37
    std::vector<RecordBytes> contours;   // type 35, one per page; empty: the reader synthesizes them
    std::vector<RecordBytes> baselines;  // type 36; empty: the reader synthesizes them
    std::vector<std::vector<RecordBytes>> imageData;  // type 40 (or any), the records of each image
    // Makes the image descriptor records (type 39) once the first data record
    // of every image is known (one index per imageData entry).
    std::function<std::vector<RecordBytes>(const std::vector<uint16_t>& firstDataRecord)> imageDescriptors;
    std::vector<RecordBytes> bookmarks;  // type 41, the document bookmarks
    std::vector<RecordBytes> type5;      // type 5 (kept by index only)
};

struct DocumentRecordOptions {
    bool secured = false;          // add the security marker
    bool compressColours = false;  // deflate colour records when shorter
    // true: outlines, contours, baselines, colours and type-5 records go in
    // ranges with their own codes (taken by index, read when needed), and image
    // data in a 0xFFFF range. false: everything in by-type ranges, read and
    // dispatched when the document opens (image data then counted one by one).
    bool indexOnlyRanges = true;
};

// Appends the class-1 groups in this order: image data, image descriptors,
// colour tables, outlines, contours, baselines, type 5, bookmarks, then the
// security marker when asked for.
void AppendDocumentRecords(const Model& model, const DocumentTables& tables,
                           const DocumentRecordOptions& options, DocLayout* layout);

// Appends the class-3 group: personal bookmark records (type 41) then comment
// records (type 43), one range group with code 0.
void AppendAnnotationRecords(std::vector<RecordBytes> personalBookmarks, std::vector<RecordBytes> comments,
                             DocLayout* layout);

// Appends the information record (with `info.ranges` replaced by the layout's
// ranges) as the last record and returns the container.
ContainerSpec FinishDocument(DocInfoFields info, DocLayout layout, const std::string& name = "Tavinel document");

}  // namespace tvl::builder
