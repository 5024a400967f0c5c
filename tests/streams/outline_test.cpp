// Shape outlines: decoding hand-packed nibbles, encoder output pinned by hand,
// encode/decode round trips on real-looking contours, jumps, and the bounds a
// corrupt outline runs into.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "container/outline.h"
#include "platform/platform.h"

namespace tvl {
namespace {

using Bytes = std::vector<uint8_t>;

struct Step {
    int32_t dx, dy;
    bool operator==(const Step&) const = default;
};
using Steps = std::vector<Step>;

std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << "(" << s.dx << "," << s.dy << ")";
}

// Decodes `count` steps from an exactly sized heap copy (so ASan sees any
// read past the payload). Stops early on an error and returns it.
struct Decoded {
    Steps steps;
    std::vector<bool> closedAfter;  // contour reported closed after step i
    std::vector<bool> moves;
    ErrorCode error = ERR_NONE;
    uint32_t position = 0;
    uint32_t counter = 0;
};

Decoded Decode(const Bytes& bytes, size_t count, uint32_t start = 0) {
    std::vector<uint8_t> heap(bytes);
    heap.shrink_to_fit();
    OutlineDecoder d;
    OutlineStart(&d, heap.data(), static_cast<uint32_t>(heap.size()), start);
    Decoded out;
    for (size_t i = 0; i < count; ++i) {
        int16_t dx, dy;
        out.error = OutlineStep(&d, &out.counter, &dx, &dy);
        if (out.error != ERR_NONE) break;
        out.steps.push_back({dx, dy});
        out.closedAfter.push_back(OutlineContourClosed(&d));
        out.moves.push_back(d.lastWasMove != 0);
    }
    OutlineEndShape(&d);
    out.position = d.position;
    return out;
}

// The input form of the encoder: one byte for nibble-sized steps, 0x80 + two
// bytes, or 0x80 0x80 + two little-endian i16.
Bytes InputForm(const Steps& steps) {
    Bytes out;
    for (const Step& s : steps) {
        if (s.dx >= -7 && s.dx <= 7 && s.dy >= -7 && s.dy <= 7) {
            out.push_back(static_cast<uint8_t>(((s.dx & 15) << 4) | (s.dy & 15)));
        } else if (s.dx >= -127 && s.dx <= 127 && s.dy >= -127 && s.dy <= 127) {
            out.insert(out.end(), {0x80, static_cast<uint8_t>(s.dx), static_cast<uint8_t>(s.dy)});
        } else {
            out.insert(out.end(), {0x80, 0x80, static_cast<uint8_t>(s.dx), static_cast<uint8_t>(s.dx >> 8),
                                   static_cast<uint8_t>(s.dy), static_cast<uint8_t>(s.dy >> 8)});
        }
    }
    return out;
}

Bytes Encode(const Steps& steps, ErrorCode* error = nullptr) {
    Bytes in = InputForm(steps);
    Bytes out(kOutlineMaxEncoded);
    uint32_t written = 0;
    ErrorCode e = OutlineEncode(in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                static_cast<uint32_t>(out.size()), &written);
    if (error) {
        *error = e;
    } else {
        EXPECT_EQ(e, ERR_NONE);
    }
    out.resize(written);
    return out;
}

void ExpectRoundTrip(const Steps& steps) {
    Bytes encoded = Encode(steps);
    Decoded d = Decode(encoded, steps.size());
    ASSERT_EQ(d.error, ERR_NONE);
    EXPECT_EQ(d.steps, steps);
    EXPECT_EQ(d.position, encoded.size());  // the shape ends exactly at its last byte
}

// ---- decoding hand-packed nibbles ----------------------------------------

struct DecodeCase {
    const char* name;
    Bytes bytes;
    Steps expect;
};

TEST(Outline, DecodesHandPackedCodes) {
    const std::vector<DecodeCase> cases = {
        {"table A then sign-relative table A", {0x0A}, {{1, 1}, {1, -1}}},
        {"run of 14 unit steps after (2,1)", {0x1F, 0xEA, 0x33},
         {{2, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1},
          {1, 1}, {1, 1}, {1, 1}, {1, 1}}},
        {"explicit nibbles against a negative sign", {0x7F, 0xF7, 0x92}, {{-1, 1}, {7, 2}}},
        {"pair nibble and pair code", {0xDF, 0xEB}, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}},
        {"table B after a left step", {0x7E, 0x0E, 0xF0}, {{-1, 1}, {-5, 1}, {1, -1}}},
        {"table C ends of runs", {0xF0, 0x0F, 0x57, 0xF9, 0xCF, 0xE8}, {{8, 1}, {1, 20}, {-1, 15}, {1, -7}}},
        {"explicit nibble/byte and i16/i16 forms", {0xFF, 0x80, 0x7F, 0xFF, 0xF0, 0x12, 0xC8, 0x00, 0x00},
         {{0, 127}, {300, -32768}}},
        {"codes 237-246 read as 255", {0xFE, 0xD1, 0x23, 0x4F, 0x80, 0x10}, {{0x1234, -2047}}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = Decode(c.bytes, c.expect.size());
        ASSERT_EQ(d.error, ERR_NONE);
        EXPECT_EQ(d.steps, c.expect);
        EXPECT_EQ(d.counter, c.expect.size());
    }
}

TEST(Outline, ReportsClosedContourAndDecodesTheMove) {
    // (1,1) then (-1,-1) closes; the move 8 80 012C 3 is dx 300, dy 3; then
    // the next contour starts with signs (-1,+1): nibble 0 gives (-1,1).
    Bytes bytes{0x0E, 0xF8, 0x80, 0x01, 0x2C, 0x30};
    Decoded d = Decode(bytes, 4);
    ASSERT_EQ(d.error, ERR_NONE);
    EXPECT_EQ(d.steps, (Steps{{1, 1}, {-1, -1}, {300, 3}, {-1, 1}}));
    EXPECT_EQ(d.closedAfter, (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(d.moves, (std::vector<bool>{false, false, true, false}));
}

TEST(Outline, MoveStepForms) {
    // Each shape: (1,1) (-1,-1), then one move in a different form.
    struct Case { Bytes moveNibbles; Step expect; };
    const std::vector<Case> cases = {
        {{0x9, 0x0}, {-7, 0}},
        {{0x7, 0xE}, {7, 14}},
        {{0x8, 0xF, 0x8, 0x3}, {-8, 3}},
        {{0x1, 0xF, 0xF, 0x1}, {1, -15}},
        {{0x1, 0xF, 0x8, 0x0, 0x0, 0x0, 0x0, 0xF}, {1, 15}},
        {{0x8, 0x8, 0x0, 0x8, 0x0, 0x0, 0x0, 0xF, 0x8, 0x0, 0x8, 0x0, 0x0, 0x0}, {-32768, -32768}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> nibbles{0x0, 0xE, 0xF};
        nibbles.insert(nibbles.end(), c.moveNibbles.begin(), c.moveNibbles.end());
        if (nibbles.size() % 2) nibbles.push_back(0);
        Bytes bytes;
        for (size_t i = 0; i < nibbles.size(); i += 2) bytes.push_back(static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
        Decoded d = Decode(bytes, 3);
        ASSERT_EQ(d.error, ERR_NONE);
        EXPECT_EQ(d.steps[2], c.expect);
        ExpectRoundTrip({{1, 1}, {-1, -1}, c.expect, {1, 1}, {-1, -1}});
    }
}

TEST(Outline, EndShapeMovesToTheNextByte) {
    // Shape 1 = nibbles 0 E F (three nibbles), padded; shape 2 starts at byte 2.
    Bytes bytes{0x0E, 0xF0, 0x0A, 0xEF};
    std::vector<uint8_t> heap(bytes);
    OutlineDecoder d;
    OutlineStart(&d, heap.data(), static_cast<uint32_t>(heap.size()), 0);
    int16_t dx, dy;
    uint32_t n = 0;
    ASSERT_EQ(OutlineStep(&d, &n, &dx, &dy), ERR_NONE);
    ASSERT_EQ(OutlineStep(&d, &n, &dx, &dy), ERR_NONE);
    ASSERT_TRUE(OutlineContourClosed(&d));
    EXPECT_EQ(d.position, 1u);
    OutlineEndShape(&d);
    EXPECT_EQ(d.position, 2u);
    EXPECT_FALSE(OutlineContourClosed(&d));
    // Shape 2 starts over with signs (+1,+1): 0 = (1,1), A = (1,-1), then E F
    // = table B (-1,-1) against (+1,-1).
    ASSERT_EQ(OutlineStep(&d, &n, &dx, &dy), ERR_NONE);
    EXPECT_EQ((Step{dx, dy}), (Step{1, 1}));
    ASSERT_EQ(OutlineStep(&d, &n, &dx, &dy), ERR_NONE);
    EXPECT_EQ((Step{dx, dy}), (Step{1, -1}));
    ASSERT_EQ(OutlineStep(&d, &n, &dx, &dy), ERR_NONE);
    EXPECT_EQ((Step{dx, dy}), (Step{-1, 1}));  // table B (-1,-1) against signs (+1,-1)
    EXPECT_EQ(n, 5u);
}

// ---- encoder output pinned by hand ----------------------------------------

TEST(Outline, EncoderBytesPinnedByHand) {
    // Twelve (1,1): nibble F, code 234, r = 1 twice, padded.
    EXPECT_EQ(Encode(Steps(12, {1, 1})), (Bytes{0xFE, 0xA1, 0x10}));
    // Square: no table holds a zero component except (0,0), so four explicit
    // nibble steps F F7 a b; the third flips sx, so (0,-4) codes as (0,-4).
    EXPECT_EQ(Encode({{4, 0}, {0, 4}, {-4, 0}, {0, -4}}),
              (Bytes{0xFF, 0x74, 0x0F, 0xF7, 0x04, 0xFF, 0x7C, 0x0F, 0xF7, 0x0C}));
    // Two contours: (1,1) (-1,-1) | move (300,3) | (-1,1) (1,-1).
    // (-1,1) against (-1,+1) is (1,1): nibble 0; (1,-1) against (-1,+1) is (-1,-1): E F.
    EXPECT_EQ(Encode({{1, 1}, {-1, -1}, {300, 3}, {-1, 1}, {1, -1}}),
              (Bytes{0x0E, 0xF8, 0x80, 0x01, 0x2C, 0x30, 0xEF}));
    // Preference order: 13 for two unit steps before table A; a run of 26 uses
    // the explicit nibble form (r = 15), 40 the byte form (r = 29).
    EXPECT_EQ(Encode({{1, 1}, {1, 1}, {2, 1}}), (Bytes{0xD1}));
    EXPECT_EQ(Encode(Steps(26, {1, 1})), (Bytes{0xFE, 0xAF, 0xF7, 0xF0}));
    EXPECT_EQ(Encode(Steps(40, {1, 1})), (Bytes{0xFE, 0xAF, 0xFA, 0x1D}));
}

TEST(Outline, SquareClosesAfterItsFourthStep) {
    Steps square{{4, 0}, {0, 4}, {-4, 0}, {0, -4}};
    Decoded d = Decode(Encode(square), 4);
    ASSERT_EQ(d.error, ERR_NONE);
    EXPECT_EQ(d.steps, square);
    EXPECT_EQ(d.closedAfter, (std::vector<bool>{false, false, false, true}));
}

// ---- round trips --------------------------------------------------------

TEST(Outline, RoundTripsRealLookingShapes) {
    // An "o": clockwise outer contour, a move, a counter-clockwise hole.
    Steps glyph{{3, -1}, {2, 0}, {3, 1}, {2, 3}, {0, 6}, {-2, 3}, {-3, 1}, {-2, 0}, {-3, -1},
                {-2, -3}, {0, -6}, {2, -3},
                {4, 3},
                {1, -1}, {1, 1}, {1, 4}, {-1, 1}, {-1, -1}, {-1, -4}};
    ExpectRoundTrip(glyph);

    // A diagonal stroke with long runs in every length form: nibble (r <= 14),
    // explicit nibble (r = 15), byte, i16, and a run longer than one code holds.
    for (int n : {11, 25, 26, 27, 266, 267, 300, 65546, 70000}) {
        SCOPED_TRACE(n);
        Steps s(static_cast<size_t>(n), {1, 1});
        int left = n;
        while (left > 0) {
            int back = left > 30000 ? 30000 : left;
            s.push_back({-back, -back});
            left -= back;
        }
        ExpectRoundTrip(s);
    }

    // Runs against every sign state, table entries at their extremes, and
    // steps that need the i16 form.
    ExpectRoundTrip({{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
                     {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {12, 12}});
    ExpectRoundTrip({{20, 1}, {-15, 1}, {1, 20}, {-1, 15}, {15, -1}, {-15, -1}, {1, -7}, {-1, -7},
                     {-6, 1}, {0, -29}});
    ExpectRoundTrip({{32767, -32768}, {-32768, 0}, {1, 32767}, {0, 1}});
    ExpectRoundTrip({{0, 0}, {5, 5}, {0, 0}});  // a zero step is a contour by itself
}

TEST(Outline, RoundTripsRandomContoursWithAFixedSeed) {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> small(-16, 16), wide(-300, 300), pick(0, 9), len(1, 40);
    for (int shape = 0; shape < 300; ++shape) {
        Steps steps;
        const int contours = 1 + shape % 4;
        for (int c = 0; c < contours; ++c) {
            if (c > 0) steps.push_back({wide(rng), wide(rng)});  // the move
            int64_t sx = 0, sy = 0;
            const int n = len(rng);
            for (int i = 0; i < n; ++i) {
                Step st = pick(rng) < 3 ? Step{1, 1} : pick(rng) == 0 ? Step{wide(rng), wide(rng)}
                                                                       : Step{small(rng), small(rng)};
                steps.push_back(st);
                sx += st.dx;
                sy += st.dy;
            }
            steps.push_back({static_cast<int32_t>(-sx), static_cast<int32_t>(-sy)});
        }
        // Both sides split contours where the running sum first returns to
        // (0, 0), so the flat step list must come back unchanged.
        SCOPED_TRACE(shape);
        ExpectRoundTrip(steps);
    }
}

// ---- jumps ----------------------------------------------------------------

TEST(Outline, JumpDecodesTheSharedContourAndResumes) {
    // Main: F EC 0006 (jump to byte 6), then, once the shared contour has
    // closed, a move (1,2) and a contour 0 E F. Byte 6 is the 0xFE marker, so
    // the shared contour starts at the low nibble of byte 7 (its high nibble
    // is not read): 0 E F under signs (-1,+1) = (-1,1), (1,-1).
    Bytes marker{0xFE, 0xC0, 0x00, 0x61, 0x20, 0xEF, 0xFE, 0x50, 0xEF};
    Decoded d = Decode(marker, 5);
    ASSERT_EQ(d.error, ERR_NONE);
    EXPECT_EQ(d.steps, (Steps{{-1, 1}, {1, -1}, {1, 2}, {-1, 1}, {1, -1}}));
    EXPECT_EQ(d.closedAfter, (std::vector<bool>{false, true, false, false, true}));
    EXPECT_EQ(d.position, 6u);  // back in the main outline, past its last byte

    // Without the marker the shared contour starts two bytes on, high nibble first.
    Bytes plain{0xFE, 0xC0, 0x00, 0x40, 0x12, 0x34, 0x0E, 0xF0};
    d = Decode(plain, 2);
    ASSERT_EQ(d.error, ERR_NONE);
    EXPECT_EQ(d.steps, (Steps{{-1, 1}, {1, -1}}));
    EXPECT_EQ(d.position, 4u);
}

// ---- malformed outlines ----------------------------------------------------

TEST(Outline, MalformedOutlinesGiveBadData) {
    struct Case {
        const char* name;
        Bytes bytes;
        size_t goodSteps;  // steps that decode before the error
    };
    const std::vector<Case> cases = {
        {"jump past the payload", {0xFE, 0xCF, 0xFF, 0xF0}, 0},
        {"jump to the last byte skips past the end", {0xFE, 0xC0, 0x00, 0x40, 0x00}, 0},
        {"jump to a final marker byte", {0xFE, 0xC0, 0x00, 0x40, 0xFE}, 0},
        {"jump inside a jump", {0xFE, 0xC0, 0x00, 0x40, 0xFE, 0x0F, 0xEC, 0x00, 0x00}, 0},
        {"contour that runs off the end", {0x00, 0x00, 0x00}, 6},
        {"explicit i16 cut short", {0x0F, 0xFD, 0x10}, 1},
        {"move cut short", {0x0E, 0xF8}, 2},
        {"table B index missing", {0x0E}, 1},
        {"run with a code that is not explicit", {0xFE, 0xAF, 0x12}, 0},
        {"run length nibble missing", {0xFE, 0xA3}, 0},
        {"empty outline", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = Decode(c.bytes, 1000);
        EXPECT_EQ(d.error, ERR_BAD_DATA);
        EXPECT_EQ(d.steps.size(), c.goodSteps);
    }
}

TEST(Outline, ContourThatNeverClosesStopsAtTheStepBound) {
    // Seventeen runs of 65546 unit steps in 85 bytes: more steps than any
    // shape may have, and the sums never come back to (0, 0).
    Bytes bytes;
    for (int i = 0; i < 17; ++i) bytes.insert(bytes.end(), {0xFE, 0xAF, 0xFD, 0xFF, 0xFF});
    Decoded d = Decode(bytes, 2000000);
    EXPECT_EQ(d.error, ERR_BAD_DATA);
    EXPECT_EQ(d.counter, kOutlineMaxShapeSteps);

    // The bound is per shape: ending the shape starts a fresh count.
    OutlineDecoder dec;
    OutlineStart(&dec, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    int16_t dx, dy;
    for (uint32_t i = 0; i < 65546; ++i) ASSERT_EQ(OutlineStep(&dec, nullptr, &dx, &dy), ERR_NONE);
    dec.shapeSteps = kOutlineMaxShapeSteps;
    EXPECT_EQ(OutlineStep(&dec, nullptr, &dx, &dy), ERR_BAD_DATA);
    OutlineEndShape(&dec);
    EXPECT_EQ(OutlineStep(&dec, nullptr, &dx, &dy), ERR_NONE);
}

// ---- encoder errors -------------------------------------------------------

TEST(Outline, EncoderRefusesCutInputAndOversizedOutput) {
    uint8_t out[64];
    uint32_t written = 99;
    for (const Bytes& in : {Bytes{0x80}, Bytes{0x11, 0x80, 0x01}, Bytes{0x80, 0x80, 1, 2, 3}}) {
        EXPECT_EQ(OutlineEncode(in.data(), static_cast<uint32_t>(in.size()), out, sizeof out, &written),
                  ERR_BAD_DATA);
        EXPECT_EQ(written, 0u);
    }

    // Too small a buffer: refused without a byte written past it.
    Bytes square = InputForm({{4, 0}, {0, 4}, {-4, 0}, {0, -4}});
    Bytes buffer(16, 0xCC);
    EXPECT_EQ(OutlineEncode(square.data(), static_cast<uint32_t>(square.size()), buffer.data(), 9, &written),
              ERR_TOO_LARGE);
    EXPECT_EQ(buffer[9], 0xCC);
    EXPECT_EQ(OutlineEncode(square.data(), static_cast<uint32_t>(square.size()), buffer.data(), 10, &written),
              ERR_NONE);
    EXPECT_EQ(written, 10u);

    // More than one shape may take, whatever room the caller has: 12000
    // explicit i16 steps need 66000 bytes.
    Bytes big = InputForm(Steps(12000, {1000, -1000}));
    Bytes room(70000);
    EXPECT_EQ(OutlineEncode(big.data(), static_cast<uint32_t>(big.size()), room.data(),
                            static_cast<uint32_t>(room.size()), &written),
              ERR_TOO_LARGE);
}

TEST(Outline, EncoderAllocationFailureCleansUp) {
    Bytes in = InputForm({{3, -1}, {2, 0}, {3, 1}, {-8, 0}});
    uint8_t out[32];
    const int64_t live = PlatLiveBlocks();
    ErrorCode e = ERR_NO_MEMORY;
    int n = 1;
    for (; n < 10 && e == ERR_NO_MEMORY; ++n) {
        PlatFailAllocAfter(n);
        uint32_t written = 0;
        e = OutlineEncode(in.data(), static_cast<uint32_t>(in.size()), out, sizeof out, &written);
        PlatFailAllocAfter(0);
        EXPECT_EQ(PlatLiveBlocks(), live) << n;
        if (e == ERR_NO_MEMORY) {
            EXPECT_EQ(written, 0u);
        }
    }
    EXPECT_EQ(e, ERR_NONE);
    EXPECT_GT(n, 2);  // at least one allocation was made to fail
}

}  // namespace
}  // namespace tvl
