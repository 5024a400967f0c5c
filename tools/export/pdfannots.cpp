// Notes and highlights as PDF annotations (see pdfannots.h).
#include "pdfannots.h"

// No PointerHolder in our code: qpdf's own transition setting.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <ctime>
#include <exception>

#include "loading/comments.h"
#include "platform/utf.h"
#include "services/annotservices.h"
#include "services/docservices.h"
#include "services/textservices.h"

namespace tvl::exporter {
namespace {

// The viewer's note mark: 12 pixels at the screen's 96 dpi, whatever the zoom.
constexpr double kNoteSide = 12 * 72.0 / 96;
// The black edge of the mark is a sixth of the 9-point side, 1.5 points, so the coloured square
// inside is 9 - 2 × 1.5 = 6 points wide.
constexpr double kNoteBorder = kNoteSide / 6;

// The buffer allows 3 UTF-8 bytes per UTF-16 unit, enough for any unit or surrogate pair (2 units,
// 4 bytes); it is then cut to the bytes actually written. Null or empty text gives an empty
// string.
std::string Utf8Of(const uint16_t* text, uint32_t units) {
    if (!text || units == 0) return {};
    std::string out(size_t(units) * 3, '\0');
    const uint16_t* src = text;
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    Utf16ToUtf8(&src, text + units, &dst, dst + out.size(), Lenient);
    out.resize(size_t(dst - reinterpret_cast<uint8_t*>(out.data())));
    return out;
}

// Three decimals for content-stream operands; for example 128/255 becomes "0.502".
std::string Number(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", v);
    return b;
}

QPDFObjectHandle Real(double v) { return QPDFObjectHandle::newReal(v, 3); }

QPDFObjectHandle RealArray(std::initializer_list<double> values) {
    QPDFObjectHandle a = QPDFObjectHandle::newArray();
    for (double v : values) a.appendItem(Real(v));
    return a;
}

// A PDF date of a time in seconds since 1970 (UTC).
std::string PdfDate(uint32_t seconds) {
    // gmtime_r gives the UTC fields, matching the trailing Z; for example 0 seconds becomes
    // "D:19700101000000Z".
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "D:%Y%m%d%H%M%SZ", &tm);
    return b;
}

// A form XObject of `content` over `bbox`, with a multiply blend state /M when asked.
QPDFObjectHandle Appearance(QPDF& pdf, const std::string& content, double x0, double y0, double x1, double y1,
                            bool multiply) {
    // The BBox equals the annotation's /Rect, so the form draws in the same page coordinates as
    // the annotation and needs no matrix.
    QPDFObjectHandle form = pdf.newStream(content);
    QPDFObjectHandle dict = form.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dict.replaceKey("/BBox", RealArray({x0, y0, x1, y1}));
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    // Highlights name this state /M in their content ("/M gs"), so their colour multiplies into
    // the page below instead of covering it.
    if (multiply) {
        QPDFObjectHandle gs = QPDFObjectHandle::newDictionary();
        gs.replaceKey("/BM", QPDFObjectHandle::newName("/Multiply"));
        QPDFObjectHandle states = QPDFObjectHandle::newDictionary();
        states.replaceKey("/M", gs);
        resources.replaceKey("/ExtGState", states);
    }
    dict.replaceKey("/Resources", resources);
    return form;
}

// Expects at least one rectangle (4 values) in a.rects; WriteAnnotations skips any annotation with
// fewer.
QPDFObjectHandle MakeAnnotation(QPDF& pdf, const PdfAnnotation& a) {
    // Colour bytes become 0..1 fractions; for example 255,128,0 gives "1.000 0.502 0.000 rg".
    const double r = a.rgb[0] / 255.0, g = a.rgb[1] / 255.0, b = a.rgb[2] / 255.0;
    const std::string colour = Number(r) + " " + Number(g) + " " + Number(b) + " rg\n";
    double x0 = a.rects[0], y0 = a.rects[1], x1 = a.rects[2], y1 = a.rects[3];
    for (size_t i = 0; i + 3 < a.rects.size(); i += 4) {
        x0 = std::min(x0, a.rects[i]);
        y0 = std::min(y0, a.rects[i + 1]);
        x1 = std::max(x1, a.rects[i + 2]);
        y1 = std::max(y1, a.rects[i + 3]);
    }
    QPDFObjectHandle annot = QPDFObjectHandle::newDictionary();
    annot.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
    annot.replaceKey("/Rect", RealArray({x0, y0, x1, y1}));
    annot.replaceKey("/C", RealArray({r, g, b}));
    if (!a.title.empty()) annot.replaceKey("/T", QPDFObjectHandle::newUnicodeString(a.title));
    if (!a.text.empty()) annot.replaceKey("/Contents", QPDFObjectHandle::newUnicodeString(a.text));
    // A created time of 0 means unknown, so neither date is written.
    if (a.created) {
        annot.replaceKey("/M", QPDFObjectHandle::newString(PdfDate(a.created)));
        annot.replaceKey("/CreationDate", QPDFObjectHandle::newString(PdfDate(a.created)));
    }
    std::string content;
    if (a.highlight) {
        annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Highlight"));
        annot.replaceKey("/F", QPDFObjectHandle::newInteger(4));  // print
        // Corners per line: upper left, upper right, lower left, lower right.
        QPDFObjectHandle quads = QPDFObjectHandle::newArray();
        // The blend state must be selected before the fills; each line is then filled with re,
        // which takes x, y, width, height.
        content = "/M gs\n" + colour;
        for (size_t i = 0; i + 3 < a.rects.size(); i += 4) {
            const double l = a.rects[i], bo = a.rects[i + 1], ri = a.rects[i + 2], t = a.rects[i + 3];
            // For a line with l=10, bo=700, ri=200, t=712 this appends 10 712 200 712 10 700 200
            // 700.
            for (double v : {l, t, ri, t, l, bo, ri, bo}) quads.appendItem(Real(v));
            content += Number(l) + " " + Number(bo) + " " + Number(ri - l) + " " + Number(t - bo) + " re f\n";
        }
        annot.replaceKey("/QuadPoints", quads);
    } else {
        annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Text"));
        annot.replaceKey("/Name", QPDFObjectHandle::newName("/Note"));
        annot.replaceKey("/Open", QPDFObjectHandle::newBool(false));
        annot.replaceKey("/F", QPDFObjectHandle::newInteger(4 | 8 | 16));  // print, no zoom, no rotate
        // The viewer's mark: a black square, the note's colour inside.
        const double k = kNoteBorder;
        // Outer square black, inner one inset by the border; a note at 100,700 paints 100 700 9 9
        // black, then 101.5 701.5 6 6 in its colour.
        content = "0 g\n" + Number(x0) + " " + Number(y0) + " " + Number(x1 - x0) + " " + Number(y1 - y0) + " re f\n" +
                  colour + Number(x0 + k) + " " + Number(y0 + k) + " " + Number(x1 - x0 - 2 * k) + " " +
                  Number(y1 - y0 - 2 * k) + " re f\n";
    }
    QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", Appearance(pdf, content, x0, y0, x1, y1, a.highlight));
    annot.replaceKey("/AP", ap);
    // Made indirect so the page's /Annots can refer to it while the annotation refers back to the
    // page through /P.
    return pdf.makeIndirectObject(annot);
}

}  // namespace

