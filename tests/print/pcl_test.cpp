// The printer language byte for byte: run-length compression, numbers, the
// page set-up, rows and skipped rows, and how the buffer is written out in
// pieces with cancel polls.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pcldecoder.h"
#include "printfixture.h"
#include "print/pcl.h"

namespace tvl {
namespace {

using namespace printtest;

// Sizes the output at PclCompressBound plus 16 spare bytes, all preset to 0xEE, so any byte
// written past the returned length is caught. It also checks the length against the bound, then
// trims the result. The blank flag is copied out only when the caller passes a pointer.
Bytes Compress(const Bytes& row, bool* blank = nullptr) {
    Bytes out(size_t(PclCompressBound(int32_t(row.size()))) + 16, 0xEE);
    bool b = false;
    const int32_t n = PclCompress(row.data(), int32_t(row.size()), out.data(), &b);
    EXPECT_LE(n, PclCompressBound(int32_t(row.size())));
    for (size_t i = size_t(n); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "written past the result";
    if (blank) *blank = b;
    out.resize(size_t(n));
    return out;
}

// The vector starts filled with 0x1B and only positions 1 onward are overwritten, so byte 0 stays
// ESC: "E" gives {0x1B, 'E'}.
Bytes Esc(const std::string& s) {
    Bytes b(s.size() + 1, 0x1B);
    for (size_t i = 0; i < s.size(); ++i) b[i + 1] = uint8_t(s[i]);
    return b;
}
// Joins the parts in the order given, so expected streams read left to right like the printer
// data.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Copies only the first count bytes, which is what the engine reports as written.
Bytes Out(const PclOutput& o) { return Bytes(o.bytes, o.bytes + o.count); }

TEST(PclCompression, RowsCompressAsTheLanguageDefines) {
    struct Case {
        const char* name;
        Bytes row;
        Bytes packed;
        bool blank;
    };
    // A control byte of 0 to 127 means that many plus one literal bytes follow. A negative one
    // means the next byte repeats 1 minus that many times. For example, 0xFD is -3, giving 4
    // zeros, and 0x02 gives 3 literal bytes. Blank is true only for all-zero rows, the empty row
    // included.
    const std::vector<Case> cases = {
        {"four zeros are one repeat", {0, 0, 0, 0}, {0xFD, 0x00}, true},
        {"three different bytes are one literal run", {1, 2, 3}, {0x02, 1, 2, 3}, false},
        {"a repeat then a literal", {5, 5, 5, 7}, {0xFE, 5, 0x00, 7}, false},
        {"three equal bytes leave a literal run", {1, 2, 2, 2}, {0x00, 1, 0xFE, 2}, false},
        {"a row ending in two equal bytes stays literal", {1, 2, 3, 3}, {0x03, 1, 2, 3, 3}, false},
        {"two equal bytes alone are a repeat", {9, 9}, {0xFF, 9}, false},
        {"one byte", {0}, {0x00, 0}, true},
        {"no bytes", {}, {}, true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so the check proves PclCompress sets the
        // flag in both directions.
        bool blank = !c.blank;
        EXPECT_EQ(Compress(c.row, &blank), c.packed) << c.name;
        EXPECT_EQ(blank, c.blank) << c.name;
    }
}

TEST(PclCompression, RepeatsAndLiteralRunsStopAt128Bytes) {
    // 0x81 is -127, which gives 128 copies, and 0xB9 is -71, which gives 72 copies; 128 + 72 =
    // 200.
    EXPECT_EQ(Compress(Bytes(200, 0xAA)), (Bytes{0x81, 0xAA, 0xB9, 0xAA}));
    // 130 different bytes: a full literal run of 128, then one of 2.
    Bytes row;
    for (int i = 0; i < 130; ++i) row.push_back(uint8_t(i));
    // Expected layout: control 127 at 0, then 128 literal bytes, then control 1 at 129, then the
    // bytes 128 and 129. That is 1 + 128 + 1 + 2 = 132 bytes.
    Bytes packed = Compress(row);
    ASSERT_EQ(packed.size(), 132u);
    EXPECT_EQ(packed[0], 127);
    EXPECT_EQ(packed[129], 1);
    EXPECT_EQ(packed[130], 128);
}

// The byte after a row is never read as part of it: a row ending in two
// equal bytes followed in memory by a third gives the same result.
TEST(PclCompression, NeverLooksPastTheRow) {
    const uint8_t memory[5] = {1, 2, 3, 3, 3};
    uint8_t out[16];
    bool blank = true;
    // Passes 4 although memory holds 5. Reading the fifth byte would make three 3s and turn the
    // tail into a repeat group.
    const int32_t n = PclCompress(memory, 4, out, &blank);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x03, 1, 2, 3, 3}));
}

// The rules of mode 2 applied one byte at a time, as a reference for the
// engine's compressor (which takes runs in one go).
Bytes ReferenceCompress(const Bytes& row) {
    Bytes out;
    if (row.empty()) return out;
    // control is the index of the current group's control byte. literal counts the bytes in the
    // current literal group, and is 0 while the current group is a repeat.
    size_t control = 0;
    int literal = 1;
    // Every non-empty row starts as a one-byte literal group holding its first byte.
    out = {0, row[0]};
    auto startLiteral = [&](uint8_t b) {
        control = out.size();
        out.push_back(0);
        out.push_back(b);
        literal = 1;
    };
    for (size_t i = 1; i < row.size(); ++i) {
        const uint8_t b = row[i], p = row[i - 1];
        // The byte equals the last byte of a literal run of two or more.
        if (b == p && literal >= 2) {
            // Three equal bytes in a row: the previous byte is taken back out of the literal run,
            // and the run's control byte and length are rewritten. A 0xFE group (3 copies) covers
            // it, this byte and the next one; ++i skips the next one. With {1,2,2,2} this gives
            // {0x00,1,0xFE,2}.
            if (i + 1 < row.size() && row[i + 1] == p) {
                --literal;
                out[control] = uint8_t(literal - 1);
                out.resize(control + 1 + size_t(literal));
                control = out.size();
                out.push_back(0xFE);
                out.push_back(p);
                literal = 0;
                ++i;
            } else if (literal == 128) {
                startLiteral(b);
            } else {
                out.push_back(b);
                out[control] = uint8_t(literal++);
            }
        } else if (b == p) {
            const int8_t c = int8_t(out[control]);
            if (literal == 0 && c == -127) {
                startLiteral(b);
            } else {
                out[control] = uint8_t(int8_t(literal == 1 ? -1 : c - 1));
                literal = 0;
            }
        } else if (literal == 0 || literal == 128) {
            startLiteral(b);
        } else {
            out.push_back(b);
            out[control] = uint8_t(literal++);
        }
    }
    return out;
}

// Every row gives what the byte-at-a-time rules give, decodes back to itself
// and stays within the bound; rows mixing runs and noise, fixed seed.
TEST(PclCompression, RandomRowsRoundTrip) {
    // The fixed seed makes a failing trial reproducible. Lengths run from 0 to 699, values are
    // mostly 0 to 2, and runs reach up to 299 bytes, so repeats, the 128 limits and all-zero rows
    // all occur.
    std::mt19937 rng(20240101);
    for (int trial = 0; trial < 2000; ++trial) {
        const size_t n = rng() % 700;
        Bytes row;
        while (row.size() < n) {
            const uint8_t v = uint8_t(rng() % 4 == 0 ? rng() : rng() % 3);
            const size_t run = rng() % 3 == 0 ? rng() % 300 : 1;
            row.insert(row.end(), std::min(run, n - row.size()), v);
        }
        bool blank = false;
        Bytes packed = Compress(row, &blank);
        ASSERT_EQ(packed, ReferenceCompress(row)) << trial;
        Bytes back;
        ASSERT_TRUE(Unpack(packed.data(), packed.size(), &back)) << trial;
        ASSERT_EQ(back, row) << trial;
        // Blank must be true exactly when every byte is zero, and an empty row counts as all zero.
        bool allZero = true;
        for (uint8_t b : row) allZero = allZero && b == 0;
        ASSERT_EQ(blank, allZero) << trial;
    }
}

TEST(PclNumbers, EverySixteenBitValueIsWrittenInDecimal) {
    struct Case {
        int32_t value;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{{0, "0"},
                                           {7, "7"},
                                           {10, "10"},
                                           {9999, "9999"},
                                           {-1, "-1"},
                                           {-3, "-3"},
                                           {-10, "-10"},
                                           {32767, "32767"},
                                           {-32768, "-32768"}}) {
        uint8_t buf[kPclBufferSize];
        // The buffer, its byte count and the overflow flag, starting empty and not overflowed.
        PclOutput out{buf, 0, 0};
        PclNumber(&out, c.value);
        EXPECT_EQ(std::string(buf, buf + out.count), c.text) << c.value;
    }
}

TEST(PclSetup, PageSetUpSequences) {
    struct Case {
        const char* name;
        int16_t paper, colourMode, resolutionFlag;
        int32_t resX, ml, mt, ML, MT;
        Bytes expected;
    };
    // In these cases the resolution follows resolutionFlag rather than resX: flag 0 gives 300 and
    // flag 1 gives 150. Only the colour case sends "*r-3U" and "*b1S"; the other modes send
    // "*r1U".
    const std::vector<Case> cases = {
        {"Letter, colour, 300 dpi, no margins", kPaperLetter, kPrintColour, 0, 100, 0, 0, 0, 0,
         Cat({Esc("E"), Esc("&l2A"), Esc("&l0L"), Esc("*t300R"), Esc("*r-3U"), Esc("*p0x0Y"), Esc("*r1A"),
              Esc("*b2M"), Esc("*b1S")})},
        {"A4, black and white, 150 dpi", kPaperA4, kPrintMono, 1, 100, 25, 25, 75, 75,
         Cat({Esc("E"), Esc("&l26A"), Esc("&l0L"), Esc("*t150R"), Esc("*r1U"), Esc("*p0x0Y"), Esc("*r1A"),
              Esc("*b2M")})},
        // 76 dots at 72 units per inch round down to 18 units = 75 dots.
        {"Legal, grey, a margin that rounds", kPaperLegal, kPrintGrey, 0, 72, 18, 0, 76, 2,
         Cat({Esc("E"), Esc("&l3A"), Esc("&l0L"), Esc("*t300R"), Esc("*r1U"), Esc("*p-1x-2Y"), Esc("*r1A"),
              Esc("*b2M")})},
    };
    for (const Case& c : cases) {
        PrintRequest r{};
        r.colourMode = c.colourMode;
        r.resolutionFlag = c.resolutionFlag;
        uint8_t buf[kPclBufferSize];
        PclOutput out{buf, 0, 0};
        PclPageSetup(&r, c.paper, c.resX, c.ml, c.mt, c.ML, c.MT, &out);
        EXPECT_EQ(Out(out), c.expected) << c.name;
    }
}

// PclRow returns 0 for a row sent with data and 1 for a blank row. With these flags a blank row
// only adds to pending, and the next row with data first sends the skip "*b2Y". The data
// 0x02,1,2,3 is four bytes, hence "*b4W".
TEST(PclRows, BlackAndWhiteRowsSkipBlankRowsUntilTheNextRow) {
    uint8_t buf[kPclBufferSize];
    PclOutput out{buf, 0, 0};
    uint8_t scratch[64];
    int16_t pending = 0;
    const uint8_t row[3] = {1, 2, 3}, blank[3] = {0, 0, 0};
    EXPECT_EQ(PclRow(row, 3, &out, scratch, &pending, kPclSinglePlane, true, true), 0);
    EXPECT_EQ(PclRow(blank, 3, &out, scratch, &pending, kPclSinglePlane, true, true), 1);
    EXPECT_EQ(PclRow(blank, 3, &out, scratch, &pending, kPclSinglePlane, true, true), 1);
    EXPECT_EQ(pending, 2);
    EXPECT_EQ(PclRow(row, 3, &out, scratch, &pending, kPclSinglePlane, true, true), 0);
    EXPECT_EQ(pending, 0);
    // Blank rows at the end of a page are never announced.
    EXPECT_EQ(PclRow(blank, 3, &out, scratch, &pending, kPclSinglePlane, true, true), 1);
    const Bytes data = {0x02, 1, 2, 3};
    EXPECT_EQ(Out(out), Cat({Esc("*b4W"), data, Esc("*b2Y"), Esc("*b4W"), data}));
}

TEST(PclRows, RowsThatCannotBeSkipped) {
    struct Case {
        const char* name;
        int16_t pendingBefore, planeMode;
        bool last;
        Bytes expected;
    };
    // In every case the blank row cannot be deferred. A colour plane that is not last is sent as a
    // zero-length V, a last plane as a zero-length W, and a single-plane row as a one-row skip.
    // Any pending count is sent first and reset to 0.
    const std::vector<Case> cases = {
        {"a blank colour plane", 0, 1, false, Esc("*b0V")},
        {"a blank last colour plane", 0, 2, true, Esc("*b0W")},
        {"a blank single-plane row", 0, kPclSinglePlane, true, Esc("*b1Y")},
        // Rows skipped before a blank row that is not skippable still count:
        // dropping them would move the rest of the page up.
        {"skipped rows before a blank grey row", 3, kPclSinglePlane, true, Cat({Esc("*b3Y"), Esc("*b1Y")})},
    };
    for (const Case& c : cases) {
        uint8_t buf[kPclBufferSize];
        PclOutput out{buf, 0, 0};
        uint8_t scratch[64];
        int16_t pending = c.pendingBefore;
        const uint8_t blank[4] = {0, 0, 0, 0};
        EXPECT_EQ(PclRow(blank, 4, &out, scratch, &pending, c.planeMode, false, c.last), 1) << c.name;
        EXPECT_EQ(Out(out), c.expected) << c.name;
        EXPECT_EQ(pending, 0) << c.name;
    }
}

TEST(PclRows, EndOfPageAndEmptyPlanes) {
    uint8_t buf[kPclBufferSize];
    PclOutput out{buf, 0, 0};
    PclEmptyPlanes(&out);
    PclPageEnd(&out);
    // The bytes read ESC * b 3 m 0 v 0 w 2 M: switch to mode 3, send two empty planes (V then W),
    // and return to mode 2. Then "*rC" ends the raster and ESC E resets.
    EXPECT_EQ(Out(out), (Bytes{0x1B, 0x2A, 0x62, 0x33, 0x6D, 0x30, 0x76, 0x30, 0x77, 0x32, 0x4D,  //
                               0x1B, '*', 'r', 'C', 0x1B, 'E'}));
}

// The reserve a row asks for covers the longest row a paper width can make
// (2550 dots: 319 bytes of incompressible data) with the most skipped rows
// a page can have, and appends beyond the buffer are refused.
TEST(PclRows, ReserveCoversTheWorstRowAndAppendsNeverOverflow) {
    // The 64 extra bytes after kPclBufferSize are preset to 0x5A so a write past the buffer is
    // caught.
    std::vector<uint8_t> buf(kPclBufferSize + 64, 0x5A);
    PclOutput out{buf.data(), 0, 0};
    Bytes row(319);
    // Consecutive values differ by 7 modulo 256, so no two adjacent bytes match. The row packs as
    // literal groups of 128, 128 and 63, which is 322 bytes.
    for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 7 + 1);
    std::vector<uint8_t> scratch(size_t(PclCompressBound(319)));
    const int32_t reserve = PclRowReserve(319, 4200);
    EXPECT_EQ(reserve, 319 + 28) << "the customary reserve suffices for a paper width";
    int16_t pending = 4200;
    // The row starts exactly one reserve before the end. The skip for 4200 pending rows plus the
    // row must still fit without overflow.
    out.count = kPclBufferSize - reserve;
    PclRow(row.data(), 319, &out, scratch.data(), &pending, kPclSinglePlane, true, true);
    EXPECT_EQ(out.overflow, 0);
    EXPECT_LE(out.count, kPclBufferSize);
    // A full buffer refuses the next append whole.
    out.count = kPclBufferSize - 3;
    PclPageEnd(&out);
    EXPECT_EQ(out.overflow, 1);
    EXPECT_EQ(out.count, kPclBufferSize - 3);
    for (size_t i = kPclBufferSize; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0x5A);
}

