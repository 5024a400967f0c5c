// The print page pipeline: geometry, the colour test of a band, error
// diffusion, and the band loop that renders, dithers and sends rows.
#include "print/printpage.h"

#include <cstring>

#include "content/cursors.h"
#include "platform/platform.h"
#include "print/pcl.h"
#include "raster/render.h"

namespace tvl {

// ---- geometry ------------------------------------------------------------------------

static int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

ErrorCode PrintGeometryCompute(int32_t width, int32_t height, int32_t resX, const PrintRequest* request,
                               PrintGeometry* g) {
    std::memset(g, 0, sizeof(*g));
    // The page's values are signed 16-bit: beyond that they are negative.
    if (width <= 0 || height <= 0 || resX <= 0 || width > 32767 || height > 32767 || resX > 32767)
        return ERR_BAD_DATA;
    g->dpi = request && request->resolutionFlag ? 150 : 300;
    g->scale = g->dpi * 128 / resX;
    // The renderer takes 16-bit scales; 0 would divide by zero below.
    if (g->scale < 1 || g->scale > 32767) return ERR_BAD_DATA;
    const int64_t s = g->scale;

    // The longer side in hundredths of an inch picks the paper.
    const int32_t w100 = width * 100 / resX, h100 = height * 100 / resX;
    const int32_t longer = w100 > h100 ? w100 : h100;
    if (longer <= 1149) {
        g->paperKind = kPaperLetter;
        g->paperWidth = 2550;
        g->paperHeight = 3300;
    } else if (longer <= 1199) {
        g->paperKind = kPaperA4;
        g->paperWidth = 2480;
        g->paperHeight = 3508;
    } else {
        g->paperKind = kPaperLegal;
        g->paperWidth = 2550;
        g->paperHeight = 4200;
    }
    g->landscape = h100 < w100 ? 1 : 0;
    g->PW = int32_t(int64_t(resX) * g->paperWidth / 300);
    g->PH = int32_t(int64_t(resX) * g->paperHeight / 300);

    // The margins come from the user's settings, unchecked: in 64 bits, and
    // clamped into the paper, so the raster stays on it and every number
    // derived from them stays small.
    const int64_t left = request ? request->leftMargin : 0, top = request ? request->topMargin : 0;
    g->ML = int32_t(Clamp64(left * 300 / 1000, 0, g->paperWidth));
    g->MT = int32_t(Clamp64(top * 300 / 1000, 0, g->paperHeight));
    g->ml = int32_t(int64_t(resX) * g->ML / 300);
    g->mt = int32_t(int64_t(resX) * g->MT / 300);
    g->TW = g->PW > g->ml ? g->PW : g->ml;
    g->TH = g->PH > g->mt ? g->PH : g->mt;

    g->x0 = int32_t(s * g->ml / 128);
    g->y0 = int32_t(s * g->mt / 128);
    g->B = int32_t((s * g->TW + 127) / 128 - g->x0);
    g->yBottom = int32_t((s * g->TH + 127) / 128);
    g->R1 = ((g->B + 31) / 32) * 4;
    if (g->R1 < 1) g->R1 = 1;
    g->R24 = 24 * g->R1;
    g->BR1 = 64000 / (2 * g->B + 8);
    g->BR24 = 64000 / g->R24;
    return ERR_NONE;
}

// ---- colour test -----------------------------------------------------------------------

// Glyphs may overhang their block, line and word boxes (as the renderer allows).
static constexpr int32_t kOverhang = 12;

namespace {

struct ColourTest {
    PageContent* content;
    const int32_t* band;
    const uint8_t* colours;
    uint16_t count;

