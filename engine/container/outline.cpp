// Shape outline decoder and encoder (see outline.h for the code layout).
// Steps are computed in 32-bit arithmetic and handed out as i16: a coded
// magnitude of 32768 (dx -32768 against a negative sign) comes back as -32768,
// which is what the writer meant, without relying on signed overflow.
#include "container/outline.h"

#include "platform/platform.h"

namespace tvl {

namespace {

// One table entry: a step's two magnitudes, which the decoder multiplies by its current signs sx
// and sy before handing the step out.
struct StepDelta {
    int8_t dx, dy;
};

// Indexed directly by a first nibble of 0 to 12; the encoder searches this table before the
// others, so these steps cost one nibble.
constexpr StepDelta kTableA[13] = {{1, 1},  {2, 1},  {3, 1},  {4, 1},  {1, 2},  {1, 3},  {1, 4},
                                   {-1, 1}, {-1, 2}, {-1, 3}, {1, -1}, {2, -1}, {3, -1}};

// Reached by nibble 14 followed by an index nibble; all 16 nibble values have an entry, so
// DecodeOrdinary needs no range check here.
constexpr StepDelta kTableB[16] = {{5, 1},  {6, 1},  {7, 1},  {2, 2},  {1, 5},  {1, 6},
                                   {1, 7},  {-2, 1}, {-3, 1}, {-2, 2}, {-1, 4}, {4, -1},
                                   {1, -2}, {2, -2}, {1, -3}, {-1, -1}};

// Table C as runs of consecutive indexes: count entries starting at (dx, dy),
// each next entry moved by (stepX, stepY).
struct CRun {
    // A run yields count entries, adding stepX and stepY once per entry, so {13, 8, 1, 1, 0} gives
    // (8, 1), (9, 1) and so on up to (20, 1).
    uint8_t count;
    int8_t dx, stepX, dy, stepY;
};
// The runs are expanded in this order into indexes 0 to 233; the trailing comments give the index
// ranges of some runs, and the last run is the single entry (0, 0) at index 233.
constexpr CRun kTableCRuns[] = {
    {13, 8, 1, 1, 0},   {10, 3, 1, 2, 0},   {9, 2, 1, 3, 0},    {9, 2, 1, 4, 0},
    {7, 2, 1, 5, 0},    {5, 2, 1, 6, 0},    {5, 2, 1, 7, 0},    {5, 1, 1, 8, 0},
    {4, 1, 1, 9, 0},    {4, 1, 1, 10, 0},   {3, 1, 1, 11, 0},   {3, 1, 1, 12, 0},
    {2, 1, 1, 13, 0},   {2, 1, 1, 14, 0},   {2, 1, 1, 15, 0},   {5, 1, 0, 16, 1},     // 83-87
    {12, -4, -1, 1, 0}, {8, -3, -1, 2, 0},  {9, -2, -1, 3, 0},  {7, -2, -1, 4, 0},
    {6, -1, -1, 5, 0},  {5, -1, -1, 6, 0},  {5, -1, -1, 7, 0},  {4, -1, -1, 8, 0},
    {3, -1, -1, 9, 0},  {3, -1, -1, 10, 0}, {2, -1, -1, 11, 0}, {2, -1, -1, 12, 0},
    {3, -1, 0, 13, 1},                                                                  // 154-156
    {11, 5, 1, -1, 0},  {8, 3, 1, -2, 0},   {7, 2, 1, -3, 0},   {4, 1, 1, -4, 0},
    {3, 1, 1, -5, 0},   {2, 1, 0, -6, -1},                                              // 190-191
    {14, -2, -1, -1, 0}, {10, -1, -1, -2, 0}, {8, -1, -1, -3, 0}, {4, -1, -1, -4, 0},
    {3, -1, -1, -5, 0}, {2, -1, 0, -6, -1},                                             // 231-232
    {1, 0, 0, 0, 0},                                                                    // 233
};

// Holds the expanded table C; its 234 indexes are exactly the byte codes below kCodeRun.
struct TableC {
    StepDelta entries[234];
};

constexpr TableC MakeTableC() {
    TableC t{};
    int i = 0;
    for (const CRun& r : kTableCRuns) {
        for (int k = 0; k < r.count; ++k) {
            t.entries[i++] = StepDelta{static_cast<int8_t>(r.dx + k * r.stepX),
                                       static_cast<int8_t>(r.dy + k * r.stepY)};
        }
    }
    return t;
}

// Sums the run counts for the check below.
constexpr int TableCCount() {
    int n = 0;
    for (const CRun& r : kTableCRuns) n += r.count;
    return n;
}
// Breaks the build unless the runs fill exactly 234 entries, so MakeTableC, which writes without a
// bound check, neither overruns nor leaves zeroed entries.
static_assert(TableCCount() == 234, "table C has 234 entries");

constexpr TableC kTableC = MakeTableC();
// Spot checks of run ends, e.g. entry 87 is the fifth entry of the run starting at index 83, so
// its dy is 16 + 4 = 20.
static_assert(kTableC.entries[0].dx == 8 && kTableC.entries[87].dy == 20 &&
              kTableC.entries[156].dy == 15 && kTableC.entries[232].dy == -7 &&
              kTableC.entries[205].dx == -15, "table C layout");

// Byte codes after a nibble 15: 0 to 233 index table C, 234 starts a run, 235 a pair, 236 a jump,
// 247 to 255 an explicit step; 237 to 246 are read like 255.
constexpr uint8_t kCodeRun = 234;
constexpr uint8_t kCodePair = 235;
constexpr uint8_t kCodeJump = 236;
constexpr uint8_t kCodeExplicit = 247;
// When the byte at a jump target equals this, decoding continues at the low nibble of the
// following byte; otherwise at the high nibble two bytes on.
constexpr uint8_t kJumpMarker = 0xFE;

// Zero counts as positive, so a step with dx 0 leaves sx at 1.
int8_t SignOf(int32_t v) { return v < 0 ? -1 : 1; }

// Keeps the low `bits` bits and subtracts 2^bits when the top one is set, e.g. SignExtend(0xF, 4)
// = 15 - 16 = -1; called here only with 4, 8 or 16.
int32_t SignExtend(uint32_t v, unsigned bits) {
    int32_t s = static_cast<int32_t>(v & ((1u << bits) - 1u));
    if (v & (1u << (bits - 1))) s -= static_cast<int32_t>(1u << bits);
    return s;
}

// ---- decoding ------------------------------------------------------------

bool ReadNibble(OutlineDecoder* d, uint32_t* out) {
    // High half first: lowNibble 0 reads the high half and stays on the byte, lowNibble 1 reads
    // the low half and moves to the next byte. False at the end of the payload, which every caller
    // turns into ERR_BAD_DATA.
    if (d->position >= d->length) return false;
    const uint8_t b = d->payload[d->position];
    if (d->lowNibble) {
        *out = b & 0x0F;
        d->lowNibble = 0;
        ++d->position;
    } else {
        *out = b >> 4;
        d->lowNibble = 1;
    }
    return true;
}

bool ReadNibbles(OutlineDecoder* d, unsigned count, uint32_t* out) {
    // Nibbles are joined most significant first, so four nibbles give a 16-bit value; on a short
    // read *out is left untouched.
    uint32_t v = 0;
    for (unsigned i = 0; i < count; ++i) {
        uint32_t n;
        if (!ReadNibble(d, &n)) return false;
        v = (v << 4) | n;
    }
    *out = v;
    return true;
}

// A value of an explicit code in form 0 (nibble), 1 (byte) or 2 (i16).
bool ReadForm(OutlineDecoder* d, unsigned form, bool isSigned, int32_t* out) {
    // Forms take 1, 2 or 4 nibbles; the form index comes from k / 3 or k % 3 with k at most 8, so
    // it is always 0 to 2.
    static constexpr unsigned kNibbles[3] = {1, 2, 4};
    uint32_t raw;
    if (!ReadNibbles(d, kNibbles[form], &raw)) return false;
    *out = isSigned ? SignExtend(raw, kNibbles[form] * 4) : static_cast<int32_t>(raw);
    return true;
}

// The explicit code index k of a code byte (237-246 read as 255); -1 when the
// byte is not an explicit code.
int ExplicitIndex(uint32_t c) {
    // 247 to 255 map to 0 to 8; 237 to 246 map to 8, the same as 255.
    if (c >= kCodeExplicit) return static_cast<int>(c - kCodeExplicit);
    if (c > kCodeJump) return 8;
    return -1;
}

ErrorCode DecodeMove(OutlineDecoder* d, int32_t* x, int32_t* y) {
    uint32_t n, b;
    // dx is a signed nibble, except that nibble 8 escapes to a signed byte and byte 0x80 escapes
    // further to an i16.
    if (!ReadNibble(d, &n)) return ERR_BAD_DATA;
    if (n != 8) {
        *x = SignExtend(n, 4);
    } else {
        if (!ReadNibbles(d, 2, &b)) return ERR_BAD_DATA;
        if (b != 0x80) {
            *x = SignExtend(b, 8);
        } else {
            if (!ReadNibbles(d, 4, &b)) return ERR_BAD_DATA;
            *x = SignExtend(b, 16);
        }
    }
    // dy is an unsigned nibble 0 to 14; nibble 15 escapes to a signed byte and byte 0x80 to an
    // i16. PutMove writes the same layout.
    if (!ReadNibble(d, &n)) return ERR_BAD_DATA;
    if (n != 15) {
        *y = static_cast<int32_t>(n);
    } else {
        if (!ReadNibbles(d, 2, &b)) return ERR_BAD_DATA;
        if (b != 0x80) {
            *y = SignExtend(b, 8);
        } else {
            if (!ReadNibbles(d, 4, &b)) return ERR_BAD_DATA;
            *y = SignExtend(b, 16);
        }
    }
    return ERR_NONE;
}

// Decodes one mode-0 code into a step (not yet added to the sums).
ErrorCode DecodeOrdinary(OutlineDecoder* d, int32_t* x, int32_t* y) {
    uint32_t n;
    if (!ReadNibble(d, &n)) return ERR_BAD_DATA;
    int32_t a, b;
    // Nibbles 0 to 12 pick from table A, 13 is a pair, 14 prefixes a table B index, 15 prefixes a
    // byte code.
    if (n <= 12) {
        a = kTableA[n].dx;
        b = kTableA[n].dy;
    } else if (n == 13) {
        *x = d->sx;
        *y = d->sy;
        // A pair hands out one unit step in the current signs now and, through
        // kOutlinePairPending, the same step again on the next OutlineStep without reading; the
        // signs stay as they are.
        d->mode = kOutlinePairPending;
        return ERR_NONE;
    } else if (n == 14) {
        uint32_t m;
        if (!ReadNibble(d, &m)) return ERR_BAD_DATA;
        a = kTableB[m].dx;
        b = kTableB[m].dy;
    } else {
        uint32_t c;
        if (!ReadNibbles(d, 2, &c)) return ERR_BAD_DATA;
        if (c < kCodeRun) {
            a = kTableC.entries[c].dx;
            b = kTableC.entries[c].dy;
        } else if (c == kCodeRun) {
            uint32_t r;
            if (!ReadNibble(d, &r)) return ERR_BAD_DATA;
            int32_t count;
            // The count is r + 11: r from a nibble followed by one nibble that is skipped, or,
            // after nibble 15, an unsigned explicit value in the dx form k / 3. E.g. r = 3 gives
            // 14 steps.
            if (r == 15) {
                uint32_t code;
                if (!ReadNibbles(d, 2, &code)) return ERR_BAD_DATA;
                const int k = ExplicitIndex(code);
                if (k < 0) return ERR_BAD_DATA;
                int32_t v;
                if (!ReadForm(d, static_cast<unsigned>(k / 3), false, &v)) return ERR_BAD_DATA;
                count = v + 11;
            } else {
                uint32_t skipped;
                if (!ReadNibble(d, &skipped)) return ERR_BAD_DATA;
                count = static_cast<int32_t>(r) + 11;
            }
            // The run ends when sumX reaches this target; every run step adds sx to sumX, so that
            // happens after exactly count steps, the one handed out here included.
            d->runTarget = d->sumX + int64_t{d->sx} * count;
            d->mode = kOutlineInRun;
            *x = d->sx;
            *y = d->sy;
            return ERR_NONE;
        } else if (c == kCodePair) {
            *x = d->sx;
            *y = d->sy;
            d->mode = kOutlinePairPending;
            return ERR_NONE;
        } else if (c == kCodeJump) {
            // A shared outline may not itself jump: that is how a corrupt file
            // would chain jumps forever.
            if (d->jumpSaved) return ERR_BAD_DATA;
            uint32_t p;
            if (!ReadNibbles(d, 4, &p)) return ERR_BAD_DATA;
            // The target p is a byte offset into the payload, read as an unsigned 16-bit value.
            if (p >= d->length) return ERR_BAD_DATA;
            // The whole decoding state is saved so that OutlineStep can resume after the shared
            // outline closes.
            d->saved = OutlineSaved{d->position, d->sx,   d->sy,  d->lowNibble,
                                    d->mode,     d->sumX, d->sumY, d->runTarget};
            d->jumpSaved = 1;
            if (d->payload[p] == kJumpMarker) {
                d->position = p + 1;
                d->lowNibble = 1;
            } else {
                d->position = p + 2;
                d->lowNibble = 0;
            }
            // The shared outline starts with the signs a contour has after a move, and its first
            // code is decoded at once; the jumpSaved check above limits this recursion to one
            // level.
            d->sx = -1;
            d->sy = 1;
            d->runTarget = 0;
            return DecodeOrdinary(d, x, y);
        } else {
            // Here c is above 236, so k is 0 to 8: form k / 3 for dx and k % 3 for dy, both
            // signed.
            const int k = ExplicitIndex(c);
            if (!ReadForm(d, static_cast<unsigned>(k / 3), true, &a) ||
                !ReadForm(d, static_cast<unsigned>(k % 3), true, &b))
                return ERR_BAD_DATA;
        }
    }
    *x = d->sx * a;
    *y = d->sy * b;
    // The signs for the next code come from this step's result, e.g. table A entry (1, 2) under
    // signs (-1, 1) gives step (-1, 2) and leaves sx = -1, sy = 1.
    d->sx = SignOf(*x);
    d->sy = SignOf(*y);
    return ERR_NONE;
}

}  // namespace

void OutlineStart(OutlineDecoder* d, const uint8_t* payload, uint32_t length, uint32_t position) {
    *d = OutlineDecoder{};
    d->payload = payload;
    // A null payload gets length 0, so the first read fails with ERR_BAD_DATA instead of touching
    // it.
    d->length = payload ? length : 0;
    d->position = position;
}

ErrorCode OutlineStep(OutlineDecoder* d, uint32_t* counter, int16_t* dx, int16_t* dy) {
    // Caps the steps of one shape, so a corrupt payload cannot keep the decoder going forever;
    // OutlineEndShape resets the count.
    if (d->shapeSteps >= kOutlineMaxShapeSteps) return ERR_BAD_DATA;
    d->lastWasMove = 0;
    int32_t x, y;
    // After a close the next code is a move: its step is handed out with lastWasMove set, is not
    // added to sumX/sumY, and starts the next contour with signs (-1, 1).
    if (d->mode == kOutlineClosed) {
        ErrorCode e = DecodeMove(d, &x, &y);
        if (e != ERR_NONE) return e;
        d->sx = -1;
        d->sy = 1;
        d->mode = kOutlineOrdinary;
        d->lastWasMove = 1;
        *dx = static_cast<int16_t>(x);
        *dy = static_cast<int16_t>(y);
    } else {
        if (d->mode == kOutlinePairPending) {
            x = d->sx;
            y = d->sy;
            d->mode = kOutlineOrdinary;
        } else if (d->mode == kOutlineInRun) {
            x = d->sx;
            y = d->sy;
        } else {
            ErrorCode e = DecodeOrdinary(d, &x, &y);
            if (e != ERR_NONE) return e;
        }
        *dx = static_cast<int16_t>(x);
        *dy = static_cast<int16_t>(y);
        // The sums are kept from the i16 values actually handed out.
        d->sumX += *dx;
        d->sumY += *dy;
        // Only sumX is compared with the run target.
        if (d->mode == kOutlineInRun && d->sumX == d->runTarget) d->mode = kOutlineOrdinary;
        // A sum of (0, 0) closes the contour. Inside a jumped-to outline the state saved at the
        // jump is restored first, but its mode is replaced by kOutlineClosed, so decoding resumes
        // after the jump code with a move.
        if (d->sumX == 0 && d->sumY == 0) {
            if (d->jumpSaved) {
                d->position = d->saved.position;
                d->sx = d->saved.sx;
                d->sy = d->saved.sy;
                d->lowNibble = d->saved.lowNibble;
                d->mode = d->saved.mode;
                d->sumX = d->saved.sumX;
                d->sumY = d->saved.sumY;
                d->runTarget = d->saved.runTarget;
                d->jumpSaved = 0;
            }
            d->mode = kOutlineClosed;
        }
    }
    ++d->shapeSteps;
    // counter, when given, counts every step handed out, moves included.
    if (counter) ++*counter;
    return ERR_NONE;
}

void OutlineEndShape(OutlineDecoder* d) {
    // The next shape starts like the encoder's first contour: signs (1, 1), no move, ordinary
    // codes. A half-read byte is skipped, so the next shape starts at the next byte.
    d->sx = 1;
    d->sy = 1;
    d->mode = kOutlineOrdinary;
    if (d->lowNibble) {
        d->lowNibble = 0;
        ++d->position;
    }
    d->shapeSteps = 0;
}

// ---- encoding ------------------------------------------------------------

namespace {

struct WorkStep {
    // Holds the input steps as ParseInputSteps decodes them, one entry per step.
    int32_t dx, dy;  // 8 bytes per input step
};

// Writes nibbles high half first into a bounded buffer; remembers overflow
// instead of writing past the end.
struct NibbleWriter {
    uint8_t* out;
    uint32_t limit;  // bytes
    uint64_t nibbles = 0;
    bool overflow = false;

