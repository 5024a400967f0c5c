// PDF export: real PDF readers accept what we write, and a failed export
// leaves no file behind. The peers (qpdf, mutool) come from Debian; a test
// whose peer is missing is skipped with a message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "builder/description.h"
#include "builder/docmodel.h"
#include "builder/docwriter.h"
#include "common/tempfile.h"
#include "container/docfile.h"
#include "export/pdfexport.h"
#include "services/docservices.h"
#include "services/textservices.h"
#include "platform/utf.h"

namespace {

using tvl::exporter::ExportPdf;
using tvl::exporter::ParsePageRange;
using tvl::exporter::PdfOptions;

bool HasTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a command; its exit status and everything it printed (both streams).
int RunCommand(const std::string& command, std::string* output) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buffer[4096];
    size_t n;
    output->clear();
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) output->append(buffer, n);
    return pclose(p);
}

std::string scratch;

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string TempDir() {
    char pattern[] = "/tmp/tvl_export_XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "/tmp";
}


// ---- the engine's side: page text and pixels ------------------------------------

struct OpenDoc {
    tvl::DocFile* file = nullptr;
    tvl::Document* doc = nullptr;
    explicit OpenDoc(const std::string& path) {
        tvl::ErrorCode err = tvl::ERR_NONE;
        file = tvl::DocFileOpenUtf8(path.c_str(), &err);
        if (file) doc = tvl::OpenDocument(file, &err);
    }
    ~OpenDoc() {
        tvl::CloseDocument(doc);
        if (file) tvl::DocFileClose(file);
    }
};

// Every page's text as `tvl text` prints it.
std::string DocumentText(const std::string& path) {
    OpenDoc d(path);
    std::string all;
    for (uint16_t p = 0; d.doc && p < tvl::GetPageCount(d.doc); ++p) {
        tvl::AnchorRange whole{};
        whole.kind = tvl::kAnchorText;
        whole.valid = 1;
        whole.start = tvl::AnchorPosition{int16_t(p), 0, 0, 0, 0, 0};
        whole.end = tvl::AnchorPosition{int16_t(p), tvl::kAnchorEnd, tvl::kAnchorEnd, 0, 0, 0};
        uint32_t length = 0;
        if (tvl::RangeText(d.doc, nullptr, &whole, nullptr, &length) != tvl::ERR_NONE) return "";
        std::vector<uint16_t> units(length + 1);
        uint32_t room = length + 1;
        if (tvl::RangeText(d.doc, nullptr, &whole, units.data(), &room) != tvl::ERR_NONE) return "";
        std::string out(size_t(room) * 3 + 4, '\0');
        const uint16_t* src = units.data();
        uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
        tvl::Utf16ToUtf8(&src, units.data() + room, &dst, dst + out.size(), tvl::Lenient);
        out.resize(size_t(dst - reinterpret_cast<uint8_t*>(out.data())));
        all += out + "\n";
    }
    return all;
}

// Words separated by single spaces: line ends and runs of spaces are the
// readers' own business.
std::string Normalised(const std::string& text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\f' || c == '\t') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// A page as `tvl render --dpi D --no-frame` draws it; *exactDpi: the
// resolution its whole scale stands for.
Picture RenderPage(const std::string& path, uint16_t index, int dpi, double* exactDpi) {
    Picture pic;
    OpenDoc d(path);
    if (!d.doc) return pic;
    tvl::PageInfo info{};
    tvl::ErrorCode err = tvl::ERR_NONE;
    tvl::Page* page = tvl::LoadPage(d.doc, index, &info, &err);
    if (!page) return pic;
    const long scale = std::lround(double(dpi) * 128 / info.resX);
    *exactDpi = double(scale) * info.resX / 128;
    pic.width = int((long(info.width) * scale + 127) / 128);
    pic.height = int((long(info.height) * scale + 127) / 128);
    const int stride = (pic.width * 3 + 3) & ~3;
    std::vector<uint8_t> bgr(size_t(stride) * pic.height, 0xFF);
    tvl::RenderRequest req{};
    req.scale = int16_t(scale);
    req.right = int16_t(pic.width);
    req.bottom = int16_t(pic.height);
    req.pixels = bgr.data();
    req.stride = int16_t(stride);
    req.bitsPerPixel = 24;
    req.drawHighlights = 1;
    req.drawImages = 1;
    err = tvl::RenderPage(page, &req);
    tvl::UnloadPage(page);
    if (err != tvl::ERR_NONE) return Picture{};
    pic.rgb.resize(size_t(pic.width) * pic.height * 3);
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x)
            for (int c = 0; c < 3; ++c) pic.rgb[(size_t(y) * pic.width + x) * 3 + c] = bgr[size_t(y) * stride + x * 3 + 2 - c];
    return pic;
}

