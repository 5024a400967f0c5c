// Value streams: decoding pinned against hand-worked bytes, builder round
// trips over the escape boundaries, bounds and malformed payloads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builder/valuewriter.h"
#include "container/record.h"
#include "container/valuestream.h"
#include "platform/platform.h"

namespace tvl {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads `count` values one after the other (value, advance).
std::vector<uint16_t> ReadAll(ValueStream& s, size_t count) {
    // Each value is read before the advance, so the stream ends one past the last value read. A
    // failed step is reported with its index, but the loop goes on and pushes the zero default, so
    // the result always has count entries to compare.
    std::vector<uint16_t> out;
    for (size_t i = 0; i < count; ++i) {
        uint16_t v = 0;
        EXPECT_EQ(StreamValue(&s, &v), ERR_NONE) << "value " << i;
        out.push_back(v);
        EXPECT_EQ(StreamAdvance(&s), ERR_NONE) << "advance " << i;
    }
    return out;
}

// Narrows each signed input to its 16-bit pattern, so -7 becomes 0xFFF9 and -1 becomes 0xFFFF,
// which is how the reader reports signed values.
std::vector<uint16_t> Patterns(std::initializer_list<int32_t> values) {
    std::vector<uint16_t> out;
    for (int32_t v : values) out.push_back(static_cast<uint16_t>(v));
    return out;
}

// Bytes of 16-bit units in processor order (what the loaders leave for 9, 12, 15).
Bytes Native16(std::initializer_list<uint16_t> units) {
    // Each unit is copied with memcpy in host byte order, so on a little-endian host 7 becomes 07
    // 00. These bytes therefore differ from the big-endian bytes the writer emits.
    Bytes out(units.size() * 2);
    size_t i = 0;
    for (uint16_t u : units) std::memcpy(&out[2 * i++], &u, 2);
    return out;
}

// One hand-worked payload: an encoding number, its exact bytes and the 16-bit values they decode
// to. writerMatches is false for bytes that decode correctly but that the writer would not
// produce.
struct PinnedCase {
    const char* name;
    uint8_t encoding;
    Bytes bytes;
    std::vector<uint16_t> values;
    bool writerMatches = true;  // the writer picks exactly these bytes (shortest forms)
};

// Payloads worked out by hand from the encoding rules; the reader must give
// exactly these values, and the writer must give exactly these bytes back.
std::vector<PinnedCase> PinnedCases() {
    // Worked through the first case: 0x05 reads as 5, 0x80 is the escape so the next two bytes
    // give 0x1234 high byte first, and 0x07 reads as 7. Encoding 2 escapes on 0xFF instead, so its
    // 0x80 is the plain value 128. In "Nibble runs", 0x53 gives the value 5 three times.
    return {
        {"Byte escape 128", 1, {0x05, 0x80, 0x12, 0x34, 0x07}, Patterns({5, 0x1234, 7})},
        {"Byte escape 255 keeps 128 plain", 2, {0x80, 0xFF, 0x01, 0x00, 0xFE}, Patterns({128, 256, 254})},
        // -1 also fits one nibble: the writer would not choose this escape.
        {"Signed nibbles and an 8-bit escape", 3, {0x39, 0x8F, 0xF0}, Patterns({3, -7, -1, 0}), false},
        {"Signed 16-bit whose top nibble is the escape", 3, {0x88, 0x88, 0x12, 0x30}, Patterns({0x8123, 0})},
        {"Signed -128 needs the 16-bit form", 3, {0x88, 0xFF, 0x80}, Patterns({-128})},
        {"Signed -112 fits the 8-bit form", 3, {0x89, 0x00}, Patterns({-112, 0})},
        {"Unsigned 8-bit escape", 4, {0xF3, 0xC0}, Patterns({0x3C, 0})},
        {"Unsigned 16-bit with escape top nibble", 4, {0xFF, 0xFF, 0x00, 0xF0}, Patterns({0xF00F, 0})},
        {"Two-bit escape across a byte", 5, {0x6C, 0x40}, Patterns({1, -15, 0, 0})},
        {"Two-bit double escape to 16 bits", 6, {0xFF, 0x12, 0x34}, Patterns({0x1234})},
        {"Nibble runs", 7, {0x53}, Patterns({5, 5, 5})},
        {"Unsigned nibble runs with escaped value", 8, {0xF1, 0x42}, Patterns({20, 20})},
        {"Bytes", 11, {0x00, 0xFF, 0x7F}, Patterns({0, 255, 127})},
        {"Bytes (second kind)", 13, {0x10, 0x80}, Patterns({16, 128})},
    };
}

// Each case opens a fresh stream with the last argument 0 and reads exactly as many values as
// listed, so padding values at the end are checked too.
TEST(ValueStream, DecodesHandWorkedPayloads) {
    for (const PinnedCase& c : PinnedCases()) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.bytes;
        ValueStream s;
        ASSERT_EQ(StreamOpen(&s, bytes.data(), static_cast<uint32_t>(bytes.size()), c.encoding, 0),
                  ERR_NONE);
        EXPECT_EQ(ReadAll(s, c.values.size()), c.values);
    }
}

