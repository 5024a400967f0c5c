// Fixtures for the image tests: one-page documents whose single block holds
// image placements, image data records made by hand (zlib rows, JPEG streams
// from libjpeg's compressor), a reference JPEG decode with the settings the
// renderer uses, and a walk that draws a page's images into a buffer.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "builder/containerwriter.h"
#include "builder/docinfowriter.h"
#include "common/pagebuild.h"
#include "common/tempfile.h"
#include "raster/images.h"
#include "raster/rasterfixture.h"

namespace tvl::imagetest {

using rastertest::Buffer;
using rastertest::Bytes;
using rastertest::Steps;

// A record header: type, flags, item count (big-endian), then the payload.
inline Bytes RawRecord(uint16_t type, uint16_t flags, uint16_t count, const Bytes& payload) {
    Bytes r(6);
    StoreU16BE(&r[0], type);
    StoreU16BE(&r[2], flags);
    StoreU16BE(&r[4], count);
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

// A compressed zlib-rows record: flags 0x80 (encoding 0), item count = rows,
// unpacked length, then the zlib stream of `rows`.
inline Bytes ZlibRecord(const Bytes& rows, uint16_t rowCount) {
    uLongf n = compressBound(uLong(rows.size()));
    Bytes z(n);
    EXPECT_EQ(compress2(z.data(), &n, rows.data(), uLong(rows.size()), Z_DEFAULT_COMPRESSION), Z_OK);
    z.resize(n);
    Bytes payload(2);
    StoreU16BE(&payload[0], uint16_t(rows.size()));
    payload.insert(payload.end(), z.begin(), z.end());
    return RawRecord(40, 0x80, rowCount, payload);
}

// The records of an image's pixel rows: as many rows per record as 16384
// bytes hold (at most the height).
inline std::vector<Bytes> ZlibRecords(const Bytes& pixels, int width, int height, int bpp) {
    const size_t rowBytes = size_t(bpp * width + 7) / 8;
    size_t perRecord = 16384 / rowBytes;
    if (perRecord > size_t(height)) perRecord = size_t(height);
    std::vector<Bytes> out;
    for (size_t r = 0; r < size_t(height); r += perRecord) {
        size_t n = std::min(perRecord, size_t(height) - r);
        Bytes rows(pixels.begin() + long(r * rowBytes), pixels.begin() + long((r + n) * rowBytes));
        out.push_back(ZlibRecord(rows, uint16_t(n)));
    }
    return out;
}

// A baseline (or progressive) JPEG of `pixels` (R, G, B or grey), 4:2:0 for colour.
inline Bytes EncodeJpeg(const Bytes& pixels, int width, int height, int components, int quality = 90,
                        bool progressive = false) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(&pixels[size_t(c.next_scanline) * size_t(width * components)]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes bytes(out, out + size);
    jpeg_destroy_compress(&c);
    free(out);
    return bytes;
}

// The decode the renderer must match: fast integer transform, plain upsampling.
inline Bytes DecodeJpeg(const Bytes& jpeg, int* width, int* height, int* components) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), (unsigned long)jpeg.size());
    jpeg_read_header(&d, TRUE);
    d.dct_method = JDCT_IFAST;
    d.do_fancy_upsampling = FALSE;
    d.out_color_space = d.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&d);
    *width = int(d.output_width);
    *height = int(d.output_height);
    *components = d.output_components;
    Bytes pixels(size_t(*width) * size_t(*height) * size_t(*components));
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &pixels[size_t(d.output_scanline) * size_t(*width * *components)];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return pixels;
}

// JPEG data records: the stream cut into payloads of `chunk` bytes, encoding
// 16, item count = payload bytes.
inline std::vector<Bytes> JpegRecords(const Bytes& jpeg, size_t chunk) {
    std::vector<Bytes> out;
    for (size_t at = 0; at < jpeg.size(); at += chunk) {
        Bytes part(jpeg.begin() + long(at), jpeg.begin() + long(std::min(jpeg.size(), at + chunk)));
        out.push_back(RawRecord(40, 16, uint16_t(part.size()), part));
    }
    return out;
}

struct ImageSpec {
    int width = 2, height = 2, resX = 72, resY = 72, bpp = 24;
    int colourTable = 0xFFFF;  // index into DocPlan::colourTables, or 0xFFFF
    std::vector<Bytes> records;
    int firstRecord = -1;      // -1: where its records were written
};

// An 8-bit image of `width` x `height` whose rows `pixels` are stored in zlib
// records, its colours numbers of DocPlan::colourTables[table] (0xFFFF: the
// built-in table).
inline ImageSpec ZlibImage8(const Bytes& pixels, int width, int height, int table) {
    ImageSpec im;
    im.width = width;
    im.height = height;
    im.bpp = 8;
    im.colourTable = table;
    im.records = ZlibRecords(pixels, width, height, 8);
    return im;
}

struct PlacementSpec {
    int x, y, image, shape, flags;
};

// A one-page document: shapes (the clip outlines), colour tables, images and
// placements, all in one block covering the page. Page units are 72 per inch.
struct DocPlan {
    std::vector<Steps> shapes;
    std::vector<Bytes> colourTables = {{0, 0, 0, 255, 255, 255}};
    std::vector<ImageSpec> images;
    std::vector<PlacementSpec> placements;
    int width = 64, height = 64;

    // One image placed at the origin with `flags`, clipped by one shape.
    static DocPlan OneImage(const ImageSpec& image, const Steps& clip, int flags = 0) {
        DocPlan plan;
        plan.shapes = {clip};
        plan.images = {image};
        plan.placements = {{0, 0, 0, 0, flags}};
        return plan;
    }