    void Put(uint32_t n) {
        // A write to the high half assigns the whole byte, clearing its low half, so the output
        // needs no clearing first. Once a nibble falls past limit, overflow is set and that nibble
        // and every later one are dropped.
        const uint64_t at = nibbles / 2;
        if (at >= limit) {
            overflow = true;
            return;
        }
        if ((nibbles & 1) == 0) {
            out[at] = static_cast<uint8_t>((n & 0x0F) << 4);
        } else {
            out[at] = static_cast<uint8_t>(out[at] | (n & 0x0F));
        }
        ++nibbles;
    }
    void PutBits(uint32_t v, unsigned nibbleCount) {
        for (unsigned i = nibbleCount; i-- > 0;) Put(v >> (4 * i));
    }
};

int FindTable(const StepDelta* table, int size, int32_t a, int32_t b) {
    // Linear search; the first matching index wins.
    for (int i = 0; i < size; ++i) {
        if (table[i].dx == a && table[i].dy == b) return i;
    }
    return -1;
}

// The smallest explicit form that holds v: nibble, byte or i16.
unsigned FormFor(int32_t v) {
    // -8 and -128 go to the next larger form although they fit a signed nibble or byte.
    if (v >= -7 && v <= 7) return 0;
    if (v >= -127 && v <= 127) return 1;
    return 2;
}

void PutForm(NibbleWriter& w, unsigned form, int32_t v) {
    static constexpr unsigned kNibbles[3] = {1, 2, 4};
    // Writes the low bits of v in two's complement, e.g. -3 in form 0 is nibble 0xD, which
    // ReadForm sign-extends back to -3.
    w.PutBits(static_cast<uint32_t>(v), kNibbles[form]);
}

void PutMove(NibbleWriter& w, int32_t x, int32_t y) {
    // These ranges leave nibble 8 and byte 0x80 free, since DecodeMove reads them as escapes; e.g.
    // x = -128 takes the i16 form.
    if (x >= -7 && x <= 7) {
        w.Put(static_cast<uint32_t>(x));
    } else if (x >= -127 && x <= 127) {
        w.Put(8);
        w.PutBits(static_cast<uint32_t>(x), 2);
    } else {
        w.Put(8);
        w.PutBits(0x80, 2);
        w.PutBits(static_cast<uint32_t>(x), 4);
    }
    // dy 0 to 14 fits the unsigned nibble; 15 is the escape.
    if (y >= 0 && y <= 14) {
        w.Put(static_cast<uint32_t>(y));
    } else if (y >= -127 && y <= 127) {
        w.Put(15);
        w.PutBits(static_cast<uint32_t>(y), 2);
    } else {
        w.Put(15);
        w.PutBits(0x80, 2);
        w.PutBits(static_cast<uint32_t>(y), 4);
    }
}

// A run covers count unit steps; the count is r + 11 with r in a nibble or an
// explicit form of the dx kind.
constexpr uint32_t kMinRun = 11;
// r reaches 65535 in the unsigned i16 form, so one run covers at most 65546 steps.
constexpr uint32_t kMaxRun = 65535 + kMinRun;

void PutRun(NibbleWriter& w, uint32_t count) {
    const uint32_t r = count - kMinRun;
    w.Put(15);
    w.PutBits(kCodeRun, 2);
    // r is written twice because the decoder reads r and then skips one nibble.
    if (r <= 14) {
        w.Put(r);
        w.Put(r);
        return;
    }
    w.Put(15);
    // r = 15 cannot take the short form, since nibble 15 there escapes to an explicit code; the
    // code kCodeExplicit + 3 * form makes k / 3 equal the form. E.g. count 40: r = 29, form 1,
    // code 250, then byte 0x1D.
    const unsigned form = r <= 15 ? 0 : r <= 255 ? 1 : 2;
    w.PutBits(kCodeExplicit + 3 * form, 2);
    PutForm(w, form, static_cast<int32_t>(r));
}

// Writes steps [from, to) of one contour with the given starting signs.
void EncodeContour(NibbleWriter& w, const WorkStep* steps, uint32_t from, uint32_t to, int8_t sx,
                   int8_t sy) {
    uint32_t k = from;
    while (k < to && !w.overflow) {
        // a and b are the step relative to the current signs, the magnitudes the decoder looks up
        // in the tables.
        const int32_t a = steps[k].dx * sx;
        const int32_t b = steps[k].dy * sy;
        if (a == 1 && b == 1) {
            // Unit steps keep the signs, so the following ones code as (1, 1) too.
            uint32_t count = 1;
            // Only steps exactly equal to (sx, sy) extend the run; runs and pairs leave the signs
            // unchanged, as they do in the decoder.
            while (k + count < to && count < kMaxRun && steps[k + count].dx == sx &&
                   steps[k + count].dy == sy)
                ++count;
            if (count >= kMinRun) {
                PutRun(w, count);
                k += count;
                continue;
            }
            // Two unit steps take one nibble 13, which the decoder hands out as two steps.
            if (count >= 2) {
                w.Put(13);
                k += 2;
                continue;
            }
        }
        int i;
        if ((i = FindTable(kTableA, 13, a, b)) >= 0) {
            w.Put(static_cast<uint32_t>(i));
        } else if ((i = FindTable(kTableB, 16, a, b)) >= 0) {
            w.Put(14);
            w.Put(static_cast<uint32_t>(i));
        } else if ((i = FindTable(kTableC.entries, 234, a, b)) >= 0) {
            w.Put(15);
            w.PutBits(static_cast<uint32_t>(i), 2);
        } else {
            // No table holds (a, b): code 247 + 3 * fx + fy, then both values. E.g. (200, -3): fx
            // 2, fy 0, code 253, then four nibbles and one.
            const unsigned fx = FormFor(a), fy = FormFor(b);
            w.Put(15);
            w.PutBits(kCodeExplicit + 3 * fx + fy, 2);
            PutForm(w, fx, a);
            PutForm(w, fy, b);
        }
        // Same sign rule as the decoder: SignOf of the step itself, which equals sx * a.
        sx = SignOf(steps[k].dx);
        sy = SignOf(steps[k].dy);
        ++k;
    }
}

// Counts the steps of the input form, or -1 when the last one is cut short.
int64_t CountInputSteps(const uint8_t* in, uint32_t length) {
    int64_t count = 0;
    uint32_t i = 0;
    while (i < length) {
        uint32_t size = 1;
        // Input steps are one byte with signed nibbles dx (high) and dy (low), or 0x80 then two
        // signed bytes, or 0x80 0x80 then two little-endian i16. A last step cut short gives -1.
        if (in[i] == 0x80) size = (i + 1 < length && in[i + 1] == 0x80) ? 6 : 3;
        if (length - i < size) return -1;
        i += size;
        ++count;
    }
    return count;
}

void ParseInputSteps(const uint8_t* in, uint32_t length, WorkStep* out) {
    // Relies on CountInputSteps having checked that every step is complete, so no bound is checked
    // here.
    uint32_t i = 0;
    while (i < length) {
        if (in[i] != 0x80) {
            out->dx = SignExtend(in[i] >> 4, 4);
            out->dy = SignExtend(in[i] & 0x0F, 4);
            i += 1;
        } else if (in[i + 1] != 0x80) {
            out->dx = SignExtend(in[i + 1], 8);
            out->dy = SignExtend(in[i + 2], 8);
            i += 3;
        } else {
            out->dx = SignExtend(static_cast<uint32_t>(in[i + 2] | (in[i + 3] << 8)), 16);
            out->dy = SignExtend(static_cast<uint32_t>(in[i + 4] | (in[i + 5] << 8)), 16);
            i += 6;
        }
        ++out;
    }
}

}  // namespace

ErrorCode OutlineEncode(const uint8_t* steps, uint32_t length, uint8_t* output, uint32_t capacity,
                        uint32_t* written) {
    *written = 0;
    // *written stays 0 on every failure and for empty input.
    const int64_t count = length ? CountInputSteps(steps, length) : 0;
    if (count < 0) return ERR_BAD_DATA;
    if (count == 0) return ERR_NONE;
    // Keeps the work buffer's byte size within the int32_t that PlatAlloc takes.
    if (count > INT32_MAX / static_cast<int64_t>(sizeof(WorkStep))) return ERR_TOO_LARGE;
    auto* work = static_cast<WorkStep*>(
        PlatAlloc(static_cast<int32_t>(count * static_cast<int64_t>(sizeof(WorkStep)))));
    if (!work) return ERR_NO_MEMORY;
    ParseInputSteps(steps, length, work);

    // Output is capped at kOutlineMaxEncoded bytes whatever the capacity; going past it ends in
    // ERR_TOO_LARGE.
    NibbleWriter w{output, capacity < kOutlineMaxEncoded ? capacity : kOutlineMaxEncoded};
    const uint32_t n = static_cast<uint32_t>(count);
    uint32_t i = 0;
    bool firstContour = true;
    while (i < n && !w.overflow) {
        int8_t sx = 1, sy = 1;
        // The first contour starts with signs (1, 1) and no move, as the decoder does after
        // OutlineEndShape; each later one codes its first step as a move, then uses signs (-1, 1)
        // as the decoder sets after a move.
        if (!firstContour) {
            PutMove(w, work[i].dx, work[i].dy);
            ++i;
            sx = -1;
        }
        firstContour = false;
        // The contour runs up to the first step at which its sum is (0, 0):
        // exactly where the decoder reports it closed.
        int64_t sumX = 0, sumY = 0;
        uint32_t end = i;
        // The move step is left out of the sums, as in the decoder. Steps after the last close
        // form a final contour that ends at n without closing.
        while (end < n) {
            sumX += work[end].dx;
            sumY += work[end].dy;
            ++end;
            if (sumX == 0 && sumY == 0) break;
        }
        EncodeContour(w, work, i, end, sx, sy);
        i = end;
    }
    PlatFree(work);
    // On overflow the bytes already written stay in output, but *written stays 0.
    if (w.overflow) return ERR_TOO_LARGE;
    *written = static_cast<uint32_t>((w.nibbles + 1) / 2);
    return ERR_NONE;
}

}  // namespace tvl