TEST(ValueWriter, WritesHandWorkedPayloads) {
    for (const PinnedCase& c : PinnedCases()) {
        SCOPED_TRACE(c.name);
        // Bytes the writer would never choose are only checked in the decoding direction.
        if (!c.writerMatches) continue;
        // Padding values (trailing zeros that only fill the last byte) are not written.
        std::vector<int32_t> values(c.values.begin(), c.values.end());
        // For encodings 3 to 6, the pinned lists end with zeros that only fill the last byte. They
        // are trimmed here, but one value is always kept, so {0x3C, 0} for encoding 4 is written
        // from {0x3C} and must still give F3 C0, while {-128} stays as it is.
        while (values.size() > 1 && values.back() == 0 && c.encoding >= 3 && c.encoding <= 6)
            values.pop_back();
        // An empty optional means the writer refused the values, as
        // RefusesValuesTheEncodingCannotHold shows.
        auto out = builder::EncodeValues(c.encoding, values);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, c.bytes);
    }
    // Run-length pairs and 16-bit values are big-endian in the file.
    EXPECT_EQ(*builder::EncodeValues(9, std::vector<int32_t>{7, 7, 9}),
              (Bytes{0x00, 0x07, 0x00, 0x02, 0x00, 0x09, 0x00, 0x01}));
    // Encoding 12 writes each value as two bytes high first, so -2 becomes its pattern FF FE.
    EXPECT_EQ(*builder::EncodeValues(12, std::vector<int32_t>{-2, 0x1234}),
              (Bytes{0xFF, 0xFE, 0x12, 0x34}));
}

TEST(ValueStream, RunPairsInProcessorOrder) {
    // The reader takes encoding 9 as (value, run) pairs of 16-bit units in processor order: 7 for
    // a run of 2, then 9 for a run of 1, which reads as 7, 7, 9.
    Bytes pairs = Native16({7, 2, 9, 1});
    ValueStream s;
    ASSERT_EQ(StreamOpen(&s, pairs.data(), 8, 9, 0), ERR_NONE);
    EXPECT_EQ(ReadAll(s, 3), Patterns({7, 7, 9}));

    // Reopening resets the index to 0. Seeking to 2 passes the whole first run of two and lands on
    // the second pair.
    ASSERT_EQ(StreamOpen(&s, pairs.data(), 8, 9, 0), ERR_NONE);
    ASSERT_EQ(StreamSeek(&s, 2), ERR_NONE);
    uint16_t v;
    ASSERT_EQ(StreamValue(&s, &v), ERR_NONE);
    EXPECT_EQ(v, 9);
}

