// PNG through libpng's simplified reader (no setjmp in our code), JPEG headers
// by walking the marker segments ourselves: the document stores the JPEG
// stream unchanged, so nothing here decodes it.
#include "builder/images.h"

#include <fstream>
#include <iterator>

#include <png.h>

namespace tvl::builder {

namespace {

constexpr uint32_t kMaxRowBytes = 16384;  // a stored row must fit the viewer's row buffer

// Reads in two passes of libpng's simplified API: begin_read fills in size and format, every limit
// below is checked before any pixel memory is allocated, then finish_read writes the pixels into
// image->rows. Each failure path frees the png_image before returning false, and so does success.
bool ReadPng(const std::vector<uint8_t>& bytes, const std::string& name, Image* image,
             std::vector<uint8_t>* palette, std::string* error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        *error = name + ": not a readable PNG file (" + png.message + ")";
        png_image_free(&png);
        return false;
    }
    // Width and height are stored as uint16_t, so a side outside 1..65535 is refused before the
    // casts below could truncate it.
    if (png.width == 0 || png.height == 0 || png.width > 65535 || png.height > 65535) {
        *error = name + ": the picture is larger than 65535 pixels on a side";
        png_image_free(&png);
        return false;
    }
    // Only a colour-mapped file with at most 255 entries becomes 8-bit, so indices run 0..254 and
    // 255 stays free as the transparent number; a 256-entry palette falls back to 24-bit RGB.
    bool indexed = (png.format & PNG_FORMAT_FLAG_COLORMAP) && png.colormap_entries <= 255;
    image->kind = ImageKind::ZlibRows;
    image->width = uint16_t(png.width);
    image->height = uint16_t(png.height);
    image->resX = image->resY = 96;
    image->bitsPerPixel = indexed ? 8 : 24;
    // RowBytes() is read only after width and bitsPerPixel are set, because the row length is
    // derived from them.
    if (image->RowBytes() > kMaxRowBytes) {
        *error = name + ": rows longer than 16384 bytes are not supported (picture too wide)";
        png_image_free(&png);
        return false;
    }
    // The product is taken in 64 bits so a tall, wide picture cannot wrap; 256u << 20 is 268435456
    // bytes.
    if (uint64_t(image->RowBytes()) * png.height > (256u << 20)) {
        *error = name + ": pictures over 256 MB of pixels are not supported";
        png_image_free(&png);
        return false;
    }
    // Changing png.format before finish_read makes libpng convert: one index byte per pixel plus
    // an RGBA colour map, or three bytes of RGB per pixel with alpha composited over the white
    // background passed below.
    png.format = indexed ? PNG_FORMAT_RGBA_COLORMAP : PNG_FORMAT_RGB;
    image->rows.assign(size_t(image->RowBytes()) * png.height, 0);
    // With the RGBA colour-map format this is four bytes per entry, read as colormap[4 * i .. 4 *
    // i + 3] below.
    std::vector<uint8_t> colormap(indexed ? PNG_IMAGE_COLORMAP_SIZE(png) : 0);
    png_color white{255, 255, 255};
    // The row stride given is RowBytes(), matching the buffer of RowBytes() x height bytes
    // assigned above.
    if (!png_image_finish_read(&png, &white, image->rows.data(), png_int_32(image->RowBytes()),
                               indexed ? colormap.data() : nullptr)) {
        *error = name + ": damaged PNG file (" + png.message + ")";
        png_image_free(&png);
        return false;
    }
    palette->clear();
    if (indexed) {
        // 255 is the transparent colour number of 8-bit images.
        std::vector<bool> clear(png.colormap_entries);
        for (uint32_t i = 0; i < png.colormap_entries; ++i) {
            // The palette keeps only R, G and B; alpha survives only as the clear flag set next.
            palette->insert(palette->end(), {colormap[4 * i], colormap[4 * i + 1], colormap[4 * i + 2]});
            clear[i] = colormap[4 * i + 3] < 128;
        }
        // Every pixel whose entry has alpha below 128 becomes 255; for example, if entry 3 has
        // alpha 0, every byte 3 in the rows is rewritten to 255.
        for (uint8_t& v : image->rows)
            if (v < clear.size() && clear[v]) v = 255;
    }
    png_image_free(&png);
    return true;
}

// Walks the marker segments after the start-of-image marker, remembering the JFIF density, taking
// the size and colour kind from the first SOF0 or SOF1 header and succeeding at the first
// start-of-scan that follows it. A segment's length counts its own two bytes but not the marker,
// hence the step of 2 + length.
bool ReadJpegHeader(const std::vector<uint8_t>& b, const std::string& name, Image* image,
                    std::string* error) {
    size_t i = 2;  // after the start-of-image marker
    uint16_t density = 0;
    while (true) {
        // Fill bytes (0xFF) may precede a marker.
        while (i < b.size() && b[i] == 0xFF && i + 1 < b.size() && b[i + 1] == 0xFF) ++i;
        // At least the marker and its two length bytes must remain, and they must start with 0xFF.
        if (i + 4 > b.size() || b[i] != 0xFF) break;
        uint8_t marker = b[i + 1];
        size_t length = size_t(b[i + 2]) << 8 | b[i + 3];
        if (length < 2 || i + 2 + length > b.size()) break;
        const uint8_t* seg = &b[i + 4];
        // In the JFIF APP0 segment seg[7] is the units byte (1 = dots per inch) and seg[8..9] the
        // X density; length >= 16 keeps those bytes inside the segment. The Y density is not read,
        // and both resolutions take the X value.
        if (marker == 0xE0 && length >= 16 && seg[0] == 'J' && seg[1] == 'F' && seg[2] == 'I' && seg[3] == 'F' &&
            seg[7] == 1) {
            density = uint16_t(seg[8] << 8 | seg[9]);  // dots per inch
        }
        if (marker == 0xDA && image->kind == ImageKind::Jpeg) {
            // The viewer decodes the stream later, from the document; a file
            // cut short would only fail there, so refuse it now.
            if (b.size() < 2 || b[b.size() - 2] != 0xFF || b[b.size() - 1] != 0xD9) {
                *error = name + ": damaged JPEG file (the image data does not end properly)";
                return false;
            }
            return true;
        }
        if (marker == 0xC0 || marker == 0xC1) {
            // A frame header needs precision, height, width and component count, 8 bytes with the
            // length. A second frame header ends the walk with the no-image-data message.
            if (length < 8 || image->kind == ImageKind::Jpeg) break;
            uint8_t precision = seg[0];
            uint16_t height = uint16_t(seg[1] << 8 | seg[2]);
            uint16_t width = uint16_t(seg[3] << 8 | seg[4]);
            uint8_t components = seg[5];
            if (precision != 8 || width == 0 || height == 0 || (components != 1 && components != 3)) {
                *error = name + ": only 8-bit greyscale or colour JPEG files with a stated size are supported";
                return false;
            }
            image->kind = ImageKind::Jpeg;
            image->width = width;
            image->height = height;
            image->bitsPerPixel = components == 1 ? 8 : 24;
            image->resX = image->resY = density ? density : 96;
            // The whole file is kept unchanged, and it is stored before the width test, so on that
            // failure the image already holds kind, size and data.
            image->jpeg = b;
            // With three bytes per pixel, 5460 pixels give 16380 bytes and pass, while 5461 give
            // 16383 and are refused.
            if (uint32_t(width) * 3 > 16380) {
                *error = name + ": the JPEG picture is too wide (over 5460 pixels)";
                return false;
            }
            i += 2 + length;
            continue;
        }
        // The remaining SOF markers (C2, C3, C5 to C7, C9 to CB, CD to CF) are frame headers of
        // other coding processes; C4, C8 and CC are not frame headers and are skipped like any
        // other segment.
        if ((marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)) {
            *error = name + ": only baseline (sequential) JPEG files are supported";
            return false;
        }
        // A start-of-scan reaches this line only when no frame header has been seen, since the
        // earlier branch handles one that follows a frame.
        if (marker == 0xDA || marker == 0xD9) break;  // image data before any frame header, or the end
        i += 2 + length;
    }
    *error = name + (image->kind == ImageKind::Jpeg ? ": damaged JPEG file (no image data)"
                                                    : ": damaged JPEG file (no frame header)");
    return false;
}

}  // namespace

// Starts every call from a default Image and an empty palette, then dispatches on the 8-byte PNG
// signature or on the JPEG start-of-image marker followed by the 0xFF of the next marker.
bool ReadImageBytes(const std::vector<uint8_t>& bytes, const std::string& name, Image* image,
                    std::vector<uint8_t>* palette, std::string* error) {
    *image = Image{};
    palette->clear();
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() >= 8 && std::equal(kPng, kPng + 8, bytes.begin()))
        return ReadPng(bytes, name, image, palette, error);
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return ReadJpegHeader(bytes, name, image, error);
    *error = name + ": not a PNG or JPEG file";
    return false;
}

bool ReadImageFile(const std::string& path, Image* image, std::vector<uint8_t>* palette,
                   std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read the picture " + path;
        return false;
    }
    // The whole file is read before its size is checked; 64u << 20 is 67108864 bytes. The extra
    // parentheses keep this a variable definition rather than a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > (64u << 20)) {
        *error = path + ": picture files over 64 MB are not supported";
        return false;
    }
    return ReadImageBytes(bytes, path, image, palette, error);
}

}  // namespace tvl::builder