    bool Meets(int32_t left, int32_t top, int32_t right, int32_t bottom) const {
        return left < band[2] && right > band[0] && top < band[3] && bottom > band[1];
    }
    bool Meets(const Box& b, int32_t margin) const {
        return Meets(int32_t(b.left) - margin, int32_t(b.top) - margin, int32_t(b.right) + margin,
                     int32_t(b.bottom) + margin);
    }
    // A colour number outside the table draws black.
    bool IsColour(uint16_t colour) const {
        if (!colours || colour >= count) return false;
        const uint8_t* c = colours + size_t(colour) * 3;
        const bool black = c[0] == 0 && c[1] == 0 && c[2] == 0;
        const bool white = c[0] == 255 && c[1] == 255 && c[2] == 255;
        return !black && !white;
    }
    // An element drawn in colour inside the band, boxed as the filler boxes it.
    bool ElementInColour(ElementCursor* e) const {
        if (!e->position) return false;
        ShapeRef ref{};
        ElementShape(e, &ref);
        if (!ref.entry) return false;
        const int32_t x = ElementX(e), y = ElementY(e);
        if (!Meets(x, y, x + ref.entry->width, y + ref.entry->height)) return false;
        return IsColour(ElementColour(e));
    }
};

}  // namespace

static bool TextInColour(const ColourTest& t, ItemCursor* item) {
    LineCursor line{};
    WordCursor word{};
    ElementCursor ch{};
    const uint32_t passes = ItemPassCount(item);
    const uint32_t lineFirst = item->linesBefore;
    const uint32_t lineEnd = lineFirst + item->lineCount;
    bool found = false;
    // Pass 0 is the characters themselves; higher passes their overlays,
    // which have colours of their own.
    for (uint32_t p = 0; p < passes && !found; ++p) {
        item->pass = static_cast<int16_t>(p);
        line.flags = word.flags = ch.flags = 0;
        for (uint32_t l = lineFirst; l < lineEnd && l <= 0xFFFF && !found; ++l) {
            SeekLine(item, &line, static_cast<uint16_t>(l));
            if (!(line.flags & kCursorOn)) break;
            if (!line.line || !t.Meets(line.line->box, kOverhang)) continue;
            const uint32_t wordEnd = uint32_t(line.wordsBefore) + line.wordCount;
            for (uint32_t k = line.wordsBefore; k < wordEnd && k <= 0xFFFF && !found; ++k) {
                SeekWord(&line, &word, static_cast<uint16_t>(k));
                if (!(word.flags & kCursorOn)) break;
                if (!word.box || !t.Meets(*word.box, kOverhang)) continue;
                const uint32_t charEnd = uint32_t(word.charsBefore) + word.charCount;
                for (uint32_t c = word.charsBefore; c < charEnd && c <= 0xFFFF; ++c) {
                    SeekChar(&word, &ch, static_cast<uint16_t>(c));
                    if (!(ch.flags & kCursorOn)) break;
                    if (ch.pass != p) continue;
                    if (t.ElementInColour(&ch)) {
                        found = true;
                        break;
                    }
                }
            }
        }
    }
    item->pass = 0;
    return found;
}

static bool RunInColour(const ColourTest& t, ItemCursor* item, bool shapes) {
    ElementCursor e{};
    const uint32_t first = shapes ? item->shapesBefore : item->decorationsBefore;
    const uint32_t end = first + (shapes ? item->shapeCount : item->decorationCount);
    for (uint32_t i = first; i < end && i <= 0xFFFF; ++i) {
        if (shapes) {
            SeekShape(item, &e, static_cast<uint16_t>(i));
        } else {
            SeekDecoration(item, &e, static_cast<uint16_t>(i));
        }
        if (!(e.flags & kCursorOn)) break;
        if (t.ElementInColour(&e)) return true;
    }
    return false;
}

int BandNeedsColour(PageContent* content, const int32_t band[4], ErrorCode* err) {
    if (err) *err = ERR_NONE;
    if (!content || !band) return 0;
    ColourTest t{content, band, nullptr, 0};
    uint16_t length = 0;
    t.colours = DocumentPalette(content, content->header.colourTable, &length);
    if (!t.colours || length < 3) {
        // The renderer falls back to the built-in greys: so does the test.
        t.colours = DocumentPalette(content, kBuiltInPalette, &length);
    }
    t.count = static_cast<uint16_t>(length / 3);

    // Cursors on the stack: the test allocates nothing.
    BlockCursor block{};
    ItemCursor item{};
    for (uint32_t b = 0; b < content->header.blockCount; ++b) {
        OpenBlock(content, &block, static_cast<uint16_t>(b));
        if (!(block.flags & kCursorOn)) break;
        if (!block.box || !t.Meets(*block.box, kOverhang)) continue;
        for (FirstItem(&block, &item); item.flags & kCursorOn; NextItem(&block, &item)) {
            bool colour = false;
            switch (item.kind) {
                case ImageItem: {
                    const Box box = ImageBox(&item);
                    colour = !BoxIsEmpty(box) && t.Meets(box, 0);
                    break;
                }
                case TextItem: colour = TextInColour(t, &item); break;
                case ShapeRun: colour = RunInColour(t, &item, true); break;
                case DecorationRun: colour = RunInColour(t, &item, false); break;
                default: break;  // markers draw nothing
            }
            if (colour) return 1;
        }
    }
    return 0;
}

// ---- error diffusion -------------------------------------------------------------------

// The tone curve: dark values are spread out (0 -> 0, 25 -> 150), the rest
// compressed into 150..255.
static inline int32_t Tone(int32_t c) { return c < 26 ? 6 * c : (105 * c - 2625) / 230 + 150; }

void DitherPlaneRow(const uint8_t* first, int32_t step, int32_t count, int channel, int16_t* error, uint8_t* plane) {
    if (count <= 0) return;
    std::memset(plane, 0, size_t(count + 7) / 8);
    // One error row serves both rows: entries left of the pixel already
    // hold the next row's errors, the pixel's own entry and those right of
    // it still the current row's. What cannot be stored yet is carried:
    // 7/16 to the right neighbour and the remainder for the next row's
    // pixel below-right.
    int32_t right = 0, belowRight = 0;
    for (int32_t x = 0; x < count; ++x) {
        const uint8_t* p = first + int64_t(x) * step;
        const uint8_t rgb[3] = {p[2], p[1], p[0]};  // the buffer holds B, G, R
        const int32_t c = channel < 0 ? Luma(rgb) : p[channel];
        const int32_t sum = Tone(c) + error[x + 1] + right;
        int32_t e;
        if (sum > 127) {
            e = sum - 255;  // light: no dot
            if (e > 0) e = 0;
        } else {
            plane[x >> 3] = uint8_t(plane[x >> 3] | (0x80 >> (x & 7)));
            e = sum < 0 ? 0 : sum;
        }
        const int32_t e7 = 7 * e / 16, e3 = 3 * e / 16, e5 = 5 * e / 16;
        if (x > 0) error[x] = int16_t(error[x] + e3);
        error[x + 1] = int16_t(e5 + belowRight);
        belowRight = e - e3 - e5 - e7;
        right = e7;
    }
}

// ---- the page --------------------------------------------------------------------------

namespace {

struct PrintBuffers {
    uint8_t* mono;      // R1 x BR1
    uint8_t* colour;    // BR24 x R24, grey and colour only
    uint8_t* output;    // kPclBufferSize
    uint8_t* scratch;   // compressed row
    int16_t* errors;    // per plane R24 / 3 + 2 entries, grey and colour only
    uint8_t* plane;     // one dithered plane row
    uint8_t* rotation;  // one turned mono row, landscape only
};

// The windows belong to the print run's scratch when it lent them.
void FreeBuffers(PrintBuffers* b, const PrintScratch* scratch) {
    if (!scratch || b->mono != scratch->mono) PlatFree(b->mono);
    if (!scratch || b->colour != scratch->colour) PlatFree(b->colour);
    PlatFree(b->output);
    PlatFree(b->scratch);
    PlatFree(b->errors);
    PlatFree(b->plane);
    PlatFree(b->rotation);
    std::memset(b, 0, sizeof(*b));
}

struct Printer {
    const PrintRequest* request;
    DocFile* file;
    PageContent* content;
    PrintGeometry g;
    PrintBuffers buf;
    PclOutput out;
    int16_t pending;      // blank rows not yet announced
    int32_t rowBytes;     // (B + 7) / 8
    int32_t reserve;      // room one row needs in the output buffer
    int32_t errorStride;  // entries per plane's error row
    int32_t monoCap, colourCap;      // rows (landscape: columns) a window holds
    int32_t monoBytes, colourBytes;  // the windows' buffers
    bool colourMode, grey;