// A binary PPM (P6, maxval 255) as mutool writes it.
Picture ReadPpm(const std::string& path) {
    Picture pic;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> pic.width >> pic.height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255 || pic.width <= 0 || pic.height <= 0) return Picture{};
    pic.rgb.resize(size_t(pic.width) * pic.height * 3);
    in.read(reinterpret_cast<char*>(pic.rgb.data()), std::streamsize(pic.rgb.size()));
    return in ? pic : Picture{};
}

// Mean absolute difference per channel (0-255) over the area both cover.
double MeanDifference(const Picture& a, const Picture& b) {
    const int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    if (w <= 0 || h <= 0) return 255;
    uint64_t sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
            sum += uint64_t(std::abs(int(a.rgb[size_t(y) * a.width * 3 + x]) - int(b.rgb[size_t(y) * b.width * 3 + x])));
    return double(sum) / (double(w) * h * 3);
}

// The PDF's page drawn by mutool at `dpi`.
Picture DrawPdfPage(const std::string& pdf, int pdfPage, double dpi, const std::string& dir) {
    const std::string out = dir + "/drawn.ppm";
    char resolution[32];
    std::snprintf(resolution, sizeof resolution, "%.6f", dpi);
    std::string text;
    if (RunCommand("mutool draw -q -c rgb -r " + std::string(resolution) + " -o " + out + " " + pdf + " " +
                       std::to_string(pdfPage),
                   &text) != 0)
        return Picture{};
    return ReadPpm(out);
}

// Anti-aliasing differs between our filler and mupdf's along every edge; a
// shift of one pixel, a wrong colour or a missing shape costs far more (see
// the fidelity sweep in fidelity.sh).
constexpr double kFidelityThreshold = 4.0;

std::vector<std::string> Samples() { return {TVL_SAMPLES "/handbook.tvl", TVL_SAMPLES "/long.tvl"}; }

TEST(ExportPdf, ReadersAcceptEverySample) {
    if (!HasTool("qpdf") || !HasTool("mutool")) GTEST_SKIP() << "qpdf or mutool is not installed";
    const std::string dir = TempDir();
    for (const std::string& sample : Samples()) {
        SCOPED_TRACE(sample);
        const std::string out = dir + "/out.pdf";
        const auto r = ExportPdf(sample, out, PdfOptions{});
        ASSERT_EQ(r.code, 0) << r.message;
        std::string text;
        EXPECT_EQ(RunCommand("qpdf --check " + out, &text), 0) << text;
        EXPECT_EQ(text.find("WARNING"), std::string::npos) << text;
        // Every page drawn without a complaint; the build's own note about
        // colour management is not about our file.
        EXPECT_EQ(RunCommand("mutool draw -q -r 24 -o " + dir + "/page%d.png " + out, &text), 0) << text;
        std::string complaints;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            if (!line.empty() && line.find("ICC support is not available") == std::string::npos) complaints += line + "\n";
            at = end + 1;
        }
        EXPECT_EQ(complaints, "");
        std::remove(out.c_str());
    }
    RunCommand("rm -rf " + dir, &scratch);
}

