// The document container and record fetching.
//
// A .tvl file is a Palm-database-style container: a 78-byte header, a
// directory of 8-byte entries (one per record), an optional 8-byte application
// block, then the records back to back. Everything on disk is big-endian; every
// field of the structures below is in processor order (converted right after
// reading; DocHeaderEncode / DocDirEntryEncode / AppBlockEncode convert back for
// writing).
//
// Invariants of an open DocFile (checked by DocFileOpen, which refuses any
// directory the format cannot produce with -163):
//   - header.type is ".tvl" and header.creator is "MRVA";
//   - header.appBlockOffset is 0 or exactly 78 + 8 * recordCount;
//   - record offsets never decrease, none lies before the end of the directory
//     (and of the application block when there is one), none past the end of
//     the file, and no record is longer than 65535 bytes;
//   - directory and entries hold header.recordCount elements each (both are
//     null when the count is 0).
// So every record i occupies [directory[i].offset, + entries[i].storedLength)
// inside the file as it was when opened.
//
// Ownership: the DocFile owns the file handle, the path copy, both tables and
// every record buffer held in an entry. DocFileClose frees all of them; every
// record address obtained from the container is invalid afterwards.
#pragma once
#include <cstdint>

#include "platform/bytereader.h"
#include "platform/errors.h"
#include "platform/platform.h"