TEST(ValueStream, SeekLandsOnTheValueAndRestartsBackward) {
    Bytes bytes{0x05, 0x80, 0x12, 0x34, 0x07};
    ValueStream s;
    ASSERT_EQ(StreamOpen(&s, bytes.data(), 5, 1, 0), ERR_NONE);
    ASSERT_EQ(StreamSeek(&s, 2), ERR_NONE);
    // Index 2 starts at byte offset 4 because the escaped value at index 1 takes three bytes:
    // 0x80, 0x12, 0x34.
    EXPECT_EQ(s.cursor, bytes.data() + 4);
    uint16_t v;
    ASSERT_EQ(StreamValue(&s, &v), ERR_NONE);
    EXPECT_EQ(v, 7);
    // Seeking back from 2 to 1 must still land on the escaped value, not inside its bytes.
    ASSERT_EQ(StreamSeek(&s, 1), ERR_NONE);
    ASSERT_EQ(StreamValue(&s, &v), ERR_NONE);
    EXPECT_EQ(v, 0x1234);
    // One past the last value is a place to stand, not to read.
    ASSERT_EQ(StreamSeek(&s, 3), ERR_NONE);
    // Index 3 equals the number of values, so the seek succeeds but the read fails.
    EXPECT_EQ(StreamValue(&s, &v), ERR_BAD_DATA);
}

TEST(ValueStream, SeekToCurrentIndexAfterReadChangesNothing) {
    // Encoding 4 reads each byte as two nibbles, high one first.
    Bytes bytes{0x12, 0x34};  // encoding 4: 1, 2, 3, 4
    ValueStream s;
    ASSERT_EQ(StreamOpen(&s, bytes.data(), 2, 4, 0), ERR_NONE);
    ASSERT_EQ(StreamSeek(&s, 1), ERR_NONE);
    uint16_t v;
    ASSERT_EQ(StreamValue(&s, &v), ERR_NONE);
    ASSERT_EQ(v, 2);
    // The snapshot is taken after StreamValue. Seeking to the same index must not move the cursor
    // or shift, and must keep valueRead at 1 and the cached 2.
    const ValueStream before = s;
    ASSERT_EQ(StreamSeek(&s, 1), ERR_NONE);
    EXPECT_EQ(s.cursor, before.cursor);
    EXPECT_EQ(s.shift, before.shift);
    EXPECT_EQ(s.valueRead, 1);
    EXPECT_EQ(s.cached, 2);
    // Advancing then reaches index 2, whose value is 3, so the seek left the position undisturbed.
    ASSERT_EQ(StreamAdvance(&s), ERR_NONE);
    ASSERT_EQ(StreamValue(&s, &v), ERR_NONE);
    EXPECT_EQ(v, 3);
}

// Values around every escape boundary of every writable encoding.
std::vector<int32_t> BoundaryValues() {
    // Values sit just below, at and just above thresholds, with negatives whose 16-bit patterns
    // have a high top nibble. The list ends with a run of nineteen 5s, a pair of -3s and three
    // zeros, so the run encodings get long runs.
    return {0,    1,    2,    3,    -1,   -2,    6,     7,     8,     -7,     -8,     14,
            15,   16,   30,   31,   32,   -31,   -32,   -33,   62,    63,     64,     111,
            112,  -112, -113, 127,  128,  -128,  -129,  129,   239,   240,    254,    255,
            256,  4095, 4096, 0x7FFF, -32768, 0x8000, 0x8123, 0xF000, 0xF00F, 0xFFFE, 0xFFFF, 5,
            5,    5,    5,    5,    5,    5,     5,     5,     5,     5,      5,      5,
            5,    5,    5,    5,    5,    5,     -3,    -3,    0,     0,      0};
}

