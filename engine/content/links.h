// A page's links: the link records (type 42) decoded into a table of 76-byte
// LinkEntry records plus a text area holding their addresses.
//
// Record format: tagged fields as in the bookmark records (bookmarkrecord.h);
// a record's item count is the number of links it holds. Links are numbered
// from 0 over all link records of the page, in order; link 0 only opens the
// sequence and starts zero-filled.
//
// Tables (both share the page tables' storage mode word):
//   links      LinkEntry, whole entries per chunk, at most 842 (76 x 842 bytes);
//   linkTexts  the addresses, UTF-16 in processor order, each terminated and
//              lying whole inside one chunk.
// An entry names its address by reference (LinkTextRef: 1 + byte offset over
// all text chunks), never by address, so entries are 76 bytes on every
// platform and the tables may be copied.
//
// Untrusted input: every field is checked against the payload's end; more
// links than the records declare, a field without its link or position, or an
// address that cannot be stored whole is -100. PageTables::linkCount is the
// number of entries actually stored, and every lookup is bounded by it.
#pragma once
#include <cstdint>

#include "container/recordlist.h"
#include "loading/anchor.h"
#include "content/pagecontent.h"
#include "platform/errors.h"

namespace tvl {

struct DocFile;

constexpr uint16_t kLinkRecordType = 42;
constexpr uint32_t kLinksPerChunk = 842;  // 64000 / 76, whole entries

// Link types (also the bookmarks' destination types).
enum LinkType : int16_t {
    kLinkWeb = 1,
    kLinkPosition = 2,
    kLinkFirstPage = 3,
    kLinkLastPage = 4,
    kLinkPreviousPage = 5,
    kLinkNextPage = 6,
};

// View modes a link may apply: 0 keep, 1 zoom with `zoom` (-5..-1 Whole
// Page), 2 Flowed, 3 leave Flowed.
constexpr int16_t kLinkViewKeep = 0;
constexpr int16_t kLinkViewZoom = 1;
constexpr int16_t kLinkViewFlowed = 2;
constexpr int16_t kLinkViewLeaveFlowed = 3;

struct LinkEntry {
    int16_t linkType;
    int16_t spare;        // always 0
    uint32_t address;     // text reference (LinkTextRef), 0 = none
    AnchorRange target;   // where a position link leads
    int16_t viewMode;
    int16_t rotation;     // 0, 90, 270, or a stored value other than 1-3 as it is
    int16_t zoom;
    int16_t viewFlags;
    AnchorRange area;     // the link's own area on its page
    uint32_t id;          // source tag OR link number
};
static_assert(sizeof(LinkEntry) == 76, "link entries are 76 bytes");

inline uint32_t LinkTextRef(uint32_t byteOffset) { return byteOffset + 1; }

// Decodes the page's link records into tables->links and tables->linkTexts
// and releases the records. Nothing happens when the header announces no
// links. Errors: -100 (field code 0; a field with no link or no position
// selected; a field running past its payload; a record shorter than its
// header; more links than declared or more than 65535 declared; an address
// that does not fit one 64000-byte chunk), the converter's -163 for an address
// of which nothing converts, -600, -409. On failure the entries stored so far
// stay in the tables (linkCount says how many) and are freed with the page.
ErrorCode DecodeLinks(RecordList* lists, const PageHeader& header, PageTables* tables, uint32_t sourceTag,
                      DocFile* file);

// Link n of the page (bounded by the entries stored), or null.
const LinkEntry* LinkAt(const PageTables* tables, uint32_t n);

// The link whose id is `id` (its number is the low 16 bits), or null.
const LinkEntry* LinkById(const PageTables* tables, uint32_t id);

// The address a reference names, or null for none or a reference outside the
// table. *units (optional) receives its length in 16-bit units without the
// terminator, never reaching past the chunk that holds it.
const uint16_t* LinkText(const PageTables* tables, uint32_t ref, uint32_t* units);

}  // namespace tvl
