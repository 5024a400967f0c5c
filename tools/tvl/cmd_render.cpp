// `tvl render`: one page through the document services into a PNG, the way
// the viewer draws it (24 bits with the page frame) or the way printing does
// (8 bits with the page's palette, 1 bit).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command.h"
#include "container/docfile.h"
#include "flowed.h"
#include "picture.h"
#include "services/docservices.h"
#include "services/reflowservices.h"

namespace tvl::cli {

namespace {
// Runs `tvl render`: it checks the options, opens the file, its document and one page, and works
// out the scale in 128ths of a page unit and the picture size from --dpi, --scale or the reflowed
// column. It then renders into a zero-filled Picture, builds the PNG palette for 8-bit output,
// closes page, document and file through closeAll, rotates if asked and writes the PNG.
// ParseFlowed and FlowPage are shared with `tvl text`, which also parses first and then flows a
// loaded page. ParseInt accepts only a whole decimal string within [lo, hi] and leaves *out
// untouched otherwise, so the caller's defaults survive.
bool ParseInt(const std::string& s, long lo, long hi, long* out) {
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

}  // namespace

// Index i is size number i, so --flowed takes the word or its digit: "medium" and "2" both give
// size 2.
const char* const kFlowedSizes[5] = {"smallest", "smaller", "medium", "larger", "largest"};
// The viewer's notice for a page without flowed text, as one line.
const char* const kNoFlowedText =
    "There is no flowed text to view. Use the Whole Page and Zoom commands to view and navigate the page.";

// Without --flowed it returns true and leaves f alone, but it refuses --width or --screen-dpi
// given on their own. With --flowed it needs a valid size and --width, and it forbids --dpi and
// --scale.
bool ParseFlowed(const Args& args, FlowedOptions* f, std::string* error) {
    if (!args.Has("flowed")) {
        if (args.Has("width") || args.Has("screen-dpi")) {
            *error = "--width and --screen-dpi go with --flowed";
            return false;
        }
        return true;
    }
    f->on = true;
    const std::string size = args.Value("flowed");
    // -1 means no match, because the loop below can only set a value from 0 to 4.
    f->size = -1;
    for (int i = 0; i < 5; ++i)
        if (size == kFlowedSizes[i] || size == std::to_string(i)) f->size = i;
    if (f->size < 0) {
        *error = "--flowed wants 0..4 or smallest, smaller, medium, larger, largest";
        return false;
    }
    if (args.Has("dpi") || args.Has("scale")) {
        *error = "--flowed sets the scale itself: leave out --dpi and --scale";
        return false;
    }
    if (!args.Has("width") || !ParseInt(args.Value("width"), 1, 32767, &f->width)) {
        *error = "--flowed wants --width W, the column width in pixels (1 to 32767)";
        return false;
    }
    // Without --screen-dpi, screenDpi keeps its default of 96.
    if (args.Has("screen-dpi") && !ParseInt(args.Value("screen-dpi"), 1, 10000, &f->screenDpi)) {
        *error = "--screen-dpi wants a whole number from 1 to 10000";
        return false;
    }
    return true;
}

// Uses the scale the viewer picks for this screen dpi and size, reflows the page at that scale
// into the column width, and sizes the picture to that width and the flowed height.
ErrorCode FlowPage(Page* page, const FlowedOptions& f, long* scale, long* width, long* height, std::string* message) {
    *scale = GetFlowedScale(page, int(f.screenDpi), f.size);
    uint16_t flowedHeight = 1;
    // flowedHeight is in page units: at scale 192, a flowed height of 1000 gives 192*1000/128 =
    // 1500 pixels, and the height is never below 1.
    ErrorCode err = ReflowPage(page, int16_t(*scale), int16_t(f.width), &flowedHeight);
    if (err != ERR_NONE) return err;
    // A reflow can succeed and still yield no items. That case returns ERR_NOT_IN_CONTENT with the
    // viewer's notice in *message, and callers print the notice in place of the generic error
    // text.
    if (GetFlowedItemCount(page) == 0) {
        *message = kNoFlowedText;
        return ERR_NOT_IN_CONTENT;
    }
    *width = f.width;
    *height = std::max(1L, *scale * long(flowedHeight) / 128);
    return ERR_NONE;
}

namespace {
int RunRender(const std::vector<std::string>& in) {
    Args args;
    std::string error;
    if (!ParseArgs(in, {"page", "dpi", "scale", "bpp", "o", "flowed", "width", "screen-dpi"},
                   {"rotate", "no-frame", "no-annotations"}, &args, &error))
        return UsageError("render", error);
    // Checks that need no file come first, so usage errors exit 2 before anything is opened.
    if (args.positional.size() != 1) return UsageError("render", "expected one FILE");
    if (!args.Has("o") || args.Value("o").empty()) return UsageError("render", "missing -o OUT.png");
    if (args.Has("dpi") && args.Has("scale")) return UsageError("render", "give either --dpi or --scale");
    // pageNumber counts from 1. dpi 0 and factor 0 mean "not given", which keeps the page's own
    // scale of 128.
    long pageNumber = 1, bpp = 24, dpi = 0;
    double factor = 0;
    if (args.Has("page") && !ParseInt(args.Value("page"), 1, 65535, &pageNumber))
        return UsageError("render", "--page wants a page number from 1");
    // ParseInt bounds bpp to 1..24, and then only the three depths 1, 8 and 24 pass.
    if (args.Has("bpp") && (!ParseInt(args.Value("bpp"), 1, 24, &bpp) || (bpp != 1 && bpp != 8 && bpp != 24)))
        return UsageError("render", "--bpp wants 24, 8 or 1");
    if (args.Has("dpi") && !ParseInt(args.Value("dpi"), 1, 10000, &dpi))
        return UsageError("render", "--dpi wants a whole number from 1 to 10000");
    if (args.Has("scale")) {
        // strtod's end pointer points into the text, so the text must outlive it.
        const std::string text = args.Value("scale");
        char* end = nullptr;
        factor = std::strtod(text.c_str(), &end);
        // The scale is factor*128 and must fit in int16, so the largest factor is just under 256.
        // A NaN fails the !(factor > 0) test.
        if (*end || !(factor > 0) || factor * 128 > 32767)
            return UsageError("render", "--scale wants a factor above 0 and at most 255 (1 = one pixel per page unit)");
    }
    FlowedOptions flowed;
    if (!ParseFlowed(args, &flowed, &error)) return UsageError("render", error);
    const std::string& path = args.positional[0];
    const std::string out = args.Value("o");

    ErrorCode err = ERR_NONE;
    DocFile* file = DocFileOpenUtf8(path.c_str(), &err);
    if (!file) return Fail(path, ErrorText(err, path), err);
    Document* doc = OpenDocument(file, &err);
    if (!doc) {
        DocFileClose(file);
        return Fail(path, ErrorText(err, path), err);
    }
    // Releases in the reverse order of opening. Failures before a page is loaded pass nullptr.
    auto closeAll = [&](Page* page) {
        UnloadPage(page);
        CloseDocument(doc);
        DocFileClose(file);
    };
    // The page number is checked against the count before it becomes the zero-based uint16 index
    // passed to LoadPage.
    if (pageNumber > GetPageCount(doc)) {
        const std::string msg = "no page " + std::to_string(pageNumber) + "; the document has " +
                                std::to_string(GetPageCount(doc)) + " pages";
        closeAll(nullptr);
        return Fail(path, msg, ERR_BAD_DATA);
    }
    PageInfo info{};
    Page* page = LoadPage(doc, uint16_t(pageNumber - 1), &info, &err);
    if (!page) {
        closeAll(nullptr);
        return Fail(path, ErrorText(err, path), err);
    }

    // The page's own resolution is scale 128: one pixel per page unit.
    long scale = 128;
    // Scales the requested dpi against the page's horizontal resolution in 128ths: 300 dpi on a
    // 150-dpi page gives 256. A page without a resolution gets 0, which the size check below
    // rejects.
    if (dpi) scale = info.resX > 0 ? std::lround(double(dpi) * 128 / info.resX) : 0;
    if (factor > 0) scale = std::lround(factor * 128);
    // Sizes round up: at factor 0.5 (scale 64), a page 601 units wide gives (601*64+127)/128 = 301
    // pixels.
    long width = (long(info.width) * scale + 127) / 128, height = (long(info.height) * scale + 127) / 128;
    // Flowed mode replaces scale, width and height with the reflowed column's values.
    if (flowed.on) {
        std::string message;
        err = FlowPage(page, flowed, &scale, &width, &height, &message);
        if (err != ERR_NONE) {
            closeAll(page);
            return Fail(path, message.empty() ? ErrorText(err, path) : message, err);
        }
    }
    // The request carries scale and extent as int16, so each must lie in 1..32767. The byte
    // estimate keeps the pixel buffer at or below 1.5e9 bytes.
    if (scale < 1 || scale > 32767 || width < 1 || height < 1 || width > 32767 || height > 32767 ||
        double(width) * height * bpp / 8 > 1.5e9) {
        closeAll(page);
        return Fail(path, "the picture would be " + std::to_string(width) + " x " + std::to_string(height) +
                              " pixels at scale " + std::to_string(scale) + "/128, outside what can be rendered",
                    ERR_TOO_LARGE);
    }

    Picture pic;
    pic.width = int(width);
    pic.height = int(height);
    pic.bpp = int(bpp);
    pic.stride = StrideOf(pic.width, pic.bpp);
    // RenderPage paints every pixel of the request (the page, and the grey
    // around it or the white of a page without its frame): the picture needs
    // no filling first, and fresh memory makes the rows' padding zero.
    if (!pic.pixels.Assign(size_t(pic.stride) * pic.height, 0)) {
        closeAll(page);
        return Fail(path, ErrorText(ERR_NO_MEMORY, path), ERR_NO_MEMORY);
    }
    // The page's colour table is read for every depth; the 8-bit branch below copies it into the
    // PNG.
    uint16_t paletteLength = 0;
    const uint8_t* palette = GetPagePalette(page, &paletteLength);

    RenderRequest req{};
    req.scale = int16_t(scale);
    req.right = int16_t(width);
    req.bottom = int16_t(height);
    req.pixels = pic.pixels.data();
    req.stride = int16_t(pic.stride);
    req.bitsPerPixel = int16_t(bpp);
    req.palette = palette;
    req.useReflowed = flowed.on ? 1 : 0;
    // The flowed column never gets the page frame, whether or not --no-frame is given.
    req.drawPageFrame = args.Has("no-frame") || flowed.on ? 0 : 1;
    req.drawHighlights = args.Has("no-annotations") ? 0 : 1;
    req.drawImages = 1;
    // The stride also travels as int16, so a 24-bit row wider than about 10922 pixels is refused
    // here even though its width passed the size check.
    if (pic.stride > 32767) {
        closeAll(page);
        return Fail(path, "rows of " + std::to_string(pic.stride) + " bytes are too wide to render", ERR_TOO_LARGE);
    }
    err = RenderPage(page, &req);
    if (err != ERR_NONE) {
        closeAll(page);
        return Fail(path, ErrorText(err, path), err);
    }
    if (bpp == 8) {
        // The 8-bit pixels are the page's colour numbers: its table is the
        // PNG palette, padded with black up to the highest number drawn.
        uint8_t highest = 0;
        for (int y = 0; y < pic.height; ++y)
            for (int x = 0; x < pic.width; ++x) highest = std::max(highest, pic.pixels[size_t(y) * pic.stride + x]);
        // Example: the highest drawn number is 200 and the page table holds 16 colours (48 bytes),
        // so there are max(201, 16) = 201 entries. The first 16 are copied from the page and the
        // rest stay black.
        const size_t colours = std::min<size_t>(256, std::max<size_t>(size_t(highest) + 1, paletteLength / 3));
        pic.palette.assign(colours * 3, 0);
        for (size_t i = 0; i < size_t(paletteLength / 3) && i < colours; ++i)
            for (int k = 0; k < 3; ++k) pic.palette[3 * i + k] = palette[3 * i + k];
    }
    // The pixels and palette are in pic by now, so the document is closed before rotating and
    // writing.
    closeAll(page);
    if (args.Has("rotate")) {
        Picture turned;
        // A rotation failure is reported against the output name, because the document is already
        // closed.
        if (!Rotate(pic, &turned)) return Fail(out, ErrorText(ERR_NO_MEMORY, out), ERR_NO_MEMORY);
        pic = std::move(turned);
    }
    if (!WritePng(out, pic, &error)) return Fail(out, error, ERR_FILE_WRITE);
    return kExitOk;
}

// Constructed during static initialisation, this adds "render" to Commands() before main runs.
const TvlCommandRegistration kRegister({
    "render",
    "render FILE [--page N] [--dpi D | --scale S | --flowed SIZE --width W [--screen-dpi D]] [--bpp 24|8|1] "
    "[--rotate] [--no-frame] [--no-annotations] -o OUT.png",
    "render a page into a PNG",
    "Renders one page (default 1) as the viewer draws it and writes a PNG.\n\n"
    "  --page N      page number, from 1\n"
    "  --dpi D       pixels per inch (default: the page's own resolution)\n"
    "  --scale S     pixels per page unit, e.g. 2 or 0.5 (instead of --dpi)\n"
    "  --bpp B       24 (default, RGB), 8 (the page's palette) or 1 (black and white)\n"
    "  --rotate      turn the picture a quarter turn counter-clockwise, as the rotated view\n"
    "  --no-frame    leave out the grey surroundings and the page outline\n"
    "  --flowed SIZE the page's text reflowed into one column, as the viewer's Flowed mode:\n"
    "                SIZE 0..4 or smallest, smaller, medium, larger, largest; no page frame\n"
    "  --width W     with --flowed: the column (and picture) width in pixels\n"
    "  --screen-dpi D  with --flowed: the screen's pixels per inch (default 96, shown as\n"
    "                the viewer does on such a screen)\n"
    "  --no-annotations  leave out highlights and note marks\n"
    "  -o OUT.png    the PNG to write\n",
    &RunRender,
});

}  // namespace
}  // namespace tvl::cli
