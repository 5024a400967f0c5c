// Record header accessors and record compression. The header is
// big-endian in memory; every accessor converts on the fly. Records and
// streams of image rows inflate through InflateStream; all of zlib's memory
// comes from PlatAlloc (ZAlloc), so allocation-failure tests reach it.
// Records are allocated with PlatHandleAlloc.
#include "container/record.h"

#include <zlib.h>

namespace tvl {

static const uint8_t* Bytes(const void* record) { return static_cast<const uint8_t*>(record); }
static uint8_t* Bytes(void* record) { return static_cast<uint8_t*>(record); }

uint16_t RecordType(const void* record) { return LoadU16BE(Bytes(record)); }
void SetRecordType(void* record, uint16_t type) { StoreU16BE(Bytes(record), type); }
uint16_t RecordFlags(const void* record) { return LoadU16BE(Bytes(record) + 2); }
uint16_t RecordEncoding(const void* record) { return RecordFlags(record) & kRecordEncodingMask; }

void SetRecordEncoding(void* record, uint16_t encoding) {
    uint16_t flags = static_cast<uint16_t>((RecordFlags(record) & kRecordCompressedBit) | encoding);
    StoreU16BE(Bytes(record) + 2, flags);
}

bool RecordIsCompressed(const void* record) { return (RecordFlags(record) & kRecordCompressedBit) != 0; }

void SetRecordCompressed(void* record, bool on) {
    uint16_t flags = RecordFlags(record);
    flags = on ? static_cast<uint16_t>(flags | kRecordCompressedBit)
               : static_cast<uint16_t>(flags & ~kRecordCompressedBit);
    StoreU16BE(Bytes(record) + 2, flags);
}

uint16_t RecordHighFlags(const void* record) { return RecordFlags(record) & kRecordHighFlagsMask; }
uint16_t RecordItemCount(const void* record) { return LoadU16BE(Bytes(record) + 4); }
void SetRecordItemCount(void* record, uint16_t count) { StoreU16BE(Bytes(record) + 4, count); }
uint16_t RecordUnpackedLength(const void* record) { return LoadU16BE(Bytes(record) + 6); }
void SetRecordUnpackedLength(void* record, uint16_t length) { StoreU16BE(Bytes(record) + 6, length); }

uint32_t RecordHeaderLength(const void* record) {
    return RecordIsCompressed(record) ? kCompressedRecordHeaderSize : kRecordHeaderSize;
}
uint8_t* RecordPayload(void* record) { return Bytes(record) + RecordHeaderLength(record); }
const uint8_t* RecordPayload(const void* record) { return Bytes(record) + RecordHeaderLength(record); }

void ClearRecordHeader(void* record) {
    uint8_t* p = Bytes(record);
    for (uint32_t i = 0; i < kRecordHeaderSize; ++i) p[i] = 0;
}

void CopyRecordHeader(void* to, const void* from) { CopyBytes(to, from, kRecordHeaderSize); }

ErrorCode RecordPayloadLength(uint32_t storedLength, const void* record, uint32_t* payloadLength) {
    // The flags sit at bytes 2-3: below 6 bytes they cannot even be read.
    if (storedLength < kRecordHeaderSize) return ERR_NOT_VALID_FILE;
    uint32_t header = RecordHeaderLength(record);
    if (storedLength < header) return ERR_NOT_VALID_FILE;
    *payloadLength = storedLength - header;
    return ERR_NONE;
}

static voidpf ZAlloc(voidpf, uInt items, uInt size) {
    const uint64_t bytes = uint64_t(items) * size;
    return bytes > uint64_t(INT32_MAX) ? Z_NULL : PlatAlloc(static_cast<int32_t>(bytes));
}

static void ZFree(voidpf, voidpf block) { PlatFree(block); }

ErrorCode InflateStream(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t capacity,
                        uint32_t* produced) {
    *produced = 0;
    z_stream z{};
    z.zalloc = ZAlloc;
    z.zfree = ZFree;
    if (inflateInit(&z) != Z_OK) return ERR_NO_MEMORY;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = inLength;
    z.next_out = out;
    z.avail_out = capacity;
    const int rc = inflate(&z, Z_FINISH);
    *produced = capacity - z.avail_out;
    inflateEnd(&z);
    return rc == Z_STREAM_END ? ERR_NONE : ERR_NO_MEMORY;
}

ErrorCode InflateRecord(const void* record, uint32_t payloadLength, PlatHandle* out,
                        uint32_t* outPayloadLength) {
    *out = nullptr;
    *outPayloadLength = 0;
    if (!RecordIsCompressed(record)) return ERR_NOT_VALID_FILE;
    uint32_t unpacked = RecordUnpackedLength(record);
    PlatHandle h = PlatHandleAlloc(static_cast<int32_t>(unpacked + kRecordHeaderSize));
    if (!h) return ERR_NO_MEMORY;
    uint8_t* dst = static_cast<uint8_t*>(PlatHandleLock(h));
    ClearRecordHeader(dst);
    CopyRecordHeader(dst, record);
    SetRecordCompressed(dst, false);
    // The one inflate path, so zlib's state comes from PlatAlloc too. The stream
    // must end within U bytes (a longer one fails) and give exactly U: a
    // shorter one would leave an uninitialised tail.
    uint32_t got = 0;
    const ErrorCode e = InflateStream(RecordPayload(record), payloadLength, dst + kRecordHeaderSize, unpacked, &got);
    PlatHandleUnlock(h);
    if (e != ERR_NONE || got != unpacked) {
        PlatHandleFree(h);
        return ERR_NO_MEMORY;
    }
    *out = h;
    *outPayloadLength = got;
    return ERR_NONE;
}

int32_t DeflateRecordAllocSize(uint32_t payloadLength) {
    uint32_t q = payloadLength / 100;
    uint32_t bound = q >= 2 ? payloadLength + q : payloadLength + 1;
    return static_cast<int32_t>(bound + 20);
}

ErrorCode DeflateRecord(const void* record, uint32_t payloadLength, PlatHandle* out,
                        uint32_t* outPayloadLength) {
    *out = nullptr;
    *outPayloadLength = 0;
    if (payloadLength > kMaxRecordPayload) return ERR_TOO_LARGE;
    int32_t size = DeflateRecordAllocSize(payloadLength);
    PlatHandle h = PlatHandleAlloc(size);
    if (!h) return ERR_NO_MEMORY;
    uint8_t* dst = static_cast<uint8_t*>(PlatHandleLock(h));
    ClearRecordHeader(dst);
    SetRecordCompressed(dst, true);
    // What zlib's one-call compression does, with its state from PlatAlloc.
    // Capacity bound + 12 = size - 8: always at least zlib's compressBound for
    // B <= 65535, so the one deflate call always reaches the stream's end.
    z_stream z{};
    z.zalloc = ZAlloc;
    z.zfree = ZFree;
    uint32_t got = 0;
    int rc = deflateInit(&z, Z_DEFAULT_COMPRESSION);
    if (rc == Z_OK) {
        z.next_in = const_cast<Bytef*>(RecordPayload(record));
        z.avail_in = payloadLength;
        z.next_out = dst + kCompressedRecordHeaderSize;
        z.avail_out = static_cast<uInt>(size) - kCompressedRecordHeaderSize;
        rc = deflate(&z, Z_FINISH);
        got = static_cast<uint32_t>(z.total_out);
        deflateEnd(&z);
    }
    if (rc != Z_STREAM_END) {
        PlatHandleUnlock(h);
        PlatHandleFree(h);
        return ERR_NO_MEMORY;
    }
    CopyRecordHeader(dst, record);
    SetRecordCompressed(dst, true);
    SetRecordUnpackedLength(dst, static_cast<uint16_t>(payloadLength));
    PlatHandleUnlock(h);
    *out = h;
    *outPayloadLength = got;
    return ERR_NONE;
}

}  // namespace tvl
