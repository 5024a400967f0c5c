// A written container read back as bytes: the whole file, and its records as
// its directory delimits them. Tests compare these against what was written.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tvl::common {

using Bytes = std::vector<uint8_t>;

// The whole file; empty when it cannot be read.
Bytes ReadFileBytes(const std::string& path);

// The record offsets of the directory (count at byte 76, eight-byte entries
// from byte 78, the offset first, big-endian).
std::vector<uint32_t> RecordOffsets(const Bytes& file);

// Every record's bytes, header included: from its offset to the next record's,
// the last one to the end of the file.
std::vector<Bytes> StoredRecords(const Bytes& file);

}  // namespace tvl::common
