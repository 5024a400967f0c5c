// A picture the `tvl` subcommands render into, and its PNG writer (shared by
// `render` and `export --png`).
#pragma once
#include <cstdint>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tvl::cli {

// The pixel memory of a picture: fresh zero-filled pages straight from the
// system, in 2 MB pages where the system gives them. A page picture is
// written once and read once, so what it costs is mostly the first touch of
// each page: at 4 KB a page that is a fault every 4 KB, more than the
// rendering itself on a 300 dpi page.
class PixelBuffer {
  public:
    PixelBuffer() = default;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    PixelBuffer(PixelBuffer&& other) noexcept { *this = std::move(other); }
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    ~PixelBuffer() { Release(); }

    // `bytes` bytes, all `value`; false (and empty) when the memory cannot be had.
    bool Assign(size_t bytes, uint8_t value);
    uint8_t* data() { return bytes_; }
    const uint8_t* data() const { return bytes_; }
    size_t size() const { return size_; }
    uint8_t& operator[](size_t i) { return bytes_[i]; }
    const uint8_t& operator[](size_t i) const { return bytes_[i]; }

  private:
    void Release();
    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;  // length of the mapping at bytes_
};

struct Picture {
    int width = 0, height = 0, bpp = 24;
    int stride = 0;
    PixelBuffer pixels;
    std::vector<uint8_t> palette;  // 8 bits: RGB triplets
};

// Bytes per row of `bpp`-bit pixels, padded to 32 bits.
int StrideOf(int width, int bpp);
// A quarter turn counter-clockwise, as the rotated screen view shows a page;
// false when the memory for it cannot be had.
bool Rotate(const Picture& in, Picture* out);
// Writes 24-bit (engine B, G, R), 8-bit (palette) or 1-bit pictures; false
// with a message on failure.
bool WritePng(const std::string& path, const Picture& pic, std::string* error);

}  // namespace tvl::cli