TEST(ValueStream, RoundTripsEveryEncodingThroughTheWriter) {
    // Encodings 11 and 13 get only the values 0 to 255, because the writer refuses 256 for 11 and
    // -1 for 13.
    const std::vector<int32_t> all = BoundaryValues();
    std::vector<int32_t> bytesOnly;
    for (int32_t v : all)
        if (v >= 0 && v <= 255) bytesOnly.push_back(v);

    for (uint8_t enc : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13}) {
        SCOPED_TRACE("encoding " + std::to_string(enc));
        const std::vector<int32_t>& values = (enc == 11 || enc == 13) ? bytesOnly : all;
        auto payload = builder::EncodeValues(enc, values);
        ASSERT_TRUE(payload.has_value());
        Bytes bytes = *payload;
        // The writer emits big-endian 16-bit units, but the reader expects the layout the loaders
        // leave. This call converts the payload in place before it is opened.
        PayloadToProcessorOrder(enc, bytes.data(), static_cast<uint32_t>(bytes.size()));
        const uint32_t len = static_cast<uint32_t>(bytes.size());

        ValueStream s;
        ASSERT_EQ(StreamOpen(&s, bytes.data(), len, enc, 0), ERR_NONE);
        std::vector<uint16_t> expect;
        for (int32_t v : values) expect.push_back(static_cast<uint16_t>(v));
        ASSERT_EQ(ReadAll(s, values.size()), expect);

        // Jumping about: forward seeks everywhere, backward where the encoding can.
        const bool runs = enc == 7 || enc == 8 || enc == 9;
        ASSERT_EQ(StreamOpen(&s, bytes.data(), len, enc, 0), ERR_NONE);
        const uint32_t n = static_cast<uint32_t>(values.size());
        // The targets jump forward, then back to 2 and 0, then forward again. n - 1 is the last
        // value, and n / 2 + 1 right after n / 2 tests a seek to the next index.
        for (uint32_t i : {5u, 9u, n / 2, n / 2 + 1, n - 1, 2u, 0u, n - 2}) {
            // Run encodings cannot go back past the current run, so the stream is reopened
            // whenever the target lies behind the current index.
            if (runs && i < s.index) {
                ASSERT_EQ(StreamOpen(&s, bytes.data(), len, enc, 0), ERR_NONE);
            }
            ASSERT_EQ(StreamSeek(&s, i), ERR_NONE) << i;
            uint16_t v;
            ASSERT_EQ(StreamValue(&s, &v), ERR_NONE) << i;
            EXPECT_EQ(v, expect[i]) << i;
        }
    }
}

TEST(ValueStream, RunStreamsSeekBackOnlyInsideTheCurrentRun) {
    for (uint8_t enc : {7, 9}) {
        SCOPED_TRACE(enc);
        // The values 1,1,2,2,2,2,3 put the run of 2s at indexes 2 to 5.
        Bytes bytes = *builder::EncodeValues(enc, std::vector<int32_t>{1, 1, 2, 2, 2, 2, 3});
        PayloadToProcessorOrder(enc, bytes.data(), static_cast<uint32_t>(bytes.size()));
        ValueStream s;
        ASSERT_EQ(StreamOpen(&s, bytes.data(), static_cast<uint32_t>(bytes.size()), enc, 0), ERR_NONE);
        ASSERT_EQ(StreamSeek(&s, 4), ERR_NONE);
        uint16_t v;
        // Index 4 is inside the run of 2s, so going back to 2 stays in that run and works.
        ASSERT_EQ(StreamSeek(&s, 2), ERR_NONE);
        ASSERT_EQ(StreamValue(&s, &v), ERR_NONE);
        EXPECT_EQ(v, 2);
        // Index 1 lies in the previous run, so the seek is refused, and the stream stays at 2 with
        // its value still readable.
        EXPECT_EQ(StreamSeek(&s, 1), ERR_BAD_DATA);
        EXPECT_EQ(s.index, 2u);
        ASSERT_EQ(StreamValue(&s, &v), ERR_NONE);
        EXPECT_EQ(v, 2);
    }
}