// Flushing writes at most maxChunk bytes at a time, polls after each write
// and keeps what it does not write at the start of the buffer.
TEST(PclFlushing, WritesInPiecesAndPollsAfterEach) {
    struct Case {
        const char* name;
        uint16_t maxChunk;
        int32_t buffered, keep;
        int failAt, cancelPollAt;
        std::vector<int32_t> writes;
        ErrorCode result;
        int32_t left;
        int polls;
    };
    // Flushing writes while more than keep bytes remain, so 1300 with keep 400 stops at 276. A
    // maxChunk of 0 acts as 500. A cancel at the second poll returns ERR_FAILED after two writes.
    // A failed second write (recorded as -512) returns ERR_COMM before any poll and keeps 1300 -
    // 512 = 788 bytes.
    const std::vector<Case> cases = {
        {"512 at a time", 512, 1300, 0, 0, 0, {512, 512, 276}, ERR_NONE, 0, 3},
        {"a largest write of 0 is 500", 0, 1300, 0, 0, 0, {500, 500, 300}, ERR_NONE, 0, 3},
        {"keeps up to the bytes asked", 512, 1300, 400, 0, 0, {512, 512}, ERR_NONE, 276, 2},
        {"nothing above the bytes kept", 512, 300, 400, 0, 0, {}, ERR_NONE, 300, 0},
        {"cancelled at the second poll", 512, 1300, 0, 0, 2, {512, 512}, ERR_FAILED, 276, 2},
        {"a failed write keeps the rest", 512, 1300, 0, 2, 0, {512, -512}, ERR_COMM, 788, 1},
    };
    for (const Case& c : cases) {
        RecordingWriter w;
        w.failAt = c.failAt;
        w.failCode = ERR_COMM;
        Callbacks cb;
        cb.cancelPollAt = c.cancelPollAt;
        PrintRequest r = MakeRequest(&w, &cb);
        r.maxChunk = c.maxChunk;
        std::vector<uint8_t> buf(kPclBufferSize);
        // The pattern repeats every 251 bytes, which divides neither chunk size, so bytes moved
        // from the wrong offset do not match.
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i % 251);
        const Bytes original = buf;
        PclOutput out{buf.data(), c.buffered, 0};
        EXPECT_EQ(PclFlush(&r, &out, c.keep), c.result) << c.name;
        EXPECT_EQ(w.writes, c.writes) << c.name;
        EXPECT_EQ(cb.pollCalls, c.polls) << c.name;
        ASSERT_EQ(out.count, c.left) << c.name;
        const size_t sent = size_t(c.buffered - c.left);
        // The unsent bytes must now start the buffer, taken from just after the bytes sent. The
        // writer must have received the original prefix in order.
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + c.left, original.begin() + long(sent))) << c.name;
        EXPECT_TRUE(std::equal(w.bytes.begin(), w.bytes.end(), original.begin())) << c.name;
    }
}

