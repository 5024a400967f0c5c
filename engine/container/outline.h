// Shape outlines: the packed path steps of glyphs and vector shapes.
//
// An outline is a run of 4-bit units, high nibble of each byte first; a shape
// starts on a byte boundary. Each step (dx, dy) is coded relative to a sign
// state (sx, sy) = the signs of the previous step (0 counts as +); a shape
// starts at (+1, +1). A contour closes when the steps since the shape began
// (move steps excluded) sum to (0, 0); the step after a closed contour is an
// absolute move to the next contour's start, after which the signs are (-1, +1).
// Codes: nibble 0-12 table A, 13 two unit steps, 14 + nibble table B, 15 + code
// byte: 0-233 table C, 234 run of unit steps, 235 two unit steps, 236 jump to a
// shared outline (BE u16 byte position), 237-255 explicit step.
//
// Bounds: a decoder knows the length of its payload and never reads at or past
// it (jump targets included); it refuses a jump taken while a jump is active,
// and it stops a shape after kOutlineMaxShapeSteps steps, so a contour that
// never closes ends in ERR_BAD_DATA (-100) rather than a hang or an overrun.
#pragma once
#include <cstdint>

#include "platform/errors.h"

namespace tvl {

// No real shape comes near this: the bound only exists so that a corrupt
// outline (jumps into long runs, a contour that never closes) cannot keep a
// caller decoding for billions of steps.
constexpr uint32_t kOutlineMaxShapeSteps = 1u << 20;
// OutlineEncode never writes more than this many bytes for one shape.
constexpr uint32_t kOutlineMaxEncoded = 63990;

enum OutlineMode : uint8_t {
    kOutlineOrdinary = 0,
    kOutlineClosed = 1,       // a contour has just closed: the next step is a move
    kOutlinePairPending = 2,  // second unit step of a pair
    kOutlineInRun = 4,
};

// What a jump saves so that decoding resumes after it once the shared contour closes.
struct OutlineSaved {
    uint32_t position = 0;
    int8_t sx = 1, sy = 1;
    uint8_t lowNibble = 0;
    uint8_t mode = kOutlineOrdinary;
    int64_t sumX = 0, sumY = 0;
    int64_t runTarget = 0;
};

struct OutlineDecoder {
    const uint8_t* payload = nullptr;
    uint32_t position = 0;    // byte position in the payload
    int8_t sx = 1, sy = 1;
    uint8_t lowNibble = 0;    // 1: the next unit is the low nibble of payload[position]
    // Sums of the steps since the shape began, move steps excluded. Wider than
    // a step so that long runs cannot wrap them into a false (0, 0).
    int64_t sumX = 0, sumY = 0;
    uint8_t mode = kOutlineOrdinary;
    int64_t runTarget = 0;
    uint8_t jumpSaved = 0;
    OutlineSaved saved;

    uint32_t length = 0;      // payload bytes; nothing at or past it is read
    uint32_t shapeSteps = 0;  // steps since OutlineStart / OutlineEndShape
    uint8_t lastWasMove = 0;  // 1: the last step returned was a move (draws nothing)
};

// Starts decoding `length` payload bytes at byte `position`: high nibble first,
// signs (+1, +1), sums 0, mode 0, no jump saved.
void OutlineStart(OutlineDecoder* d, const uint8_t* payload, uint32_t length, uint32_t position);

// Decodes the next step into (*dx, *dy) and adds 1 to *counter (may be null).
// ERR_BAD_DATA for data past the payload, an undefined code, a jump out of
// range or inside a jump, or more than kOutlineMaxShapeSteps steps in a shape;
// the decoder is then not to be used for this shape any more.
ErrorCode OutlineStep(OutlineDecoder* d, uint32_t* counter, int16_t* dx, int16_t* dy);

// True right after the step that closed a contour (the next step is a move).
inline bool OutlineContourClosed(const OutlineDecoder* d) { return d->mode == kOutlineClosed; }

// Ends a shape: signs back to (+1, +1), mode 0, and on to the next byte boundary.
void OutlineEndShape(OutlineDecoder* d);

// Encodes one shape. `steps` holds `length` bytes of steps in the form the
// reflow code writes: one byte dx<<4 | dy (signed nibbles); or 0x80, dx, dy
// (signed bytes); or 0x80, 0x80, dx, dy (little-endian i16). A contour ends
// where its steps sum to (0, 0); the first step of every later contour is
// written as a move. Output goes to `output` (room for `capacity` bytes); the
// byte count to *written.
// Errors: ERR_BAD_DATA a truncated input step; ERR_TOO_LARGE the output would
// exceed kOutlineMaxEncoded bytes or `capacity`; ERR_NO_MEMORY no work table.
ErrorCode OutlineEncode(const uint8_t* steps, uint32_t length, uint8_t* output, uint32_t capacity,
                        uint32_t* written);

}  // namespace tvl