    Bytes Build() const {
        builder::DocLayout layout;
        std::vector<Bytes> data;
        std::vector<size_t> firstInData;
        for (const ImageSpec& im : images) {
            firstInData.push_back(data.size());
            data.insert(data.end(), im.records.begin(), im.records.end());
        }
        const uint32_t dataStart = builder::AppendRange(&layout, builder::kClassDocument, builder::kCodeImageData, data);

        Bytes outline;
        std::vector<int32_t> contours, baselines;
        rastertest::DocumentShapes(shapes, &outline, &contours, &baselines);
        Bytes descriptors;
        for (size_t i = 0; i < images.size(); ++i) {
            const ImageSpec& im = images[i];
            int first = im.firstRecord >= 0 ? im.firstRecord : int(dataStart + firstInData[i]);
            for (int v : {im.width, im.height, im.resX, im.resY, im.bpp, im.colourTable, first}) {
                descriptors.push_back(uint8_t(v >> 8));
                descriptors.push_back(uint8_t(v));
            }
        }
        std::vector<Bytes> docs;
        for (const Bytes& t : colourTables) docs.push_back(builder::MakeRecord(6, 11, uint16_t(t.size()), t));
        docs.push_back(builder::MakeRecord(37, 0, uint16_t(shapes.size()), outline));
        docs.push_back(rastertest::ValRec(35, contours));
        docs.push_back(rastertest::ValRec(36, baselines));
        docs.push_back(RawRecord(39, 12, uint16_t(images.size() * 7), descriptors));
        builder::AppendRange(&layout, builder::kClassDocument, builder::kCodeByType, docs);

        common::PageCounts counts;
        counts.blocks = 1;
        counts.images = uint16_t(placements.size());
        const PageHeader h = common::MakePageHeader(uint16_t(width), uint16_t(height), 72, kBuiltInPalette, counts);
        std::vector<int32_t> items = {int(placements.size())};
        Bytes place;
        for (const PlacementSpec& p : placements) {
            items.push_back(ImageItem);
            for (int v : {p.x, p.y, p.image, p.shape, p.flags}) {
                place.push_back(uint8_t(v >> 8));
                place.push_back(uint8_t(v));
            }
        }
        std::vector<Bytes> page = {common::HeaderRec(h), rastertest::ValRec(7, {0, 0, width, height}),
                                   rastertest::ValRec(10, items),
                                   RawRecord(38, 12, uint16_t(placements.size() * 5), place)};
        builder::AppendRange(&layout, builder::kClassPage, 1, page);
        builder::DocInfoFields info;
        info.pageCount = 1;
        info.shapeCount = uint32_t(shapes.size());
        return builder::ContainerBytes(builder::FinishDocument(info, layout));
    }
};

// The image document loaded (its temporary files named "images").
struct LoadedDoc : rastertest::LoadedDoc {
    explicit LoadedDoc(const DocPlan& plan) : rastertest::LoadedDoc(plan, "images") {}
};

// A context over `buf` that draws images.
inline RenderContext ImageContext(LoadedDoc& d, Buffer& buf, int scale = 128, int left = 0, int top = 0) {
    RenderContext ctx = rastertest::MakeContext(&d.pc, buf, scale, left, top);
    ctx.file = d.file;
    ctx.drawImages = 1;
    return ctx;
}

// Draws every image item of the page into the context's buffer as the page
// walk does, without a background: what was in the buffer stays below.
inline ErrorCode DrawPageImages(RenderContext* ctx) {
    CursorSet set;
    CursorSetCreate(&set);
    for (int level : {kLevelBlock, kLevelItem, kLevelShapeRef, kLevelOutline}) CursorSetRequest(&set, level, 1);
    if (CursorSetAllocate(&set) != ERR_NONE) {
        CursorSetFree(&set);
        return ERR_NO_MEMORY;
    }
    FillState fill;
    ImageFill image{};
    ErrorCode err = PrepareFill(ctx, &fill);
    if (err == ERR_NONE) err = PrepareImageFill(ctx, &fill, &image);
    BlockCursor* block = SetBlock(&set, 0);
    ItemCursor* item = SetItem(&set, 0);
    for (uint16_t b = 0; err == ERR_NONE && b < ctx->content->header.blockCount; ++b) {
        OpenBlock(ctx->content, block, b);
        for (FirstItem(block, item); err == ERR_NONE && (item->flags & kCursorOn); NextItem(block, item))
            if (item->kind == ImageItem) err = DrawImage(ctx, &fill, &image, item);
    }
    FreeImageFill(&image);
    FreeFill(&fill);
    CursorSetFree(&set);
    return err;
}

// The plan's document loaded and its images drawn into `buf` at `scale`,
// each step checked (use under ASSERT_NO_FATAL_FAILURE).
inline void DrawPlanImages(const DocPlan& plan, Buffer& buf, int scale = 128) {
    LoadedDoc d(plan);
    ASSERT_EQ(d.err, ERR_NONE);
    RenderContext ctx = ImageContext(d, buf, scale);
    ASSERT_EQ(DrawPageImages(&ctx), ERR_NONE);
}

// Rows of a 24-bit buffer as letters from a legend of colours ('?' for others).
inline std::vector<std::string> Letters(Buffer& buf, const std::vector<std::pair<char, uint32_t>>& legend) {
    std::vector<std::string> rows;
    for (int y = 0; y < buf.height; ++y) {
        std::string r;
        for (int x = 0; x < buf.width; ++x) {
            char c = '?';
            for (auto [letter, rgb] : legend)
                if (buf.Rgb(x, y) == rgb) c = letter;
            r += c;
        }
        rows.push_back(r);
    }
    return rows;
}

}  // namespace tvl::imagetest
