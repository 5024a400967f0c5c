// Pictures of the `tvl` subcommands: the quarter turn of the rotated view and
// the PNG writer.
#include "picture.h"

#include <png.h>
#include <zlib.h>

#include <sys/mman.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "services/rotate.h"

namespace tvl::cli {

namespace {
constexpr size_t kLargePage = size_t(2) << 20;
}  // namespace

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        std::swap(bytes_, other.bytes_);
        std::swap(size_, other.size_);
        std::swap(mapped_, other.mapped_);
    }
    return *this;
}

void PixelBuffer::Release() {
    if (bytes_) munmap(bytes_, mapped_);
    bytes_ = nullptr;
    size_ = mapped_ = 0;
}

bool PixelBuffer::Assign(size_t bytes, uint8_t value) {
    Release();
    if (bytes == 0) return true;
    // Pictures of a megabyte or more take whole, aligned 2 MB pages: map
    // enough to align, then give back what lies outside.
    const bool large = bytes >= kLargePage / 2;
    const size_t length = large ? (bytes + kLargePage - 1) / kLargePage * kLargePage : bytes;
    const size_t slack = large ? kLargePage : 0;
    void* mapped = mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return false;
    auto* start = static_cast<uint8_t*>(mapped);
    if (large) {
        const size_t head = (kLargePage - reinterpret_cast<uintptr_t>(start) % kLargePage) % kLargePage;
        if (head) munmap(start, head);
        if (slack - head) munmap(start + head + length, slack - head);
        start += head;
        // Only a hint: without it (or where the system has no large pages)
        // the picture is the same, in 4 KB pages.
        madvise(start, length, MADV_HUGEPAGE);
    }
    bytes_ = start;
    size_ = bytes;
    mapped_ = length;
    // Fresh pages are zero already.
    if (value != 0) std::memset(bytes_, value, bytes);
    return true;
}

int StrideOf(int width, int bpp) { return ((width * bpp + 31) / 32) * 4; }

// A quarter turn counter-clockwise, as the rotated screen view shows a page.
// 1-bit rows are spread to a byte per pixel for the turn and packed again.
bool Rotate(const Picture& in, Picture* rotated) {
    Picture& out = *rotated;
    out.width = in.height;
    out.height = in.width;
    out.bpp = in.bpp;
    out.palette = in.palette;
    out.stride = StrideOf(out.width, out.bpp);
    if (!out.pixels.Assign(size_t(out.stride) * out.height, 0)) return false;
    if (in.bpp != 1) {
        RotatePixels(out.pixels.data(), out.stride, in.pixels.data(), in.stride, in.width, in.height, in.bpp / 8,
                     270);
        return true;
    }
    std::vector<uint8_t> spread(size_t(in.width) * in.height), turned(spread.size());
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            spread[size_t(y) * in.width + x] = (in.pixels[size_t(y) * in.stride + x / 8] >> (7 - x % 8)) & 1;
    RotatePixels(turned.data(), out.width, spread.data(), in.width, in.width, in.height, 1, 270);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            if (turned[size_t(y) * out.width + x]) out.pixels[size_t(y) * out.stride + x / 8] |= uint8_t(0x80 >> (x % 8));
    return true;
}

// Encoding is tuned for speed, as viewers tune screen output, not for the
// smallest file: a page is mostly runs of one colour and rows like the row
// above, so run-length matching (Z_RLE) after the Up filter finds nearly all
// there is to find at a fifth of the default search's cost, and the adaptive
// choice of a filter per row (which tries all five) is left out. Palette rows
// are best left unfiltered. The decoded pixels are the same whatever is
// chosen here.
static void ChooseFastEncoding(png_structp png, int bpp) {
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, bpp == 8 ? PNG_FILTER_NONE : PNG_FILTER_UP);
    // Fewer, larger data chunks: fewer writes and chunk checksums restarted.
    png_set_compression_buffer_size(png, 1 << 16);
}

// The libpng part alone: nothing here has a destructor for libpng's longjmp
// to skip. False when libpng reports an error or runs out of memory.
static bool EncodePng(FILE* f, const Picture& pic, const png_color* colours, int colourCount) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    if (pic.bpp == 24) {
        png_set_IHDR(png, info, pic.width, pic.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    } else if (pic.bpp == 8) {
        png_set_IHDR(png, info, pic.width, pic.height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, colours, colourCount);
    } else {
        png_set_IHDR(png, info, pic.width, pic.height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    }
    ChooseFastEncoding(png, pic.bpp);
    png_write_info(png, info);
    // libpng copies each row before changing it, so the picture's own rows go
    // in as they are: the engine's 24-bit pixels are B, G, R, and its 1-bit
    // 1 is black where a grey PNG's 1 is white.
    if (pic.bpp == 24) png_set_bgr(png);
    if (pic.bpp == 1) png_set_invert_mono(png);
    for (int y = 0; y < pic.height; ++y) png_write_row(png, &pic.pixels[size_t(y) * pic.stride]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool WritePng(const std::string& path, const Picture& pic, std::string* error) {
    std::vector<png_color> colours(pic.bpp == 8 ? pic.palette.size() / 3 : 0);
    for (size_t i = 0; i < colours.size(); ++i)
        colours[i] = png_color{pic.palette[3 * i], pic.palette[3 * i + 1], pic.palette[3 * i + 2]};
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        *error = "could not create the file";
        return false;
    }
    const bool encoded = EncodePng(f, pic, colours.data(), int(colours.size()));
    if (std::fclose(f) != 0 || !encoded) {
        *error = encoded ? "could not write the file" : "could not write the PNG";
        return false;
    }
    return true;
}

}  // namespace tvl::cli