TEST(ValueStream, ElementRuns) {
    // Each ElementRun is a repeat count and its element bytes. The writer puts the count first as
    // a big-endian 16-bit unit, so {2, 12 34 AB CD} becomes 00 02 12 34 AB CD.
    std::vector<builder::ElementRun> runs{{2, {0x12, 0x34, 0xAB, 0xCD}}, {1, {0x00, 0x01, 0x00, 0x02}}};
    Bytes bytes = *builder::EncodeElementRuns(runs, 4);
    ASSERT_EQ(bytes, (Bytes{0x00, 0x02, 0x12, 0x34, 0xAB, 0xCD, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02}));
    // The count sums the run lengths: 2 + 1 = 3.
    EXPECT_EQ(builder::ElementRunCount(runs), 3u);
    PayloadToProcessorOrder(15, bytes.data(), static_cast<uint32_t>(bytes.size()));

    ValueStream s;
    // The last argument here is 4, the same width passed to EncodeElementRuns.
    ASSERT_EQ(StreamOpen(&s, bytes.data(), static_cast<uint32_t>(bytes.size()), 15, 4), ERR_NONE);
    // The first run repeats one element, so its first unit 0x1234 appears twice, then 0x0001. A
    // native read gives these values because the conversion also put the element units in
    // processor order.
    const uint16_t expectFirst[3] = {0x1234, 0x1234, 0x0001};
    for (int i = 0; i < 3; ++i) {
        uint8_t* e = nullptr;
        ASSERT_EQ(StreamElement(&s, &e), ERR_NONE);
        uint16_t first;
        std::memcpy(&first, e, 2);
        EXPECT_EQ(first, expectFirst[i]) << i;
        ASSERT_EQ(StreamAdvance(&s), ERR_NONE);
    }
    uint8_t* e;
    EXPECT_EQ(StreamElement(&s, &e), ERR_BAD_DATA);  // past the last entry
    uint16_t v;
    // Encoding 15 yields only elements, so StreamValue is refused.
    EXPECT_EQ(StreamValue(&s, &v), ERR_BAD_DATA);    // elements have no 16-bit value
}

// Payloads that a corrupt file could hold: every one ends in -100 at the
// named operation, never in a read past the payload or a loop without end.
enum class Op { Value, Advance, SeekFar, Element };
// One broken payload, its encoding and the single operation that must fail. SeekFar seeks to index
// 1000000, past the end of any of these payloads.
struct MalformedCase {
    const char* name;
    uint8_t encoding;
    Bytes bytes;
    Op op;
};

TEST(ValueStream, MalformedPayloadsGiveBadData) {
    const std::vector<MalformedCase> cases = {
        {"byte escape without its value", 1, {0x80, 0x12}, Op::Value},
        {"byte escape skipped while advancing", 2, {0xFF}, Op::Advance},
        {"nibble escape without its second nibble", 3, {0x08}, Op::SeekFar},
        {"nibble 16-bit escape cut short", 3, {0x88, 0x81}, Op::Value},
        {"doubled escape with nothing after", 4, {0xFF, 0xF0}, Op::Value},
        {"two-bit 16-bit escape cut short", 5, {0xA0, 0x12}, Op::Value},
        {"two-bit escape at the last unit", 6, {0x03}, Op::SeekFar},
        {"nibble pair with run 0", 7, {0x50}, Op::Value},
        {"nibble pairs: zero runs after a good one", 8, {0x52, 0x30, 0x40}, Op::SeekFar},
        {"nibble pair missing its run", 8, {0xF1, 0x4F}, Op::Value},
        {"empty run stream", 7, {}, Op::Value},
        {"pair with run 0", 9, Native16({7, 0}), Op::Value},
        {"pair cut short", 9, {0x07, 0x00, 0x02}, Op::Value},
        {"seek beyond the last pair", 9, Native16({7, 2}), Op::SeekFar},
        {"element entry with run 0", 15, Native16({0, 5}), Op::Element},
        {"element entry cut short", 15, Native16({1}), Op::Element},
        {"byte past the end", 11, {}, Op::Value},
        {"advance past the end", 13, {}, Op::Advance},
        {"seek past the end", 12, Native16({1, 2}), Op::SeekFar},
        {"odd byte of a 16-bit value", 12, {0x01}, Op::Value},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of exactly the payload's size, so that ASan catches any read past it.
        uint8_t* heap = new uint8_t[c.bytes.size()];
        // memcpy is skipped for empty payloads, where new uint8_t[0] still returns a pointer that
        // must not be read.
        if (!c.bytes.empty()) std::memcpy(heap, c.bytes.data(), c.bytes.size());
        ValueStream s;
        // Opening must succeed on every bad payload, so each fault is found only by the named
        // operation.
        ASSERT_EQ(StreamOpen(&s, heap, static_cast<uint32_t>(c.bytes.size()), c.encoding, 2), ERR_NONE);
        const ValueStream before = s;
        uint16_t v;
        uint8_t* e;
        ErrorCode got = ERR_NONE;
        switch (c.op) {
            case Op::Value: got = StreamValue(&s, &v); break;
            case Op::Advance: got = StreamAdvance(&s); break;
            case Op::SeekFar: got = StreamSeek(&s, 1000000); break;
            case Op::Element: got = StreamElement(&s, &e); break;
        }
        EXPECT_EQ(got, ERR_BAD_DATA);
        // A failed call leaves the stream where it was.
        EXPECT_EQ(s.index, before.index);
        EXPECT_EQ(s.cursor, before.cursor);
        delete[] heap;
    }
}

