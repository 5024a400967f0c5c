// Image drawing over hand-built documents: the expected pictures below are
// worked out from the mapping rules (stretch, repeat at own size, repeat at
// screen resolution), and JPEG pixels come from an independent decode with the
// same library settings.
#include "imagefixture.h"

namespace tvl {
namespace {

using namespace imagetest;
using rastertest::Rect;
using rastertest::Ring;

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kYellow = 0xFFFF00;
constexpr uint32_t kUnder = 0x404040;  // what the buffer held before drawing
const std::vector<std::pair<char, uint32_t>> kLegend = {
    {'A', kRed}, {'B', kGreen}, {'C', kBlue}, {'D', kYellow}, {'-', kUnder}, {'.', 0xFFFFFF}, {'#', 0}};

Bytes Rgb(std::initializer_list<uint32_t> colours) {
    Bytes b;
    for (uint32_t c : colours) b.insert(b.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    return b;
}

// A 24-bit 2 x 2 image: A B over C D.
ImageSpec Quad() {
    ImageSpec im;
    im.records = ZlibRecords(Rgb({kRed, kGreen, kBlue, kYellow}), 2, 2, 24);
    return im;
}

// A clip outline of two steps: the plain rectangle of its box.
Steps PlainRect(int w, int h) { return {{w, h}, {-w, -h}}; }

TEST(Images, ZlibImageMapsPixelsInEveryMode) {
    struct Case {
        const char* name;
        Steps clip;
        int x, y, scale, flags;
        std::vector<std::string> expect;  // top-left rows of an 8 x 5 buffer
    };
    const Case cases[] = {
        {"stretched 2x2 over 4x4", Rect(4, 4), 0, 0, 128, 0,
         {"AABB----", "AABB----", "CCDD----", "CCDD----", "--------"}},
        {"plain rectangle outline", PlainRect(4, 4), 2, 1, 128, 0,
         {"--------", "--AABB--", "--AABB--", "--CCDD--", "--CCDD--"}},
        {"stretched at half scale", Rect(4, 4), 0, 0, 64, 0, {"AB------", "CD------", "--------"}},
        {"own size, one pixel per unit", Rect(6, 4), 0, 0, 128, kImageTileOwn,
         {"ABABAB--", "CDCDCD--", "ABABAB--", "CDCDCD--", "--------"}},
        {"own size at double scale", Rect(3, 2), 0, 0, 256, kImageTileOwn,
         {"AABBAA--", "AABBAA--", "CCDDCC--", "CCDDCC--", "--------"}},
        {"own size, tiles start at the image", Rect(4, 3), 1, 1, 128, kImageTileOwn,
         {"--------", "-ABAB---", "-CDCD---", "-ABAB---", "--------"}},
        {"screen resolution at double scale", Rect(3, 2), 0, 0, 256, kImageTileScreen,
         {"ABABAB--", "CDCDCD--", "ABABAB--", "CDCDCD--", "--------"}},
        // The screen pattern starts at the band's first column and row, not at the image.
        {"screen resolution, offset image", Rect(4, 3), 1, 1, 128, kImageTileScreen,
         {"--------", "-DCDC---", "-BABA---", "-DCDC---", "--------"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocPlan plan;
        plan.shapes = {c.clip};
        plan.images = {Quad()};
        plan.placements = {{c.x, c.y, 0, 0, c.flags}};
        Buffer buf(8, 5, 24, 0x40);
        ASSERT_NO_FATAL_FAILURE(DrawPlanImages(plan, buf, c.scale));
        std::vector<std::string> got = Letters(buf, kLegend);
        got.resize(c.expect.size());
        EXPECT_EQ(got, c.expect);
        EXPECT_TRUE(buf.GuardsIntact());
    }
}

// A 100-pixel-wide image on 50 pixels shows columns 0, 2, 4, ...: colour i of
// the image's table is (i, 0, 0) and pixel i has colour i.
TEST(Images, StretchedWideImageShowsEverySecondColumn) {
    Bytes table;
    for (int i = 0; i < 256; ++i) table.insert(table.end(), {uint8_t(i), 0, 0});
    Bytes pixels;
    for (int i = 0; i < 100; ++i) pixels.push_back(uint8_t(i));
    const ImageSpec im = ZlibImage8(pixels, 100, 1, 1);
    DocPlan plan = DocPlan::OneImage(im, PlainRect(50, 1));
    plan.colourTables.push_back(table);
    Buffer buf(52, 1, 24, 0x40);
    ASSERT_NO_FATAL_FAILURE(DrawPlanImages(plan, buf));
    for (int x = 0; x < 50; ++x) EXPECT_EQ(buf.Rgb(x, 0), uint32_t(2 * x) << 16) << x;
    EXPECT_EQ(buf.Rgb(50, 0), kUnder);
}

// Rows of more than one zlib record: 8-bit rows of 5000 bytes, three to a
// record, seven rows; the last record holds one.
TEST(Images, ZlibRowsComeFromTheirRecords) {
    const int w = 5000, h = 7;
    Bytes table;
    for (int i = 0; i < 256; ++i) table.insert(table.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    Bytes pixels(size_t(w) * h);
    for (int y = 0; y < h; ++y) std::memset(&pixels[size_t(y) * w], 10 * (y + 1), w);
    const ImageSpec im = ZlibImage8(pixels, w, h, 1);
    ASSERT_EQ(im.records.size(), 3u);
    DocPlan plan = DocPlan::OneImage(im, Rect(3, 7));
    plan.colourTables.push_back(table);
    Buffer buf(3, 7, 24, 0x40);
    ASSERT_NO_FATAL_FAILURE(DrawPlanImages(plan, buf));
    for (int y = 0; y < h; ++y) EXPECT_EQ(buf.Rgb(1, y), 0x010101u * uint32_t(10 * (y + 1))) << y;
}

// Colour 255 of an 8-bit zlib image is transparent; the values of a grey JPEG
// are grey levels (with the built-in table) or numbers of the image's table,
// and 255 is painted like any other.
TEST(Images, TransparencyAndGreyLevels) {
    {
        const ImageSpec im = ZlibImage8({0, 255, 1, 255}, 4, 1, 0xFFFF);  // built-in: 0 black, 1 white
        DocPlan plan = DocPlan::OneImage(im, Rect(4, 1));
        Buffer buf(4, 1, 24, 0x40);
        ASSERT_NO_FATAL_FAILURE(DrawPlanImages(plan, buf));
        EXPECT_EQ(Letters(buf, kLegend)[0], "#-.-");
    }
    Bytes grey(64);
    for (int i = 0; i < 64; ++i) grey[size_t(i)] = i < 32 ? 255 : 40;  // top half 255, bottom half 40
    const Bytes jpeg = EncodeJpeg(grey, 8, 8, 1, 100);
    int w, h, n;
    const Bytes ref = DecodeJpeg(jpeg, &w, &h, &n);
    ASSERT_EQ(ref[0], 255);
    Bytes reversed;  // colour i = (255 - i, 0, 0)
    for (int i = 0; i < 256; ++i) reversed.insert(reversed.end(), {uint8_t(255 - i), 0, 0});
    for (int table : {0xFFFF, 1}) {
        SCOPED_TRACE(table);
        ImageSpec im;
        im.width = im.height = 8;
        im.bpp = 8;
        im.colourTable = table;
        im.records = JpegRecords(jpeg, 4000);
        DocPlan plan = DocPlan::OneImage(im, Rect(8, 8));
        plan.colourTables.push_back(reversed);
        Buffer buf(8, 8, 24, 0x40);
        ASSERT_NO_FATAL_FAILURE(DrawPlanImages(plan, buf));
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const uint32_t v = ref[size_t(y * 8 + x)];
                EXPECT_EQ(buf.Rgb(x, y), table == 0xFFFF ? v * 0x010101u : (255 - v) << 16) << x << "," << y;
            }
        }
    }
}

// The clip outline decides the painted pixels: a ring leaves its hole alone.
TEST(Images, ClipOutlineLeavesUncoveredPixels) {
    DocPlan plan = DocPlan::OneImage(Quad(), Ring());
    Buffer buf(8, 8, 24, 0x40);
    ASSERT_NO_FATAL_FAILURE(DrawPlanImages(plan, buf));
    const std::vector<std::string> expect = {"AAAABBBB", "AAAABBBB", "AA----BB", "AA----BB",
                                             "CC----DD", "CC----DD", "CCCCDDDD", "CCCCDDDD"};
    EXPECT_EQ(Letters(buf, kLegend), expect);
}

// 8-bit output goes through the colour map; 1-bit output is black below the
// luminance 191 and white from it.
TEST(Images, OutputFormats) {
    ImageSpec im;
    im.width = 4;
    im.height = 1;
    im.records = ZlibRecords(Rgb({0x000000, 0xFFFFFF, 0x808080, 0xFF0000}), 4, 1, 24);
    DocPlan plan = DocPlan::OneImage(im, Rect(4, 1));
    LoadedDoc d(plan);
    ASSERT_EQ(d.err, ERR_NONE);
    {
        Buffer buf(4, 1, 8, 3);
        rastertest::GreyMap grey;  // index = the red nibble
        RenderContext ctx = ImageContext(d, buf);
        ctx.palette = grey.palette;
        ctx.colourMap = grey.map;
        ASSERT_EQ(DrawPageImages(&ctx), ERR_NONE);
        EXPECT_EQ(std::vector<uint8_t>(buf.Row(0), buf.Row(0) + 4), (std::vector<uint8_t>{0, 15, 8, 15}));
    }
    {
        Buffer buf(4, 1, 1, 0x5F);  // 0101 1111: the second pixel starts black, the first white
        RenderContext ctx = ImageContext(d, buf);
        ASSERT_EQ(DrawPageImages(&ctx), ERR_NONE);
        // black, white, grey 128 (dark), red (luminance 76, dark); the low nibble stays.
        EXPECT_EQ(buf.Row(0)[0], 0xBF);
    }
}

// ---- JPEG ------------------------------------------------------------------------------

Bytes Pattern(int w, int h) {
    Bytes p(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = &p[size_t(y * w + x) * 3];
            q[0] = uint8_t(x * 7 + y * 3);
            q[1] = uint8_t((x ^ y) * 9);
            q[2] = uint8_t(255 - y * 8);
        }
    return p;
}

uint32_t RefPixel(const Bytes& ref, int w, int x, int y) {
    const uint8_t* q = &ref[size_t(y * w + x) * 3];
    return uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
}

// One 37 x 29 colour JPEG spread over records of 100 bytes (an empty record
// among them), drawn one to one in one band and in three: the pixels are the
// reference decode's in both, so skipped rows cost no accuracy.
TEST(Images, JpegMatchesTheReferenceDecodeInAnyBanding) {
    const int w = 37, h = 29;
    const Bytes jpeg = EncodeJpeg(Pattern(w, h), w, h, 3);
    int rw, rh, rn;
    const Bytes ref = DecodeJpeg(jpeg, &rw, &rh, &rn);
    ImageSpec im;
    im.width = w;
    im.height = h;
    im.records = JpegRecords(jpeg, 100);
    im.records.insert(im.records.begin() + 1, RawRecord(40, 16, 0, {}));
    DocPlan plan = DocPlan::OneImage(im, Rect(w, h));
    LoadedDoc d(plan);
    ASSERT_EQ(d.err, ERR_NONE);
    for (std::vector<int> cuts : {std::vector<int>{0, 32}, std::vector<int>{0, 5, 16, 32}, std::vector<int>{0, 27, 32}}) {
        SCOPED_TRACE(cuts.size());
        for (size_t b = 0; b + 1 < cuts.size(); ++b) {
            Buffer buf(40, cuts[b + 1] - cuts[b], 24, 0x40);
            RenderContext ctx = ImageContext(d, buf, 128, 0, cuts[b]);
            ASSERT_EQ(DrawPageImages(&ctx), ERR_NONE);
            for (int y = 0; y < buf.height; ++y) {
                const int py = cuts[b] + y;
                for (int x = 0; x < 40; ++x) {
                    const uint32_t want = x < w && py < h ? RefPixel(ref, w, x, py) : kUnder;
                    ASSERT_EQ(buf.Rgb(x, y), want) << x << "," << py;
                }
            }
        }
    }
}

// Rows out of order: repeated at its own size at half scale, a 16 x 16 JPEG
// shows rows 0, 2, ... 14 and then 0 again (the decoder starts over); stretched
// to double size every row is asked for twice (the second time costs nothing).
TEST(Images, JpegRowsReadAgainAndBackwards) {
    const int n = 16;
    const Bytes jpeg = EncodeJpeg(Pattern(n, n), n, n, 3);
    int rw, rh, rn;
    const Bytes ref = DecodeJpeg(jpeg, &rw, &rh, &rn);
    struct Case {
        int scale, flags, box;
        int (*map)(int);
    };
    const Case cases[] = {
        {64, kImageTileOwn, 64, [](int k) { return 2 * (k % 8); }},
        {256, 0, 16, [](int k) { return k / 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        ImageSpec im;
        im.width = im.height = n;
        im.records = JpegRecords(jpeg, 300);
        DocPlan plan = DocPlan::OneImage(im, Rect(c.box, c.box), c.flags);
        Buffer buf(32, 32, 24, 0x40);
        ASSERT_NO_FATAL_FAILURE(DrawPlanImages(plan, buf, c.scale));
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) ASSERT_EQ(buf.Rgb(x, y), RefPixel(ref, n, c.map(x), c.map(y))) << x << "," << y;
    }
}

// ---- bad data ----------------------------------------------------------------------------

TEST(Images, BadDescriptorsLeaveTheImageUndrawn) {
    struct Case {
        const char* name;
        int width, height, bpp, resX, flags;
    };
    const Case cases[] = {
        {"zero width", 0, 2, 24, 72, 0},
        {"zero height", 2, 0, 24, 72, 0},
        {"16 bits per pixel", 2, 2, 16, 72, 0},
        {"zero resolution, repeated at own size", 2, 2, 24, 0, kImageTileOwn},
        {"rows longer than the row buffer", 5464, 2, 24, 72, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageSpec im = Quad();
        im.width = c.width;
        im.height = c.height;
        im.bpp = c.bpp;
        im.resX = c.resX;
        DocPlan plan;
        plan.shapes = {Rect(4, 4)};
        plan.images = {im};
        plan.placements = {{0, 0, 0, 0, c.flags}, {0, 0, 7, 0, 0}};  // the second names no descriptor
        LoadedDoc d(plan);
        ASSERT_EQ(d.err, ERR_NONE);
        Buffer buf(4, 4, 24, 0x40);
        RenderContext ctx = ImageContext(d, buf);
        const int64_t live = PlatLiveBlocks();
        EXPECT_EQ(DrawPageImages(&ctx), ERR_NONE);
        EXPECT_EQ(PlatLiveBlocks(), live);
        EXPECT_EQ(Letters(buf, kLegend), std::vector<std::string>(4, "----"));
    }
}

TEST(Images, BadImageDataIsACleanError) {
    const Bytes quad = Rgb({kRed, kGreen, kBlue, kYellow});
    const Bytes jpeg = EncodeJpeg(Pattern(16, 16), 16, 16, 3);
    const Bytes greyJpeg = EncodeJpeg(Bytes(256, 90), 16, 16, 1);
    const Bytes progressive = EncodeJpeg(Pattern(16, 16), 16, 16, 3, 90, true);
    Bytes corruptZlib = ZlibRecord(quad, 2);
    corruptZlib[10] ^= 0xFF;
    Bytes badScan = jpeg;  // a wrong Huffman table class: refused while the header is read
    for (size_t i = 0; i + 4 < badScan.size(); ++i)
        if (badScan[i] == 0xFF && badScan[i + 1] == 0xC4) {
            badScan[i + 4] = 0x77;
            break;
        }
    struct Case {
        const char* name;
        int width, height, bpp;
        std::vector<Bytes> records;
        int firstRecord;
        ErrorCode expect;
    };
    const Case cases[] = {
        {"zlib record inflates short", 2, 2, 24, {ZlibRecord(Bytes(quad.begin(), quad.begin() + 6), 2)}, -1,
         ERR_NO_MEMORY},
        {"zlib record inflates long", 2, 1, 24, {ZlibRecord(quad, 1)}, -1, ERR_NO_MEMORY},
        {"zlib stream corrupt", 2, 2, 24, {corruptZlib}, -1, ERR_NO_MEMORY},
        {"zlib record without a stream", 2, 2, 24, {RawRecord(40, 0x80, 2, {0, 12})}, -1, ERR_NO_MEMORY},
        {"zlib rows wider than a record", 5462, 2, 24, {ZlibRecord(quad, 2)}, -1, ERR_BAD_DATA},
        {"unknown data encoding", 2, 2, 24, {RawRecord(40, 11, 12, quad)}, -1, ERR_BAD_DATA},
        {"first data record past the file", 2, 2, 24, {ZlibRecord(quad, 2)}, 60000, ERR_BAD_DATA},
        {"JPEG of another size", 16, 15, 24, JpegRecords(jpeg, 500), -1, ERR_BAD_DATA},
        {"grey JPEG, colour descriptor", 16, 16, 24, JpegRecords(greyJpeg, 500), -1, ERR_BAD_DATA},
        {"colour JPEG, grey descriptor", 16, 16, 8, JpegRecords(jpeg, 500), -1, ERR_BAD_DATA},
        {"not a JPEG at all", 16, 16, 24, {RawRecord(40, 16, 4, {1, 2, 3, 4})}, -1, ERR_BAD_DATA},
        {"JPEG with a corrupt table", 16, 16, 24, JpegRecords(badScan, 500), -1, ERR_BAD_DATA},
        {"progressive JPEG", 16, 16, 24, JpegRecords(progressive, 500), -1, ERR_BAD_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageSpec im;
        im.width = c.width;
        im.height = c.height;
        im.bpp = c.bpp;
        im.records = c.records;
        im.firstRecord = c.firstRecord;
        DocPlan plan = DocPlan::OneImage(im, Rect(4, 4));
        LoadedDoc d(plan);
        ASSERT_EQ(d.err, ERR_NONE);
        Buffer buf(4, 4, 24, 0x40);
        RenderContext ctx = ImageContext(d, buf);
        const int64_t live = PlatLiveBlocks();
        EXPECT_EQ(DrawPageImages(&ctx), c.expect);
        EXPECT_EQ(PlatLiveBlocks(), live);
        EXPECT_TRUE(buf.GuardsIntact());
    }
}

// A JPEG cut short runs on into the records after it: that must end in an
// error or in pixels, never in a read outside a record or a stuck decoder.
TEST(Images, TruncatedJpegNeverReadsOutsideItsRecords) {
    const Bytes jpeg = EncodeJpeg(Pattern(32, 32), 32, 32, 3);
    for (size_t cut : {size_t(20), size_t(200), jpeg.size() / 2, jpeg.size() - 2}) {
        SCOPED_TRACE(cut);
        ImageSpec im;
        im.width = im.height = 32;
        im.records = JpegRecords(Bytes(jpeg.begin(), jpeg.begin() + long(cut)), 64);
        DocPlan plan = DocPlan::OneImage(im, Rect(32, 32));
        LoadedDoc d(plan);
        ASSERT_EQ(d.err, ERR_NONE);
        Buffer buf(32, 32, 24, 0x40);
        RenderContext ctx = ImageContext(d, buf);
        const int64_t live = PlatLiveBlocks();
        const ErrorCode err = DrawPageImages(&ctx);
        EXPECT_TRUE(err == ERR_NONE || err == ERR_BAD_DATA || err == ERR_NO_MEMORY) << err;
        if (cut == 20) {
            EXPECT_NE(err, ERR_NONE);  // not even a whole header
        }
        EXPECT_EQ(PlatLiveBlocks(), live);
        EXPECT_TRUE(buf.GuardsIntact());
    }
}

// ---- through the page rendering --------------------------------------------------------------

DocPlan MixedPage() {
    Bytes table;
    for (int i = 0; i < 256; ++i) table.insert(table.end(), {uint8_t(i), uint8_t(255 - i), 0});
    Bytes pixels(12 * 10);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i % 7 == 3 ? 255 : i * 2);
    const ImageSpec z = ZlibImage8(pixels, 12, 10, 1);
    ImageSpec j;
    j.width = j.height = 24;
    j.records = JpegRecords(EncodeJpeg(Pattern(24, 24), 24, 24, 3), 256);
    DocPlan plan;
    plan.colourTables.push_back(table);
    plan.shapes = {Rect(20, 16), Ring(), PlainRect(24, 24)};
    plan.images = {z, j};
    plan.placements = {{2, 3, 0, 0, 0}, {30, 2, 1, 2, kImageTileOwn}, {40, 30, 0, 1, 0}, {4, 30, 1, 2, 0}};
    return plan;
}

RenderContext PageContext(LoadedDoc& d, Buffer& buf) {
    RenderContext ctx = ImageContext(d, buf);
    return ctx;
}

TEST(Images, DrawImagesOffLeavesTheBackground) {
    LoadedDoc d(MixedPage());
    ASSERT_EQ(d.err, ERR_NONE);
    Buffer buf(64, 64, 24, 0x40);
    RenderContext ctx = PageContext(d, buf);
    ctx.drawImages = 0;
    ASSERT_EQ(RenderContent(&ctx), ERR_NONE);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(buf.Rgb(x, y), 0xFFFFFFu);
    ctx.drawImages = 1;
    ASSERT_EQ(RenderContent(&ctx), ERR_NONE);
    EXPECT_NE(buf.Rgb(5, 5), 0xFFFFFFu);
}

// A rendering that fails part way still leaves every row it did not reach
// with its background, with or without the page frame.
TEST(Images, FailedRenderingStillPaintsTheBackground) {
    Bytes corrupt = ZlibRecord(Rgb({kRed, kGreen, kBlue, kYellow}), 2);
    corrupt[10] ^= 0xFF;
    ImageSpec im;
    im.records = {corrupt};
    LoadedDoc d(DocPlan::OneImage(im, Rect(4, 4)));
    ASSERT_EQ(d.err, ERR_NONE);
    for (int frame : {0, 1}) {
        SCOPED_TRACE(frame);
        Buffer buf(64, 64, 24, 0x40);
        RenderContext ctx = PageContext(d, buf);
        ctx.drawPageFrame = int16_t(frame);
        EXPECT_EQ(RenderContent(&ctx), ERR_NO_MEMORY);
        for (int y = 4; y < 64; ++y)
            for (int x = 0; x < 64; ++x) ASSERT_EQ(buf.Rgb(x, y), 0xFFFFFFu) << x << ", " << y;
    }
}

// Renders a size x size picture on `threads` with the n-th allocation
// failing, for n = 1 up to `limit` or until a rendering needs fewer: each
// gives -600 or the very same picture as one thread without failures, and
// nothing stays allocated.
template <class MakeContext>
void ExpectEachAllocationFailureClean(int size, int64_t limit, int16_t threads, MakeContext&& context) {
    Buffer want(size, size, 24);
    RenderContext ctx = context(want);
    ASSERT_EQ(RenderContent(&ctx), ERR_NONE);
    int failures = 0;
    for (int64_t n = 1; n < limit; ++n) {
        Buffer buf(size, size, 24);
        RenderContext c = context(buf);
        c.threads = threads;
        const int64_t live = PlatLiveBlocks();
        const int64_t before = PlatAllocCount();
        PlatFailAllocAfter(n);
        const ErrorCode err = RenderContent(&c);
        PlatFailAllocAfter(0);
        const bool reached = PlatAllocCount() - before >= n;
        ASSERT_EQ(PlatLiveBlocks(), live) << n;
        if (!reached) {
            EXPECT_EQ(err, ERR_NONE);
            break;
        }
        if (err == ERR_NONE) {
            EXPECT_EQ(buf.Image(), want.Image()) << n;
        } else {
            EXPECT_EQ(err, ERR_NO_MEMORY) << n;
            ++failures;
        }
    }
    EXPECT_GT(failures, 0);
}

// Every allocation of a rendering with images, failed in turn: the result is
// -600 or the very same picture (a band shrunk for memory changes nothing for
// these modes), and nothing stays allocated.
TEST(Images, AllocationFailuresGiveNoMemoryAndLeaveNothing) {
    LoadedDoc d(MixedPage());
    ASSERT_EQ(d.err, ERR_NONE);
    ExpectEachAllocationFailureClean(64, 400, 1, [&](Buffer& buf) { return PageContext(d, buf); });
}

// Repeated at screen resolution, the pattern is anchored at each band's first
// row: a rendering cut into bands for lack of memory restarts it at the cut.
TEST(Images, ScreenResolutionPatternRestartsAtEachBand) {
    ImageSpec im;
    im.width = 1;
    im.height = 3;
    im.records = ZlibRecords(Rgb({kRed, kGreen, kBlue}), 1, 3, 24);
    DocPlan plan;
    plan.width = plan.height = 9;
    plan.shapes = {Rect(4, 9)};
    plan.images = {im};
    plan.placements = {{0, 0, 0, 0, kImageTileScreen}};
    LoadedDoc d(plan);
    ASSERT_EQ(d.err, ERR_NONE);
    auto column = [](Buffer& b) {
        std::string s;
        for (int y = 0; y < b.height; ++y) s += Letters(b, kLegend)[size_t(y)][0];
        return s;
    };
    Buffer whole(4, 8, 24);
    RenderContext ctx = PageContext(d, whole);
    ASSERT_EQ(RenderContent(&ctx), ERR_NONE);
    EXPECT_EQ(column(whole), "ABCABCAB");
    // The first allocation that makes the band shrink: the rows then come in
    // two bands of four.
    bool banded = false;
    for (int64_t n = 1; n < 20 && !banded; ++n) {
        Buffer buf(4, 8, 24);
        RenderContext c = PageContext(d, buf);
        PlatFailAllocAfter(n);
        const ErrorCode err = RenderContent(&c);
        PlatFailAllocAfter(0);
        if (err == ERR_NONE && buf.Image() != whole.Image()) {
            EXPECT_EQ(column(buf), "ABCAABCA");
            banded = true;
        }
    }
    EXPECT_TRUE(banded);
}

// Bands side by side: the mixed page with an image repeated at screen
// resolution across the band edges, drawn on one, two and three threads in
// every depth, gives one picture; the pattern runs on over the edges.
TEST(Images, BandsOnSeveralThreadsGiveTheOneBandPicture) {
    DocPlan plan = MixedPage();
    plan.placements.push_back({10, 28, 0, 0, kImageTileScreen});
    LoadedDoc d(plan);
    ASSERT_EQ(d.err, ERR_NONE);
    for (int bpp : {24, 8, 1}) {
        SCOPED_TRACE(bpp);
        Buffer one(192, 192, bpp);
        RenderContext ctx = ImageContext(d, one, 384);
        ASSERT_EQ(RenderContent(&ctx), ERR_NONE);
        for (int threads : {2, 3}) {
            Buffer buf(192, 192, bpp);
            RenderContext c = ImageContext(d, buf, 384);
            c.threads = int16_t(threads);
            ASSERT_EQ(RenderContent(&c), ERR_NONE);
            EXPECT_EQ(buf.Image(), one.Image()) << threads << " threads";
        }
    }
}

// Every allocation of a rendering on two threads, failed in turn (whichever
// thread makes it): -600 or the very same picture, and nothing left allocated.
// (No image repeated at screen resolution here: a band shrunk for memory
// restarts its pattern.)
TEST(Images, AllocationFailuresOnAnyThreadGiveNoMemoryAndLeaveNothing) {
    LoadedDoc d(MixedPage());
    ASSERT_EQ(d.err, ERR_NONE);
    ExpectEachAllocationFailureClean(192, 1000, 2, [&](Buffer& buf) { return ImageContext(d, buf, 384); });
}

}  // namespace
}  // namespace tvl
