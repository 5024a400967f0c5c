// A reader of our own for the printer data the engine writes: it splits the
// bytes into escape sequences, follows the raster state (resolution, planes,
// compression, cursor) and turns the rows back into plane bytes, with the
// blank rows that skips stand for. Tests compare what comes out with the
// engine's own rendering of the page.
//
// Escape sequences: ESC and one character (ESC E), or ESC, a group
// introducer ('*', '&'), a group letter, then value/letter pairs where a
// lower-case letter continues the sequence and an upper-case one ends it.
// "*b" n "V" / "W" carry n data bytes right after the letter.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tvl::printtest {

using Bytes = std::vector<uint8_t>;

// How a row reached the printer.
enum class RowKind {
    Skipped,    // a blank row announced by a skip (or a mono row of nothing)
    OnePlane,   // one plane ended by W
    MonoInColour,  // one plane (V) followed by the two empty planes
    ThreePlanes,   // V, V, W with data (or empty)
};

struct DecodedRow {
    RowKind kind = RowKind::Skipped;
    std::vector<Bytes> planes;  // decompressed, one per plane transferred with data
};

struct PclPage {
    std::vector<std::string> setup;  // the sequences before the first row, as text ("E", "&l2A", ...)
    int paperCode = -1;
    int resolution = 0;
    int planes = 0;
    int cursorX = 0, cursorY = 0;
    bool rasterStarted = false;
    bool rasterEnded = false;   // "*rC" seen
    bool reset = false;         // "E" after the end
    std::vector<DecodedRow> rows;
    std::vector<std::string> sequences;  // every sequence in order, as text
};

struct PclDecode {
    std::vector<PclPage> pages;
    std::string error;  // empty when the stream followed the rules
};

// Mode 2 run-length decoding of `n` bytes; false when a group runs past the end.
inline bool Unpack(const uint8_t* p, size_t n, Bytes* out) {
    size_t i = 0;
    while (i < n) {
        const int8_t c = int8_t(p[i++]);
        if (c >= 0) {
            if (i + size_t(c) + 1 > n) return false;
            out->insert(out->end(), p + i, p + i + c + 1);
            i += size_t(c) + 1;
        } else if (c != -128) {
            if (i >= n) return false;
            out->insert(out->end(), size_t(1 - c), p[i++]);
        }
    }
    return true;
}

inline PclDecode DecodePcl(const Bytes& data) {
    PclDecode d;
    PclPage* page = nullptr;
    int mode = 0;
    std::vector<Bytes> pendingPlanes;
    bool emptyPlanes = false;  // a mode-3 plane of no bytes was seen in this row
    bool rowsBegun = false;    // a row or a skip was seen on this page
    auto fail = [&](const std::string& why, size_t at) {
        d.error = why + " at byte " + std::to_string(at);
        return d;
    };
    size_t i = 0;
    while (i < data.size()) {
        if (data[i] != 0x1B) return fail("data outside a sequence", i);
        const size_t start = i;
        if (i + 1 >= data.size()) return fail("lone ESC", i);
        const uint8_t introducer = data[i + 1];
        if (introducer == 'E') {
            i += 2;
            if (page && page->rasterEnded && !page->reset) {
                // The reset that ends a page.
                page->reset = true;
                page->sequences.push_back("E");
                continue;
            }
            d.pages.push_back(PclPage{});
            page = &d.pages.back();
            page->sequences.push_back("E");
            page->setup.push_back("E");
            mode = 0;
            rowsBegun = false;
            continue;
        }
        if (introducer != '*' && introducer != '&') return fail("unknown sequence", i);
        if (!page) return fail("sequence before a reset", i);
        if (i + 2 >= data.size()) return fail("cut sequence", i);
        const char group = char(data[i + 2]);
        i += 3;
        std::string text{char(introducer), group};
        bool more = true;
        while (more) {
            // value: [+-]digits
            size_t v = i;
            if (v < data.size() && (data[v] == '-' || data[v] == '+')) ++v;
            while (v < data.size() && data[v] >= '0' && data[v] <= '9') ++v;
            if (v >= data.size()) return fail("cut value", i);
            const std::string number(data.begin() + long(i), data.begin() + long(v));
            const long value = number.empty() || number == "-" || number == "+" ? 0 : std::stol(number);
            const char letter = char(data[v]);
            i = v + 1;
            if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z')))
                return fail("bad parameter letter", v);
            more = letter >= 'a' && letter <= 'z';
            const char up = char(more ? letter - 32 : letter);
            text += number + letter;
            const std::string key = std::string{char(introducer), group, up};
            if (key == "&lA") page->paperCode = int(value);
            else if (key == "*tR") page->resolution = int(value);
            else if (key == "*rU") page->planes = int(value);
            else if (key == "*pX") page->cursorX = int(value);
            else if (key == "*pY") page->cursorY = int(value);
            else if (key == "*rA") page->rasterStarted = true;
            else if (key == "*rC") page->rasterEnded = true;
            else if (key == "*bM") mode = int(value);
            else if (key == "*bY") {
                rowsBegun = true;
                if (!pendingPlanes.empty()) return fail("skip inside a row", start);
                for (long k = 0; k < value; ++k) page->rows.push_back(DecodedRow{});
            } else if (key == "*bV" || key == "*bW") {
                rowsBegun = true;
                if (value < 0 || i + size_t(value) > data.size()) return fail("data past the end", start);
                Bytes plane;
                if (mode == 2) {
                    if (!Unpack(&data[i], size_t(value), &plane)) return fail("bad run-length data", i);
                } else if (mode == 3) {
                    if (value != 0) return fail("delta-row data (never sent)", i);
                    emptyPlanes = true;
                } else {
                    plane.assign(data.begin() + long(i), data.begin() + long(i) + value);
                }
                i += size_t(value);
                pendingPlanes.push_back(plane);
                if (up == 'W') {
                    DecodedRow row;
                    const size_t n = pendingPlanes.size();
                    if (n == 1) row.kind = RowKind::OnePlane;
                    else if (n == 3 && emptyPlanes) row.kind = RowKind::MonoInColour;
                    else if (n == 3) row.kind = RowKind::ThreePlanes;
                    else return fail("a row of " + std::to_string(n) + " planes", start);
                    if (row.kind == RowKind::MonoInColour) pendingPlanes.resize(1);
                    row.planes = pendingPlanes;
                    page->rows.push_back(row);
                    pendingPlanes.clear();
                    emptyPlanes = false;
                }
            } else if (key == "*bS" || key == "&lL") {
                // seed row source, perforation skip: no effect on the raster
            } else {
                return fail("unexpected sequence " + key, start);
            }
        }
        page->sequences.push_back(text);
        if (!rowsBegun) page->setup.push_back(text);
    }
    if (!pendingPlanes.empty()) return fail("a row left open", data.size());
    return d;
}

// The bits of a decoded row's plane as a row of `width` pixels (missing bytes are 0).
inline std::vector<uint8_t> RowPixels(const DecodedRow& row, size_t plane, int width) {
    std::vector<uint8_t> px(size_t(width), 0);
    if (plane >= row.planes.size()) return px;
    const Bytes& b = row.planes[plane];
    for (int x = 0; x < width; ++x)
        if (size_t(x / 8) < b.size()) px[size_t(x)] = (b[size_t(x / 8)] >> (7 - x % 8)) & 1;
    return px;
}

}  // namespace tvl::printtest