    bool Dithers() const { return colourMode || grey; }

    ErrorCode Render(int32_t left, int32_t top, int32_t right, int32_t bottom, bool colour, int32_t stride) {
        RenderContext ctx{};
        ctx.file = file;
        ctx.content = content;
        ctx.scale = static_cast<int16_t>(g.scale);
        ctx.left = static_cast<int16_t>(left);
        ctx.top = static_cast<int16_t>(top);
        ctx.right = static_cast<int16_t>(right);
        ctx.bottom = static_cast<int16_t>(bottom);
        ctx.pixels = colour ? buf.colour : buf.mono;
        ctx.stride = static_cast<int16_t>(stride);
        ctx.bitsPerPixel = colour ? 24 : 1;
        ctx.palette = nullptr;  // only 8-bit output reads it
        ctx.drawPageFrame = 0;
        ctx.drawHighlights = 0;
        ctx.drawImages = request->printImages ? 1 : 0;
        return RenderContent(&ctx);
    }

    ErrorCode MakeRoom() {
        if (out.count + reserve <= kPclBufferSize) return ERR_NONE;
        return PclFlush(request, &out, reserve);
    }

    // One printer row rendered at 1 bit per pixel.
    ErrorCode MonoRow(const uint8_t* row) {
        ErrorCode err = MakeRoom();
        if (err != ERR_NONE) return err;
        // One plane per row: blank rows are counted and skipped. In colour
        // mode the row is the first plane and the other two are sent empty.
        const int blank = PclRow(row, rowBytes, &out, buf.scratch, &pending, kPclSinglePlane, !colourMode, !colourMode);
        if (colourMode && !blank) PclEmptyPlanes(&out);
        return ERR_NONE;
    }

