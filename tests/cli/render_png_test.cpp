// `tvl render` writes its PNGs for speed (filters and deflate settings chosen
// for time, the picture in fresh memory that is not filled first). Whatever
// the encoding, the decoded pixels must be exactly what RenderPage draws into
// a buffer filled as the tool used to fill it (white for 24 bits, 0 below).
// The handbook sample has text, shapes, pictures and a highlight.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "builder/description.h"
#include "builder/docmodel.h"
#include "builder/docwriter.h"
#include "common/tempfile.h"
#include "container/docfile.h"
#include "services/docservices.h"

namespace tvl {
namespace {

// The decoded picture, with each row converted into the engine's byte layout so it can be compared
// byte for byte with a render.
struct Decoded {
    int width = 0, height = 0, bpp = 0;
    std::vector<std::vector<uint8_t>> rows;  // the engine's layout: B, G, R; 1 = black
};

// Returns false if the file cannot be opened or libpng reports an error while reading.
bool ReadPng(const std::string& path, Decoded* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports read errors by jumping back here. The read structures and the file are
    // released before returning false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    out->width = int(png_get_image_width(png, info));
    out->height = int(png_get_image_height(png, info));
    const int type = png_get_color_type(png, info);
    // Colour type is mapped to depth: RGB gives 24, palette gives 8, and every other type is
    // treated as 1 bit.
    out->bpp = type == PNG_COLOR_TYPE_RGB ? 24 : type == PNG_COLOR_TYPE_PALETTE ? 8 : 1;
    // PNG stores R, G, B, while the engine buffer holds B, G, R.
    if (out->bpp == 24) png_set_bgr(png);
    // In PNG greyscale, 1 means white. Inverting makes 1 mean black, as the engine uses it.
    if (out->bpp == 1) png_set_invert_mono(png);
    // Needed so that the row byte count reflects the BGR and invert transforms.
    png_read_update_info(png, info);
    // Has no padding: a 1-bit row 101 pixels wide takes 13 bytes, while the engine's stride for
    // the same row is 16.
    const size_t rowBytes = png_get_rowbytes(png, info);
    out->rows.assign(size_t(out->height), std::vector<uint8_t>(rowBytes));
    // Reads each row into its own vector, top to bottom.
    for (auto& row : out->rows) png_read_row(png, row.data(), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// One render setting: a page number starting at 1, a resolution, a pixel depth, and whether the
// page frame is drawn.
struct Case {
    int page, dpi, bpp;
    bool frame;
};

// Each test gets its own copy of the handbook sample, written to a temporary file and opened
// through the container and services layers.
class RenderPng : public ::testing::Test {
  protected:
    // A failed assertion in `SetUp` skips the test body, and `TearDown` still runs afterwards.
    void SetUp() override {
        builder::Description d;
        builder::Model m;
        std::string error;
        ASSERT_TRUE(builder::LoadDescription(std::string(TVL_TEST_DATA) + "/../samples/handbook.json", &d, &error))
            << error;
        ASSERT_TRUE(builder::BuildModel(d, &m, &error)) << error;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(builder::WriteDocument(m, &bytes, &error)) << error;
        path_ = common::WriteTempFile("cli", bytes);
        ErrorCode err = ERR_NONE;
        file_ = DocFileOpenUtf8(path_.c_str(), &err);
        ASSERT_NE(file_, nullptr) << err;
        doc_ = OpenDocument(file_, &err);
        ASSERT_NE(doc_, nullptr) << err;
    }
    void TearDown() override {
        // Closed in reverse order of opening: the document first, then the file it was read from.
        CloseDocument(doc_);
        DocFileClose(file_);
        unlink(path_.c_str());
    }

    // RenderPage into a buffer filled with `fill`, as the tool sizes it.
    std::vector<uint8_t> Render(const Case& c, uint8_t fill, int* width, int* height, int* stride) {
        PageInfo info{};
        ErrorCode err = ERR_NONE;
        // `LoadPage` takes a zero-based index, so page 1 is index 0.
        Page* page = LoadPage(doc_, uint16_t(c.page - 1), &info, &err);
        EXPECT_NE(page, nullptr) << err;
        if (!page) return {};
        // The scale is in 128ths. For example, 150 dpi on a page with `resX` 300 gives 64, which
        // is half size. Width and height below are rounded up at that scale.
        const long scale = std::lround(double(c.dpi) * 128 / info.resX);
        *width = int((long(info.width) * scale + 127) / 128);
        *height = int((long(info.height) * scale + 127) / 128);
        *stride = ((*width * c.bpp + 31) / 32) * 4;
        // The stride rounds each row up to whole 32-bit words: a 101-pixel row at 1 bit per pixel
        // takes (101 + 31) / 32 * 4 = 16 bytes.
        std::vector<uint8_t> pixels(size_t(*stride) * *height, fill);
        uint16_t paletteLength = 0;
        RenderRequest req{};
        req.scale = int16_t(scale);
        req.right = int16_t(*width);
        req.bottom = int16_t(*height);
        req.pixels = pixels.data();
        req.stride = int16_t(*stride);
        req.bitsPerPixel = int16_t(c.bpp);
        // Supplies the page's palette to the request. The returned length is not used afterwards.
        req.palette = GetPagePalette(page, &paletteLength);
        req.drawPageFrame = c.frame ? 1 : 0;
        req.drawHighlights = 1;
        req.drawImages = 1;
        // Annotation highlights and images are always drawn, matching the tool's defaults.
        EXPECT_EQ(RenderPage(page, &req), ERR_NONE);
        UnloadPage(page);
        return pixels;
    }

    std::string path_;
    DocFile* file_ = nullptr;
    Document* doc_ = nullptr;
};

// Covers 24, 8 and 1 bit depths, frames on and off, and pages 1 to 4. The sample must therefore
// have at least four pages.
const Case kCases[] = {
    {1, 112, 24, true}, {1, 112, 8, true}, {1, 112, 1, true},   {1, 300, 24, false}, {1, 300, 8, false},
    {1, 300, 1, false}, {2, 50, 24, true}, {3, 150, 1, true},   {4, 96, 8, false},
};

// Every pixel of the request is painted: the same picture over two different
// fills, so the tool's picture needs no filling of its own.
TEST_F(RenderPng, RenderPagePaintsEveryPixel) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " " << c.dpi << " dpi " << c.bpp << " bit"
                                        << (c.frame ? " frame" : ""));
        int w = 0, h = 0, stride = 0;
        // These two renders differ only in the starting fill. Any byte the renderer leaves
        // untouched keeps 0x00 in one and 0xA5 in the other, so it shows up as a mismatch.
        const std::vector<uint8_t> a = Render(c, 0x00, &w, &h, &stride);
        const std::vector<uint8_t> b = Render(c, 0xA5, &w, &h, &stride);
        ASSERT_EQ(a.size(), b.size());
        // Only pixel bytes are compared; the padding up to the stride is skipped.
        const size_t fullBytes = size_t(w) * size_t(c.bpp) / 8;
        // With a width of 101 at 1 bit per pixel, this gives 12 full bytes plus 5 bits in the last
        // byte.
        const int restBits = (w * c.bpp) % 8;
        for (int y = 0; y < h; ++y) {
            const uint8_t* ra = &a[size_t(y) * stride];
            const uint8_t* rb = &b[size_t(y) * stride];
            ASSERT_EQ(std::memcmp(ra, rb, fullBytes), 0) << "row " << y;
            if (restBits) {
                // Pixels are packed starting at the most significant bit, so 5 remaining bits give
                // the mask 0xF8. That keeps the last 5 pixels and drops the padding bits.
                const uint8_t mask = uint8_t(0xFF << (8 - restBits));
                ASSERT_EQ(ra[fullBytes] & mask, rb[fullBytes] & mask) << "row " << y;
            }
        }
    }
}

// The written PNG decodes to exactly the pixels of a render into a buffer
// filled as before.
TEST_F(RenderPng, PngHoldsExactlyTheRenderedPixels) {
    const std::string out = path_ + ".png";
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " " << c.dpi << " dpi " << c.bpp << " bit"
                                        << (c.frame ? " frame" : ""));
        // Runs the tool on the same temporary document. `--no-frame` is added only when the case
        // turns the frame off.
        const std::string command = std::string(TVL_TOOL) + " render " + path_ + " --page " +
                                    std::to_string(c.page) + " --dpi " + std::to_string(c.dpi) + " --bpp " +
                                    std::to_string(c.bpp) + (c.frame ? "" : " --no-frame") + " -o " + out;
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        Decoded png;
        ASSERT_TRUE(ReadPng(out, &png));
        int w = 0, h = 0, stride = 0;
        // The expected picture uses the old fill: white (0xFF) at 24 bits, 0 at 8 and 1 bits.
        const std::vector<uint8_t> expected = Render(c, c.bpp == 24 ? 0xFF : 0x00, &w, &h, &stride);
        ASSERT_EQ(png.width, w);
        ASSERT_EQ(png.height, h);
        ASSERT_EQ(png.bpp, c.bpp);
        // The bits after a 1-bit row's last pixel are no pixels.
        const size_t fullBytes = size_t(w) * size_t(c.bpp) / 8;
        const int restBits = (w * c.bpp) % 8;
        for (int y = 0; y < h; ++y) {
            const std::vector<uint8_t>& row = png.rows[size_t(y)];
            const uint8_t* want = &expected[size_t(y) * stride];
            // PNG rows carry no stride padding, so each decoded row is exactly the pixel bytes
            // plus one partial byte when needed.
            ASSERT_EQ(row.size(), fullBytes + (restBits ? 1 : 0));
            ASSERT_EQ(std::memcmp(row.data(), want, fullBytes), 0) << "row " << y;
            if (restBits) {
                const uint8_t mask = uint8_t(0xFF << (8 - restBits));
                ASSERT_EQ(row[fullBytes] & mask, want[fullBytes] & mask) << "row " << y;
            }
        }
    }
    // Every case overwrote this one output file, so it is removed once at the end.
    unlink(out.c_str());
}

}  // namespace
}  // namespace tvl
