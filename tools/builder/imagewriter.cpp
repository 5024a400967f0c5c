// Image data and descriptor records (see imagewriter.h).
#include "builder/imagewriter.h"

#include <zlib.h>

#include <algorithm>

#include "builder/containerwriter.h"
#include "builder/valuewriter.h"

namespace tvl::builder {

namespace {

// A compressed record whatever the sizes: a reader tells pixel rows from other
// data by the compressed bit, so the plain form is never an option here.
bool CompressedRecord(uint16_t type, uint16_t itemCount, const uint8_t* data, size_t length,
                      std::vector<uint8_t>* out) {
    // compressBound gives zlib's worst-case output size, so one compress() call always has room;
    // the first 8 bytes are reserved for the header.
    uLongf size = compressBound(uLong(length));
    std::vector<uint8_t> packed(8 + size);
    if (compress(packed.data() + 8, &size, data, uLong(length)) != Z_OK) return false;
    packed.resize(8 + size);
    // The header is four big-endian 16-bit words: type, the 0x0080 flag word, item count and
    // unpacked length. The length fits in 16 bits because ImageDataRecords passes at most 16384
    // bytes per record.
    const uint16_t header[4] = {type, 0x0080, itemCount, uint16_t(length)};
    for (int i = 0; i < 4; ++i) {
        packed[2 * i] = uint8_t(header[i] >> 8);
        packed[2 * i + 1] = uint8_t(header[i]);
    }
    *out = std::move(packed);
    return true;
}

}  // namespace

// JPEG streams become plain records of kJpegEncoding, and pixel rows become compressed records.
// The list is cleared on entry and again when a compression fails, so a false result leaves it
// empty.
bool ImageDataRecords(const Image& image, std::vector<std::vector<uint8_t>>* records, std::string* error) {
    records->clear();
    auto fail = [&](const std::string& m) {
        if (error) *error = m;
        return false;
    };
    if (image.width == 0 || image.height == 0) return fail("a picture without pixels cannot be stored");
    if (image.bitsPerPixel != 8 && image.bitsPerPixel != 24)
        return fail("a picture of " + std::to_string(image.bitsPerPixel) + " bits per pixel cannot be stored");
    if (image.kind == ImageKind::Jpeg) {
        if (image.jpeg.empty()) return fail("a JPEG picture without data cannot be stored");
        // A 150000-byte stream, for example, gives records of 64000, 64000 and 22000 bytes, each
        // with its byte count as item count.
        for (size_t at = 0; at < image.jpeg.size(); at += kJpegBytesPerRecord) {
            size_t n = std::min(kJpegBytesPerRecord, image.jpeg.size() - at);
            std::vector<uint8_t> part(image.jpeg.begin() + at, image.jpeg.begin() + at + n);
            records->push_back(MakeRecord(kImageDataRecord, kJpegEncoding, uint16_t(n), part));
        }
        return true;
    }
    const uint32_t rowBytes = image.RowBytes();
    if (rowBytes > kMaxImageRowBytes)
        return fail("picture rows of " + std::to_string(rowBytes) + " bytes are longer than 16384 bytes");
    if (image.rows.size() != size_t(rowBytes) * image.height)
        return fail("the picture holds " + std::to_string(image.rows.size()) + " bytes of pixels, not " +
                    std::to_string(size_t(rowBytes) * image.height));
    // Whole rows are packed up to kMaxImageRowBytes per record. For example, rowBytes 3000 gives
    // 16384 / 3000 = 5 rows, so a 12-row picture gives records of 5, 5 and 2 rows. rowBytes is at
    // least 1 here, since width and bits per pixel are nonzero.
    const uint32_t perRecord = std::min<uint32_t>(image.height, kMaxImageRowBytes / rowBytes);
    for (uint32_t row = 0; row < image.height; row += perRecord) {
        uint32_t rows = std::min(perRecord, uint32_t(image.height) - row);
        std::vector<uint8_t> record;
        if (!CompressedRecord(kImageDataRecord, uint16_t(rows), image.rows.data() + size_t(row) * rowBytes,
                              size_t(rows) * rowBytes, &record)) {
            records->clear();
            return fail("the picture's rows cannot be compressed");
        }
        records->push_back(std::move(record));
    }
    return true;
}

std::vector<int32_t> ImageDescriptorValues(const Image& image, uint16_t firstRecord) {
    // The order of these seven values is the order in which a reader takes them from a descriptor.
    return {image.width, image.height, image.resX, image.resY, image.bitsPerPixel, image.colourTable, firstRecord};
}

std::vector<std::vector<uint8_t>> ImageDescriptorRecords(const std::vector<Image>& images,
                                                         const std::vector<uint16_t>& firstRecord) {
    std::vector<std::vector<uint8_t>> records;
    // Images are grouped kDescriptorsPerRecord to a record, seven values each; an image without a
    // firstRecord entry gets 0 as its first data record.
    for (size_t from = 0; from < images.size(); from += kDescriptorsPerRecord) {
        size_t to = std::min(images.size(), from + kDescriptorsPerRecord);
        std::vector<int32_t> values;
        for (size_t i = from; i < to; ++i) {
            std::vector<int32_t> v = ImageDescriptorValues(images[i], i < firstRecord.size() ? firstRecord[i] : 0);
            values.insert(values.end(), v.begin(), v.end());
        }
        records.push_back(MakeRecord(kImageDescriptorRecord, 12, uint16_t(values.size()), *EncodeValues(12, values)));
    }
    return records;
}

}  // namespace tvl::builder