// The first comment comes from CommentOnPage with 1 and 0, and each later one from passing the
// previous id with 2. The walk ends at id 0, or after 65536 steps if ids never reach 0.
ErrorCode CollectAnnotations(Document* doc, Page* page, uint16_t index, int pdfPage, double sx, double sy,
                             double heightPt, std::vector<PdfAnnotation>* out) {
    // Reused for every highlight on the page, so each one does not allocate again.
    std::vector<RangeRect> rects;
    uint32_t id = CommentOnPage(doc, 1, index, 0);
    for (uint32_t steps = 0; id && steps < 65536; ++steps, id = CommentOnPage(doc, 2, index, id)) {
        CommentFields c{};
        // A comment that cannot be read ends the walk; annotations already collected stay in out.
        if (GetComment(doc, id, &c) != ERR_NONE) break;
        PdfAnnotation a;
        a.pdfPage = pdfPage;
        a.title = Utf8Of(c.title, c.titleUnits);
        a.text = Utf8Of(c.text, c.textUnits);
        // Colour is 0xRRGGBB; for example 0xFF8000 gives 255, 128, 0.
        a.rgb[0] = uint8_t(c.colour >> 16);
        a.rgb[1] = uint8_t(c.colour >> 8);
        a.rgb[2] = uint8_t(c.colour);
        a.created = c.created;
        if (c.anchor.kind == kAnchorText) {
            // Painted over its lines as the viewer paints it.
            uint32_t count = 0;
            // The first call only counts (null buffer) and the second fills. Lack of memory aborts
            // the whole page; any other failure, or no rectangles, skips only this highlight.
            ErrorCode err = RangeRects(page, false, false, &c.anchor, nullptr, &count);
            if (err == ERR_NO_MEMORY) return err;
            if (err != ERR_NONE || count == 0) continue;
            rects.resize(count);
            err = RangeRects(page, false, false, &c.anchor, rects.data(), &count);
            if (err == ERR_NO_MEMORY) return err;
            if (err != ERR_NONE) continue;
            a.highlight = true;
            for (uint32_t i = 0; i < count; ++i) {
                const RangeRect& r = rects[i];
                // Page units become points with y flipped, since page y grows down and PDF y grows
                // up; with heightPt 792 and sy 0.24, a top of 100 becomes 768.
                a.rects.insert(a.rects.end(), {r.left * sx, heightPt - r.bottom * sy, r.right * sx, heightPt - r.top * sy});
            }
            out->push_back(std::move(a));
            continue;
        }
        // Only notes get a mark; other comments without a text anchor are left out.
        if (c.commentType != kCommentNote) continue;
        // At its point, or for a note of the whole page in the top right corner.
        double x, top;
        // Without an area point the mark sits 3 points in from the top and right edges; on a 612 ×
        // 792 page x is 600 and top is 789.
        if (c.anchor.start.x == kAnchorUnset || c.anchor.start.y == kAnchorUnset || c.anchor.kind != kAnchorArea) {
            x = page->laidOut.header.width * sx - kNoteSide - 2 * kNoteBorder;
            top = heightPt - 2 * kNoteBorder;
        } else {
            // The area's start point becomes the mark's top-left corner.
            x = c.anchor.start.x * sx;
            top = heightPt - c.anchor.start.y * sy;
        }
        a.rects = {x, top - kNoteSide, x + kNoteSide, top};
        out->push_back(std::move(a));
    }
    return ERR_NONE;
}