    // One printer row of 24-bit pixels read at first + x * step.
    ErrorCode DitheredRow(const uint8_t* first, int32_t step) {
        const int planes = grey ? 1 : 3;
        for (int p = 0; p < planes; ++p) {
            // Planes 0, 1, 2 from red, green, blue (bytes 2, 1, 0 of a pixel).
            DitherPlaneRow(first, step, g.B, grey ? -1 : 2 - p, buf.errors + p * errorStride, buf.plane);
            ErrorCode err = MakeRoom();
            if (err != ERR_NONE) return err;
            PclRow(buf.plane, rowBytes, &out, buf.scratch, &pending, grey ? kPclSinglePlane : int16_t(p), false,
                   p == planes - 1);
        }
        return ERR_NONE;
    }

    ErrorCode Progress(int32_t done) {
        const int32_t total = g.yBottom - g.y0;
        return PclProgress(request, static_cast<int16_t>(total > 0 ? done * 100 / total + 2 : 2));
    }

    int NeedsColour(int32_t left, int32_t top, int32_t right, int32_t bottom, ErrorCode* err) {
        const int32_t band[4] = {left, top, right, bottom};
        return BandNeedsColour(content, band, err);
    }

    // The band that starts at device row (portrait) or column (landscape)
    // m: its size and whether it is printed in colour. Only grey and colour
    // printing test for colour; a band that needs it is cut to a colour
    // band's size and tested again, and that answer decides.
    ErrorCode PlanBand(int32_t m, int32_t* size, int* colour) {
        const int32_t s = g.scale;
        const int32_t left = g.yBottom - m;
        ErrorCode err = ERR_NONE;
        *colour = 0;
        if (!g.landscape) {
            *size = left < g.BR1 ? left : g.BR1;
            if (!Dithers()) return ERR_NONE;
            *colour = NeedsColour(g.ml, m * 128 / s, g.TW, (s + (m + *size) * 128 - 1) / s, &err);
            if (err == ERR_NONE && *colour && *size > g.BR24) {
                *size = g.BR24;
                *colour = NeedsColour(g.ml, m * 128 / s, g.TW, (s + (m + *size) * 128 - 1) / s, &err);
            }
            return err;
        }
        *size = left < g.BR1 / 8 ? left : g.BR1 / 8;
        if (!Dithers()) return ERR_NONE;
        *colour = NeedsColour(m * 128 / s, g.PW - g.TW, (s + (m + *size) * 128 - 1) / s, g.PW - g.ml, &err);
        const int32_t colourSize = 3 * (g.BR24 / 3);
        if (err == ERR_NONE && *colour && *size > colourSize) {
            *size = colourSize;
            *colour = NeedsColour(m * 128 / s, g.PW - g.TW, (s + (m + *size) * 128 - 1) / s, g.PW - g.ml, &err);
        }
        return err;
    }

    // The rows (portrait) or columns (landscape) a window can hold.
    int32_t Capacity(bool colour) const { return colour ? colourCap : monoCap; }

