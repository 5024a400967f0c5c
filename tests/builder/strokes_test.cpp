// Small text keeps its strokes: a 7-point "JPEG" laid out by the builder and
// drawn by the engine, letter by letter against FreeType's own anti-aliased
// drawing of the same letter at the same place, which says where the font
// has ink. A unit of the page can only be ink or not, so an edge may sit up to
// about half a unit (and a mended hairline up to a unit) away from the font's;
// a column or row the font inks must have ink within that distance, and the
// letter must come out in as many pieces as the font draws it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "builder/description.h"
#include "builder/docmodel.h"
#include "builder/docwriter.h"
#include "builder/glyphs.h"
#include "common/renderrequest.h"
#include "common/tempfile.h"
#include "container/docfile.h"
#include "services/docservices.h"

using namespace tvl;

namespace {

const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr double kPoints = 7;

// A grey picture: 0 = paper, 255 = full ink.
struct Ink {
    int width = 0, height = 0;
    std::vector<uint8_t> v;
    int At(int x, int y) const { return x < 0 || y < 0 || x >= width || y >= height ? 0 : v[size_t(y) * width + x]; }
};

// The page drawn by the engine at `scale`, black text on white, as ink.
Ink RenderedPage(const std::vector<uint8_t>& bytes, int scale, std::string* error) {
    Ink out;
    const std::string path = common::WriteTempFile("builder", bytes);
    ErrorCode err = ERR_NONE;
    DocFile* file = DocFileOpenUtf8(path.c_str(), &err);
    Document* doc = file ? OpenDocument(file, &err) : nullptr;
    PageInfo info{};
    Page* page = doc ? LoadPage(doc, 0, &info, &err) : nullptr;
    if (page) {
        out.width = (info.width * scale + 127) / 128;
        out.height = (info.height * scale + 127) / 128;
        const int stride = (out.width * 3 + 3) / 4 * 4;
        std::vector<uint8_t> rgb(size_t(stride) * out.height, 255);
        RenderRequest req = common::PixelsRequest(rgb.data(), out.width, out.height, stride, 24, scale);
        err = RenderPage(page, &req);
        out.v.resize(size_t(out.width) * out.height);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) out.v[size_t(y) * out.width + x] = uint8_t(255 - rgb[size_t(y) * stride + 3 * x]);
    }
    if (err != ERR_NONE) *error = "engine error " + std::to_string(err);
    UnloadPage(page);
    CloseDocument(doc);
    DocFileClose(file);
    unlink(path.c_str());
    return out;
}

// A letter as FreeType draws it: coverage in page pixels from (left, top).
struct Letter {
    int left = 0, top = 0;
    Ink ink;
};

// FreeType's unhinted drawing of `c` at `points`, laid out at `resolution`
// units per inch, with its origin at (originX, baseline) page units and the
// page drawn at `scale` / 128 pixels per unit.
Letter FontLetter(FT_Face face, uint32_t c, int resolution, int scale, int originX, int baseline) {
    Letter out;
    FT_Set_Char_Size(face, 0, FT_F26Dot6(kPoints * 64), FT_UInt(resolution), FT_UInt(resolution));
    if (FT_Load_Char(face, c, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return out;
    const double ppu = scale / 128.0;
    FT_Matrix m{FT_Fixed(std::lround(ppu * 65536)), 0, 0, FT_Fixed(std::lround(ppu * 65536))};
    FT_Outline_Transform(&face->glyph->outline, &m);
    // The page's y grows downward; FreeType's upward. Whole pixels of the
    // baseline go to the bitmap's placement, the fraction into the outline.
    const double base = baseline * ppu;
    const double whole = std::floor(base);
    FT_Outline_Translate(&face->glyph->outline, FT_Pos(std::lround(originX * ppu * 64)),
                         -FT_Pos(std::lround((base - whole) * 64)));
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return out;
    const FT_Bitmap& b = face->glyph->bitmap;
    out.left = face->glyph->bitmap_left;
    out.top = int(whole) - face->glyph->bitmap_top;
    out.ink.width = int(b.width);
    out.ink.height = int(b.rows);
    for (unsigned y = 0; y < b.rows; ++y)
        for (unsigned x = 0; x < b.width; ++x) out.ink.v.push_back(b.buffer[y * b.pitch + int(x)]);
    return out;
}

// 8-connected pieces of the pixels with at least `level` ink in [x0, x1) x [y0, y1).
int Pieces(const Ink& ink, int x0, int y0, int x1, int y1, int level) {
    const int w = x1 - x0, h = y1 - y0;
    std::vector<uint8_t> seen(size_t(w) * h, 0);
    int pieces = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (seen[size_t(y) * w + x] || ink.At(x0 + x, y0 + y) < level) continue;
            ++pieces;
            std::vector<std::pair<int, int>> todo{{x, y}};
            seen[size_t(y) * w + x] = 1;
            while (!todo.empty()) {
                auto [px, py] = todo.back();
                todo.pop_back();
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = px + dx, ny = py + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h || seen[size_t(ny) * w + nx] ||
                            ink.At(x0 + nx, y0 + ny) < level)
                            continue;
                        seen[size_t(ny) * w + nx] = 1;
                        todo.push_back({nx, ny});
                    }
            }
        }
    return pieces;
}

