// The builder's container writer: assembles a .tvl container in memory (a
// 78-byte header, the record directory, the optional 8-byte application block,
// then the records back to back) and writes it to bytes or to a file. All
// numbers are written big-endian. Records are given as their complete bytes
// (header included); MakeRecord builds them.
//
// The writer writes what it is given: a record longer than 65535 bytes, or a
// name that does not fit, is not refused here (WriteContainer says so through
// its error string) so tests can still build malformed files by patching bytes.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tvl::builder {

// Seconds since 1904-01-01 (the container's clock) of 2024-01-01 00:00 UTC: a
// fixed default so the builder's output is reproducible.
constexpr uint32_t kDefaultContainerTime = 3786912000u;
constexpr uint32_t kAutoUniqueId = 0xFFFFFFFFu;  // unique ID = record index + 1

struct ContainerRecord {
    std::vector<uint8_t> bytes;        // the whole record, header first
    uint8_t attributes = 0;            // directory attribute byte
    uint32_t uniqueId = kAutoUniqueId;  // u24; kAutoUniqueId = index + 1
};

struct ContainerSpec {
    std::string name = "Tavinel document";  // at most 31 bytes; NUL-padded to 32
    uint16_t attributes = 0;
    uint16_t version = 0;
    uint32_t creationTime = kDefaultContainerTime;
    uint32_t modificationTime = kDefaultContainerTime;
    uint32_t backupTime = 0;
    uint32_t modificationNumber = 0;
    uint32_t sortBlockOffset = 0;
    std::array<uint8_t, 4> type{'.', 't', 'v', 'l'};
    std::array<uint8_t, 4> creator{'M', 'R', 'V', 'A'};
    uint32_t uniqueIdSeed = 0;
    uint32_t nextRecordList = 0;
    // With the block, the header's application-block offset is 78 + 8 * count
    // and the 8 bytes follow the directory; without it the offset is 0 and the
    // records follow the directory directly.
    bool appBlock = true;
    uint32_t appBlockWord = 0;
    std::array<uint8_t, 4> appBlockRest{};
    std::vector<ContainerRecord> records;  // at most 65535
};

// Offset of the first record: 78 + 8 * count (+ 8 with the application block).
uint32_t ContainerDataStart(const ContainerSpec& layout);

// The container's bytes. Returns false (and says why in *error when given) when
// the layout cannot be written as a valid container: more than 65535 records, a
// record longer than 65535 bytes, a name of 32 bytes or more, or a file above 4 GiB.
// The bytes are produced anyway whenever the count and sizes fit the fields.
bool WriteContainer(const ContainerSpec& layout, std::vector<uint8_t>* out, std::string* error = nullptr);
// Convenience: the bytes, or an empty vector when WriteContainer fails.
std::vector<uint8_t> ContainerBytes(const ContainerSpec& layout);

// Writes `bytes` to `path` (replacing it). False with *error on I/O failure.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error = nullptr);
// WriteContainer then WriteFileBytes.
bool WriteContainerFile(const ContainerSpec& layout, const std::string& path, std::string* error = nullptr);

// A record: the 6-byte header (type, flags = encoding | highFlags, item count)
// and the payload. With compress = true the payload is zlib-compressed at the
// default level and the compressed form (flags | 0x80, unpacked length, stream)
// is used only when its payload is shorter than the plain one, as the viewer's
// own writer decides. `encoding` is 0 to 31; `highFlags` may set bits 5, 6, 8-15.
std::vector<uint8_t> MakeRecord(uint16_t type, uint16_t encoding, uint16_t itemCount,
                                const std::vector<uint8_t>& payload, bool compress = false,
                                uint16_t highFlags = 0);

}  // namespace tvl::builder
