// The printer language: sequences, mode-2 compression, buffering and writes.
#include "print/pcl.h"

#include <cstring>

namespace tvl {

static constexpr uint8_t kEsc = 0x1B;

// Appends `n` bytes, or nothing and the overflow mark when they do not fit.
static void Append(PclOutput* out, const void* bytes, int32_t n) {
    if (n <= 0) return;
    if (out->count > kPclBufferSize - n) {
        out->overflow = 1;
        return;
    }
    std::memcpy(out->bytes + out->count, bytes, size_t(n));
    out->count += n;
}

static void AppendText(PclOutput* out, const char* text) { Append(out, text, int32_t(std::strlen(text))); }

static int32_t Digits(int32_t value) {
    int64_t v = value < 0 ? -int64_t(value) : value;
    int32_t n = value < 0 ? 2 : 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

void PclNumber(PclOutput* out, int32_t value) {
    char text[12];
    int32_t n = 0;
    // The magnitude in 64 bits: -32768 (and any 32-bit value) has one.
    int64_t v = value;
    if (v < 0) v = -v;
    char reversed[12];
    int32_t r = 0;
    do {
        reversed[r++] = char('0' + v % 10);
        v /= 10;
    } while (v > 0);
    if (value < 0) text[n++] = '-';
    while (r > 0) text[n++] = reversed[--r];
    Append(out, text, n);
}

// ESC "*b" value then the parameter letter.
static void RasterSequence(PclOutput* out, int32_t value, char letter) {
    const uint8_t head[3] = {kEsc, '*', 'b'};
    Append(out, head, 3);
    PclNumber(out, value);
    Append(out, &letter, 1);
}

// ---- compression -------------------------------------------------------------------

// How many bytes from row[from] on equal `value`, at most `limit` and not
// past `count`; eight at a time where it can.
static int32_t EqualRun(const uint8_t* row, int32_t from, int32_t count, uint8_t value, int32_t limit) {
    int32_t end = count - from < limit ? count : from + limit;
    int32_t j = from;
    const uint64_t pattern = 0x0101010101010101ull * value;
    while (j + 8 <= end) {
        uint64_t word;
        std::memcpy(&word, row + j, 8);
        if (word != pattern) break;
        j += 8;
    }
    while (j < end && row[j] == value) ++j;
    return j - from;
}

static bool AllZero(const uint8_t* row, int32_t count) { return count <= 0 || EqualRun(row, 0, count, 0, count) == count; }

int32_t PclCompress(const uint8_t* row, int32_t count, uint8_t* out, bool* blank) {
    *blank = true;
    if (count <= 0) return 0;
    // The group being built: its control byte's position, and either a
    // literal run of `literal` bytes or a repeat (`literal` 0) whose control
    // byte holds 1 - its length.
    int32_t n = 0;
    int32_t control = 0;
    int32_t literal = 1;
    out[n++] = 0;
    out[n++] = row[0];
    if (row[0] != 0) *blank = false;
    auto startLiteral = [&](uint8_t b) {
        control = n;
        out[n++] = 0;
        out[n++] = b;
        literal = 1;
    };
    for (int32_t i = 1; i < count; ++i) {
        const uint8_t b = row[i];
        const uint8_t p = row[i - 1];
        if (b != 0) *blank = false;
        if (b == p && literal >= 2) {
            // Three equal bytes leave the literal run as a repeat. The byte
            // after b is looked at only when the row has one.
            if (i + 1 < count && row[i + 1] == p) {
                --literal;
                out[control] = uint8_t(literal - 1);
                n = control + 1 + literal;  // p leaves the literal run
                control = n;
                out[n++] = uint8_t(int8_t(-2));
                out[n++] = p;
                literal = 0;
                ++i;  // the next byte is consumed too (it equals p: not a blank test)
            } else if (literal == 128) {
                startLiteral(b);
            } else {
                out[n++] = b;
                out[control] = uint8_t(literal++);
            }
        } else if (b == p) {
            // A single literal byte or a repeat grows into a (longer) repeat.
            const int8_t c = int8_t(out[control]);
            if (literal == 0 && c == -127) {
                startLiteral(b);
            } else {
                // The equal bytes after b join at once, up to 128 in all
                // (white space is long runs of 0).
                int32_t length = literal == 1 ? 2 : 2 - c;
                literal = 0;
                const int32_t extra = EqualRun(row, i + 1, count, p, 128 - length);
                length += extra;
                i += extra;
                out[control] = uint8_t(int8_t(1 - length));
            }
        } else if (literal == 0 || literal == 128) {
            startLiteral(b);
        } else {
            out[n++] = b;
            out[control] = uint8_t(literal++);
        }
    }
    return n;
}

// ---- sequences -----------------------------------------------------------------------

void PclPageSetup(const PrintRequest* request, int16_t paperKind, int32_t resX, int32_t ml, int32_t mt, int32_t ML,
                  int32_t MT, PclOutput* out) {
    const bool colour = request->colourMode == kPrintColour;
    const uint8_t reset[2] = {kEsc, 'E'};
    Append(out, reset, 2);
    const uint8_t size[3] = {kEsc, '&', 'l'};
    Append(out, size, 3);
    AppendText(out, paperKind == kPaperA4 ? "26" : paperKind == kPaperLegal ? "3" : "2");
    AppendText(out, "A");
    Append(out, size, 3);
    AppendText(out, "0L");
    const uint8_t resolution[3] = {kEsc, '*', 't'};
    Append(out, resolution, 3);
    AppendText(out, request->resolutionFlag ? "150R" : "300R");
    const uint8_t planes[3] = {kEsc, '*', 'r'};
    Append(out, planes, 3);
    AppendText(out, colour ? "-3U" : "1U");
    // The cursor lands where the page's margin falls on 300-dpi dots: the
    // difference is the rounding of the margin into page units (0 or a few
    // dots to the left, so it may be negative).
    const int32_t x = resX > 0 ? 300 * ml / resX - ML : 0;
    const int32_t y = resX > 0 ? 300 * mt / resX - MT : 0;
    const uint8_t cursor[3] = {kEsc, '*', 'p'};
    Append(out, cursor, 3);
    PclNumber(out, x);
    AppendText(out, "x");
    PclNumber(out, y);
    AppendText(out, "Y");
    Append(out, planes, 3);
    AppendText(out, "1A");
    RasterSequence(out, 2, 'M');
    if (colour) RasterSequence(out, 1, 'S');
}

int PclRow(const uint8_t* row, int32_t count, PclOutput* out, uint8_t* scratch, int16_t* pending, int16_t planeMode,
           bool maySkip, bool lastPlane) {
    // Most rows of a page are white: they need no compressing to be skipped.
    if (maySkip && AllZero(row, count)) {
        ++*pending;
        return 1;
    }
    bool blank = true;
    const int32_t n = PclCompress(row, count, scratch, &blank);
    if (blank && maySkip) {
        ++*pending;
        return 1;
    }
    // Blank rows skipped so far are announced before anything else of this
    // row, also before a blank row that cannot be skipped: dropping them
    // would move the rest of the page up.
    if (*pending > 0) {
        RasterSequence(out, *pending, 'Y');
        *pending = 0;
    }
    if (!blank) {
        RasterSequence(out, n, lastPlane ? 'W' : 'V');
        Append(out, scratch, n);
        return 0;
    }
    if (planeMode == kPclSinglePlane) {
        RasterSequence(out, 1, 'Y');
    } else {
        RasterSequence(out, 0, lastPlane ? 'W' : 'V');
    }
    return 1;
}

int32_t PclRowReserve(int32_t count, int32_t maxPending) {
    const int32_t data = PclCompressBound(count);
    const int32_t row = 3 + Digits(data) + 1 + data;
    // Skipped rows are announced only in one-plane printing, the empty
    // planes only follow rows in colour printing: never both.
    const int32_t pending = 3 + Digits(maxPending) + 1;
    const int32_t extra = pending > 11 ? pending : 11;
    const int32_t reserve = row + extra;
    // The customary margin of 28 bytes covers every row of a paper width.
    return reserve > count + 28 ? reserve : count + 28;
}

void PclEmptyPlanes(PclOutput* out) {
    static const uint8_t kEmpty[11] = {0x1B, 0x2A, 0x62, 0x33, 0x6D, 0x30, 0x76, 0x30, 0x77, 0x32, 0x4D};
    Append(out, kEmpty, 11);
}

void PclPageEnd(PclOutput* out) {
    static const uint8_t kEnd[6] = {kEsc, '*', 'r', 'C', kEsc, 'E'};
    Append(out, kEnd, 6);
}

// ---- writing -------------------------------------------------------------------------

ErrorCode PclFlush(const PrintRequest* request, PclOutput* out, int32_t keep, bool honourCancel) {
    if (keep < 0) keep = 0;
    if (out->count <= keep) return ERR_NONE;
    if (!request || !request->writer || !request->writer->write) return ERR_COMM;
    // A largest write of 0 would never make progress.
    const int32_t chunk = request->maxChunk ? request->maxChunk : 500;
    int32_t written = 0;
    ErrorCode err = ERR_NONE;
    while (out->count - written > keep) {
        const int32_t left = out->count - written;
        const int32_t n = left < chunk ? left : chunk;
        err = request->writer->write(request->writer, out->bytes + written, n);
        if (err != ERR_NONE) break;
        written += n;
        if (honourCancel && request->poll && request->poll(request->user) != 0) {
            err = ERR_FAILED;
            break;
        }
    }
    if (written > 0) {
        std::memmove(out->bytes, out->bytes + written, size_t(out->count - written));
        out->count -= written;
    }
    return err;
}

ErrorCode PclProgress(const PrintRequest* request, int16_t percent) {
    if (request && request->progress && request->progress(request->user, percent) != 0) return ERR_FAILED;
    return ERR_NONE;
}

}  // namespace tvl