TEST(ExportPdf, PagesLinksAndOutlineReachTheReader) {
    if (!HasTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    const std::string dir = TempDir(), out = dir + "/hb.pdf";
    PdfOptions options;
    ASSERT_TRUE(ParsePageRange("1-3", 4, &options.pages));
    ASSERT_EQ(ExportPdf(TVL_SAMPLES "/handbook.tvl", out, options).code, 0);
    std::string text;
    ASSERT_EQ(RunCommand("qpdf --show-npages " + out, &text), 0);
    EXPECT_EQ(text, "3\n");
    // The handbook's contents links point at its pages 2 to 4: page 4 is not
    // exported, so two page links and the web address on page 3 remain; the
    // bookmark "On the web" carries the second web address.
    ASSERT_EQ(RunCommand("qpdf --qdf --object-streams=disable " + out + " -", &text), 0);
    size_t links = 0, uris = 0;
    for (size_t at = 0; (at = text.find("/Subtype /Link", at)) != std::string::npos; ++at) ++links;
    for (size_t at = 0; (at = text.find("/S /URI", at)) != std::string::npos; ++at) ++uris;
    EXPECT_EQ(uris, 2u);
    EXPECT_GE(links, 3u);
    EXPECT_NE(text.find("/Outlines"), std::string::npos);
    EXPECT_NE(text.find("/Title (Tavinel"), std::string::npos);
    RunCommand("rm -rf " + dir, &scratch);
}

TEST(ExportPdf, FailureLeavesNoFile) {
    const std::string dir = TempDir();
    // A document cut short, and a file that is no document at all.
    std::ifstream in(TVL_SAMPLES "/handbook.tvl", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 2000u);
    struct Case {
        const char* name;
        size_t keep;
    } cases[] = {{"cut", bytes.size() / 2}, {"header only", 90}, {"empty", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bad = dir + "/bad.tvl", out = dir + "/bad.pdf";
        std::ofstream(bad, std::ios::binary).write(bytes.data(), std::streamsize(c.keep));
        const auto r = ExportPdf(bad, out, PdfOptions{});
        EXPECT_LT(r.code, 0);
        EXPECT_FALSE(Exists(out));
        std::string listing;
        RunCommand("ls " + dir, &listing);
        EXPECT_EQ(listing, "bad.tvl\n");  // no temporary left beside it either
    }
    RunCommand("rm -rf " + dir, &scratch);
}

TEST(ExportPdf, PageRanges) {
    struct Case {
        const char* text;
        uint32_t count;
        bool ok;
        std::vector<uint16_t> pages;
    } cases[] = {
        {"1", 4, true, {0}},
        {"2-3", 4, true, {1, 2}},
        {"3-", 4, true, {2, 3}},
        {"-2", 4, true, {0, 1}},
        {"1,4,2", 4, true, {0, 3, 1}},
        {"0", 4, false, {}},
        {"5", 4, false, {}},
        {"3-2", 4, false, {}},
        {"1,", 4, false, {}},
        {"-", 4, false, {}},
        {"a", 4, false, {}},
        {"99999999", 4, false, {}},
        {"", 4, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint16_t> pages;
        EXPECT_EQ(ParsePageRange(c.text, c.count, &pages), c.ok);
        if (c.ok) {
            EXPECT_EQ(pages, c.pages);
        }
    }
}

}  // namespace

namespace {

TEST(ExportPdf, TextLayerIsTheDocumentsText) {
    if (!HasTool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
    const std::string dir = TempDir();
    for (const std::string& sample : Samples()) {
        SCOPED_TRACE(sample);
        const std::string out = dir + "/text.pdf";
        ASSERT_EQ(ExportPdf(sample, out, PdfOptions{}).code, 0);
        std::string extracted;
        // In the content's order: the layer is written in the document's
        // reading order (pdftotext's own layout analysis reads a table row by row).
        ASSERT_EQ(RunCommand("pdftotext -q -raw " + out + " -", &extracted), 0);
        const std::string expected = Normalised(DocumentText(sample));
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(Normalised(extracted), expected);
    }
    RunCommand("rm -rf " + dir, &scratch);
}

// A word that layout hyphenated at a line end is one word in the document's
// text, without the hyphen: so it is in the PDF's, whichever reader reads it
// (pdftotext's raw order joins no lines by itself).
TEST(ExportPdf, HyphenatedWordsReadAsOneWord) {
    if (!HasTool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
    const char* description = R"({"pages": [{"width": 800, "height": 1000, "blocks": [
   {"box": [20, 20, 700, 0], "items": [{"type": "text", "paragraphs": ["Words con-", "tinued here, and re-", "joined"]}]}]}]})";
    tvl::builder::Description d;
    tvl::builder::Model m;
    std::string error;
    ASSERT_TRUE(tvl::builder::ParseDescription(description, TVL_SAMPLE_SOURCES "/hyphen.json", &d, &error)) << error;
    ASSERT_TRUE(tvl::builder::BuildModel(d, &m, &error)) << error;
    auto& lines = m.pages[0].blocks[0].texts[0].lines;
    ASSERT_EQ(lines.size(), 3u);
    lines[0].words.back().flags = 1;
    lines[1].words.back().flags = 1;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(tvl::builder::WriteDocument(m, &bytes, &error)) << error;
    const std::string doc = tvl::common::WriteTempFile("export", bytes);
    const std::string dir = TempDir(), out = dir + "/hyphen.pdf";
    ASSERT_EQ(ExportPdf(doc, out, PdfOptions{}).code, 0);
    EXPECT_EQ(Normalised(DocumentText(doc)), "Words continued here, and rejoined");
    for (const char* mode : {"-raw", ""}) {
        SCOPED_TRACE(*mode ? mode : "reading order by layout");
        std::string extracted;
        ASSERT_EQ(RunCommand(std::string("pdftotext -q ") + mode + " " + out + " -", &extracted), 0);
        EXPECT_EQ(Normalised(extracted), "Words continued here, and rejoined");
    }
    unlink(doc.c_str());
    RunCommand("rm -rf " + dir, &scratch);
}

