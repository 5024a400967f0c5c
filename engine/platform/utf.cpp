// UTF-16 <-> UTF-8 conversion and the record-text helpers built on it.
//
// Invariants: nothing is ever written at or past a target end, and whenever a
// converter stops early both cursors are left on the first unit (or lead byte)
// that was not converted, so the caller can resume or report exactly there.
// Lenient mode exists for text that older documents carry with unpaired
// surrogates; record text is always converted strictly.
#include "platform/utf.h"

namespace tvl {

namespace {

constexpr uint32_t kHighFirst = 0xD800, kHighLast = 0xDBFF;
constexpr uint32_t kLowFirst = 0xDC00, kLowLast = 0xDFFF;
constexpr uint32_t kMaxCodePoint = 0x10FFFF;
constexpr uint16_t kReplacement = 0xFFFD;

bool IsHigh(uint32_t u) { return u >= kHighFirst && u <= kHighLast; }
bool IsLow(uint32_t u) { return u >= kLowFirst && u <= kLowLast; }

// Trailing bytes announced by a lead byte. 80-BF announce none on purpose: a
// stray continuation byte is then a one-byte sequence that IsLegalUtf8 refuses.
// F8-FF announce the old 5- and 6-byte forms, which are measured (so a
// truncated one reports SourceExhausted) and then refused as illegal.
int TrailingBytes(uint8_t lead) {
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 1;
    if (lead < 0xF0) return 2;
    if (lead < 0xF8) return 3;
    if (lead < 0xFC) return 4;
    return 5;
}

// Bytes the UTF-8 form of a code point takes (surrogate values included).
int EncodedLength(uint32_t cp) {
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000) return 3;
    return 4;
}

void Encode(uint32_t cp, int length, uint8_t* out) {
    static const uint8_t kLeadMark[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    for (int i = length - 1; i > 0; --i) {
        out[i] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        cp >>= 6;
    }
    out[0] = static_cast<uint8_t>(kLeadMark[length] | cp);
}

}  // namespace

ConversionResult Utf16ToUtf8(const uint16_t** source, const uint16_t* sourceEnd, uint8_t** target,
                             uint8_t* targetEnd, ConversionMode mode) {
    const uint16_t* src = *source;
    uint8_t* dst = *target;
    ConversionResult result = ConversionOk;
    while (src < sourceEnd) {
        uint32_t cp = *src;
        int consumed = 1;
        if (IsHigh(cp)) {
            // A high surrogate that ends the source is encoded on its own in either
            // mode: the pair may simply have been split by a caller's buffer.
            if (src + 1 < sourceEnd) {
                uint32_t next = src[1];
                if (IsLow(next)) {
                    cp = ((cp - kHighFirst) << 10) + (next - kLowFirst) + 0x10000;
                    consumed = 2;
                } else if (mode == Strict) {
                    result = SourceIllegal;
                    break;
                }
            }
        } else if (IsLow(cp) && mode == Strict) {
            result = SourceIllegal;
            break;
        }
        int length = EncodedLength(cp);
        if (targetEnd - dst < length) {
            result = TargetExhausted;
            break;
        }
        Encode(cp, length, dst);
        dst += length;
        src += consumed;
    }
    *source = src;
    *target = dst;
    return result;
}

bool IsLegalUtf8(const uint8_t* first, int length) {
    if (length < 1 || length > 4) return false;
    // Continuation bytes after the second.
    for (int i = 2; i < length; ++i) {
        if (first[i] < 0x80 || first[i] > 0xBF) return false;
    }
    uint8_t lead = first[0];
    if (length >= 2) {
        uint8_t second = first[1];
        if (second > 0xBF) return false;
        // The lower bounds refuse overlong forms; F4's upper bound refuses values
        // above 10FFFF. ED is deliberately left open: encoded surrogates are
        // decided by the converter's mode.
        switch (lead) {
            case 0xE0: if (second < 0xA0) return false; break;
            case 0xF0: if (second < 0x90) return false; break;
            case 0xF4: if (second > 0x8F) return false; break;
            default: if (second < 0x80) return false; break;
        }
    }
    if (lead >= 0x80 && lead <= 0xC1) return false;
    return lead < 0xF5;
}

bool IsLegalUtf8Sequence(const uint8_t* first, const uint8_t* end) {
    if (first >= end) return false;
    int length = TrailingBytes(*first) + 1;
    if (end - first < length) return false;
    return IsLegalUtf8(first, length);
}

ConversionResult Utf8ToUtf16(const uint8_t** source, const uint8_t* sourceEnd, uint16_t** target,
                             uint16_t* targetEnd, ConversionMode mode) {
    const uint8_t* src = *source;
    uint16_t* dst = *target;
    ConversionResult result = ConversionOk;
    while (src < sourceEnd) {
        int extra = TrailingBytes(*src);
        if (sourceEnd - src <= extra) {
            result = SourceExhausted;
            break;
        }
        if (!IsLegalUtf8(src, extra + 1)) {
            result = SourceIllegal;
            break;
        }
        // Only lengths 1 to 4 with a matching lead byte get here.
        static const uint8_t kLeadMask[4] = {0x7F, 0x1F, 0x0F, 0x07};
        uint32_t cp = src[0] & kLeadMask[extra];
        for (int i = 1; i <= extra; ++i) cp = (cp << 6) | (src[i] & 0x3Fu);

        if (dst >= targetEnd) {
            result = TargetExhausted;
            break;
        }
        if (cp <= 0xFFFF) {
            if (cp >= kHighFirst && cp <= kLowLast) {
                if (mode == Strict) {
                    result = SourceIllegal;
                    break;
                }
            }
            *dst++ = static_cast<uint16_t>(cp);
        } else if (cp > kMaxCodePoint) {
            if (mode == Strict) {
                result = SourceIllegal;
                break;
            }
            *dst++ = kReplacement;
        } else {
            // A pair is written whole or not at all.
            if (targetEnd - dst < 2) {
                result = TargetExhausted;
                break;
            }
            cp -= 0x10000;
            *dst++ = static_cast<uint16_t>(kHighFirst + (cp >> 10));
            *dst++ = static_cast<uint16_t>(kLowFirst + (cp & 0x3FF));
        }
        src += extra + 1;
    }
    *source = src;
    *target = dst;
    return result;
}

// Record text: a strict conversion that keeps whatever converted before a fault.
// Record payloads often carry a terminating zero after the text; when the
// conversion stops early the zero is still put at the stopping point so the
// caller gets a terminated (shortened) string. Only when not a single unit
// converted is the text unusable (-163); the out-capacity is then 0.

ErrorCode Utf8ToRecordText16(const uint8_t* bytes, uint32_t byteCount, uint16_t* target, uint32_t* capacity) {
    const uint8_t* src = bytes;
    uint16_t* dst = target;
    uint16_t* end = target + *capacity;
    ConversionResult r = Utf8ToUtf16(&src, bytes + byteCount, &dst, end, Strict);
    if (r != ConversionOk) {
        bool produced = dst != target;
        if (byteCount > 0 && bytes[byteCount - 1] == 0 && dst < end) *dst++ = 0;
        if (!produced) {
            *capacity = 0;
            return ERR_NOT_VALID_FILE;
        }
    }
    *capacity = static_cast<uint32_t>(dst - target) * 2u;
    return ERR_NONE;
}

ErrorCode Utf16ToRecordText8(const uint16_t* units, uint32_t sourceBytes, uint8_t* target, uint32_t* capacity) {
    // An odd trailing byte is not a unit and is not converted.
    uint32_t count = sourceBytes / 2;
    const uint16_t* src = units;
    uint8_t* dst = target;
    uint8_t* end = target + *capacity;
    ConversionResult r = Utf16ToUtf8(&src, units + count, &dst, end, Strict);
    if (r != ConversionOk) {
        bool produced = dst != target;
        if (count > 0 && units[count - 1] == 0 && dst < end) *dst++ = 0;
        if (!produced) {
            *capacity = 0;
            return ERR_NOT_VALID_FILE;
        }
    }
    *capacity = static_cast<uint32_t>(dst - target);
    return ERR_NONE;
}

}  // namespace tvl