// None of these encodings has a reader. Opening fails and leaves operations null, and every later
// call on that stream also returns ERR_BAD_DATA.
TEST(ValueStream, EncodingsWithoutReaderAreRefusedAtOpen) {
    Bytes bytes{1, 2, 3, 4};
    for (int enc : {0, 10, 14, 16, 20, 31}) {
        SCOPED_TRACE(enc);
        ValueStream s;
        EXPECT_FALSE(EncodingHasReader(static_cast<uint8_t>(enc)));
        EXPECT_EQ(StreamOpen(&s, bytes.data(), 4, static_cast<uint8_t>(enc), 0), ERR_BAD_DATA);
        EXPECT_EQ(s.operations, nullptr);
        uint16_t v;
        EXPECT_EQ(StreamValue(&s, &v), ERR_BAD_DATA);
        EXPECT_EQ(StreamAdvance(&s), ERR_BAD_DATA);
        EXPECT_EQ(StreamSeek(&s, 1), ERR_BAD_DATA);
        EXPECT_EQ(StreamSkipAndRebase(&s, 1), ERR_BAD_DATA);
    }
}

// Encoding 1 has a reader but no element or store operation. Checking the first byte shows that
// the refused store wrote nothing.
TEST(ValueStream, OperationsAnEncodingLacksAreRefused) {
    Bytes bytes{1, 2, 3, 4};
    ValueStream s;
    ASSERT_EQ(StreamOpen(&s, bytes.data(), 4, 1, 0), ERR_NONE);
    uint8_t* e;
    EXPECT_EQ(StreamElement(&s, &e), ERR_BAD_DATA);
    EXPECT_EQ(StreamStore(&s, 9), ERR_BAD_DATA);
    EXPECT_EQ(bytes[0], 1);
}

TEST(ValueStream, StoreOverwritesInPlaceWithinThePayload) {
    Bytes bytes{1, 2, 3};
    ValueStream s;
    ASSERT_EQ(StreamOpen(&s, bytes.data(), 3, 11, 0), ERR_NONE);
    ASSERT_EQ(StreamSeek(&s, 2), ERR_NONE);
    ASSERT_EQ(StreamStore(&s, 0x1FE), ERR_NONE);  // a byte encoding keeps the low byte
    EXPECT_EQ(bytes, (Bytes{1, 2, 0xFE}));
    // After the advance the index is 3, one past the last byte, so the next store is refused.
    ASSERT_EQ(StreamAdvance(&s), ERR_NONE);
    EXPECT_EQ(StreamStore(&s, 7), ERR_BAD_DATA);

    Bytes words = Native16({10, 20});
    ASSERT_EQ(StreamOpen(&s, words.data(), 4, 12, 0), ERR_NONE);
    ASSERT_EQ(StreamAdvance(&s), ERR_NONE);
    // Encoding 12 stores a whole 16-bit unit in processor order, so the result matches Native16
    // and not big-endian bytes.
    ASSERT_EQ(StreamStore(&s, 0xBEEF), ERR_NONE);
    EXPECT_EQ(words, Native16({10, 0xBEEF}));
}

