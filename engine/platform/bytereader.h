// A checked reader over untrusted bytes: it carries its end, and every read
// either succeeds inside [pos, end) or returns ERR_BAD_DATA leaving pos as it was.
// Numbers are big-endian as on disk.
#pragma once
#include <cstdint>

#include "platform/errors.h"
#include "platform/platform.h"

namespace tvl {

struct ByteReader {
    const uint8_t* pos = nullptr;
    const uint8_t* end = nullptr;
};

inline ByteReader MakeReader(const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    return ByteReader{p, p + length};
}
inline size_t ReaderLeft(const ByteReader& r) { return static_cast<size_t>(r.end - r.pos); }

// A reader over the `size` bytes of element `index` of a packed array of
// `length` bytes (entry `index` of a table of fixed-size records). Empty --
// every read fails -- when the element does not lie wholly inside the array.
inline ByteReader ElementReader(const void* data, size_t length, size_t index, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p || size == 0 || index >= length / size) return ByteReader{};
    return ByteReader{p + index * size, p + (index + 1) * size};
}

inline ErrorCode ReadU8(ByteReader& r, uint8_t* out) {
    if (ReaderLeft(r) < 1) return ERR_BAD_DATA;
    *out = *r.pos++;
    return ERR_NONE;
}
inline ErrorCode ReadU16(ByteReader& r, uint16_t* out) {
    if (ReaderLeft(r) < 2) return ERR_BAD_DATA;
    *out = LoadU16BE(r.pos);
    r.pos += 2;
    return ERR_NONE;
}
inline ErrorCode ReadI16(ByteReader& r, int16_t* out) {
    uint16_t v;
    ErrorCode e = ReadU16(r, &v);
    if (e == ERR_NONE) *out = static_cast<int16_t>(v);
    return e;
}
inline ErrorCode ReadU32(ByteReader& r, uint32_t* out) {
    if (ReaderLeft(r) < 4) return ERR_BAD_DATA;
    *out = LoadU32BE(r.pos);
    r.pos += 4;
    return ERR_NONE;
}
// Copies `count` bytes as they stand (names, tags: no byte order).
inline ErrorCode ReadBytes(ByteReader& r, void* out, size_t count) {
    if (ReaderLeft(r) < count) return ERR_BAD_DATA;
    CopyBytes(out, r.pos, count);
    r.pos += count;
    return ERR_NONE;
}
inline ErrorCode ReaderSkip(ByteReader& r, size_t count) {
    if (ReaderLeft(r) < count) return ERR_BAD_DATA;
    r.pos += count;
    return ERR_NONE;
}

// The data of a record field whose size class is 0-2 (that many bytes) or 3
// (a length byte follows; with its top bit set, a second byte makes it a
// 15-bit length). Bookmark, link and comment records share this layout.
// -100 when the length passes the reader's end.
inline ErrorCode ReadFieldData(ByteReader& r, uint8_t sizeClass, const uint8_t** data, uint32_t* length) {
    const uint8_t* const start = r.pos;
    uint32_t n = sizeClass;
    if (sizeClass == 3) {
        uint8_t b = 0;
        uint8_t low = 0;
        if (ReadU8(r, &b) != ERR_NONE || ((b & 0x80) && ReadU8(r, &low) != ERR_NONE)) {
            r.pos = start;
            return ERR_BAD_DATA;
        }
        n = (b & 0x80) ? ((b & 0x7Fu) << 8) | low : (b & 0x7Fu);
    }
    if (ReaderLeft(r) < n) {
        r.pos = start;
        return ERR_BAD_DATA;
    }
    *data = r.pos;
    *length = n;
    r.pos += n;
    return ERR_NONE;
}

}  // namespace tvl
