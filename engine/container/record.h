// Record headers and record compression.
//
// A record ("RecordBuffer") is the record's bytes as stored, header first. The
// header stays big-endian in memory and is read and written only through the
// accessors below:
//   0  u16 record type
//   2  u16 flags: bits 0-4 value encoding, bit 7 compressed, others kept
//   4  u16 item count
//   6  u16 unpacked payload length -- only when the compressed bit is set
// The payload follows at 6, or at 8 when compressed.
//
// The accessors take the record's address and trust that it holds at least the
// header: callers first check the stored length with RecordPayloadLength (a
// record fetched with DocFileGetRecord has been checked already).
//
// InflateRecord / DeflateRecord return a new record in a handle from
// PlatHandleAlloc, owned by the caller (free it with PlatHandleFree); on any
// failure nothing stays allocated.
#pragma once
#include <cstdint>

#include "platform/errors.h"
#include "platform/platform.h"

namespace tvl {

constexpr uint32_t kRecordHeaderSize = 6;
constexpr uint32_t kCompressedRecordHeaderSize = 8;
constexpr uint32_t kMaxRecordPayload = 65535;  // the unpacked length is a u16
constexpr uint16_t kRecordEncodingMask = 0x001F;
constexpr uint16_t kRecordCompressedBit = 0x0080;
constexpr uint16_t kRecordHighFlagsMask = 0xFF00;

uint16_t RecordType(const void* record);
void SetRecordType(void* record, uint16_t type);
uint16_t RecordFlags(const void* record);  // the whole flags word
uint16_t RecordEncoding(const void* record);  // flags & 0x1F
// flags = (flags & 0x80) | encoding: keeps the compressed bit, clears every other flag.
void SetRecordEncoding(void* record, uint16_t encoding);
bool RecordIsCompressed(const void* record);  // flags & 0x80
void SetRecordCompressed(void* record, bool on);  // bit 7 only
uint16_t RecordHighFlags(const void* record);  // flags & 0xFF00
uint16_t RecordItemCount(const void* record);
void SetRecordItemCount(void* record, uint16_t count);
uint16_t RecordUnpackedLength(const void* record);  // only meaningful when compressed
void SetRecordUnpackedLength(void* record, uint16_t length);
// The payload: record + 8 when compressed, else record + 6.
uint8_t* RecordPayload(void* record);
const uint8_t* RecordPayload(const void* record);
// 6, or 8 when the compressed bit is set.
uint32_t RecordHeaderLength(const void* record);
void ClearRecordHeader(void* record);                   // zeroes the first six bytes
void CopyRecordHeader(void* to, const void* from);      // copies the first six bytes

// The payload length of a record of `storedLength` bytes: storedLength - 6, or
// - 8 when compressed. -163 when the record is shorter than its own header
// (storedLength below 6 is refused before the flags are looked at).
ErrorCode RecordPayloadLength(uint32_t storedLength, const void* record, uint32_t* payloadLength);

// Inflates one zlib stream of `inLength` bytes into `out`, which holds
// `capacity` bytes; *produced is the count of bytes it gave. The stream must
// end within the capacity. -600 for any failure (no memory for zlib's state,
// a damaged stream, one that does not end in time). zlib's memory comes from
// PlatAlloc. Image rows inflate here, straight into the caller's row buffer.
ErrorCode InflateStream(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t capacity,
                        uint32_t* produced);

// Decompresses a compressed record whose payload is `payloadLength` bytes.
// The result has the source's type, encoding, other flags and item count, the
// compressed bit cleared, and exactly RecordUnpackedLength(record) payload
// bytes (*outPayloadLength). Errors: -163 the source is not compressed; -600 no
// memory, or any zlib failure, including a stream whose real length differs
// from the unpacked length (every decompression failure is reported as -600, as callers expect).
ErrorCode InflateRecord(const void* record, uint32_t payloadLength, PlatHandle* out,
                        uint32_t* outPayloadLength);

// Compresses the payload of an uncompressed record (`payloadLength` bytes, at
// most 65535) with zlib at the default level (as its one-call compression). The result
// has the source's header with the compressed bit set and the unpacked length
// = payloadLength; its payload is *outPayloadLength bytes (the record is that
// + 8 bytes long). Whether to use it is the writer's choice: only when shorter.
// Errors: -182 payloadLength above 65535; -600 no memory or a zlib error.
ErrorCode DeflateRecord(const void* record, uint32_t payloadLength, PlatHandle* out,
                        uint32_t* outPayloadLength);

// The size DeflateRecord allocates for a payload of B bytes: bound + 20, where
// bound = B + B / 100 when B / 100 >= 2, else B + 1 (8 header bytes + bound + 12
// for zlib). 150 -> 171, 250 -> 272.
int32_t DeflateRecordAllocSize(uint32_t payloadLength);

}  // namespace tvl
