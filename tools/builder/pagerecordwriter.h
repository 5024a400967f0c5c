// The builder's writer of a page's records: the 44-byte page header (type 2)
// and the content records (types 7 to 34 and 38), one value per element in
// page order, each column in the value encoding that stores it smallest.
//
// Page order is block order, and inside a block the order of its items; an
// item's element (text item, shape run, decoration run, image placement) is
// the next one of its kind in the block, so a block's per-kind vectors must be
// referenced in order (BuildModel does that; anything else is refused).
//
// What the reader derives and so what the records must reproduce:
// - the text baseline starts at the block top and runs on over the block's
//   text items; the shape pen starts at the block's top-left and runs on over
//   the block's shape runs (x/y steps from the previous shape);
// - a decoration is stored at its absolute position;
// - image placements are read as raw 16-bit words after the loader's byte
//   swap, so that record is always written with 16-bit values (encoding 12).
// Columns the model has no values for (per-line type 17, per-character type
// 26, overlays 23-25, the unread type 14, text entries 44) are left out; the
// loader gives the per-element ones a zero for every element.
//
// Everything is written big-endian, as on disk. No record is split except the
// glyph column (type 22), whose values continue over records of at most 31997
// values each.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "builder/docmodel.h"

namespace tvl::builder {

constexpr uint16_t kPageHeaderRecord = 2;
constexpr uint16_t kPlacementRecord = 38;
constexpr size_t kPageHeaderBytes = 44;
constexpr uint32_t kGlyphsPerRecord = 31997;
// A record is at most 65535 bytes, its 6-byte header included.
constexpr size_t kMaxRecordPayload = 65529;

// The fields of the page header, in on-disk order (u16 each but the last).
struct PageHeaderFields {
    uint16_t width = 0, height = 0, resX = 0, resY = 0;
    uint16_t colourTable = kBuiltinColourTable;
    uint16_t blockCount = 0, imageCount = 0, shapeRunCount = 0, shapeCount = 0;
    uint16_t textItemCount = 0, lineCount = 0, wordCount = 0, charCount = 0;
    uint16_t decorationRunCount = 0, decorationCount = 0;
    uint16_t spare30 = 0, spare32 = 0;
    uint16_t countsLength = 0;  // textItems + lines + words + shapeRuns + decorationRuns
    uint16_t linkCount = 0;     // link entries, the leading empty entry included (linkwriter.h)
    uint16_t spare38 = 0;
    uint32_t spare40 = 0;
};

// The 44 payload bytes of a header record, big-endian.
std::vector<uint8_t> PageHeaderPayload(const PageHeaderFields& fields);
// The header record: type 2, encoding 0, item count 0, never compressed.
std::vector<uint8_t> PageHeaderRecord(const PageHeaderFields& fields);

// The header of a model page: its size, resolutions, colour table (model
// colour table index = colour record number) and element counts. False with a
// message when a count or the counts-stream length does not fit 16 bits.
bool PageHeaderFromModel(const Page& page, PageHeaderFields* out, std::string* error);

struct PageRecordOptions {
    bool compress = false;  // deflate a record when that makes it shorter
};

// The header record followed by the content records of page `pageIndex`, in
// record-type order. The link records (type 42) are not part of it (see
// linkwriter.h); the header's link count already counts them. False with a
// message naming the page when the page cannot be stored: an item that names
// a missing element, a shape number outside the model, a value or step that
// does not fit 16 bits, or a column too long for one record.
bool WritePageRecords(const Model& model, size_t pageIndex, const PageRecordOptions& options,
                      std::vector<std::vector<uint8_t>>* records, std::string* error);

}  // namespace tvl::builder
