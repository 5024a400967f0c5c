// The page decoder: turns a page's content records (filed into the 31 lists of
// a PageContent) into the geometry tables of PageTables, and the page
// text-entry decoder.
//
// Only what clipping, hit tests and selection need is materialised: block,
// shape-run, word and line boxes, character / shape / decoration positions and
// the per-text-item pass counts. Glyphs, colours and overlays stay encoded and
// are decoded again by the cursors while drawing.
//
// Trust: the records are untrusted. Every table is sized from the header's
// counts and filled by running totals that are checked against those counts
// before each write; any disagreement between header and records (a running
// total above or below its count, a present record that runs dry) is -163 and
// never a write past a table. Shape numbers outside the shape table count as
// empty shapes (they draw nothing).
#pragma once
#include <cstdint>

#include "content/pagecontent.h"
#include "platform/errors.h"

namespace tvl {

struct Document;
struct DocFile;

// The list of `recordType` inside an array of the 31 page lists, or null.
RecordList* PageListOf(RecordList* lists, uint16_t recordType);

// Creates the storage mode word (mode 1) when there is none and the tables
// sized from the header (a count of 0 creates no table; `reflow` leaves out
// shapeRunBoxes); a table already there is replaced. -600 when memory runs out or a one-chunk table would exceed
// 64000 bytes; the tables this call created are freed again.
ErrorCode AllocatePageTables(const PageHeader& header, PageTables* tables, bool reflow);

// Moves every table into fresh chunks under a new storage mode word (mode 2)
// and frees the old chunks and word. -600 (or -100 for a storage mode other
// than 1 or 2); the tables already moved are then freed and set to none.
ErrorCode CompactPageTables(const PageHeader& header, PageTables* tables, bool reflow);

// Decodes the page (laid-out content). `tables->shapeTable` and
// `tables->shapeBuilt` must name the document's shape table. *newerContent is
// set when an item kind unknown to this reader is met in a document newer than
// version 2.0 (in 2.0 or older such a kind is -163). Errors: -600, -409, -163;
// on error the tables built so far stay in `tables` (freed with the page).
// On success the decode-only records (types 7, 12, 14, 15, 16, 19, 20, 29, 30,
// 34) are released.
ErrorCode DecodePageContent(RecordList* lists, const PageHeader& header, PageTables* tables,
                            const Document* document, DocFile* file, bool* newerContent);

// Page text entries (record type 44, first record, 16-bit values in processor
// order): n, then n triples, then n zero-terminated UTF-16 strings. Builds one
// chunk: n (i16), n entries of four i16 (the triple, then the string's offset
// in 16-bit units from the start of the string area), then the strings with
// their terminators; then releases the records. -100 when the payload does not
// hold what n announces; -182 when the table would exceed 64000 bytes; -409
// when the chunk takes fewer bytes than given; -600.
ErrorCode DecodePageTextEntries(RecordList* lists, PageTables* tables, DocFile* file);

// Reading the text-entry table back: the entry count, and entry i's triple and
// string (null when i is out of range). Both check the table as they read it:
// a table whose entries do not fit its chunk, or whose string area does not
// end with a terminator, counts as empty.
uint16_t TextEntryCount(const PageTables* tables);
const char16_t* TextEntryAt(const PageTables* tables, uint16_t i, int16_t triple[3]);

}  // namespace tvl
