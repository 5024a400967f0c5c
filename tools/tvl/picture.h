// A picture the `tvl` subcommands render into, and its PNG writer (shared by
// `render` and `export --png`).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tvl::cli {

struct Picture {
    int width = 0, height = 0, bpp = 24;
    int stride = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;  // 8 bits: RGB triplets
};

// Bytes per row of `bpp`-bit pixels, padded to 32 bits.
int StrideOf(int width, int bpp);
// A quarter turn counter-clockwise, as the rotated screen view shows a page.
Picture Rotate(const Picture& in);
// Writes 24-bit (engine B, G, R), 8-bit (palette) or 1-bit pictures; false
// with a message on failure.
bool WritePng(const std::string& path, const Picture& pic, std::string* error);

}  // namespace tvl::cli
