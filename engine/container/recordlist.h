// Record lists and chunked tables: the two small containers most engine data
// lives in.
//
// RecordList: the records of one record type, slot by slot. A slot knows the
// record's container index, its length (header included, 0 while not loaded)
// and who owns its bytes:
//   kListOwned (1)    an allocated copy (inflated, converted or made in memory),
//                     freed by the list;
//   kListBorrowed (2) the container's own record buffer, given back to the
//                     DocFile (DocFileReleaseRecord) when the slot is unloaded.
// A slot is index-only (no bytes), borrowed or owned. The four arrays always
// have the same capacity: the count rounded up to an even number (they grow by
// two slots whenever a slot is added while the count is even). Borrowed bytes
// die with the DocFile, so a list is freed before its container is closed.
//
// ChunkedTable: a long array kept in chunks of at most kMaxChunkSize bytes, so
// that no single allocation exceeds it. Whether a table may allocate, write
// into or free its chunks is decided by a storage mode word shared by all
// tables of one owner: 1 or 2 = the tables own their chunks; any other value =
// hands off. The owner allocates the word (NewStorageMode) and frees it after
// its tables (FreeStorageMode). The chunk arrays grow by five slots whenever a
// chunk is added while the count is a multiple of five. A dropped chunk keeps
// its number (address and size become 0).
//
// Every operation leaves a list or table consistent on failure: a slot is
// either fully set or untouched, a chunk is appended with its size or not at all.
#pragma once
#include <cstdint>

#include "container/docfile.h"
#include "platform/errors.h"

namespace tvl {

// ---- RecordList ----------------------------------------------------------------

constexpr int32_t kRecordNotInFile = 0x7FFFFFFF;  // index of a record made in memory
constexpr uint16_t kListOwned = 1;
constexpr uint16_t kListBorrowed = 2;

struct RecordList {
    uint8_t** records;    // the record's bytes (header first), or null when not loaded
    int32_t* indexes;     // container index, or kRecordNotInFile
    int32_t* lengths;     // bytes, header included; 0 while not loaded
    uint16_t count;       // slots in use
    uint16_t* ownership;  // kListOwned or kListBorrowed
};

// Empties the list's fields (allocates nothing, frees nothing).
void ListInit(RecordList* list);

// Appends a slot. -600 when the first allocation fails, -1 when growing fails
// (the list is unchanged either way), -182 when the list already holds 65535
// slots (the count is 16-bit).
ErrorCode ListAdd(RecordList* list, void* record, int32_t index, int32_t length, uint16_t ownership);

// Makes sure the slot's record is in memory: fetched from the container and
// borrowed when the slot had no bytes. -100 for a slot that does not exist;
// the container's fetch error (-600 when it gives none) when the record
// cannot be fetched, the slot then staying index-only.
ErrorCode ListLoad(RecordList* list, uint16_t slot, DocFile* file);

// As ListLoad, then a compressed record is replaced by its inflated, owned
// copy, and a payload in encoding 9, 12 or 15 is converted in place to
// processor order as 16-bit values. A slot that already holds a record is left
// exactly as it is (even when compressed). On an inflation error the slot keeps
// the borrowed record. A borrowed record that needs converting but that another
// holder shares is refused with -163 rather than converted twice.
ErrorCode ListLoadPlain(RecordList* list, uint16_t slot, DocFile* file);

// Gives the slot's bytes back (borrowed: released to the container; owned:
// freed); the slot is then index-only: no record, length 0, ownership 2.
// Slots that do not exist are ignored.
void ListUnload(RecordList* list, uint16_t slot, DocFile* file);

// Unloads every slot, frees the arrays and leaves the list empty. Null allowed.
void ListFree(RecordList* list, DocFile* file);

// Makes a record in memory (header: type, not compressed, the encoding, item
// count = valueCount; then byteLength payload bytes) and appends it as owned
// with index kRecordNotInFile. A valueCount of 0 adds nothing. -100 when the
// record would exceed 65535 bytes or byteLength is negative; -600 no memory;
// ListAdd's codes (the record is freed).
ErrorCode ListAddRecord(RecordList* list, uint16_t type, uint16_t encoding, const void* payload,
                        uint16_t valueCount, int32_t byteLength);

// ---- ChunkedTable --------------------------------------------------------------

constexpr int32_t kMaxChunkSize = 64000;

struct ChunkedTable {
    uint16_t* storageMode;  // shared word: 1 or 2 = the table owns its chunks
    uint8_t** chunks;       // chunk addresses (0 for a dropped chunk)
    int32_t* chunkSizes;    // bytes of each chunk
    int32_t count;          // chunks, dropped ones included
};

// A new storage mode word holding `value`, or null when there is no memory.
uint16_t* NewStorageMode(uint16_t value);
void FreeStorageMode(uint16_t* word);  // null allowed

// True when a table with this word may allocate, write into and free chunks.
bool StorageModeOwns(const uint16_t* word);

// A new empty table using `storageMode` (not copied: shared), or null.
ChunkedTable* TableCreate(uint16_t* storageMode);

// Appends a chunk of `size` bytes (contents undefined). -600 when the size is
// negative or above 64000, when the storage mode does not own chunks, or when
// there is no memory; -1 when growing the chunk arrays fails.
ErrorCode TableAddChunk(ChunkedTable* table, int32_t size);

// Copies `length` bytes into the last chunk at `offset` and returns
// offset + length. Returns -1 and copies nothing when the storage mode does not
// own chunks, there is no chunk, or the bytes would not lie wholly inside the
// last chunk: callers compare the result with offset + length to see a short store.
int32_t TableWrite(ChunkedTable* table, int32_t offset, const void* source, int32_t length);

// Frees chunk `chunk` (when the mode owns chunks) and sets its address and size
// to 0; the count stays, so later chunks keep their numbers. Out of range: ignored.
void TableDropChunk(ChunkedTable* table, int32_t chunk);

// Gives the table a new storage mode word, copying every chunk. Nothing happens
// when it is the table's own word. -100 when the new word does not own chunks;
// -600 when a copy cannot be allocated (the table is then unchanged).
ErrorCode TableRehome(ChunkedTable* table, uint16_t* storageMode);

// Frees every chunk (when the mode owns chunks), the arrays and the table; not
// the storage mode word. Null allowed.
void TableFree(ChunkedTable* table);

// Total bytes of all chunks.
int64_t TableSize(const ChunkedTable* table);

}  // namespace tvl
