// UTF-8 <-> UTF-16 converters and the record-text helpers. Each table row names
// the input, the mode and the room in the target, and expects the result, the
// exact output and where the source cursor stopped. Targets are surrounded by
// guard values so a write past the end shows up.
#include <gtest/gtest.h>

#include <vector>

#include "platform/utf.h"

namespace tvl {
namespace {

// The target buffers are longer than the room passed to the converter, and every slot starts as
// the guard value. Any byte or unit written beyond the output therefore changes a guard.
constexpr uint8_t kGuard8 = 0xCC;
constexpr uint16_t kGuard16 = 0xCCCC;

struct U16ToU8Case {
    const char* name;
    std::vector<uint16_t> in;
    ConversionMode mode;
    size_t room;  // bytes available in the target
    ConversionResult result;
    std::vector<uint8_t> out;
    size_t consumed;  // units the source cursor advanced
};

// Strict mode stops at a high surrogate followed by something other than a low one, and consumes
// nothing. A high surrogate that ends the input is still encoded on its own. When the target lacks
// room for a whole character, conversion stops before that character: with room 3, 'A' takes one
// byte, the next character needs three, and only 1 unit has been consumed.
const U16ToU8Case kU16ToU8[] = {
    {"Empty", {}, Strict, 8, ConversionOk, {}, 0},
    {"Ascii", {0x41, 0x7F}, Strict, 8, ConversionOk, {0x41, 0x7F}, 2},
    {"TwoByteBounds", {0x80, 0x7FF}, Strict, 8, ConversionOk, {0xC2, 0x80, 0xDF, 0xBF}, 2},
    {"ThreeByteBounds", {0x800, 0xFFFF}, Strict, 8, ConversionOk, {0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}, 2},
    {"PairBecomesFourBytes", {0xD83D, 0xDE00}, Strict, 8, ConversionOk, {0xF0, 0x9F, 0x98, 0x80}, 2},
    {"HighestPair", {0xDBFF, 0xDFFF}, Strict, 8, ConversionOk, {0xF4, 0x8F, 0xBF, 0xBF}, 2},
    {"HighThenNonLowStrictStops", {0xD800, 0x41}, Strict, 8, SourceIllegal, {}, 0},
    {"HighThenNonLowLenientEncodesAlone", {0xD800, 0x41}, Lenient, 8, ConversionOk, {0xED, 0xA0, 0x80, 0x41}, 2},
    {"HighAtEndStrictEncodesAlone", {0xD800}, Strict, 8, ConversionOk, {0xED, 0xA0, 0x80}, 1},
    {"LoneLowStrictStopsOnIt", {0x41, 0xDC00, 0x42}, Strict, 8, SourceIllegal, {0x41}, 1},
    {"LoneLowLenientEncodesAlone", {0xDC00}, Lenient, 8, ConversionOk, {0xED, 0xB0, 0x80}, 1},
    {"TwoHighsStrictStopsOnFirst", {0xD800, 0xD800}, Strict, 8, SourceIllegal, {}, 0},
    {"TargetFullBeforeThreeBytes", {0x41, 0x20AC}, Strict, 3, TargetExhausted, {0x41}, 1},
    {"TargetFullBeforePair", {0xD83D, 0xDE00}, Strict, 3, TargetExhausted, {}, 0},
    {"ExactFit", {0x20AC}, Strict, 3, ConversionOk, {0xE2, 0x82, 0xAC}, 1},
    {"NoRoomAtAll", {0x41}, Strict, 0, TargetExhausted, {}, 0},
};

class Utf16ToUtf8Table : public ::testing::TestWithParam<U16ToU8Case> {};

TEST_P(Utf16ToUtf8Table, ConvertsAndStopsAtFirstUnconvertedUnit) {
    const U16ToU8Case& c = GetParam();
    // Only room bytes are passed as the target's end, so the 4 extra bytes are never writable.
    std::vector<uint8_t> buf(c.room + 4, kGuard8);
    const uint16_t* src = c.in.data();
    uint8_t* dst = buf.data();
    // Both cursors are passed by address. The converter advances src past each unit it converted
    // and dst past each byte it wrote, and leaves them there on any result.
    ConversionResult r = Utf16ToUtf8(&src, c.in.data() + c.in.size(), &dst, buf.data() + c.room, c.mode);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(static_cast<size_t>(src - c.in.data()), c.consumed);
    // This is an assertion, so a wrong output length stops the test before the compare below.
    ASSERT_EQ(static_cast<size_t>(dst - buf.data()), c.out.size());
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + c.out.size()), c.out);
    // Guards are checked from the end of the expected output, so room the converter was given but
    // should not have used is checked too.
    for (size_t i = c.out.size(); i < buf.size(); ++i) EXPECT_EQ(buf[i], kGuard8) << "byte " << i;
}