// MuPDF ignores the empty ActualText that hides the drawn glyphs from
// extraction: without a character map of their own they read as U+FFFD
// there, mixed into the text. Its extraction gives the words and no U+FFFD.
TEST(ExportPdf, MupdfReadsTheWordsWithoutReplacementCharacters) {
    if (!HasTool("mutool")) GTEST_SKIP() << "mutool is not installed";
    const char* description = R"({"pages": [{"width": 800, "height": 1000, "blocks": [
   {"box": [20, 20, 700, 0], "items": [{"type": "text", "paragraphs": ["Quick brown foxes", "jump over lazy dogs"]}]}]}]})";
    tvl::builder::Description d;
    tvl::builder::Model m;
    std::string error;
    ASSERT_TRUE(tvl::builder::ParseDescription(description, TVL_SAMPLE_SOURCES "/mupdf.json", &d, &error)) << error;
    ASSERT_TRUE(tvl::builder::BuildModel(d, &m, &error)) << error;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(tvl::builder::WriteDocument(m, &bytes, &error)) << error;
    const std::string doc = tvl::common::WriteTempFile("export", bytes);
    const std::string dir = TempDir();
    for (const std::string& source : {doc, std::string(TVL_SAMPLES) + "/handbook.tvl"}) {
        SCOPED_TRACE(source);
        const std::string out = dir + "/mupdf.pdf";
        ASSERT_EQ(ExportPdf(source, out, PdfOptions{}).code, 0);
        std::string messages;
        ASSERT_EQ(RunCommand("mutool draw -q -F txt -o " + dir + "/mupdf.txt " + out, &messages), 0) << messages;
        std::ifstream file(dir + "/mupdf.txt", std::ios::binary);
        const std::string extracted((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(extracted.find("\xEF\xBF\xBD"), std::string::npos);
        const std::string text = Normalised(extracted);
        if (source == doc) {
            EXPECT_NE(text.find("Quick brown foxes"), std::string::npos) << text;
            EXPECT_NE(text.find("jump over lazy dogs"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find("Tavinel Viewer Handbook"), std::string::npos);
        }
        // The drawn glyphs map to spaces: the line-ends normalised, it is the
        // document's text.
        if (source == doc) {
            EXPECT_EQ(text, Normalised(DocumentText(doc)));
        }
    }
    unlink(doc.c_str());
    RunCommand("rm -rf " + dir, &scratch);
}

TEST(ExportPdf, PagesLookAsTheViewerDrawsThem) {
    if (!HasTool("mutool")) GTEST_SKIP() << "mutool is not installed";
    const std::string dir = TempDir();
    struct Case {
        const char* sample;
        uint16_t page;
    } cases[] = {{"handbook.tvl", 0}, {"handbook.tvl", 1}, {"handbook.tvl", 2}, {"handbook.tvl", 3},
                 {"long.tvl", 0},     {"long.tvl", 159}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sample) + " page " + std::to_string(c.page + 1));
        const std::string sample = std::string(TVL_SAMPLES) + "/" + c.sample, out = dir + "/page.pdf";
        PdfOptions options;
        options.pages = {c.page};
        ASSERT_EQ(ExportPdf(sample, out, options).code, 0);
        double dpi = 0;
        const Picture ours = RenderPage(sample, c.page, 96, &dpi);
        const Picture drawn = DrawPdfPage(out, 1, dpi, dir);
        ASSERT_GT(ours.width, 0);
        ASSERT_GT(drawn.width, 0);
        EXPECT_LE(std::abs(ours.width - drawn.width), 1);
        EXPECT_LE(std::abs(ours.height - drawn.height), 1);
        const double difference = MeanDifference(ours, drawn);
        std::printf("%s page %u at 96 dpi: mean absolute difference %.3f\n", c.sample, unsigned(c.page + 1), difference);
        EXPECT_LT(difference, kFidelityThreshold);
        // The measure sees what matters: the same page one pixel off is well above it.
        Picture shifted = drawn;
        for (int y = 0; y < shifted.height; ++y)
            for (int x = shifted.width - 1; x > 0; --x)
                for (int k = 0; k < 3; ++k)
                    shifted.rgb[(size_t(y) * shifted.width + x) * 3 + k] = drawn.rgb[(size_t(y) * drawn.width + x - 1) * 3 + k];
        if (c.page == 0) {
            EXPECT_GT(MeanDifference(ours, shifted), difference * 2);
        }
        if (std::string(c.sample) == "handbook.tvl" && c.page == 1) {
            // The table's shaded head row is one shape 2100 units wide: shaded
            // to its far end, not cut at the width of a glyph.
            const int x = int((225 + 2000) * dpi / 300), y = int((1313 + 60) * dpi / 300);
            const size_t at = (size_t(y) * drawn.width + x) * 3;
            EXPECT_EQ(int(drawn.rgb[at]), 0xE8);
            EXPECT_EQ(int(drawn.rgb[at + 2]), 0xF4);
        }
    }
    RunCommand("rm -rf " + dir, &scratch);
}

