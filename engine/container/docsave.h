// Writing changed records back into the container file.
//
// A change is staged in memory first: fetch the record (DocFileGetRecord),
// resize its buffer (DocFileResizeRecord), fill it, release it with keep = 1.
// The entry then holds the new bytes, currentLength their count and changed = 1.
// DocFileCommit writes every staged change at once. No record is ever added or
// removed, so the record count and the order of records never change.
//
// The commit never rewrites the document in place. It builds the complete new
// file beside the original (same directory, so the rename cannot cross file
// systems), flushes it, gives it the original's permission bits, renames it
// over the original and flushes the directory; the DocFile then continues on
// the new file. Until the rename nothing of the original file has changed, so
// a failure anywhere before it (short write, full disk, failed flush or rename,
// no memory) leaves the document byte for byte as it was, every staged change
// still staged, and no stray file behind.
//
// Layout of the new file: the header, the directory with every offset from the
// first changed record on moved by the growth before it, the application block
// (only when the header names one: with offset 0 the bytes after the directory
// belong to the records and are copied as they are), then the records back to
// back. Records that did not change are copied from the original file, never
// from memory: a loaded record may have had its payload converted to processor
// order in place (encodings 9, 12, 15), and writing that buffer would store it
// byte-swapped.
//
// Buffers after the commit: the buffer of a changed record belonged to the
// commit and is freed (unless someone fetched it again and still holds it: its
// bytes are now exactly the stored record, so it stays). Buffers of records
// that did not change are left alone: their bytes are still what the file
// holds for them, so record lists that borrowed them stay valid.
#pragma once
#include <cstdint>

#include "container/docfile.h"
#include "platform/errors.h"

namespace tvl {

// Resizes the buffer of fetched record `index` to `newLength` bytes (contents
// kept up to the smaller length) and marks it changed. Returns the new handle
// (the entry holds it too), or null with the code in *err (err may be null):
//   -100 no such record, the record has not been fetched, another holder
//        shares its buffer (resizing would move it under them), or newLength
//        is below the 6-byte record header or above 65535;
//   -600 no memory: the old buffer and the entry stay as they were.
PlatHandle DocFileResizeRecord(DocFile* file, uint16_t index, uint32_t newLength, ErrorCode* err = nullptr);

// Drops the staged change of record `index`: its buffer is freed (when nobody
// holds it) and the entry is as if it had never been changed, so the next
// fetch reads the stored bytes again. Entries without a change are ignored.
void DocFileDiscardChange(DocFile* file, uint16_t index);

// True when at least one record has a staged change.
bool DocFileHasChanges(const DocFile* file);

// Writes every staged change (see the top of this file). 0 when there is none,
// without touching the file system. Errors:
//   -409 the document was opened read-only or can no longer be opened for
//        writing (the rename must not get round its write protection), or the
//        new file cannot be created, written, flushed, given the permissions,
//        or renamed over the original;
//   -407 the original file gave fewer bytes than a record it holds;
//   -182 the new file would be larger than 4 GiB (file positions are u32);
//   -600 no memory.
// On every error before the rename, the file and the DocFile are unchanged.
// One failure comes after it: when only flushing the directory fails, the new
// file is in place and the DocFile has moved on to it, but the result is still
// -409, since the rename may not survive a power loss.
ErrorCode DocFileCommit(DocFile* file);

}  // namespace tvl