// Each row's name becomes the test's suffix, so names must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Utf16ToUtf8Table, ::testing::ValuesIn(kU16ToU8),
                         [](const auto& info) { return std::string(info.param.name); });

struct U8ToU16Case {
    const char* name;
    std::vector<uint8_t> in;
    ConversionMode mode;
    size_t room;  // units available in the target
    ConversionResult result;
    std::vector<uint16_t> out;
    size_t consumed;  // bytes the source cursor advanced
};

// Overlong forms, values above the highest code point, leads F5 and up, and the five-byte form are
// refused even in Lenient mode. Lenient only lets an encoded surrogate through: ED A0 80 becomes
// 0xD800. A sequence cut off by the end of input gives SourceExhausted, with the cursor left on
// its lead byte, not SourceIllegal. A four-byte character needs two target units, so room 1 leaves
// it unconverted.
const U8ToU16Case kU8ToU16[] = {
    {"Empty", {}, Strict, 4, ConversionOk, {}, 0},
    {"Ascii", {0x41, 0x42}, Strict, 4, ConversionOk, {0x41, 0x42}, 2},
    {"TwoAndThreeBytes", {0xC3, 0xA9, 0xE2, 0x82, 0xAC}, Strict, 4, ConversionOk, {0xE9, 0x20AC}, 5},
    {"LowestThreeByte", {0xE0, 0xA0, 0x80}, Strict, 4, ConversionOk, {0x800}, 3},
    {"HighestBmp", {0xEF, 0xBF, 0xBF}, Strict, 4, ConversionOk, {0xFFFF}, 3},
    {"FourBytesBecomePair", {0xF0, 0x9F, 0x98, 0x80}, Strict, 4, ConversionOk, {0xD83D, 0xDE00}, 4},
    {"HighestCodePoint", {0xF4, 0x8F, 0xBF, 0xBF}, Strict, 4, ConversionOk, {0xDBFF, 0xDFFF}, 4},
    {"OverlongTwoByteC0", {0xC0, 0x80}, Strict, 4, SourceIllegal, {}, 0},
    {"OverlongTwoByteC1", {0xC1, 0xBF}, Lenient, 4, SourceIllegal, {}, 0},
    {"OverlongThreeByte", {0xE0, 0x9F, 0xBF}, Strict, 4, SourceIllegal, {}, 0},
    {"OverlongFourByte", {0xF0, 0x8F, 0xBF, 0xBF}, Strict, 4, SourceIllegal, {}, 0},
    {"AboveMaxCodePoint", {0xF4, 0x90, 0x80, 0x80}, Lenient, 4, SourceIllegal, {}, 0},
    {"LeadF5", {0xF5, 0x80, 0x80, 0x80}, Strict, 4, SourceIllegal, {}, 0},
    {"EncodedSurrogateStrict", {0x41, 0xED, 0xA0, 0x80}, Strict, 4, SourceIllegal, {0x41}, 1},
    {"EncodedSurrogateLenient", {0xED, 0xA0, 0x80}, Lenient, 4, ConversionOk, {0xD800}, 3},
    {"StrayContinuation", {0x41, 0x80}, Strict, 4, SourceIllegal, {0x41}, 1},
    {"ContinuationMissing", {0xC3, 0x41}, Strict, 4, SourceIllegal, {}, 0},
    {"SecondByteTooHigh", {0xC3, 0xC3}, Strict, 4, SourceIllegal, {}, 0},
    {"ThirdByteNotContinuation", {0xE2, 0x82, 0x41}, Strict, 4, SourceIllegal, {}, 0},
    {"FiveByteFormRefused", {0xF8, 0x88, 0x80, 0x80, 0x80}, Lenient, 4, SourceIllegal, {}, 0},
    {"TruncatedAtEnd", {0x41, 0xE2, 0x82}, Strict, 4, SourceExhausted, {0x41}, 1},
    {"TruncatedSixByteLead", {0xFC, 0x80}, Strict, 4, SourceExhausted, {}, 0},
    {"TargetFull", {0x41, 0x42}, Strict, 1, TargetExhausted, {0x41}, 1},
    {"PairNeedsTwoSlots", {0xF0, 0x9F, 0x98, 0x80}, Strict, 1, TargetExhausted, {}, 0},
    {"NoRoomAtAll", {0x41}, Strict, 0, TargetExhausted, {}, 0},
};