TEST(ValueStream, RebaseMakesTheSkippedValueTheFirst) {
    // Nibbles 1 2 3 4 5: after skipping one value the new start is mid-byte; a
    // later backward seek must come back to that value, not to its byte's high half.
    Bytes nibbles{0x12, 0x34, 0x50};
    ValueStream s;
    ASSERT_EQ(StreamOpen(&s, nibbles.data(), 3, 4, 0), ERR_NONE);
    // Skipping one value and rebasing makes the value 2 index 0, with the new start on the low
    // nibble of byte 0x12.
    ASSERT_EQ(StreamSkipAndRebase(&s, 1), ERR_NONE);
    EXPECT_EQ(s.index, 0u);
    // Seeking forward to 4 first makes the later seek to 0 a real backward one.
    ASSERT_EQ(StreamSeek(&s, 2), ERR_NONE);
    ASSERT_EQ(StreamSeek(&s, 0), ERR_NONE);
    uint16_t v;
    ASSERT_EQ(StreamValue(&s, &v), ERR_NONE);
    EXPECT_EQ(v, 2);

    // Run pairs: rebasing inside a run keeps the rest of that run.
    Bytes runs = *builder::EncodeValues(8, std::vector<int32_t>{4, 4, 4, 9, 9});
    ASSERT_EQ(StreamOpen(&s, runs.data(), static_cast<uint32_t>(runs.size()), 8, 0), ERR_NONE);
    // The values 4,4,4,9,9 are a run of three 4s and two 9s. Skipping two leaves one 4 of that
    // run, then both 9s.
    ASSERT_EQ(StreamSkipAndRebase(&s, 2), ERR_NONE);
    EXPECT_EQ(ReadAll(s, 3), Patterns({4, 9, 9}));

    // Random access: rebased stores land on the rebased values.
    Bytes bytes{0, 0, 0, 0};
    ASSERT_EQ(StreamOpen(&s, bytes.data(), 4, 13, 0), ERR_NONE);
    ASSERT_EQ(StreamSkipAndRebase(&s, 3), ERR_NONE);
    // Encoding 13 maps one value to one byte, so after skipping 3, index 0 is byte 3 and the store
    // lands there.
    ASSERT_EQ(StreamStore(&s, 8), ERR_NONE);
    EXPECT_EQ(bytes, (Bytes{0, 0, 0, 8}));
    // Only one value remains after the rebase, so skipping two more is refused.
    EXPECT_EQ(StreamSkipAndRebase(&s, 2), ERR_BAD_DATA);
}

