// Record lists and chunked tables (see recordlist.h for ownership rules).
#include "container/recordlist.h"

#include <bit>

#include "container/record.h"
#include "platform/platform.h"

namespace tvl {

// ---- RecordList ----------------------------------------------------------------

void ListInit(RecordList* list) {
    list->records = nullptr;
    list->indexes = nullptr;
    list->lengths = nullptr;
    list->count = 0;
    list->ownership = nullptr;
}

// Grows one array to `slots` elements. The old block stays valid on failure, so
// a half-grown list (some arrays longer than others) is still consistent: the
// capacity in use is derived from the count, never from an array.
template <typename T>
static ErrorCode GrowArray(T** array, int32_t slots) {
    ErrorCode err = ERR_NONE;
    void* grown = PlatRealloc(*array, slots * static_cast<int32_t>(sizeof(T)), &err);
    if (!grown) return err == ERR_NONE ? ERR_FAILED : err;
    *array = static_cast<T*>(grown);
    return ERR_NONE;
}

ErrorCode ListAdd(RecordList* list, void* record, int32_t index, int32_t length, uint16_t ownership) {
    // The count is 16-bit: one more slot would wrap it and lose track of the arrays.
    if (list->count == UINT16_MAX) return ERR_TOO_LARGE;
    if (list->count % 2 == 0) {
        int32_t slots = list->count + 2;
        if (!list->records) {
            uint8_t** records = static_cast<uint8_t**>(PlatAlloc(slots * int32_t(sizeof(uint8_t*))));
            int32_t* indexes = static_cast<int32_t*>(PlatAlloc(slots * int32_t(sizeof(int32_t))));
            int32_t* lengths = static_cast<int32_t*>(PlatAlloc(slots * int32_t(sizeof(int32_t))));
            uint16_t* owners = static_cast<uint16_t*>(PlatAlloc(slots * int32_t(sizeof(uint16_t))));
            if (!records || !indexes || !lengths || !owners) {
                PlatFree(records);
                PlatFree(indexes);
                PlatFree(lengths);
                PlatFree(owners);
                return ERR_NO_MEMORY;
            }
            list->records = records;
            list->indexes = indexes;
            list->lengths = lengths;
            list->ownership = owners;
        } else {
            ErrorCode e = GrowArray(&list->records, slots);
            if (e == ERR_NONE) e = GrowArray(&list->indexes, slots);
            if (e == ERR_NONE) e = GrowArray(&list->lengths, slots);
            if (e == ERR_NONE) e = GrowArray(&list->ownership, slots);
            if (e != ERR_NONE) return e;
        }
    }
    uint16_t slot = list->count;
    list->records[slot] = static_cast<uint8_t*>(record);
    list->indexes[slot] = index;
    list->lengths[slot] = length;
    list->ownership[slot] = ownership;
    list->count = static_cast<uint16_t>(slot + 1);
    return ERR_NONE;
}

ErrorCode ListLoad(RecordList* list, uint16_t slot, DocFile* file) {
    // A slot number comes from callers that count records of a file; one past
    // the list must fail here rather than read beyond the arrays.
    if (slot >= list->count) return ERR_BAD_DATA;
    if (list->records[slot]) return ERR_NONE;
    int32_t index = list->indexes[slot];
    // In-memory records (kRecordNotInFile) and anything else outside the u16
    // index range have no place in the container to be fetched from.
    if (index < 0 || index > UINT16_MAX) return ERR_NO_MEMORY;
    ErrorCode err = ERR_NONE;
    PlatHandle h = DocFileGetRecord(file, static_cast<uint16_t>(index), &err);
    if (!h) return err != ERR_NONE ? err : ERR_NO_MEMORY;
    list->records[slot] = static_cast<uint8_t*>(PlatHandleLock(h));
    list->lengths[slot] = DocFileRecordLength(file, static_cast<uint16_t>(index));
    list->ownership[slot] = kListBorrowed;
    return ERR_NONE;
}

static bool NeedsU16Conversion(uint16_t encoding) { return encoding == 9 || encoding == 12 || encoding == 15; }

// Big-endian 16-bit values to processor order, in place.
static void PayloadToProcessorOrder(uint8_t* payload, uint32_t payloadLength) {
    if constexpr (std::endian::native == std::endian::little) {
        SwapU16Array(payload, static_cast<uint16_t>(payloadLength / 2));
    }
}

ErrorCode ListLoadPlain(RecordList* list, uint16_t slot, DocFile* file) {
    if (slot >= list->count) return ERR_BAD_DATA;
    if (list->records[slot]) return ERR_NONE;
    ErrorCode e = ListLoad(list, slot, file);
    if (e != ERR_NONE) return e;
    // A fetched record holds at least its own header (the container checks), so
    // the header reads below stay inside it.
    uint8_t* record = list->records[slot];
    uint32_t length = static_cast<uint32_t>(list->lengths[slot]);
    uint16_t index = static_cast<uint16_t>(list->indexes[slot]);
    if (RecordIsCompressed(record)) {
        PlatHandle inflated = nullptr;
        uint32_t payload = 0;
        e = InflateRecord(record, length - kCompressedRecordHeaderSize, &inflated, &payload);
        if (e != ERR_NONE) return e;
        ListUnload(list, slot, file);
        list->records[slot] = static_cast<uint8_t*>(PlatHandleLock(inflated));
        list->lengths[slot] = static_cast<int32_t>(payload + kRecordHeaderSize);
        list->ownership[slot] = kListOwned;
        record = list->records[slot];
        length = payload + kRecordHeaderSize;
    } else if (NeedsU16Conversion(RecordEncoding(record)) && file->entries[index].holders > 1) {
        // Someone else holds the same buffer (and may have converted it already):
        // converting again would turn its values back to big-endian under it.
        ListUnload(list, slot, file);
        return ERR_NOT_VALID_FILE;
    }
    if (NeedsU16Conversion(RecordEncoding(record))) PayloadToProcessorOrder(record + kRecordHeaderSize, length - kRecordHeaderSize);
    return ERR_NONE;
}

void ListUnload(RecordList* list, uint16_t slot, DocFile* file) {
    if (!list || slot >= list->count) return;
    uint8_t* record = list->records[slot];
    if (record) {
        if (list->ownership[slot] == kListOwned) {
            PlatFree(record);
        } else {
            PlatHandleUnlock(record);
            int32_t index = list->indexes[slot];
            if (index >= 0 && index <= UINT16_MAX) DocFileReleaseRecord(file, static_cast<uint16_t>(index), 0);
        }
    }
    list->records[slot] = nullptr;
    list->lengths[slot] = 0;
    list->ownership[slot] = kListBorrowed;
}

void ListFree(RecordList* list, DocFile* file) {
    if (!list) return;
    for (uint16_t i = 0; i < list->count; ++i) ListUnload(list, i, file);
    PlatFree(list->records);
    PlatFree(list->indexes);
    PlatFree(list->lengths);
    PlatFree(list->ownership);
    ListInit(list);
}

ErrorCode ListAddRecord(RecordList* list, uint16_t type, uint16_t encoding, const void* payload,
                        uint16_t valueCount, int32_t byteLength) {
    if (valueCount == 0) return ERR_NONE;
    if (byteLength < 0 || byteLength > int32_t(kMaxRecordLength - kRecordHeaderSize)) return ERR_BAD_DATA;
    int32_t length = byteLength + int32_t(kRecordHeaderSize);
    uint8_t* record = static_cast<uint8_t*>(PlatAlloc(length));
    if (!record) return ERR_NO_MEMORY;
    ClearRecordHeader(record);
    SetRecordType(record, type);
    SetRecordEncoding(record, encoding & kRecordEncodingMask);
    SetRecordItemCount(record, valueCount);
    CopyBytes(record + kRecordHeaderSize, payload, static_cast<size_t>(byteLength));
    ErrorCode e = ListAdd(list, record, kRecordNotInFile, length, kListOwned);
    if (e != ERR_NONE) PlatFree(record);
    return e;
}

// ---- ChunkedTable --------------------------------------------------------------

uint16_t* NewStorageMode(uint16_t value) {
    uint16_t* word = static_cast<uint16_t*>(PlatAlloc(sizeof(uint16_t)));
    if (word) *word = value;
    return word;
}

void FreeStorageMode(uint16_t* word) { PlatFree(word); }

bool StorageModeOwns(const uint16_t* word) { return word && (*word == 1 || *word == 2); }

ChunkedTable* TableCreate(uint16_t* storageMode) {
    ChunkedTable* table = static_cast<ChunkedTable*>(PlatAlloc(sizeof(ChunkedTable)));
    if (!table) return nullptr;
    table->storageMode = storageMode;
    table->chunks = nullptr;
    table->chunkSizes = nullptr;
    table->count = 0;
    return table;
}

// Chunk arrays grow in steps of five slots.
constexpr int32_t kChunkSlotStep = 5;
// Far below what the i32 byte size of a chunk array can hold.
constexpr int32_t kMaxChunks = 0x1000000;

static int32_t ChunkSlotsFor(int32_t count) {
    return (count + kChunkSlotStep - 1) / kChunkSlotStep * kChunkSlotStep;
}

ErrorCode TableAddChunk(ChunkedTable* table, int32_t size) {
    if (size < 0 || size > kMaxChunkSize) return ERR_NO_MEMORY;
    if (table->count % kChunkSlotStep == 0) {
        if (table->count >= kMaxChunks) return ERR_NO_MEMORY;
        int32_t slots = table->count + kChunkSlotStep;
        if (!table->chunks) {
            uint8_t** chunks = static_cast<uint8_t**>(PlatAlloc(slots * int32_t(sizeof(uint8_t*))));
            int32_t* sizes = static_cast<int32_t*>(PlatAlloc(slots * int32_t(sizeof(int32_t))));
            if (!chunks || !sizes) {
                PlatFree(chunks);
                PlatFree(sizes);
                return ERR_NO_MEMORY;
            }
            table->chunks = chunks;
            table->chunkSizes = sizes;
        } else {
            ErrorCode e = GrowArray(&table->chunks, slots);
            if (e == ERR_NONE) e = GrowArray(&table->chunkSizes, slots);
            if (e != ERR_NONE) return e;
        }
    }
    if (!StorageModeOwns(table->storageMode)) return ERR_NO_MEMORY;
    uint8_t* chunk = static_cast<uint8_t*>(PlatAlloc(size));
    if (!chunk) return ERR_NO_MEMORY;
    table->chunks[table->count] = chunk;
    table->chunkSizes[table->count] = size;
    ++table->count;
    return ERR_NONE;
}

int32_t TableWrite(ChunkedTable* table, int32_t offset, const void* source, int32_t length) {
    if (!StorageModeOwns(table->storageMode) || table->count == 0) return -1;
    uint8_t* chunk = table->chunks[table->count - 1];
    int32_t size = table->chunkSizes[table->count - 1];
    // A write that does not fit is refused whole: a partial copy would look
    // like success to a caller that only checks the end offset.
    if (offset < 0 || length < 0 || int64_t(offset) + length > size) return -1;
    if (length > 0) CopyBytes(chunk + offset, source, static_cast<size_t>(length));
    return offset + length;
}

void TableDropChunk(ChunkedTable* table, int32_t chunk) {
    if (!table || chunk < 0 || chunk >= table->count) return;
    if (StorageModeOwns(table->storageMode)) PlatFree(table->chunks[chunk]);
    table->chunks[chunk] = nullptr;
    table->chunkSizes[chunk] = 0;
}

ErrorCode TableRehome(ChunkedTable* table, uint16_t* storageMode) {
    if (storageMode == table->storageMode) return ERR_NONE;
    if (!StorageModeOwns(storageMode)) return ERR_BAD_DATA;
    uint8_t** copies = nullptr;
    if (table->count > 0) {
        // Same capacity as before, so the grow-every-five rule keeps holding.
        int32_t slots = ChunkSlotsFor(table->count);
        copies = static_cast<uint8_t**>(PlatAlloc(slots * int32_t(sizeof(uint8_t*))));
        if (!copies) return ERR_NO_MEMORY;
        for (int32_t i = 0; i < table->count; ++i) {
            copies[i] = nullptr;
            if (!table->chunks[i]) continue;  // a dropped chunk stays dropped
            copies[i] = static_cast<uint8_t*>(PlatAlloc(table->chunkSizes[i]));
            if (!copies[i]) {
                for (int32_t j = 0; j < i; ++j) PlatFree(copies[j]);
                PlatFree(copies);
                return ERR_NO_MEMORY;
            }
            CopyBytes(copies[i], table->chunks[i], static_cast<size_t>(table->chunkSizes[i]));
        }
    }
    if (StorageModeOwns(table->storageMode)) {
        for (int32_t i = 0; i < table->count; ++i) PlatFree(table->chunks[i]);
    }
    PlatFree(table->chunks);
    table->chunks = copies;
    table->storageMode = storageMode;
    return ERR_NONE;
}

void TableFree(ChunkedTable* table) {
    if (!table) return;
    if (StorageModeOwns(table->storageMode)) {
        for (int32_t i = 0; i < table->count; ++i) PlatFree(table->chunks[i]);
    }
    PlatFree(table->chunks);
    PlatFree(table->chunkSizes);
    PlatFree(table);
}

int64_t TableSize(const ChunkedTable* table) {
    int64_t total = 0;
    if (!table) return 0;
    for (int32_t i = 0; i < table->count; ++i) total += table->chunkSizes[i];
    return total;
}

}  // namespace tvl
