// Value streams over record payloads (see valuestream.h for the encodings).
// Every decode works on a copy of the position and commits it only when the
// whole value was inside the payload, so a failed call leaves the stream as it
// was; seeks save the whole stream and put it back on failure.
#include "container/valuestream.h"

#include <bit>
#include <cstring>

#include "container/record.h"
#include "platform/platform.h"

namespace tvl {

namespace {

// ---- units of the nibble and 2-bit encodings ----------------------------

// A position inside a run of `width`-bit units, the top bits of a byte first.
struct UnitPos {
    uint8_t* p;
    uint8_t shift;  // where the next unit sits in *p
};

bool ReadUnit(UnitPos& u, const uint8_t* end, unsigned width, unsigned* out) {
    if (u.p >= end) return false;
    *out = (*u.p >> u.shift) & ((1u << width) - 1u);
    if (u.shift == 0) {
        ++u.p;
        u.shift = static_cast<uint8_t>(8 - width);
    } else {
        u.shift = static_cast<uint8_t>(u.shift - width);
    }
    return true;
}

// Reads `count` units into one number, most significant first.
bool ReadUnits(UnitPos& u, const uint8_t* end, unsigned width, unsigned count, unsigned* out) {
    unsigned v = 0;
    for (unsigned i = 0; i < count; ++i) {
        unsigned unit;
        if (!ReadUnit(u, end, width, &unit)) return false;
        v = (v << width) | unit;
    }
    *out = v;
    return true;
}

uint16_t SignExtend(unsigned v, unsigned bits) {
    unsigned sign = 1u << (bits - 1);
    int32_t s = static_cast<int32_t>(v & ((1u << bits) - 1u));
    if (v & sign) s -= static_cast<int32_t>(1u << bits);
    return static_cast<uint16_t>(s);
}

uint8_t TopShift(uint8_t encoding) {
    if (encoding == 3 || encoding == 4 || encoding == 7 || encoding == 8) return 4;
    if (encoding == 5 || encoding == 6) return 6;
    return 0;
}

// Decodes one value of the escape encodings 1-6 at `pos`; on success `pos`
// stands after it. False when the value runs past `end`.
bool DecodeEscaped(uint8_t encoding, UnitPos& pos, const uint8_t* end, uint16_t* out) {
    UnitPos u = pos;
    switch (encoding) {
        case 1:
        case 2: {
            if (u.p >= end) return false;
            const uint8_t escape = encoding == 1 ? 128 : 255;
            uint8_t b = *u.p;
            if (b != escape) {
                *out = b;
                ++u.p;
            } else {
                if (end - u.p < 3) return false;
                *out = LoadU16BE(u.p + 1);
                u.p += 3;
            }
            break;
        }
        case 3:
        case 4: {
            const bool isSigned = encoding == 3;
            const unsigned escape = isSigned ? 8 : 15;
            unsigned n1, n2;
            if (!ReadUnit(u, end, 4, &n1)) return false;
            if (n1 != escape) {
                *out = isSigned ? SignExtend(n1, 4) : static_cast<uint16_t>(n1);
                break;
            }
            if (!ReadUnit(u, end, 4, &n2)) return false;
            if (n2 != escape) {
                unsigned n3;
                if (!ReadUnit(u, end, 4, &n3)) return false;
                unsigned b = n2 * 16 + n3;
                *out = isSigned ? SignExtend(b, 8) : static_cast<uint16_t>(b);
                break;
            }
            // Escape twice: a 16-bit value. Its top nibble may itself be the
            // escape, which the writer then doubles.
            unsigned c, rest;
            if (!ReadUnit(u, end, 4, &c)) return false;
            if (c == escape && !ReadUnit(u, end, 4, &c)) return false;
            if (!ReadUnits(u, end, 4, 3, &rest)) return false;
            *out = static_cast<uint16_t>((c << 12) | rest);
            break;
        }
        case 5:
        case 6: {
            const bool isSigned = encoding == 5;
            const unsigned escape = isSigned ? 2 : 3;
            const unsigned escape6 = isSigned ? 32 : 63;
            unsigned a, v6;
            if (!ReadUnit(u, end, 2, &a)) return false;
            if (a != escape) {
                *out = isSigned ? SignExtend(a, 2) : static_cast<uint16_t>(a);
                break;
            }
            if (!ReadUnits(u, end, 2, 3, &v6)) return false;
            if (v6 != escape6) {
                *out = isSigned ? SignExtend(v6, 6) : static_cast<uint16_t>(v6);
                break;
            }
            unsigned v16;
            if (!ReadUnits(u, end, 2, 8, &v16)) return false;
            *out = static_cast<uint16_t>(v16);
            break;
        }
        default:
            return false;
    }
    pos = u;
    return true;
}

// ---- encodings 1-6 ------------------------------------------------------

ErrorCode EscValue(ValueStream* s, uint16_t* out) {
    if (!s->valueRead) {
        UnitPos u{s->cursor, s->shift};
        uint16_t v;
        if (!DecodeEscaped(s->encoding, u, s->end, &v)) return ERR_BAD_DATA;
        s->cursor = u.p;
        s->shift = u.shift;
        s->cached = v;
        s->valueRead = 1;
    }
    *out = s->cached;
    return ERR_NONE;
}

ErrorCode EscAdvance(ValueStream* s) {
    if (!s->valueRead) {
        UnitPos u{s->cursor, s->shift};
        uint16_t ignored;
        if (!DecodeEscaped(s->encoding, u, s->end, &ignored)) return ERR_BAD_DATA;
        s->cursor = u.p;
        s->shift = u.shift;
    }
    s->index += 1;
    s->valueRead = 0;
    return ERR_NONE;
}

ErrorCode EscSeek(ValueStream* s, uint32_t n) {
    if (n == s->index) return ERR_NONE;  // even when the current value was read
    const ValueStream saved = *s;
    if (n < s->index) {
        s->cursor = s->start;
        s->shift = s->startShift;
        s->index = 0;
        s->valueRead = 0;
    }
    // Values have no fixed size: skip them one by one. The end check bounds the
    // walk by the payload, whatever n is.
    while (s->index < n) {
        ErrorCode e = EscAdvance(s);
        if (e != ERR_NONE) {
            *s = saved;
            return e;
        }
    }
    return ERR_NONE;
}

// ---- run-length encodings 7, 8 (nibble pairs), 9 and 15 -----------------

// Reads the next (value, run) pair of the inner nibble stream. A run of 0
// would make the value unreachable and let a walk spin without progress.
ErrorCode ReadPair(ValueStream* s) {
    const uint8_t innerEncoding = s->encoding == 7 ? 3 : 4;
    UnitPos u{s->inner.cursor, s->inner.shift};
    uint16_t value, run;
    if (!DecodeEscaped(innerEncoding, u, s->end, &value)) return ERR_BAD_DATA;
    if (!DecodeEscaped(innerEncoding, u, s->end, &run)) return ERR_BAD_DATA;
    if (run == 0) return ERR_BAD_DATA;
    s->inner.cursor = u.p;
    s->inner.shift = u.shift;
    s->inner.pairValue = value;
    s->inner.pairRun = run;
    s->inner.pairRead = 1;
    return ERR_NONE;
}

// Consumes pairs until the run position lies inside the current pair. A
// position exactly at a pair boundary leaves the next pair unread until needed.
ErrorCode NibbleRunSettle(ValueStream* s) {
    for (;;) {
        if (!s->inner.pairRead) {
            if (s->runPos == 0) return ERR_NONE;
            ErrorCode e = ReadPair(s);
            if (e != ERR_NONE) return e;
        }
        if (s->runPos < s->inner.pairRun) return ERR_NONE;
        s->runPos -= s->inner.pairRun;
        s->inner.pairRead = 0;
    }
}

ErrorCode NibbleRunValue(ValueStream* s, uint16_t* out) {
    if (!s->inner.pairRead) {
        ErrorCode e = ReadPair(s);
        if (e != ERR_NONE) return e;
    }
    *out = s->inner.pairValue;
    return ERR_NONE;
}

uint32_t EntrySize(const ValueStream* s) {
    return s->encoding == 9 ? 4u : 2u + s->elementSize;
}

// The run length of the entry at the cursor, checked to lie inside the
// payload and to be non-zero.
ErrorCode EntryRun(const ValueStream* s, uint16_t* run) {
    if (s->cursor > s->end || static_cast<uint32_t>(s->end - s->cursor) < EntrySize(s))
        return ERR_BAD_DATA;
    uint16_t r;
    std::memcpy(&r, s->cursor + (s->encoding == 9 ? 2 : 0), 2);
    if (r == 0) return ERR_BAD_DATA;
    *run = r;
    return ERR_NONE;
}

ErrorCode EntryRunSettle(ValueStream* s) {
    while (s->runPos != 0) {
        uint16_t run;
        ErrorCode e = EntryRun(s, &run);
        if (e != ERR_NONE) return e;
        if (s->runPos < run) return ERR_NONE;
        s->runPos -= run;
        s->cursor += EntrySize(s);
    }
    return ERR_NONE;
}

ErrorCode RunSettle(ValueStream* s) {
    return (s->encoding == 7 || s->encoding == 8) ? NibbleRunSettle(s) : EntryRunSettle(s);
}

ErrorCode RunAdvance(ValueStream* s) {
    const ValueStream saved = *s;
    s->index += 1;
    s->runPos += 1;
    ErrorCode e = RunSettle(s);
    if (e != ERR_NONE) *s = saved;
    return e;
}

ErrorCode RunSeek(ValueStream* s, uint32_t n) {
    if (n == s->index) return ERR_NONE;
    const ValueStream saved = *s;
    if (n > s->index) {
        s->runPos += n - s->index;
    } else {
        // Earlier runs are gone: only the part of the current run behind us is reachable.
        const uint32_t back = s->index - n;
        if (back > s->runPos) return ERR_BAD_DATA;
        s->runPos -= back;
    }
    s->index = n;
    ErrorCode e = RunSettle(s);
    if (e != ERR_NONE) *s = saved;
    return e;
}

ErrorCode PairValue(ValueStream* s, uint16_t* out) {
    uint16_t run;
    ErrorCode e = EntryRun(s, &run);
    if (e != ERR_NONE) return e;
    std::memcpy(out, s->cursor, 2);
    return ERR_NONE;
}

ErrorCode EntryElement(ValueStream* s, uint8_t** out) {
    uint16_t run;
    ErrorCode e = EntryRun(s, &run);
    if (e != ERR_NONE) return e;
    *out = s->cursor + 2;
    return ERR_NONE;
}

// ---- random access encodings 11, 12, 13 ---------------------------------

uint32_t Width(const ValueStream* s) { return s->encoding == 12 ? 2u : 1u; }

bool HasValueAtCursor(const ValueStream* s) {
    return s->cursor <= s->end && static_cast<uint32_t>(s->end - s->cursor) >= Width(s);
}

ErrorCode FixedAdvance(ValueStream* s) {
    if (!HasValueAtCursor(s)) return ERR_BAD_DATA;
    s->cursor += Width(s);
    s->index += 1;
    return ERR_NONE;
}

ErrorCode FixedSeek(ValueStream* s, uint32_t n) {
    // One past the last value is a valid place to stand; further is not.
    const uint64_t offset = uint64_t{n} * Width(s);
    if (offset > static_cast<uint64_t>(s->end - s->start)) return ERR_BAD_DATA;
    s->cursor = s->start + offset;
    s->index = n;
    return ERR_NONE;
}

ErrorCode FixedValue(ValueStream* s, uint16_t* out) {
    if (!HasValueAtCursor(s)) return ERR_BAD_DATA;
    if (s->encoding == 12) {
        std::memcpy(out, s->cursor, 2);
    } else {
        *out = *s->cursor;
    }
    return ERR_NONE;
}

ErrorCode FixedStore(ValueStream* s, uint16_t value) {
    if (!HasValueAtCursor(s)) return ERR_BAD_DATA;
    if (s->encoding == 12) {
        std::memcpy(s->cursor, &value, 2);
    } else {
        *s->cursor = static_cast<uint8_t>(value);
    }
    return ERR_NONE;
}

// ---- operation tables ---------------------------------------------------

constexpr StreamOps kEscapeOps{EscAdvance, EscSeek, EscValue, nullptr, nullptr};
constexpr StreamOps kNibbleRunOps{RunAdvance, RunSeek, NibbleRunValue, nullptr, nullptr};
constexpr StreamOps kPairOps{RunAdvance, RunSeek, PairValue, nullptr, nullptr};
constexpr StreamOps kFixedOps{FixedAdvance, FixedSeek, FixedValue, nullptr, FixedStore};
constexpr StreamOps kElementOps{RunAdvance, RunSeek, nullptr, EntryElement, nullptr};

const StreamOps* OpsFor(uint8_t encoding) {
    switch (encoding) {
        case 1: case 2: case 3: case 4: case 5: case 6: return &kEscapeOps;
        case 7: case 8: return &kNibbleRunOps;
        case 9: return &kPairOps;
        case 11: case 12: case 13: return &kFixedOps;
        case 15: return &kElementOps;
        default: return nullptr;
    }
}

}  // namespace

bool EncodingHasReader(uint8_t encoding) { return OpsFor(encoding) != nullptr; }

ErrorCode StreamOpen(ValueStream* s, uint8_t* payload, uint32_t length, uint8_t encoding,
                     uint16_t elementSize) {
    *s = ValueStream{};
    const StreamOps* ops = OpsFor(encoding);
    if (!ops || (!payload && length != 0)) return ERR_BAD_DATA;
    s->operations = ops;
    s->encoding = encoding;
    s->owned = kStreamBorrowed;
    s->base = s->start = s->cursor = payload;
    s->end = payload + length;
    s->shift = s->startShift = TopShift(encoding);
    if (encoding == 7 || encoding == 8) {
        s->inner.start = s->inner.cursor = payload;
        s->inner.shift = s->inner.startShift = 4;
    }
    if (encoding == 15) s->elementSize = elementSize;
    return ERR_NONE;
}

ErrorCode StreamOpenRecord(ValueStream* s, void* record, uint32_t storedLength,
                           uint16_t elementSize) {
    *s = ValueStream{};
    uint32_t payloadLength;
    ErrorCode e = RecordPayloadLength(storedLength, record, &payloadLength);
    if (e != ERR_NONE) return e;
    if (RecordIsCompressed(record)) return ERR_BAD_DATA;
    return StreamOpen(s, RecordPayload(record), payloadLength,
                      static_cast<uint8_t>(RecordEncoding(record)), elementSize);
}

void StreamCopy(ValueStream* target, const ValueStream* source) {
    *target = *source;
    target->owned = kStreamBorrowed;
}

void StreamClose(ValueStream* s) {
    if (!s) return;
    if (s->owned == kStreamOwned) PlatFree(s->base);
    *s = ValueStream{};
}

ErrorCode StreamAdvance(ValueStream* s) {
    if (!s || !s->operations || !s->operations->advance) return ERR_BAD_DATA;
    return s->operations->advance(s);
}

ErrorCode StreamSeek(ValueStream* s, uint32_t index) {
    if (!s || !s->operations || !s->operations->seek) return ERR_BAD_DATA;
    return s->operations->seek(s, index);
}

ErrorCode StreamValue(ValueStream* s, uint16_t* out) {
    if (!s || !s->operations || !s->operations->value) return ERR_BAD_DATA;
    return s->operations->value(s, out);
}

ErrorCode StreamElement(ValueStream* s, uint8_t** out) {
    if (!s || !s->operations || !s->operations->element) return ERR_BAD_DATA;
    return s->operations->element(s, out);
}

ErrorCode StreamStore(ValueStream* s, uint16_t value) {
    if (!s || !s->operations || !s->operations->store) return ERR_BAD_DATA;
    return s->operations->store(s, value);
}

ErrorCode StreamSkipAndRebase(ValueStream* s, uint32_t count) {
    if (!s || !s->operations) return ERR_BAD_DATA;
    if (uint64_t{s->index} + count > UINT32_MAX) return ERR_BAD_DATA;
    ErrorCode e = StreamSeek(s, s->index + count);
    if (e != ERR_NONE) return e;
    s->start = s->cursor;
    s->startShift = s->shift;  // the new first value may begin mid-byte
    s->index = 0;
    if (s->encoding == 7 || s->encoding == 8) {
        s->inner.start = s->inner.cursor;
        s->inner.startShift = s->inner.shift;
    }
    return ERR_NONE;
}

void PayloadToProcessorOrder(uint8_t encoding, uint8_t* payload, uint32_t length) {
    if (encoding != 9 && encoding != 12 && encoding != 15) return;
    if constexpr (std::endian::native == std::endian::big) return;
    for (uint32_t i = 0; i + 1 < length; i += 2) SwapU16(payload + i);
}

}  // namespace tvl
