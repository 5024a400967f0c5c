/*
 * Reads a written container back as bytes and splits it into records at the offsets its directory
 * holds, so tests can compare the stored records with the records that were written.
 */
#include "containerbytes.h"

#include <fstream>
#include <iterator>

namespace tvl::common {

namespace {
uint32_t Be16(const Bytes& b, size_t at) { return (uint32_t(b[at]) << 8) | b[at + 1]; }
uint32_t Be32(const Bytes& b, size_t at) { return (Be16(b, at) << 16) | Be16(b, at + 2); }
}  // namespace

Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint32_t> RecordOffsets(const Bytes& file) {
    std::vector<uint32_t> offsets;
    // The count is the big-endian u16 at byte 76, and entries are eight bytes each from byte 78.
    // Entry 1's offset, for example, is read at byte 86.
    const uint32_t count = Be16(file, 76);
    for (uint32_t i = 0; i < count; ++i) offsets.push_back(Be32(file, 78 + 8 * i));
    return offsets;
}

std::vector<Bytes> StoredRecords(const Bytes& file) {
    const std::vector<uint32_t> offsets = RecordOffsets(file);
    std::vector<Bytes> records;
    for (size_t i = 0; i < offsets.size(); ++i) {
        // With offsets 102 and 110 in a 140-byte file, the records span 102 to 110 (8 bytes) and
        // 110 to 140 (30 bytes).
        const uint32_t end = i + 1 < offsets.size() ? offsets[i + 1] : uint32_t(file.size());
        records.emplace_back(file.begin() + offsets[i], file.begin() + end);
    }
    return records;
}

}  // namespace tvl::common