    // Bands are planned one by one exactly as they are defined, but
    // consecutive bands of the same kind are rendered together, up to the
    // window's size: a rendering's pixels do not depend on how the page is
    // cut into renderings, and each rendering has a fixed cost (its fill
    // state, its outline cache) that bands of a dozen rows would pay
    // hundreds of times per page.
    ErrorCode Bands() {
        ErrorCode err = ERR_NONE;
        int32_t m = g.y0;
        int32_t size = 0;
        int colour = 0;
        if (m < g.yBottom) err = PlanBand(m, &size, &colour);
        while (err == ERR_NONE && m < g.yBottom) {
            const int windowColour = colour;
            int32_t end = m + size;
            // Gather the following bands of the same kind; the first band of
            // another kind (or past the window) starts the next window.
            while (err == ERR_NONE && end < g.yBottom) {
                err = PlanBand(end, &size, &colour);
                if (err != ERR_NONE || colour != windowColour || end + size - m > Capacity(windowColour != 0)) break;
                end += size;
            }
            if (err != ERR_NONE) break;
            err = g.landscape ? LandscapeWindow(m, end, windowColour != 0) : PortraitWindow(m, end, windowColour != 0);
            m = end;
        }
        return err;
    }

    ErrorCode PortraitWindow(int32_t m, int32_t end, bool colour) {
        const int32_t stride = colour ? g.R24 : g.R1;
        ErrorCode err = Render(g.x0, m, g.x0 + g.B, end, colour, stride);
        const uint8_t* pixels = colour ? buf.colour : buf.mono;
        for (int32_t i = 0; i < end - m && err == ERR_NONE; ++i) {
            const uint8_t* row = pixels + int64_t(i) * stride;
            err = colour ? DitheredRow(row, 3) : MonoRow(row);
            if (err == ERR_NONE) err = Progress(m + i - g.y0);
        }
        return err;
    }

    // Turned a quarter clockwise: page columns become printer rows, the
    // page's bottom comes first in each printer row.
    ErrorCode LandscapeWindow(int32_t m, int32_t end, bool colour) {
        const int32_t top = int32_t(int64_t(g.scale) * (g.PW - g.TW) / 128);
        const int32_t cols = end - m;
        const int32_t stride = colour ? 3 * cols : (cols + 7) / 8;
        ErrorCode err = Render(m, top, end, top + g.B, colour, stride);
        for (int32_t k = 0; k < cols && err == ERR_NONE; ++k) {
            if (colour) {
                err = DitheredRow(buf.colour + int64_t(g.B - 1) * stride + 3 * k, -stride);
            } else {
                std::memset(buf.rotation, 0, size_t(rowBytes));
                const uint8_t* column = buf.mono + (k >> 3);
                const uint8_t bit = uint8_t(0x80 >> (k & 7));
                for (int32_t j = 0; j < g.B; ++j)
                    if (column[int64_t(g.B - 1 - j) * stride] & bit)
                        buf.rotation[j >> 3] = uint8_t(buf.rotation[j >> 3] | (0x80 >> (j & 7)));
                err = MonoRow(buf.rotation);
            }
            if (err == ERR_NONE) err = Progress(m + k - g.y0);
        }
        return err;
    }

    // Window sizes from the byte budget; never below one band.
    void SizeWindows(int32_t windowBytes) {
        if (!g.landscape) {
            monoCap = windowBytes / g.R1 > g.BR1 ? windowBytes / g.R1 : g.BR1;
            colourCap = windowBytes / g.R24 > g.BR24 ? windowBytes / g.R24 : g.BR24;
            monoBytes = monoCap * g.R1;
            colourBytes = colourCap * g.R24;
        } else {
            const int32_t B = g.B > 0 ? g.B : 1;
            monoCap = 8 * (windowBytes / B) > g.BR1 / 8 ? 8 * (windowBytes / B) : g.BR1 / 8;
            colourCap = windowBytes / (3 * B) > 3 * (g.BR24 / 3) ? windowBytes / (3 * B) : 3 * (g.BR24 / 3);
            monoBytes = B * ((monoCap + 7) / 8);
            colourBytes = B * 3 * colourCap;
        }
    }

    // A window from the run's scratch, grown there when too small; without
    // scratch a block of the page's own.
    uint8_t* Window(uint8_t* PrintScratch::*block, int32_t PrintScratch::*size, int32_t bytes) {
        PrintScratch* scratch = request->scratch;
        if (!scratch) return static_cast<uint8_t*>(PlatAlloc(bytes));
        if (scratch->*block && scratch->*size >= bytes) return scratch->*block;
        PlatFree(scratch->*block);
        scratch->*block = static_cast<uint8_t*>(PlatAlloc(bytes));
        scratch->*size = scratch->*block ? bytes : 0;
        return scratch->*block;
    }