TEST(PclFlushing, WithoutACancelPollTheBufferIsSentWhole) {
    RecordingWriter w;
    Callbacks cb;
    cb.cancelPollAt = 1;
    PrintRequest r = MakeRequest(&w, &cb);
    r.maxChunk = 4;
    uint8_t buf[kPclBufferSize] = {};
    PclOutput out{buf, 10, 0};
    // The last argument false turns polling off. cancelPollAt 1 would cancel at the very first
    // poll, yet the result is ERR_NONE with no polls. Chunking still applies: 4, 4, 2.
    EXPECT_EQ(PclFlush(&r, &out, 0, false), ERR_NONE);
    EXPECT_EQ(w.writes, (std::vector<int32_t>{4, 4, 2}));
    EXPECT_EQ(cb.pollCalls, 0);
    EXPECT_EQ(out.count, 0);
    // No writer: nothing to write to.
    PrintRequest none{};
    out.count = 3;
    EXPECT_EQ(PclFlush(&none, &out, 0), ERR_COMM);
}

TEST(PclFlushing, ProgressCancelAnswers) {
    Callbacks cb;
    // The second progress report is answered with a cancel, which PclProgress returns as
    // ERR_FAILED. Both percentages still reach the callback. A request with no callbacks reports
    // ERR_NONE.
    cb.cancelProgressAt = 2;
    RecordingWriter w;
    PrintRequest r = MakeRequest(&w, &cb);
    EXPECT_EQ(PclProgress(&r, 2), ERR_NONE);
    EXPECT_EQ(PclProgress(&r, 50), ERR_FAILED);
    EXPECT_EQ(cb.percents, (std::vector<int16_t>{2, 50}));
    PrintRequest quiet{};
    EXPECT_EQ(PclProgress(&quiet, 2), ERR_NONE);
}

}  // namespace
}  // namespace tvl