TEST(ValueStream, CopyIsBorrowedAndIndependent) {
    auto* payload = static_cast<uint8_t*>(PlatAlloc(3));
    payload[0] = 1; payload[1] = 2; payload[2] = 3;
    // The count is taken after PlatAlloc, so the payload block is included in live.
    const int64_t live = PlatLiveBlocks();
    ValueStream s;
    ASSERT_EQ(StreamOpen(&s, payload, 3, 11, 0), ERR_NONE);
    // Marks the stream as owner of the payload, so closing it frees that block.
    s.owned = kStreamOwned;
    ValueStream copy;
    StreamCopy(&copy, &s);
    EXPECT_EQ(copy.owned, kStreamBorrowed);
    // The copy is borrowed and keeps its own position: advancing it leaves the original reading 1,
    // and closing it frees nothing.
    ASSERT_EQ(StreamAdvance(&copy), ERR_NONE);
    uint16_t v;
    ASSERT_EQ(StreamValue(&s, &v), ERR_NONE);
    EXPECT_EQ(v, 1);
    StreamClose(&copy);
    EXPECT_EQ(PlatLiveBlocks(), live);
    // The owner frees the block it was given, even after its start moved on.
    ASSERT_EQ(StreamSkipAndRebase(&s, 2), ERR_NONE);
    StreamClose(&s);
    EXPECT_EQ(PlatLiveBlocks(), live - 1);
    // Close leaves operations null, as a failed open does.
    EXPECT_EQ(s.operations, nullptr);
    // StreamClose must accept a null stream.
    StreamClose(nullptr);
}

TEST(ValueStream, OpensOnARecordWithItsEncoding) {
    // Record: type 9, flags = encoding 1, 3 items, payload 05 80 12 34 07.
    Bytes record{0x00, 0x09, 0x00, 0x01, 0x00, 0x03, 0x05, 0x80, 0x12, 0x34, 0x07};
    ValueStream s;
    // The header is three big-endian 16-bit fields: type 9, flags 0x0001 carrying encoding 1, and
    // the item count 3. The payload follows.
    ASSERT_EQ(StreamOpenRecord(&s, record.data(), static_cast<uint32_t>(record.size()), 0), ERR_NONE);
    EXPECT_EQ(ReadAll(s, 3), Patterns({5, 0x1234, 7}));
    record[3] = 0x81;  // compressed: must be inflated first
    // Setting 0x80 in the low flags byte marks the record compressed. Opening it fails and leaves
    // operations null.
    EXPECT_NE(StreamOpenRecord(&s, record.data(), static_cast<uint32_t>(record.size()), 0), ERR_NONE);
    EXPECT_EQ(s.operations, nullptr);
}

TEST(ValueWriter, RefusesValuesTheEncodingCannotHold) {
    // Each refusal returns an empty optional rather than cut-down bytes: 256 for 11, -1 for 13,
    // 65536 for 1, encoding 10 with any value, and an element run of length 0.
    EXPECT_FALSE(builder::EncodeValues(11, std::vector<int32_t>{256}).has_value());
    EXPECT_FALSE(builder::EncodeValues(13, std::vector<int32_t>{-1}).has_value());
    EXPECT_FALSE(builder::EncodeValues(1, std::vector<int32_t>{65536}).has_value());
    EXPECT_FALSE(builder::EncodeValues(10, std::vector<int32_t>{1}).has_value());
    EXPECT_FALSE(builder::EncodeElementRuns(std::vector<builder::ElementRun>{{0, {1, 2}}}, 2).has_value());
}

TEST(ValueWriter, ChoosesTheSmallestEncoding) {
    // 1000 equal values: nibble runs (value 3, run 1000 as a 16-bit escape) win.
    std::vector<int32_t> same(1000, 3);
    auto c = builder::ChooseEncoding(same);
    EXPECT_TRUE(c.encoding == 7 || c.encoding == 8);
    // A 1000-value run must fit in at most five bytes, whichever nibble-run encoding wins.
    EXPECT_LE(c.payload.size(), 5u);
    // Small distinct values: two-bit units.
    c = builder::ChooseEncoding(std::vector<int32_t>{0, 1, 2, 0, 1, 2, 1, 0});
    EXPECT_EQ(c.encoding, 6);
    // Eight values in two-bit units fill exactly 8 × 2 = 16 bits, two bytes.
    EXPECT_EQ(c.payload.size(), 2u);
    // With the second argument true and 300 present, the choice is encoding 12, two bytes per
    // value.
    c = builder::ChooseEncoding(std::vector<int32_t>{0, 1, 2, 300}, true);
    EXPECT_EQ(c.encoding, 12);
}

}  // namespace
}  // namespace tvl