namespace tvl {

constexpr uint32_t kDocHeaderSize = 78;
constexpr uint32_t kDocDirEntrySize = 8;
constexpr uint32_t kDocAppBlockSize = 8;
constexpr uint32_t kMaxRecordLength = 65535;
constexpr uint8_t kDocType[4] = {'.', 't', 'v', 'l'};
constexpr uint8_t kDocCreator[4] = {'M', 'R', 'V', 'A'};

// The 78-byte header, in the file's field order, numbers in processor order.
// Only type, creator, appBlockOffset and recordCount are interpreted; the rest
// is kept unchanged and written back as read by the saver.
struct DocHeader {
    uint8_t name[32];             // 0
    uint16_t attributes;          // 32
    uint16_t version;             // 34
    uint32_t creationTime;        // 36
    uint32_t modificationTime;    // 40
    uint32_t backupTime;          // 44
    uint32_t modificationNumber;  // 48
    uint32_t appBlockOffset;      // 52: 0 = no application block, else 78 + 8 * recordCount
    uint32_t sortBlockOffset;     // 56
    uint8_t type[4];              // 60: ".tvl", compared as bytes in file order
    uint8_t creator[4];           // 64: "MRVA", compared as bytes in file order
    uint32_t uniqueIdSeed;        // 68
    uint32_t nextRecordList;      // 72
    uint16_t recordCount;         // 76: entries in the directory (0 to 65535)
};

// Converts between the 78 big-endian header bytes and DocHeader. Decoding reads
// through a checked reader: -163 (and *out untouched) when `length` is short.
ErrorCode DocHeaderDecode(const uint8_t* bytes, uint32_t length, DocHeader* out);
void DocHeaderEncode(const DocHeader& header, uint8_t* bytes78);

// One stored directory entry, processor order.
struct DocDirEntry {
    uint32_t offset;     // record offset from the start of the file
    uint32_t attrAndId;  // record attributes in the top byte, unique ID (u24) below; kept unchanged
};
// Reads the next 8-byte entry from `r` (-163 when fewer bytes are left). Both
// words are read before *out is written, so a directory decodes in place.
ErrorCode DocDirEntryDecode(ByteReader& r, DocDirEntry* out);
void DocDirEntryEncode(const DocDirEntry& entry, uint8_t* bytes8);

// The application block: the first four bytes are a big-endian u32 (kept here in
// processor order), the other four are kept as stored. Never interpreted.
struct DocAppBlock {
    uint32_t word;
    uint8_t rest[4];
};
ErrorCode DocAppBlockDecode(const uint8_t* bytes, uint32_t length, DocAppBlock* out);  // -163 when short
void DocAppBlockEncode(const DocAppBlock& block, uint8_t* bytes8);

// One record's in-memory state.
struct RecordEntry {
    PlatHandle buffer;       // the record's bytes in memory (a handle from PlatHandleAlloc), or null
    uint16_t storedLength;   // length of the record in the file
    uint16_t currentLength;  // length of the buffer's contents; == storedLength until resized by the saver
    uint32_t changed;        // 1: buffer holds a new version not yet written; else 0
    uint32_t holders;        // fetches not yet released (see DocFileGetRecord); not part of the format
};

struct DocFile {
    PlatFile file;           // open file, PLAT_NO_FILE when none
    uint32_t readOnly;       // 1 when only the read-only open succeeded: later writes fail with -409
    uint32_t fileSize;       // size of the file when it was opened, or after the last commit (docsave.h)
    char* path;              // UTF-8, NUL-terminated copy of the path (PlatAlloc), for the saver
    DocHeader header;        // processor order; header.recordCount is the count of both tables
    DocDirEntry* directory;  // header.recordCount entries (PlatAlloc), null when the count is 0
    RecordEntry* entries;    // header.recordCount entries (PlatAlloc), null when the count is 0
    DocAppBlock appBlock;    // read when header.appBlockOffset != 0, else all zero
};

// Opens and validates a container. `path` is a NUL-terminated UTF-16 path.
// Returns null on failure with the code in *err (err may be null):
//   -406 the file opens neither read/write nor read-only (or the path is not valid UTF-16);
//   -163 shorter than 78 bytes, wrong type or creator, or a directory the format
//        cannot produce (see the invariants above);
//   -407 short read of header, directory or application block;
//   -600 no memory.
// On failure nothing stays allocated and the file is closed.
DocFile* DocFileOpen(const char16_t* path, ErrorCode* err);
// The same with a UTF-8 path (tools and tests).
DocFile* DocFileOpenUtf8(const char* path, ErrorCode* err);

// Closes the file and frees everything the DocFile owns, then the DocFile. Null allowed.
void DocFileClose(DocFile* file);

// The number of records (0 for null).
uint16_t DocFileRecordCount(const DocFile* file);

// Fetches record `index`: returns a handle holding the record's stored bytes
// (lock it with PlatHandleLock), also kept in entries[index].buffer.
// Null on failure with the code in *err (err may be null):
//   -100 index not below the record count;
//   -163 the record is shorter than its own header (6 bytes, 8 when compressed);
//   -407 the file gave fewer bytes than the stored length (never passes on
//        uninitialised bytes), or the seek failed;
//   -600 no memory.
// While the entry already holds a buffer (fetched and not released, or changed
// and released with keep = 1), the fetch returns that same buffer without
// reading the file again and counts one more holder. This keeps two borrowers
// of one record from orphaning or freeing each other's buffer; with one holder
// at a time (how callers are meant to use it) nothing changes.
PlatHandle DocFileGetRecord(DocFile* file, uint16_t index, ErrorCode* err = nullptr);

// The record's stored length; 0 for an out-of-range index or a null file.
uint16_t DocFileRecordLength(const DocFile* file, uint16_t index);
// The length of the record's bytes in memory: the stored length until the
// saver resizes the record (docsave.h). 0 for an out-of-range index or a null file.
uint16_t DocFileRecordCurrentLength(const DocFile* file, uint16_t index);
// Fetches of the record not yet released; above 1, another borrower shares its
// buffer. 0 for an out-of-range index or a null file.
uint32_t DocFileRecordHolders(const DocFile* file, uint16_t index);
// True when the record's buffer holds a new version not yet written.
bool DocFileRecordChanged(const DocFile* file, uint16_t index);

// Fetches record `index` for a reader above the container: the container's
// code when it gives one, -600 when it only says "no buffer" (an index
// outside the directory).
ErrorCode DocFetchRecord(DocFile* file, uint16_t index, PlatHandle* out);
// Unlocks a fetched record and gives it back to the container (keep = 0).
void DocReleaseFetched(DocFile* file, uint16_t index, PlatHandle handle);
// DocFetchRecord, then the record locked: *bytes its bytes, *length its
// current length (at least the 6-byte header). Give it back with
// DocReleaseFetched. On failure nothing is held.
ErrorCode DocReadRecord(DocFile* file, uint16_t index, PlatHandle* handle, const uint8_t** bytes,
                        uint32_t* length);

// Gives a fetched record back. keep = 0: one holder less; when none is left and
// the record is not changed, the buffer is freed and the entry set to none.
// keep = 1: one holder less, the buffer stays (after a change, for the commit).
// Out-of-range indexes and entries without a buffer are ignored.
void DocFileReleaseRecord(DocFile* file, uint16_t index, int keep);

}  // namespace tvl