struct StrokeCase {
    int resolution;  // page units per inch
    int dpi;         // pixels per inch of the picture
};

class SmallText : public testing::TestWithParam<StrokeCase> {};

TEST_P(SmallText, JpegAtSevenPointsKeepsEveryStrokeOfEachLetter) {
    const StrokeCase k = GetParam();
    const int r = k.resolution;
    const std::string json = "{\"resolution\": " + std::to_string(r) + ", \"pages\": [{\"width\": " +
                             std::to_string(r) + ", \"height\": " + std::to_string(r / 2) +
                             ", \"blocks\": [{\"box\": [" + std::to_string(r / 8) + ", " + std::to_string(r / 8) +
                             ", " + std::to_string(r / 2) +
                             ", 0], \"items\": [{\"type\": \"text\", \"size\": 7, \"paragraphs\": [\"JPEG\"]}]}]}]}";
    builder::Description d;
    builder::Model model;
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(builder::ParseDescription(json, "jpeg.json", &d, &error)) << error;
    ASSERT_TRUE(builder::BuildModel(d, &model, &error)) << error;
    ASSERT_TRUE(builder::WriteDocument(model, &bytes, &error)) << error;
    const int scale = (k.dpi * 128 + r / 2) / r;
    const Ink page = RenderedPage(bytes, scale, &error);
    ASSERT_TRUE(error.empty()) << error;

    builder::GlyphCache glyphs{uint16_t(r)};
    int font = 0;
    ASSERT_TRUE(glyphs.LoadFont(kFont, &font, &error)) << error;
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    ASSERT_EQ(FT_New_Face(lib, kFont, 0, &face), 0);

    const auto& chars = model.pages[0].blocks[0].texts[0].lines[0].words[0].chars;
    ASSERT_EQ(chars.size(), 4u);
    std::vector<Letter> letters;
    for (const auto& ch : chars) {
        const builder::Glyph* g = glyphs.Get(font, kPoints, ch.codepoint, &error);
        ASSERT_NE(g, nullptr) << error;
        letters.push_back(FontLetter(face, ch.codepoint, r, scale, ch.x - g->boxLeft, ch.top - g->boxTop));
        ASSERT_GT(letters.back().ink.width, 0);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);

    // How far an edge of the page's letter may sit from the font's, pixels.
    const int reach = int(std::ceil(scale / 128.0));
    for (size_t i = 0; i < letters.size(); ++i) {
        const Letter& L = letters[i];
        const char name = char(chars[i].codepoint);
        SCOPED_TRACE(std::string("letter ") + name);
        // The page's letter: the font's box widened by `reach`, but never past
        // the middle of the gap to a neighbour.
        int x0 = L.left - reach, x1 = L.left + L.ink.width + reach;
        if (i > 0) x0 = std::max(x0, (letters[i - 1].left + letters[i - 1].ink.width + L.left) / 2);
        if (i + 1 < letters.size()) x1 = std::min(x1, (L.left + L.ink.width + letters[i + 1].left + 1) / 2);
        const int y0 = L.top - reach, y1 = L.top + L.ink.height + reach;
        auto pageInk = [&](int ax0, int ay0, int ax1, int ay1) {
            int most = 0;
            for (int y = std::max(ay0, y0); y < std::min(ay1, y1); ++y)
                for (int x = std::max(ax0, x0); x < std::min(ax1, x1); ++x) most = std::max(most, page.At(x, y));
            return most;
        };
        for (int x = 0; x < L.ink.width; ++x) {
            int fontInk = 0;
            for (int y = 0; y < L.ink.height; ++y) fontInk = std::max(fontInk, L.ink.At(x, y));
            if (fontInk >= 128) {
                EXPECT_GE(pageInk(L.left + x - reach, y0, L.left + x + reach + 1, y1), 64) << "column " << x;
            }
        }
        for (int y = 0; y < L.ink.height; ++y) {
            int fontInk = 0;
            for (int x = 0; x < L.ink.width; ++x) fontInk = std::max(fontInk, L.ink.At(x, y));
            if (fontInk >= 128) {
                EXPECT_GE(pageInk(x0, L.top + y - reach, x1, L.top + y + reach + 1), 64) << "row " << y;
            }
        }
        EXPECT_EQ(Pieces(page, x0, y0, x1, y1, 64), Pieces(L.ink, 0, 0, L.ink.width, L.ink.height, 64));
    }
}

