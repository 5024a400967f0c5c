// Value encoders for record payloads: the mirror of the engine's value streams.
#include "builder/valuewriter.h"

#include <array>

namespace tvl::builder {

namespace {

// Appends units of 8, 4 or 2 bits, the top bits of each byte first.
class UnitWriter {
public:
    // `width` must be 8, 4 or 2 so that units never straddle a byte boundary.
    explicit UnitWriter(unsigned width) : width_(width) {}

    void Put(uint32_t unit) {
        // Only the low `width` bits are kept; this is how negative values become their
        // two's-complement units.
        unit &= (1u << width_) - 1u;
        if (bits_ % 8 == 0) bytes_.push_back(0);
        // Units fill each byte from the top. With width 4, the first unit is shifted by 4 and the
        // second by 0.
        const unsigned shift = 8 - width_ - bits_ % 8;
        bytes_.back() = static_cast<uint8_t>(bytes_.back() | (unit << shift));
        bits_ += width_;
    }
    // `count` units of v, most significant first.
    void PutMany(uint32_t v, unsigned count) {
        // With width 4 and count 2, 0xAB is put as A, then B.
        for (unsigned i = count; i-- > 0;) Put(v >> (width_ * i));
    }
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    unsigned width_;
    size_t bits_ = 0;
    std::vector<uint8_t> bytes_;
};

// Accepts both the signed and the unsigned 16-bit range and maps them onto one bit pattern, so -1
// and 65535 both become 0xFFFF.
bool ToPattern(int32_t v, uint16_t* out) {
    if (v < -32768 || v > 65535) return false;
    *out = static_cast<uint16_t>(v);
    return true;
}

// A value that does not fit a byte, or that equals the escape byte, is written as the escape
// followed by two bytes, high first. With escape 128, the value 128 becomes 128, 0, 128.
void PutByteEscaped(UnitWriter& w, uint8_t escape, uint16_t v) {
    if (v <= 255 && v != escape) {
        w.Put(v);
    } else {
        w.Put(escape);
        w.PutMany(v, 2);
    }
}

// Encodings 3 (signed) and 4 (unsigned), escape nibble 8 / 15.
void PutNibbleEscaped(UnitWriter& w, bool isSigned, uint16_t v) {
    const uint32_t escape = isSigned ? 8 : 15;
    const int32_t s = static_cast<int16_t>(v);
    // One nibble for -7..7 signed or 0..14 unsigned; -8 and 15 are excluded because they are the
    // escapes.
    if (isSigned ? (s >= -7 && s <= 7) : (v <= 14)) {
        w.Put(static_cast<uint32_t>(s));
        return;
    }
    // Escape + two nibbles, when the first of them is not the escape itself.
    if (isSigned ? (s >= -128 && s <= 127 && ((s >> 4) & 15) != 8) : (v <= 239)) {
        // For example, signed -100 (0x9C) is written as the nibbles 8, 9, C.
        w.Put(escape);
        w.PutMany(static_cast<uint32_t>(s) & 0xFF, 2);
        return;
    }
    // Two escapes in a row select the four-nibble form.
    w.Put(escape);
    w.Put(escape);
    if ((v >> 12) == escape) w.Put(escape);  // the reader takes a leading escape as "read again"
    w.PutMany(v, 4);
}

// Encodings 5 (signed) and 6 (unsigned): escape unit 2 / 3, then 6-bit escape 32 / 63.
void PutBitsEscaped(UnitWriter& w, bool isSigned, uint16_t v) {
    const uint32_t escape = isSigned ? 2 : 3;
    const uint32_t escape6 = isSigned ? 32 : 63;
    const int32_t s = static_cast<int16_t>(v);
    // One 2-bit unit for -1..1 signed or 0..2 unsigned; the fourth pattern is the escape.
    if (isSigned ? (s >= -1 && s <= 1) : (v <= 2)) {
        w.Put(static_cast<uint32_t>(s));
        return;
    }
    // A 6-bit value in three units, except the 6-bit escape itself.
    if (isSigned ? (s >= -31 && s <= 31) : (v <= 62)) {
        w.Put(escape);
        w.PutMany(static_cast<uint32_t>(s) & 63, 3);
        return;
    }
    // The longest form: the escape unit, the 6-bit escape, then all 16 bits in eight units.
    // Unsigned 100 takes this form.
    w.Put(escape);
    w.PutMany(escape6, 3);
    w.PutMany(v, 8);
}

struct Run {
    uint16_t value;
    uint16_t length;
};

// Groups equal neighbours into (value, length) pairs; 5, 5, 5, 2 gives (5, 3) and (2, 1). A run
// stops at 65535 so that its length fits 16 bits.
std::vector<Run> MakeRuns(const std::vector<uint16_t>& values) {
    std::vector<Run> runs;
    for (uint16_t v : values) {
        if (!runs.empty() && runs.back().value == v && runs.back().length < 65535) {
            ++runs.back().length;
        } else {
            runs.push_back(Run{v, 1});
        }
    }
    return runs;
}

void PutBE16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

// Values are first reduced to 16-bit patterns. The result is nullopt when a value is outside
// -32768..65535 or the encoding number is not handled. Encodings 7 to 9 write each run's value and
// length, and 11 and 13 refuse values above 255.
std::optional<std::vector<uint8_t>> EncodeValues(uint8_t encoding, std::span<const int32_t> values) {
    std::vector<uint16_t> v;
    v.reserve(values.size());
    for (int32_t x : values) {
        uint16_t p;
        if (!ToPattern(x, &p)) return std::nullopt;
        v.push_back(p);
    }
    switch (encoding) {
        case 1:
        case 2: {
            UnitWriter w(8);
            for (uint16_t x : v) PutByteEscaped(w, encoding == 1 ? 128 : 255, x);
            return w.Take();
        }
        case 3:
        case 4: {
            UnitWriter w(4);
            for (uint16_t x : v) PutNibbleEscaped(w, encoding == 3, x);
            return w.Take();
        }
        case 5:
        case 6: {
            UnitWriter w(2);
            for (uint16_t x : v) PutBitsEscaped(w, encoding == 5, x);
            return w.Take();
        }
        case 7:
        case 8: {
            UnitWriter w(4);
            for (const Run& r : MakeRuns(v)) {
                PutNibbleEscaped(w, encoding == 7, r.value);
                PutNibbleEscaped(w, encoding == 7, r.length);
            }
            return w.Take();
        }
        case 9: {
            std::vector<uint8_t> out;
            for (const Run& r : MakeRuns(v)) {
                PutBE16(out, r.value);
                PutBE16(out, r.length);
            }
            return out;
        }
        case 11:
        case 13: {
            std::vector<uint8_t> out;
            for (uint16_t x : v) {
                if (x > 255) return std::nullopt;
                out.push_back(static_cast<uint8_t>(x));
            }
            return out;
        }
        case 12: {
            std::vector<uint8_t> out;
            for (uint16_t x : v) PutBE16(out, x);
            return out;
        }
        default:
            return std::nullopt;
    }
}

// Each run is written as its u16 repeat count followed by the element's bytes. A run of 0, or an
// element of the wrong size, makes the whole encoding fail.
std::optional<std::vector<uint8_t>> EncodeElementRuns(std::span<const ElementRun> runs,
                                                      uint16_t elementSize) {
    std::vector<uint8_t> out;
    for (const ElementRun& r : runs) {
        if (r.run == 0 || r.element.size() != elementSize) return std::nullopt;
        PutBE16(out, r.run);
        out.insert(out.end(), r.element.begin(), r.element.end());
    }
    return out;
}

// Sums the repeat counts in 32 bits; runs of 3 and 2 give 5 elements.
uint32_t ElementRunCount(std::span<const ElementRun> runs) {
    uint32_t n = 0;
    for (const ElementRun& r : runs) n += r.run;
    return n;
}

// Tries the encodings in kOrder and replaces the best only on a strictly shorter payload, so on a
// tie the earlier one wins (11 before 12, and so on). With randomAccessOnly set, only the
// fixed-width encodings 11 and 12 are tried.
ChosenEncoding ChooseEncoding(std::span<const int32_t> values, bool randomAccessOnly) {
    static constexpr std::array<uint8_t, 11> kOrder = {11, 12, 1, 2, 4, 3, 6, 5, 8, 7, 9};
    ChosenEncoding best;
    bool have = false;
    for (uint8_t e : kOrder) {
        if (randomAccessOnly && e != 11 && e != 12) continue;
        auto payload = EncodeValues(e, values);
        if (!payload) continue;
        if (!have || payload->size() < best.payload.size()) {
            best.encoding = e;
            best.payload = std::move(*payload);
            have = true;
        }
    }
    return best;
}

}  // namespace tvl::builder
