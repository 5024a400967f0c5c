// Document information record, ranges and document-wide records.
#include "builder/docinfowriter.h"

#include <algorithm>
#include <utility>

namespace tvl::builder {

// Writes the high byte first, so 0x0200 becomes 02 00. Every multi-byte field of the payload goes
// through here or PutU32.
static void PutU16(RecordBytes& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
// Writes the high half then the low half, so 0x00010203 becomes 00 01 02 03.
static void PutU32(RecordBytes& out, uint32_t v) {
    PutU16(out, uint16_t(v >> 16));
    PutU16(out, uint16_t(v));
}

RecordBytes DocInfoPayload(const DocInfoFields& fields) {
    RecordBytes out;
    // The fixed part is 2+2+4+4+4+2 = 18 bytes, and each range adds 1+1+2+2 = 6.
    out.reserve(18 + 6 * fields.ranges.size());
    PutU16(out, fields.version);
    PutU16(out, fields.pageCount);
    PutU32(out, fields.shapeCount);
    PutU32(out, fields.valueB);
    PutU32(out, fields.valueC);
    PutU16(out, uint16_t(fields.ranges.size()));
    for (const RangeEntry& r : fields.ranges) {
        out.push_back(r.kind);
        out.push_back(r.count);
        PutU16(out, r.code);
        PutU16(out, r.first);
    }
    return out;
}

RecordBytes MakeDocInfoRecord(const DocInfoFields& fields) {
    return MakeRecord(1, 0, 0, DocInfoPayload(fields));
}

DocInfoFields DocInfoFromModel(const Model& model) {
    DocInfoFields info;
    info.version = model.version;
    info.pageCount = uint16_t(model.pages.size());
    info.shapeCount = uint32_t(model.shapes.size());
    return info;
}

uint32_t AppendRange(DocLayout* layout, uint8_t kind, uint16_t code, std::vector<RecordBytes> records) {
    // first is taken before anything is appended, so the returned index and every range's first
    // point at the group's own records.
    const uint32_t first = uint32_t(layout->records.size());
    // Splits into chunks of at most 255 because RangeEntry::count is one byte. For example, 600
    // records starting at 10 give ranges (255, 10), (255, 265) and (90, 520). With no records, no
    // range is added.
    for (size_t done = 0; done < records.size();) {
        const size_t n = std::min<size_t>(records.size() - done, 255);
        layout->ranges.push_back(RangeEntry{kind, uint8_t(n), code, uint16_t(first + done)});
        done += n;
    }
    for (RecordBytes& bytes : records) layout->records.push_back(ContainerRecord{std::move(bytes)});
    return first;
}

RecordBytes ColourRecord(const ColourTable& table, bool compress) {
    return MakeRecord(6, 11, uint16_t(table.rgb.size()), table.rgb, compress);
}

RecordBytes SecuredMarkerRecord() { return MakeRecord(4, 0, 0, {}); }

void AppendDocumentRecords(const Model& model, const DocumentTables& tables, const DocumentRecordOptions& options,
                           DocLayout* layout) {
    const bool byIndex = options.indexOnlyRanges;
    // When indexOnlyRanges is false, every group falls back to kCodeByType, whatever code it would
    // otherwise get.
    auto code = [&](uint16_t rangeCode) { return byIndex ? rangeCode : kCodeByType; };

    // Image data first, so that the descriptors can name their first records.
    std::vector<uint16_t> firstData;
    std::vector<RecordBytes> data;
    const uint32_t dataStart = uint32_t(layout->records.size());
    for (const std::vector<RecordBytes>& image : tables.imageData) {
        firstData.push_back(uint16_t(dataStart + data.size()));
        data.insert(data.end(), image.begin(), image.end());
    }
    AppendRange(layout, kClassDocument, code(kCodeImageData), std::move(data));
    // Descriptors always go in a by-type range. They are added only when the callback is set.
    if (tables.imageDescriptors) AppendRange(layout, kClassDocument, kCodeByType, tables.imageDescriptors(firstData));

    std::vector<RecordBytes> colours;
    for (const ColourTable& table : model.colourTables) colours.push_back(ColourRecord(table, options.compressColours));
    AppendRange(layout, kClassDocument, code(kCodeColour), std::move(colours));
    AppendRange(layout, kClassDocument, code(kCodeOutline), tables.outlines);
    AppendRange(layout, kClassDocument, code(kCodeContour), tables.contours);
    AppendRange(layout, kClassDocument, code(kCodeBaseline), tables.baselines);
    AppendRange(layout, kClassDocument, code(kCodeType5), tables.type5);
    AppendRange(layout, kClassDocument, kCodeByType, tables.bookmarks);
    if (options.secured) AppendRange(layout, kClassDocument, kCodeByType, {SecuredMarkerRecord()});
}

void AppendAnnotationRecords(std::vector<RecordBytes> personalBookmarks, std::vector<RecordBytes> comments,
                             DocLayout* layout) {
    // Personal bookmarks come before comments, and the two share one group, so a single run of
    // ranges with code 0 covers both.
    std::vector<RecordBytes> records = std::move(personalBookmarks);
    for (RecordBytes& c : comments) records.push_back(std::move(c));
    AppendRange(layout, kClassAnnotation, 0, std::move(records));
}

ContainerSpec FinishDocument(DocInfoFields info, DocLayout layout, const std::string& name) {
    // The ranges are complete only once every group has been appended, which is why the
    // information record is built here and not earlier.
    info.ranges = std::move(layout.ranges);
    ContainerSpec container;
    container.name = name;
    container.records = std::move(layout.records);
    // The information record goes after every group, so no range entry covers it.
    container.records.push_back(ContainerRecord{MakeDocInfoRecord(info)});
    return container;
}

}  // namespace tvl::builder