// 96 units per inch is where a 7-point stroke (0.8 units) is thinner than a
// unit; 300 is the handbook's resolution. The pictures are at the screen's and
// the zoomed views' densities.
INSTANTIATE_TEST_SUITE_P(Resolutions, SmallText,
                         testing::Values(StrokeCase{96, 96}, StrokeCase{96, 144}, StrokeCase{96, 216},
                                         StrokeCase{96, 288}, StrokeCase{300, 96}, StrokeCase{300, 144},
                                         StrokeCase{300, 216}, StrokeCase{300, 300}),
                         [](const testing::TestParamInfo<StrokeCase>& p) {
                             return std::to_string(p.param.resolution) + "UnitsAt" + std::to_string(p.param.dpi) +
                                    "Dpi";
                         });

// The unit picture of simple polygons, as its traced outline (clockwise
// around ink, counter-clockwise around holes, corners only).
TEST(CellOutline, InksUnitCentresAndMendsDropouts) {
    using builder::Point;
    using builder::PointF;
    using Polys = std::vector<std::vector<PointF>>;
    struct Case {
        const char* what;
        Polys in;
        std::vector<std::vector<Point>> out;
    };
    const std::vector<Case> cases = {
        {"edges go to the nearest unit boundary",
         {{{0.4, 0.6}, {3.4, 0.6}, {3.4, 2.6}, {0.4, 2.6}}},
         {{{0, 1}, {3, 1}, {3, 3}, {0, 3}}}},
        {"a stem 0.6 wide between two centres keeps the unit over its middle",
         {{{2.6, 0}, {3.2, 0}, {3.2, 4}, {2.6, 4}}},
         {{{2, 0}, {3, 0}, {3, 4}, {2, 4}}}},
        {"a bar 0.6 tall between two centres keeps the unit over its middle",
         {{{0, 1.55}, {4, 1.55}, {4, 2.15}, {0, 2.15}}},
         {{{0, 1}, {4, 1}, {4, 2}, {0, 2}}}},
        {"a hole stays a hole",
         {{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{1, 1}, {1, 3}, {3, 3}, {3, 1}}},
         {{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{1, 1}, {1, 3}, {3, 3}, {3, 1}}}},
        // Units that touch at a corner are one piece on the page; each is
        // traced as its own loop.
        {"a thin slanted stroke keeps a unit in every row",
         {{{0, 0}, {0.5, 0}, {3.5, 3}, {3, 3}}},
         {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 1}, {2, 1}, {2, 2}, {1, 2}}, {{2, 2}, {3, 2}, {3, 3}, {2, 3}}}},
        {"nothing with an area gives nothing", {{{0, 0}, {5, 0}, {5, 0}}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = builder::CellOutline(c.in);
        ASSERT_EQ(got.size(), c.out.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // Same loop, whichever corner it starts at.
            auto want = c.out[i];
            ASSERT_EQ(got[i].size(), want.size());
            auto at = std::find(got[i].begin(), got[i].end(), want[0]);
            ASSERT_NE(at, got[i].end());
            std::rotate(got[i].begin(), at, got[i].end());
            EXPECT_EQ(got[i], want);
        }
    }
}

}  // namespace
