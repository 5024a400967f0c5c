// The printer language: HP PCL raster graphics, byte for byte. The page
// set-up, rows of raster data run-length compressed (mode 2), one plane or
// three per row, skipped blank rows, the end of the page; the output buffer
// and how it is written to the connection, with progress and cancel polls.
//
// Bytes are appended to a PclOutput of kPclBufferSize bytes; PclFlush hands
// them to the request's writer in pieces of at most maxChunk bytes. Appends
// never write past the buffer: the caller flushes before a row could not fit
// (PclRowReserve), and an append that still does not fit is dropped whole
// and marks the output as overflowed.
//
// Numbers inside sequences are decimal ASCII, "-" first for a negative
// value, no leading zeros. Every 16-bit value is written correctly; the print
// pipeline keeps them below 10000 in magnitude, as printers expect.
#pragma once
#include <cstdint>

#include "platform/errors.h"
#include "print/printrequest.h"

namespace tvl {

constexpr int32_t kPclBufferSize = 8192;

struct PclOutput {
    uint8_t* bytes;    // kPclBufferSize bytes, the caller's
    int32_t count;     // bytes buffered
    int16_t overflow;  // 1 once an append did not fit (a fault of the caller)
};

// Paper kinds.
constexpr int16_t kPaperLetter = 1;
constexpr int16_t kPaperA4 = 2;
constexpr int16_t kPaperLegal = 3;

// Plane mode of PclRow: a single-plane row (black and white, grey, or a
// black-and-white row in colour mode); 0, 1, 2 are the colour planes.
constexpr int16_t kPclSinglePlane = 4;

// The most bytes the mode-2 compression makes of `count` input bytes.
inline int32_t PclCompressBound(int32_t count) { return count + count / 128 + 2; }

// Run-length compresses `count` bytes (mode 2) into `out`, which has room
// for PclCompressBound(count) bytes; returns the compressed length and
// whether every input byte was 0. A row of no bytes compresses to nothing
// and is blank.
int32_t PclCompress(const uint8_t* row, int32_t count, uint8_t* out, bool* blank);

// Appends the decimal number.
void PclNumber(PclOutput* out, int32_t value);

// Appends the page set-up: reset, page size, perforation skip off, raster
// resolution, planes per row, cursor position, start raster, compression
// mode 2 (and the colour-mode extra). ml, mt in page units; ML, MT in
// 300-dpi dots.
void PclPageSetup(const PrintRequest* request, int16_t paperKind, int32_t resX, int32_t ml, int32_t mt, int32_t ML,
                  int32_t MT, PclOutput* out);

// Appends one plane of a row: compressed into `scratch` (PclCompressBound of
// `count` bytes). A blank row with `maySkip` only counts in *pending; any
// other row first announces pending blank rows. Returns 1 when the row was
// blank, else 0.
int PclRow(const uint8_t* row, int32_t count, PclOutput* out, uint8_t* scratch, int16_t* pending, int16_t planeMode,
           bool maySkip, bool lastPlane);

// The most bytes one PclRow call of `count` bytes appends, with the empty
// planes after it in colour mode, and with at most `maxPending` blank rows
// announced first.
int32_t PclRowReserve(int32_t count, int32_t maxPending);

// Appends the empty planes that follow a black-and-white row in colour mode.
void PclEmptyPlanes(PclOutput* out);

// Appends the end of the page.
void PclPageEnd(PclOutput* out);

// Writes buffered bytes to the request's writer while more than `keep` are
// buffered, at most maxChunk (0: 500) per write, and polls for cancel after
// each write. Unwritten bytes move to the start of the buffer. 0; -1 when
// cancelled; the writer's code (-409, -800) when a write fails; -800 without
// a writer. With `honourCancel` false the polls are not made (the end of a
// page is sent whole even after a cancel).
ErrorCode PclFlush(const PrintRequest* request, PclOutput* out, int32_t keep, bool honourCancel = true);

// Reports progress (2..102): 0, or -1 when the user cancelled.
ErrorCode PclProgress(const PrintRequest* request, int16_t percent);

}  // namespace tvl