TEST(ExportPdf, NotesAndHighlightsBecomeAnnotations) {
    if (!HasTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    const std::string dir = TempDir(), out = dir + "/notes.pdf";
    for (bool annotations : {true, false}) {
        SCOPED_TRACE(annotations ? "with annotations" : "without");
        PdfOptions options;
        options.annotations = annotations;
        ASSERT_EQ(ExportPdf(TVL_SAMPLES "/handbook.tvl", out, options).code, 0);
        std::string text;
        ASSERT_EQ(RunCommand("qpdf --check " + out, &text), 0) << text;
        ASSERT_EQ(RunCommand("qpdf --qdf --object-streams=disable " + out + " -", &text), 0);
        // The handbook's note (yellow-orange, titled) and its yellow highlight.
        EXPECT_EQ(text.find("/Subtype /Text") != std::string::npos, annotations);
        EXPECT_EQ(text.find("/Contents (Notes keep a title, a text and a colour.)") != std::string::npos, annotations);
        EXPECT_EQ(text.find("/T (A note)") != std::string::npos, annotations);
        EXPECT_EQ(text.find("/Subtype /Highlight") != std::string::npos, annotations);
        EXPECT_EQ(text.find("/C [\n    1\n    1\n    0\n  ]") != std::string::npos, annotations);
        // The personal bookmarks go with the user's other marks.
        EXPECT_EQ(text.find("My bookmarks") != std::string::npos, annotations);
        EXPECT_NE(text.find("/Title (Tavinel Viewer Handbook)"), std::string::npos);
    }
    RunCommand("rm -rf " + dir, &scratch);
}

TEST(ExportPdf, JpegDataIsStoredAsItIs) {
    const std::string dir = TempDir(), out = dir + "/jpeg.pdf";
    ASSERT_EQ(ExportPdf(TVL_SAMPLES "/handbook.tvl", out, PdfOptions{}).code, 0);
    std::ifstream jpegIn(TVL_SAMPLE_SOURCES "/harbour.jpg", std::ios::binary), pdfIn(out, std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(jpegIn)), std::istreambuf_iterator<char>());
    const std::string pdf((std::istreambuf_iterator<char>(pdfIn)), std::istreambuf_iterator<char>());
    ASSERT_GT(jpeg.size(), 100u);
    EXPECT_NE(pdf.find(jpeg), std::string::npos);
    EXPECT_NE(pdf.find("/DCTDecode"), std::string::npos);
    RunCommand("rm -rf " + dir, &scratch);
}

}  // namespace

namespace {

// Mean absolute difference over a rectangle of pixels both pictures hold.
double RegionDifference(const Picture& a, const Picture& b, int x0, int y0, int x1, int y1) {
    uint64_t sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0 * 3; x < x1 * 3; ++x)
            sum += uint64_t(std::abs(int(a.rgb[size_t(y) * a.width * 3 + x]) - int(b.rgb[size_t(y) * b.width * 3 + x])));
    return double(sum) / (double(x1 - x0) * (y1 - y0) * 3);
}

