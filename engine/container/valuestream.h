// Value streams: readers over the payload of a record whose values are stored
// in one of the compact value encodings (the encoding field of the record
// header, bits 0-4 of its flags).
//
//   1, 2   one byte per value; escape byte (128 / 255) + big-endian u16
//   3, 4   nibbles, high half first; signed / unsigned, escape nibble 8 / 15
//   5, 6   2-bit units, top bits first; signed / unsigned, escapes 2+32 / 3+63
//   7, 8   run-length pairs (value, run) read from an inner encoding-3 / 4 stream
//   9      run-length pairs: i16 value, u16 run          (processor order)
//   11, 13 one unsigned byte per value (random access, storable)
//   12     one i16 per value (random access, storable)   (processor order)
//   15     run-length entries: u16 run + an element of E bytes (processor order)
// Encodings 0, 10, 14 and 16-31 have no reader: StreamOpen refuses them.
//
// Byte order: encodings 9, 12 and 15 are big-endian in the file. The record
// loaders turn their payload into processor order in place, as 16-bit units,
// before a stream is opened (PayloadToProcessorOrder). That changes the bytes
// of the record in memory: a record saved back to the file must be written
// from its stored bytes, never from a converted buffer.
//
// Bounds: a stream carries the end of its payload. Every decode, skip, seek and
// store is checked against it; a value that runs past the end (a truncated
// escape, a missing pair), a run of length 0, or a backward seek that the
// encoding cannot do, gives ERR_BAD_DATA (-100) and leaves the stream where it
// was. Standing one past the last value is allowed; reading there is not.
//
// Values are 16-bit quantities: StreamValue gives the bit pattern, which the
// caller reads as i16 or u16 as its record type says (signed encodings
// sign-extend, so -1 comes back as 0xFFFF).
//
// Ownership: StreamOpen borrows the payload. A caller that hands a payload
// block (from PlatAlloc) to the stream sets owned = kStreamOwned; StreamClose
// then frees it. StreamCopy always makes a borrowed copy.
#pragma once
#include <cstdint>

#include "platform/errors.h"

namespace tvl {

struct ValueStream;

// The encoding's operations; a null entry is an operation the encoding does
// not have (the public functions below refuse it with ERR_BAD_DATA).
struct StreamOps {
    ErrorCode (*advance)(ValueStream* s);
    ErrorCode (*seek)(ValueStream* s, uint32_t index);
    ErrorCode (*value)(ValueStream* s, uint16_t* out);
    ErrorCode (*element)(ValueStream* s, uint8_t** out);
    ErrorCode (*store)(ValueStream* s, uint16_t value);
};

constexpr uint8_t kStreamOwned = 1;
constexpr uint8_t kStreamBorrowed = 2;

// The nested stream of encodings 7 and 8 and its current pair.
struct ValueStreamInner {
    uint8_t* start = nullptr;
    uint8_t* cursor = nullptr;
    uint8_t shift = 4;        // bit shift of the next nibble in *cursor: 4 high, 0 low
    uint8_t startShift = 4;
    uint8_t pairRead = 0;     // 1: value/run below hold the current pair
    uint16_t pairValue = 0;
    uint16_t pairRun = 0;     // never 0 once read
};

// Plain record; copy it only with StreamCopy (which clears ownership).
struct ValueStream {
    const StreamOps* operations = nullptr;  // null: not open, or no reader
    uint8_t* start = nullptr;               // first value (moves with StreamSkipAndRebase)
    uint32_t index = 0;                     // number of the current value, from 0
    uint8_t encoding = 0;
    uint8_t owned = kStreamBorrowed;
    uint8_t* cursor = nullptr;              // byte holding the current value

    // state
    uint16_t cached = 0;       // 1-6: the current value once decoded
    uint8_t valueRead = 0;     // 1-6: cached is valid and cursor is past it
    uint8_t shift = 0;         // 3-6: bit shift of the next unit in *cursor
    uint8_t startShift = 0;    // 3-6: the shift at start (a rebased start may sit mid-byte)
    uint64_t runPos = 0;       // 7-9, 15: position inside the current run (wide: seeks add to it)
    uint16_t elementSize = 0;  // 15: E

    ValueStreamInner inner;    // 7, 8

    uint8_t* base = nullptr;   // the payload as opened: what an owning stream frees
    uint8_t* end = nullptr;    // one past the last payload byte
};

// True for 1-9, 11, 12, 13, 15.
bool EncodingHasReader(uint8_t encoding);

// Opens `s` on `length` payload bytes at value 0, borrowed. `elementSize` is E
// for encoding 15 and ignored otherwise. An encoding without a reader gives
// ERR_BAD_DATA and leaves the stream closed (no operations).
ErrorCode StreamOpen(ValueStream* s, uint8_t* payload, uint32_t length, uint8_t encoding,
                     uint16_t elementSize);

// Opens a stream on an uncompressed record of `storedLength` bytes with the
// record's own encoding. A compressed record, or one shorter than its header,
// gives ERR_BAD_DATA / ERR_NOT_VALID_FILE: inflate it first.
ErrorCode StreamOpenRecord(ValueStream* s, void* record, uint32_t storedLength,
                           uint16_t elementSize);

void StreamCopy(ValueStream* target, const ValueStream* source);  // copy is borrowed
void StreamClose(ValueStream* s);  // frees an owned payload, then clears; null allowed

ErrorCode StreamAdvance(ValueStream* s);
// Encodings 7, 8, 9 and 15 seek backward only inside the current run; further
// back is ERR_BAD_DATA (reopen the stream instead).
ErrorCode StreamSeek(ValueStream* s, uint32_t index);
ErrorCode StreamValue(ValueStream* s, uint16_t* out);
ErrorCode StreamElement(ValueStream* s, uint8_t** out);  // encoding 15
ErrorCode StreamStore(ValueStream* s, uint16_t value);   // 11, 13 (low byte) and 12
// Seeks `count` values ahead and makes that value the new value 0.
ErrorCode StreamSkipAndRebase(ValueStream* s, uint32_t count);

// Converts the payload of an encoding-9, 12 or 15 record from file order to
// processor order in place, as length / 2 16-bit units; other encodings are
// left alone. Changes the record's bytes (see the note at the top).
void PayloadToProcessorOrder(uint8_t encoding, uint8_t* payload, uint32_t length);

}  // namespace tvl
