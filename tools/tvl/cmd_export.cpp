// `tvl export`: a document as a PDF (through the exporter library) or as one
// PNG per page, drawn as `tvl render` draws them.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command.h"
#include "container/docfile.h"
#ifndef TVL_EXPORT_ELSEWHERE
#include "export/pdfexport.h"
#endif
#include "picture.h"
#include "services/docservices.h"

namespace tvl::cli {
namespace {

#ifdef TVL_EXPORT_ELSEWHERE
// In this build the whole command runs in the full tool, which gets the same arguments.
int RunExport(const std::vector<std::string>& in) { return RunFullTool("export", in); }
#else
// Opens the file and the document, renders each chosen page into a 24-bit picture and writes it as
// DIR/page-NNN.png. A dpi of 0 keeps each page's own resolution. The first page that fails stops
// the run with that page's error, and PNGs already written stay where they are.
int ExportPng(const std::string& path, const std::string& dir, long dpi, const std::string& range, bool annotations) {
    ErrorCode err = ERR_NONE;
    DocFile* file = DocFileOpenUtf8(path.c_str(), &err);
    if (!file) return Fail(path, ErrorText(err, path), err);
    Document* doc = OpenDocument(file, &err);
    if (!doc) {
        DocFileClose(file);
        return Fail(path, ErrorText(err, path), err);
    }
    // Every return after the document opened goes through closeAll, so the document is closed
    // before its file. Pages are unloaded separately before that.
    auto closeAll = [&]() {
        CloseDocument(doc);
        DocFileClose(file);
    };
    std::vector<uint16_t> pages;
    // An empty range means all pages. Otherwise the parser fills pages with indexes from 0 and
    // fails on text that reaches outside the document's page count.
    if (!range.empty() && !exporter::ParsePageRange(range, GetPageCount(doc), &pages)) {
        closeAll();
        return UsageError("export", "--pages wants a range such as 1-3,7 within the document's " +
                                        std::to_string(GetPageCount(doc)) + " pages");
    }
    if (pages.empty())
        for (uint16_t i = 0; i < GetPageCount(doc); ++i) pages.push_back(i);
    // The result of mkdir is not looked at: a directory that already exists is used as it is, and
    // one that cannot be made shows up as the first WritePng failure.
    mkdir(dir.c_str(), 0777);
    for (size_t i = 0; i < pages.size(); ++i) {
        PageInfo info{};
        Page* page = LoadPage(doc, pages[i], &info, &err);
        if (!page) {
            closeAll();
            return Fail(path, "page " + std::to_string(pages[i] + 1) + ": " + ErrorText(err, path), err);
        }
        // Scale is fixed point, with 128 as 1:1. With --dpi 150 on a page at 300 per inch,
        // lround(150 * 128 / 300) = 64, which is half size. Without --dpi, or when the page
        // reports no resolution, 128 keeps the page's own pixels.
        const long scale = dpi && info.resX > 0 ? std::lround(double(dpi) * 128 / info.resX) : 128;
        // Sizes round up: a page 2551 units wide at scale 64 gives (2551 * 64 + 127) / 128 = 1276
        // pixels, so a partly covered column still gets a pixel.
        const long width = (long(info.width) * scale + 127) / 128, height = (long(info.height) * scale + 127) / 128;
        // The request carries scale and size as int16_t, and these bounds keep those casts exact.
        // A very high --dpi or a huge page ends here with ERR_TOO_LARGE instead of a cut-off
        // render.
        if (scale < 1 || scale > 32767 || width < 1 || height < 1 || width > 8000 || height > 8000) {
            UnloadPage(page);
            closeAll();
            return Fail(path, "page " + std::to_string(pages[i] + 1) + " would be " + std::to_string(width) + " x " +
                                  std::to_string(height) + " pixels, outside what can be rendered",
                        ERR_TOO_LARGE);
        }
        Picture pic;
        pic.width = int(width);
        pic.height = int(height);
        pic.stride = StrideOf(pic.width, 24);
        // Every byte starts as 0xFF, so whatever the renderer leaves unpainted comes out white. A
        // failed allocation ends the run as ERR_NO_MEMORY.
        if (!pic.pixels.Assign(size_t(pic.stride) * pic.height, 0xFF)) {
            UnloadPage(page);
            closeAll();
            return Fail(path, ErrorText(ERR_NO_MEMORY, path), ERR_NO_MEMORY);
        }
        RenderRequest req{};
        req.scale = int16_t(scale);
        req.right = int16_t(width);
        req.bottom = int16_t(height);
        req.pixels = pic.pixels.data();
        req.stride = int16_t(pic.stride);
        req.bitsPerPixel = 24;
        // The page frame is off and images are on; only highlights follow --no-annotations.
        req.drawPageFrame = 0;
        req.drawHighlights = annotations ? 1 : 0;
        req.drawImages = 1;
        err = RenderPage(page, &req);
        // The page is unloaded as soon as it has been drawn, before the result is checked, so a
        // render error leaves only the document open for closeAll.
        UnloadPage(page);
        if (err != ERR_NONE) {
            closeAll();
            return Fail(path, "page " + std::to_string(pages[i] + 1) + ": " + ErrorText(err, path), err);
        }
        char name[32];
        // File names use the page number from 1, padded to three digits: page 7 is page-007.png
        // and page 1200 is page-1200.png.
        std::snprintf(name, sizeof name, "page-%03u.png", unsigned(pages[i] + 1));
        const std::string out = dir + "/" + name;
        std::string error;
        if (!WritePng(out, pic, &error)) {
            closeAll();
            return Fail(out, error, ERR_FILE_WRITE);
        }
        // Progress rewrites one line on standard error with a carriage return; the newline after
        // the loop ends it.
        std::fprintf(stderr, "\rpage %zu of %zu", i + 1, pages.size());
    }
    std::fprintf(stderr, "\n");
    closeAll();
    return kExitOk;
}

// Checks the options, then either takes the PNG path through ExportPng or hands the PDF to the
// exporter library, which opens the document from the path itself.
int RunExport(const std::vector<std::string>& in) {
    Args args;
    std::string error;
    if (!ParseArgs(in, {"o", "pages", "png", "dpi"}, {"no-annotations"}, &args, &error))
        return UsageError("export", error);
    if (args.positional.size() != 1) return UsageError("export", "expected one FILE");
    const std::string& path = args.positional[0];
    // Exactly one of -o and --png must be given; both or neither is a usage error.
    if (args.Has("png") == args.Has("o")) return UsageError("export", "give either -o OUT.pdf or --png DIR");
    if (args.Has("o") && args.Value("o").empty()) return UsageError("export", "missing -o OUT.pdf");
    if (args.Has("dpi") && !args.Has("png")) return UsageError("export", "--dpi goes with --png");
    if (args.Has("png")) {
        long dpi = 0;
        if (args.Has("dpi")) {
            const std::string text = args.Value("dpi");
            char* end = nullptr;
            dpi = std::strtol(text.c_str(), &end, 10);
            // strtol must use the whole text, so "150dpi" stops at the d and is refused, as are 0
            // and anything above 2400. Without --dpi, 0 reaches ExportPng and means the page's own
            // resolution.
            if (text.empty() || *end || dpi < 1 || dpi > 2400)
                return UsageError("export", "--dpi wants a whole number from 1 to 2400");
        }
        if (args.Value("png").empty()) return UsageError("export", "missing --png DIR");
        return ExportPng(path, args.Value("png"), dpi, args.Value("pages"), !args.Has("no-annotations"));
    }

    exporter::PdfOptions options;
    options.annotations = !args.Has("no-annotations");
    if (args.Has("pages")) {
        // The range is checked against the page count, which needs the document.
        ErrorCode err = ERR_NONE;
        DocFile* file = DocFileOpenUtf8(path.c_str(), &err);
        if (!file) return Fail(path, ErrorText(err, path), err);
        Document* doc = OpenDocument(file, &err);
        if (!doc) {
            DocFileClose(file);
            return Fail(path, ErrorText(err, path), err);
        }
        const uint16_t count = GetPageCount(doc);
        CloseDocument(doc);
        DocFileClose(file);
        if (!exporter::ParsePageRange(args.Value("pages"), count, &options.pages))
            return UsageError("export", "--pages wants a range such as 1-3,7 within the document's " +
                                            std::to_string(count) + " pages");
    }
    // Without --pages, options.pages stays empty. An error with no message of its own is described
    // from its code, and the file it names comes from the exporter's result.
    const exporter::ExportResult r = exporter::ExportPdf(path, args.Value("o"), options);
    if (r.code != 0) return Fail(r.file, r.message.empty() ? ErrorText(r.code, r.file) : r.message, r.code);
    return kExitOk;
}

#endif

// The usage line and help text describe what RunExport accepts; keep them in step with the option
// lists passed to ParseArgs there.
const TvlCommandRegistration kRegister({
    "export",
    "export FILE -o OUT.pdf [--pages RANGE] [--no-annotations] | export FILE --png DIR [--dpi D] [--pages RANGE] "
    "[--no-annotations]",
    "write a document as a PDF, or its pages as PNGs",
    "Writes the document as a PDF any PDF reader opens: every page at its size,\n"
    "glyphs and shapes as vector paths in their colours, pictures (JPEG data as\n"
    "stored), the text as an invisible layer that search and copy find, links,\n"
    "the bookmarks as the outline, notes and highlights as annotations and the\n"
    "document's name as the title. The file appears only when the whole export\n"
    "succeeded.\n\n"
    "  -o OUT.pdf         the PDF to write\n"
    "  --pages RANGE      pages to export, e.g. 1-3,7,10- (default: all)\n"
    "  --no-annotations   leave out the user's notes, highlights and own bookmarks\n"
    "  --png DIR          instead of a PDF, one PNG per page in DIR (page-001.png, ...)\n"
    "  --dpi D            pixels per inch for --png (default: the page's own resolution)\n",
    &RunExport,
});

}  // namespace
}  // namespace tvl::cli
