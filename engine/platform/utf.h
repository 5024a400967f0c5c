// UTF-8 <-> UTF-16 conversion with Strict and Lenient rules, and the record-text
// helpers that always convert strictly. Converters never write past the target
// end; when they stop, both cursors sit on the first unit not converted.
#pragma once
#include <cstdint>

#include "platform/errors.h"

namespace tvl {

enum ConversionResult : int { ConversionOk = 0, SourceExhausted = 1, TargetExhausted = 2, SourceIllegal = 3 };
enum ConversionMode : int { Strict = 0, Lenient = 1 };

ConversionResult Utf16ToUtf8(const uint16_t** source, const uint16_t* sourceEnd, uint8_t** target,
                             uint8_t* targetEnd, ConversionMode mode);
ConversionResult Utf8ToUtf16(const uint8_t** source, const uint8_t* sourceEnd, uint16_t** target,
                             uint16_t* targetEnd, ConversionMode mode);
bool IsLegalUtf8(const uint8_t* first, int length);
bool IsLegalUtf8Sequence(const uint8_t* first, const uint8_t* end);

// capacity: in = number of 16-bit units available at target; out = bytes written (even).
ErrorCode Utf8ToRecordText16(const uint8_t* bytes, uint32_t byteCount, uint16_t* target, uint32_t* capacity);
// sourceBytes: size of the UTF-16 source in bytes; capacity: bytes in and out.
ErrorCode Utf16ToRecordText8(const uint16_t* units, uint32_t sourceBytes, uint8_t* target, uint32_t* capacity);

}  // namespace tvl