class Utf8ToUtf16Table : public ::testing::TestWithParam<U8ToU16Case> {};

TEST_P(Utf8ToUtf16Table, ConvertsAndStopsOnLeadByte) {
    const U8ToU16Case& c = GetParam();
    // Two guard units follow the room given as the target's end.
    std::vector<uint16_t> buf(c.room + 2, kGuard16);
    const uint8_t* src = c.in.data();
    uint16_t* dst = buf.data();
    ConversionResult r = Utf8ToUtf16(&src, c.in.data() + c.in.size(), &dst, buf.data() + c.room, c.mode);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(static_cast<size_t>(src - c.in.data()), c.consumed);
    ASSERT_EQ(static_cast<size_t>(dst - buf.data()), c.out.size());
    EXPECT_EQ(std::vector<uint16_t>(buf.begin(), buf.begin() + c.out.size()), c.out);
    for (size_t i = c.out.size(); i < buf.size(); ++i) EXPECT_EQ(buf[i], kGuard16) << "unit " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8ToUtf16Table, ::testing::ValuesIn(kU8ToU16),
                         [](const auto& info) { return std::string(info.param.name); });

// Traced with two units per pass. Pass one writes 'A', but the pair needs two units and only one
// is left. Pass two writes the pair, then has no room for the euro sign. Pass three writes the
// euro sign and 'B' and returns ConversionOk.
TEST(Utf, ConverterResumesWhereItStopped) {
    // A caller draining through a small target must get the whole text with no
    // unit lost or repeated at the seams.
    const uint8_t text[] = {0x41, 0xF0, 0x9F, 0x98, 0x80, 0xE2, 0x82, 0xAC, 0x42};
    const uint8_t* src = text;
    std::vector<uint16_t> all;
    while (true) {
        uint16_t chunk[2];
        uint16_t* dst = chunk;
        ConversionResult r = Utf8ToUtf16(&src, text + sizeof text, &dst, chunk + 2, Strict);
        all.insert(all.end(), chunk, dst);
        if (r == ConversionOk) break;
        ASSERT_EQ(r, TargetExhausted);
        // Without progress on a pass, the loop would never end. This check makes it fail instead.
        ASSERT_NE(dst, chunk) << "no progress";
    }
    EXPECT_EQ(all, (std::vector<uint16_t>{0x41, 0xD83D, 0xDE00, 0x20AC, 0x42}));
}

