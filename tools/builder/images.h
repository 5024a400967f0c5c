// Picture files for the builder: PNG files decoded into pixel rows, JPEG files
// kept byte for byte (only their header is read, for size and colour kind).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "builder/docmodel.h"

namespace tvl::builder {

// Reads a PNG or JPEG file (told apart by signature) into `image`: kind, size,
// bits per pixel, resolution (the file's, when it states one in dots per
// inch, else 96) and pixels. A PNG with a palette of at most 255 colours
// becomes an 8-bit image with `palette` (R, G, B per colour) and its
// transparent entries mapped to 255; every other PNG becomes 24-bit R, G, B
// with transparency blended over white. `image->colourTable` is left to the
// caller. False with a message for anything unreadable or too large for the
// format (rows over 16384 bytes, sides over 65535 pixels).
bool ReadImageFile(const std::string& path, Image* image, std::vector<uint8_t>* palette,
                   std::string* error);

// The same from bytes in memory (`name` is only used in messages).
bool ReadImageBytes(const std::vector<uint8_t>& bytes, const std::string& name, Image* image,
                    std::vector<uint8_t>* palette, std::string* error);

}  // namespace tvl::builder