    ErrorCode Allocate() {
        const int32_t planes = colourMode ? 3 : 1;
        errorStride = g.R24 / 3 + 2;
        const int32_t scratch = PclCompressBound(rowBytes) > rowBytes + 28 ? PclCompressBound(rowBytes) : rowBytes + 28;
        const int32_t small = rowBytes > 0 ? rowBytes : 1;
        buf.mono = Window(&PrintScratch::mono, &PrintScratch::monoBytes, monoBytes);
        buf.output = static_cast<uint8_t*>(PlatAlloc(kPclBufferSize));
        buf.scratch = static_cast<uint8_t*>(PlatAlloc(scratch));
        bool ok = buf.mono && buf.output && buf.scratch;
        if (ok && Dithers()) {
            buf.colour = Window(&PrintScratch::colour, &PrintScratch::colourBytes, colourBytes);
            buf.errors = static_cast<int16_t*>(PlatAllocZero(int32_t(planes * errorStride * sizeof(int16_t))));
            buf.plane = static_cast<uint8_t*>(PlatAlloc(small));
            ok = buf.colour && buf.errors && buf.plane;
        }
        if (ok && g.landscape) {
            buf.rotation = static_cast<uint8_t*>(PlatAlloc(small));
            ok = buf.rotation != nullptr;
        }
        return ok ? ERR_NONE : ERR_NO_MEMORY;
    }
};

}  // namespace

void PrintScratchFree(PrintScratch* scratch) {
    if (!scratch) return;
    PlatFree(scratch->mono);
    PlatFree(scratch->colour);
    *scratch = PrintScratch{};
}

ErrorCode PrintPageRaster(const PrintRequest* request, DocFile* file, PageContent* content) {
    return PrintPageRasterWindow(request, file, content, kPrintWindowBytes);
}

ErrorCode PrintPageRasterWindow(const PrintRequest* request, DocFile* file, PageContent* content,
                                int32_t windowBytes) {
    if (!request || !content) return ERR_BAD_DATA;
    Printer pr{};
    pr.request = request;
    pr.file = file;
    pr.content = content;
    const PageHeader& h = content->header;
    ErrorCode err = PrintGeometryCompute(int16_t(h.width), int16_t(h.height), int16_t(h.resX), request, &pr.g);
    if (err != ERR_NONE) return err;
    const PrintGeometry& g = pr.g;
    pr.colourMode = request->colourMode == kPrintColour;
    pr.grey = request->colourMode == kPrintGrey;
    pr.rowBytes = (g.B + 7) / 8;
    pr.reserve = PclRowReserve(pr.rowBytes, g.yBottom - g.y0);
    // Bands of no rows would never end the page.
    if (g.BR1 < 1 || (g.landscape && g.BR1 / 8 < 1) ||
        (pr.Dithers() && (g.BR24 < 1 || (g.landscape && g.BR24 / 3 < 1))))
        return ERR_NO_MEMORY;
    pr.SizeWindows(windowBytes);
    err = pr.Allocate();
    if (err != ERR_NONE) {
        FreeBuffers(&pr.buf, request->scratch);
        return err;
    }
    pr.out = PclOutput{pr.buf.output, 0, 0};

    PclPageSetup(request, g.paperKind, int16_t(h.resX), g.ml, g.mt, g.ML, g.MT, &pr.out);
    err = PclFlush(request, &pr.out, 0);
    // Margins that leave no paper print an empty page.
    if (err == ERR_NONE && g.B > 0) err = pr.Bands();
    if (err == ERR_NONE) err = PclProgress(request, 102);
    // The page is ended whatever happened, so the printer is left ready;
    // after a failed write the buffer may still be full.
    ErrorCode endErr = ERR_NONE;
    if (pr.out.count > kPclBufferSize - 6) endErr = PclFlush(request, &pr.out, 0, false);
    PclPageEnd(&pr.out);
    const ErrorCode lastErr = PclFlush(request, &pr.out, 0, false);
    if (endErr == ERR_NONE) endErr = lastErr;
    if (err == ERR_NONE) err = endErr;
    if (err == ERR_NONE && pr.out.overflow) err = ERR_TOO_LARGE;
    FreeBuffers(&pr.buf, request->scratch);
    return err;
}

}  // namespace tvl