// Pictures repeated at their own size and at screen resolution, and one
// stretched, as the viewer draws them (a page at 96 dpi, so one page unit is
// one pixel). The repeated picture has transparent pixels and is not
// enlarged: mupdf smooths an enlarged picture with transparency whatever
// the PDF asks, where the viewer repeats pixels.
TEST(ExportPdf, PicturesArePlacedAsDrawn) {
    if (!HasTool("mutool")) GTEST_SKIP() << "mutool is not installed";
    const char* description = R"({"name": "Tiles", "resolution": 96, "pageSize": {"width": 600, "height": 400},
 "pages": [{"blocks": [
   {"box": [20, 20, 260, 160], "items": [{"type": "image", "file": "page-icon.png", "box": [0, 0, 250, 150],
     "mode": "tile", "resolution": 96}]},
   {"box": [300, 20, 260, 160], "items": [{"type": "image", "file": "harbour.jpg", "box": [0, 0, 250, 150],
     "mode": "tileScreen"}]},
   {"box": [20, 200, 260, 160], "items": [{"type": "image", "file": "harbour.jpg", "box": [0, 0, 250, 150]}]}]}]})";
    tvl::builder::Description d;
    tvl::builder::Model m;
    std::string error;
    ASSERT_TRUE(tvl::builder::ParseDescription(description, TVL_SAMPLE_SOURCES "/tiles.json", &d, &error)) << error;
    ASSERT_TRUE(tvl::builder::BuildModel(d, &m, &error)) << error;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(tvl::builder::WriteDocument(m, &bytes, &error)) << error;
    const std::string doc = tvl::common::WriteTempFile("export", bytes);
    const std::string dir = TempDir(), out = dir + "/tiles.pdf";
    ASSERT_EQ(ExportPdf(doc, out, PdfOptions{}).code, 0);
    double dpi = 0;
    const Picture ours = RenderPage(doc, 0, 96, &dpi);
    const Picture drawn = DrawPdfPage(out, 1, dpi, dir);
    ASSERT_EQ(ours.width, 600);
    ASSERT_EQ(drawn.width, 600);
    struct Region {
        const char* name;
        int x0, y0, x1, y1;
    } regions[] = {{"tiled at its size", 20, 20, 270, 170},
                   {"tiled at screen resolution", 300, 20, 550, 170},
                   {"stretched", 20, 200, 270, 350}};
    for (const Region& r : regions) {
        SCOPED_TRACE(r.name);
        const double difference = RegionDifference(ours, drawn, r.x0, r.y0, r.x1, r.y1);
        std::printf("%s: mean absolute difference %.3f\n", r.name, difference);
        EXPECT_LT(difference, kFidelityThreshold);
    }
    unlink(doc.c_str());
    RunCommand("rm -rf " + dir, &scratch);
}

// The fidelity sweep (fidelity.sh runs it; minutes long, so not in ctest):
// every page of both samples exported, drawn by mutool at 96 and 300 dpi and
// compared with the renderer's picture at the same resolution.
TEST(ExportPdf, DISABLED_FidelitySweep) {
    const std::string dir = TempDir();
    for (const std::string& sample : Samples()) {
        const std::string pdf = dir + "/sweep.pdf";
        ASSERT_EQ(ExportPdf(sample, pdf, PdfOptions{}).code, 0);
        OpenDoc d(sample);
        ASSERT_NE(d.doc, nullptr);
        const uint16_t pages = tvl::GetPageCount(d.doc);
        const std::string name = sample.substr(sample.rfind('/') + 1);
        for (int dpi : {96, 300}) {
            double worst = 0, sum = 0;
            int worstPage = 0;
            for (uint16_t p = 0; p < pages; ++p) {
                double exact = 0;
                const Picture ours = RenderPage(sample, p, dpi, &exact);
                const Picture drawn = DrawPdfPage(pdf, p + 1, exact, dir);
                const double difference = MeanDifference(ours, drawn);
                std::printf("%s %d dpi page %u: %.3f\n", name.c_str(), dpi, unsigned(p + 1), difference);
                sum += difference;
                if (difference > worst) {
                    worst = difference;
                    worstPage = p + 1;
                }
                EXPECT_LT(difference, kFidelityThreshold) << name << " page " << p + 1 << " at " << dpi << " dpi";
            }
            std::printf("== %s %d dpi: %u pages, mean %.3f, worst page %d: %.3f\n", name.c_str(), dpi, unsigned(pages),
                        sum / pages, worstPage, worst);
            std::fflush(stdout);
        }
    }
    RunCommand("rm -rf " + dir, &scratch);
}

}  // namespace
