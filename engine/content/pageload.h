// Page loading: gathers a page's records into the 31 lists of its
// PageContent, reads and converts the page header, synthesizes per-element
// tables the page left out, brings the document's image ranges and shape table
// up to date, and runs the content decoders. Also the block reading order.
//
// Page records are found through the class-2 ranges whose code is the page
// number (from 1), in range-table order and index order within a range. Every
// record byte is untrusted: a header record shorter than 44 bytes is -100, a
// document-wide record type on a page is -163, and the decoders check every
// count against the header.
//
// Ownership: the lists, the header and imageRanges belong to the page (freed
// by FreePageLists / PageContentFree); the shape table belongs to the Document
// and only grows, page by page.
#pragma once
#include <cstdint>

#include "content/pagecontent.h"
#include "platform/errors.h"

namespace tvl {

struct DocFile;
struct Document;
struct ShapeGroup;

// Source tag of the links of document pages.
constexpr uint32_t kPageLinkSourceTag = 0x01000000;
constexpr uint32_t kPageHeaderSize = 44;
constexpr uint32_t kMaxImageDescriptorRecords = 16383;

// Loads page `pageNumber` (from 1): records, header, synthesized tables, image
// ranges, shape table, then the page decoder, the link decoder and the
// text-entry decoder. The first non-zero code ends loading; what was filed
// stays in the lists.
// Errors: -600, -2000 (secured), -163, -100 (short header), -182, -409, and the
// decoders' codes.
ErrorCode LoadPageContent(DocFile* file, uint16_t pageNumber, Document* document, RecordList* lists,
                          PageHeader* header, PageTables* tables);

// The same for a PageContent made by PageContentInit: its lists, header and tables.
ErrorCode LoadPageInto(PageContent* content, uint16_t pageNumber);

// Steps 1-3 of LoadPageContent: records, header, synthesized tables.
ErrorCode LoadPageRecords(DocFile* file, uint16_t pageNumber, Document* document, RecordList* lists,
                          PageHeader* header);

// One entry per image descriptor record (first descriptor number, count), when
// not built yet. -182 above 16383 records; -600.
ErrorCode BuildImageRanges(const RecordList* descriptors, ImageRange** ranges, uint16_t* count);

// Builds the shape table up to the shapes pages 1..pageNumber need. -163 when
// the contour, baseline or outline records cannot fill it (too few records or
// values, a corrupt outline, metrics beyond 16 bits); a record's load error;
// -600; -409 when the table takes fewer bytes than given.
ErrorCode ExtendShapeTable(ShapeGroup* shapes, uint16_t pageNumber, DocFile* file);

// Frees the records of the 31 lists and clears them.
void FreePageLists(RecordList* lists, DocFile* file);

// Fills content->readingOrder (one entry per block) when it does not exist:
// blocks with a reading-order position 1..blockCount first, in that order, then
// the others in block order. A position outside 1..blockCount, or one already
// taken, is ignored (that block goes with the unordered ones), so every block
// appears exactly once. -600.
ErrorCode BuildReadingOrder(PageContent* content);

// Converts a page header of format version 0 or 1 (44 bytes, processor order)
// to the current layout in place.
void ConvertOldPageHeader(PageHeader* header);

}  // namespace tvl
