// The builder's writer of pictures: image data records (type 40) and image
// descriptor records (type 39).
//
// Image data, per image, in consecutive records:
// - pixel rows: each record holds rowsPerRecord rows of rowBytes bytes as one
//   zlib stream (default level), stored as a compressed record of encoding 0
//   whose unpacked length is the rows' bytes; rowBytes = (bits per pixel x
//   width + 7) / 8, rowsPerRecord = min(height, 16384 / rowBytes), the last
//   record holding what is left. A reader inflates a record into a 16384-byte
//   row buffer, so rows longer than that cannot be stored. The item count is
//   the number of rows in the record.
// - JPEG: the stream exactly as it came, cut into records of encoding 16 and
//   at most kJpegBytesPerRecord bytes, each item count being its byte count.
//
// Descriptors: seven 16-bit values per image (width, height, resolution x and
// y, bits per pixel, colour table number, first data record), written with
// 16-bit values (encoding 12) because a reader takes them from memory as
// words after its byte swap; item count = the number of values. Descriptor
// number d is image d of the model.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "builder/docmodel.h"

namespace tvl::builder {

constexpr uint16_t kImageDescriptorRecord = 39;
constexpr uint16_t kImageDataRecord = 40;
constexpr uint16_t kJpegEncoding = 16;
constexpr uint32_t kMaxImageRowBytes = 16384;
constexpr size_t kJpegBytesPerRecord = 64000;
constexpr size_t kDescriptorsPerRecord = 4000;  // 56000 payload bytes

// The data records of one image. False with a message for an image that
// cannot be stored: no pixels, rows of the wrong length or longer than 16384
// bytes, a bit depth other than 8 or 24, an empty JPEG stream.
bool ImageDataRecords(const Image& image, std::vector<std::vector<uint8_t>>* records, std::string* error);

// The seven descriptor values of an image whose data starts at `firstRecord`.
std::vector<int32_t> ImageDescriptorValues(const Image& image, uint16_t firstRecord);

// The descriptor records of all images (firstRecord[i] = the first data
// record of image i); none without images.
std::vector<std::vector<uint8_t>> ImageDescriptorRecords(const std::vector<Image>& images,
                                                         const std::vector<uint16_t>& firstRecord);

}  // namespace tvl::builder