// The length given is taken as the sequence's length. Only lengths 1 to 4 can pass, whatever the
// bytes are.
TEST(Utf, IsLegalUtf8RefusesLengthsOutsideOneToFour) {
    const uint8_t bytes[] = {0x41, 0x80, 0x80, 0x80, 0x80};
    EXPECT_TRUE(IsLegalUtf8(bytes, 1));
    EXPECT_FALSE(IsLegalUtf8(bytes, 0));
    EXPECT_FALSE(IsLegalUtf8(bytes, 5));
    const uint8_t ed[] = {0xED, 0xBF, 0xBF};  // surrogate range: left to the converter's mode
    EXPECT_TRUE(IsLegalUtf8(ed, 3));
}

TEST(Utf, IsLegalUtf8SequenceChecksTheEnd) {
    const uint8_t euro[] = {0xE2, 0x82, 0xAC};
    EXPECT_TRUE(IsLegalUtf8Sequence(euro, euro + 3));
    // The end pointer bounds the check. The E2 lead needs three bytes, so a range of two fails,
    // and an empty range fails too.
    EXPECT_FALSE(IsLegalUtf8Sequence(euro, euro + 2));
    EXPECT_FALSE(IsLegalUtf8Sequence(euro, euro));
    const uint8_t overlong[] = {0xC0, 0x80};
    EXPECT_FALSE(IsLegalUtf8Sequence(overlong, overlong + 2));
    const uint8_t fiveByte[] = {0xF8, 0x88, 0x80, 0x80, 0x80};
    EXPECT_FALSE(IsLegalUtf8Sequence(fiveByte, fiveByte + 5));
}

// ---- record text ---------------------------------------------------------

struct ToRecord16Case {
    const char* name;
    std::vector<uint8_t> in;
    // Capacity goes in as a count of units but comes back as a count of bytes, as the check of
    // twice the output length shows.
    uint32_t capacityUnits;
    ErrorCode err;
    std::vector<uint16_t> out;
};

// After at least one character has converted, an illegal or cut-off sequence keeps the converted
// prefix and still returns ERR_NONE. A zero byte present in the source is then appended as the
// terminator: 41 42 FF 00 gives 41 42 00. Only a failure on the very first character gives
// ERR_NOT_VALID_FILE. When ordinary text fills the target, the terminator is dropped: with two
// slots, 41 42 43 00 gives just 41 42.
const ToRecord16Case kToRecord16[] = {
    {"WholeText", {0x41, 0x42}, 8, ERR_NONE, {0x41, 0x42}},
    {"TrailingZeroConvertsNormally", {0x41, 0x00}, 8, ERR_NONE, {0x41, 0x00}},
    {"Empty", {}, 8, ERR_NONE, {}},
    {"IllegalByteKeepsPrefixAndTerminator", {0x41, 0x42, 0xFF, 0x00}, 8, ERR_NONE, {0x41, 0x42, 0x00}},
    {"IllegalWithoutZeroKeepsPrefix", {0x41, 0xC0, 0x80}, 8, ERR_NONE, {0x41}},
    {"TruncatedKeepsPrefix", {0x41, 0xE2, 0x82}, 8, ERR_NONE, {0x41}},
    {"IllegalFirstByteFails", {0xFF, 0x00}, 8, ERR_NOT_VALID_FILE, {}},
    {"IllegalFirstByteNoZeroFails", {0x80}, 8, ERR_NOT_VALID_FILE, {}},
    // The pair does not fit in the two slots, the terminator does.
    {"TerminatorTakesLastSlot", {0x41, 0xF0, 0x9F, 0x98, 0x80, 0x00}, 2, ERR_NONE, {0x41, 0x00}},
    {"FullTargetHasNoRoomForTerminator", {0x41, 0x42, 0x43, 0x00}, 2, ERR_NONE, {0x41, 0x42}},
    {"NoCapacityFails", {0x41, 0x00}, 0, ERR_NOT_VALID_FILE, {}},
};

class Utf8ToRecordText16Table : public ::testing::TestWithParam<ToRecord16Case> {};