bool WriteAnnotations(const std::string& in, const std::string& out, const std::vector<PdfAnnotation>& annotations,
                      std::string* error) {
    try {
        QPDF pdf;
        // Warnings are silenced; errors still arrive as exceptions, handled by the catch below.
        pdf.setSuppressWarnings(true);
        pdf.processFile(in.c_str());
        const std::vector<QPDFObjectHandle>& pages = pdf.getAllPages();
        for (const PdfAnnotation& a : annotations) {
            // Skips a page number outside the file and an annotation without rectangles, which
            // MakeAnnotation could not index.
            if (a.pdfPage < 1 || size_t(a.pdfPage) > pages.size() || a.rects.size() < 4) continue;
            QPDFObjectHandle page = pages[size_t(a.pdfPage - 1)];
            QPDFObjectHandle annots = page.getKey("/Annots");
            // A missing or non-array /Annots is replaced by a new array that is stored on the page
            // before anything is appended.
            if (!annots.isArray()) {
                annots = QPDFObjectHandle::newArray();
                page.replaceKey("/Annots", annots);
            }
            QPDFObjectHandle annot = MakeAnnotation(pdf, a);
            // /P points back to the page that holds the annotation.
            annot.replaceKey("/P", page);
            annots.appendItem(annot);
        }
        QPDFWriter writer(pdf, out.c_str());
        // Object streams stay as they were in the input file.
        writer.setObjectStreamMode(qpdf_o_preserve);
        // cairo's streams are already compressed: copied as they are.
        writer.setStreamDataMode(qpdf_s_preserve);
        writer.write();
        return true;
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
}

}  // namespace tvl::exporter