TEST_P(Utf8ToRecordText16Table, KeepsWhatConvertedAndCountsBytes) {
    const ToRecord16Case& c = GetParam();
    std::vector<uint16_t> buf(c.capacityUnits + 2, kGuard16);
    uint32_t capacity = c.capacityUnits;
    // The capacity is passed in and the length written comes back through the same variable.
    EXPECT_EQ(Utf8ToRecordText16(c.in.data(), static_cast<uint32_t>(c.in.size()), buf.data(), &capacity), c.err);
    if (c.err == ERR_NONE) {
        ASSERT_EQ(capacity, c.out.size() * 2);
        EXPECT_EQ(std::vector<uint16_t>(buf.begin(), buf.begin() + c.out.size()), c.out);
    } else {
        // A failed conversion reports a length of zero.
        EXPECT_EQ(capacity, 0u);
    }
    // Guards start at the full capacity, so slots inside the capacity beyond the output are
    // allowed to change.
    for (size_t i = c.capacityUnits; i < buf.size(); ++i) EXPECT_EQ(buf[i], kGuard16) << "unit " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8ToRecordText16Table, ::testing::ValuesIn(kToRecord16),
                         [](const auto& info) { return std::string(info.param.name); });

struct ToRecord8Case {
    const char* name;
    std::vector<uint16_t> in;
    uint32_t sourceBytes;  // may be odd: the stray byte is not a unit
    uint32_t capacityBytes;
    ErrorCode err;
    std::vector<uint8_t> out;
};

// A source byte count of 3 covers one unit plus a stray byte, so only 0x41 converts. An unpaired
// high surrogate ends conversion, and the following 0x42 is skipped, but the zero unit is still
// appended. With a capacity of 3, 'A' leaves two bytes, too few for the three-byte euro sign, so
// the output is 'A' and the terminator. With a capacity of 2, the same character cannot fit even
// first, and the call fails.
const ToRecord8Case kToRecord8[] = {
    {"WholeText", {0x41, 0x20AC}, 4, 8, ERR_NONE, {0x41, 0xE2, 0x82, 0xAC}},
    {"OddByteCountIgnoresStrayByte", {0x41, 0x42}, 3, 8, ERR_NONE, {0x41}},
    {"PairStaysWhole", {0xD83D, 0xDE00}, 4, 8, ERR_NONE, {0xF0, 0x9F, 0x98, 0x80}},
    {"UnpairedHighKeepsPrefixAndTerminator", {0x41, 0xD800, 0x42, 0x00}, 8, 8, ERR_NONE, {0x41, 0x00}},
    {"LoneLowFirstFails", {0xDC00, 0x00}, 4, 8, ERR_NOT_VALID_FILE, {}},
    {"TargetTooSmallForFirstCharacterFails", {0x20AC, 0x00}, 4, 2, ERR_NOT_VALID_FILE, {}},
    {"TargetFullKeepsPrefixAndTerminator", {0x41, 0x20AC, 0x00}, 6, 3, ERR_NONE, {0x41, 0x00}},
};

class Utf16ToRecordText8Table : public ::testing::TestWithParam<ToRecord8Case> {};

TEST_P(Utf16ToRecordText8Table, KeepsWhatConvertedAndCountsBytes) {
    const ToRecord8Case& c = GetParam();
    // Four guard bytes follow the capacity, and the checks below reach all of them.
    std::vector<uint8_t> buf(c.capacityBytes + 4, kGuard8);
    uint32_t capacity = c.capacityBytes;
    EXPECT_EQ(Utf16ToRecordText8(c.in.data(), c.sourceBytes, buf.data(), &capacity), c.err);
    if (c.err == ERR_NONE) {
        ASSERT_EQ(capacity, c.out.size());
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + c.out.size()), c.out);
    } else {
        EXPECT_EQ(capacity, 0u);
    }
    // Bytes inside the capacity beyond the output are not checked. Only writes past the capacity
    // are caught.
    for (size_t i = c.capacityBytes; i < buf.size(); ++i) EXPECT_EQ(buf[i], kGuard8) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf16ToRecordText8Table, ::testing::ValuesIn(kToRecord8),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tvl
