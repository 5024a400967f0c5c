// Container writer for the builder: plain C++ (std::vector, zlib directly), no
// engine rules. The byte layout mirrors what the engine's DocFileOpen accepts.
#include "builder/containerwriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace tvl::builder {

namespace {

// Writes x as two big-endian bytes at v[at]; v must already hold at + 2 bytes, which
// WriteContainer and MakeRecord ensure by sizing the vector first.
void PutU16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = uint8_t(x >> 8);
    v[at + 1] = uint8_t(x);
}

void PutU32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = uint8_t(x >> 24);
    v[at + 1] = uint8_t(x >> 16);
    v[at + 2] = uint8_t(x >> 8);
    v[at + 3] = uint8_t(x);
}

// Keeps only the first message, so when several checks fail the earliest one is reported; a null
// error pointer is allowed.
void SetError(std::string* error, const std::string& text) {
    if (error && error->empty()) *error = text;
}

}  // namespace

// For example, three records with the application block start their data at 78 + 24 + 8 = 110.
uint32_t ContainerDataStart(const ContainerSpec& layout) {
    return 78u + 8u * static_cast<uint32_t>(layout.records.size()) + (layout.appBlock ? 8u : 0u);
}

bool WriteContainer(const ContainerSpec& layout, std::vector<uint8_t>* out, std::string* error) {
    out->clear();
    if (error) error->clear();
    // Problems that still leave every field representable only clear valid, so the bytes are
    // produced and false is returned at the end; only an unrepresentable count or total size
    // returns early.
    bool valid = true;
    if (layout.records.size() > 65535) {
        SetError(error, "more than 65535 records");
        return false;
    }
    // Summed in 64 bits so a large set of records cannot wrap before the 4 GiB check.
    uint64_t total = ContainerDataStart(layout);
    for (size_t i = 0; i < layout.records.size(); ++i) {
        if (layout.records[i].bytes.size() > 65535) {
            SetError(error, "record " + std::to_string(i) + " is longer than 65535 bytes");
            valid = false;
        }
        total += layout.records[i].bytes.size();
    }
    if (total > 0xFFFFFFFFull) {
        SetError(error, "container larger than 4 GiB");
        return false;
    }
    if (layout.name.size() >= 32) {
        SetError(error, "name longer than 31 bytes");
        valid = false;
    }

    std::vector<uint8_t>& v = *out;
    v.assign(static_cast<size_t>(total), 0);
    // The buffer is zero-filled, and stopping at 31 keeps byte 31 zero, so the name stays
    // NUL-terminated even when it was too long.
    for (size_t i = 0; i < layout.name.size() && i < 31; ++i) v[i] = uint8_t(layout.name[i]);
    uint16_t count = static_cast<uint16_t>(layout.records.size());
    PutU16(v, 32, layout.attributes);
    PutU16(v, 34, layout.version);
    PutU32(v, 36, layout.creationTime);
    PutU32(v, 40, layout.modificationTime);
    PutU32(v, 44, layout.backupTime);
    PutU32(v, 48, layout.modificationNumber);
    // The application block sits right after the directory, which ends at 78 + 8 * count.
    PutU32(v, 52, layout.appBlock ? 78u + 8u * count : 0u);
    PutU32(v, 56, layout.sortBlockOffset);
    for (int i = 0; i < 4; ++i) {
        v[60 + i] = layout.type[i];
        v[64 + i] = layout.creator[i];
    }
    PutU32(v, 68, layout.uniqueIdSeed);
    PutU32(v, 72, layout.nextRecordList);
    PutU16(v, 76, count);

    uint32_t offset = ContainerDataStart(layout);
    for (size_t i = 0; i < layout.records.size(); ++i) {
        const ContainerRecord& r = layout.records[i];
        size_t at = 78 + 8 * i;
        // Only the low 24 bits of the ID are stored, below the attribute byte; an automatic ID is
        // the index plus one, so record 0 gets 1.
        uint32_t id = r.uniqueId == kAutoUniqueId ? static_cast<uint32_t>(i + 1) : r.uniqueId;
        PutU32(v, at, offset);
        PutU32(v, at + 4, (uint32_t(r.attributes) << 24) | (id & 0xFFFFFFu));
        // offset cannot overflow here because the whole total was checked to fit 32 bits.
        std::copy(r.bytes.begin(), r.bytes.end(), v.begin() + offset);
        offset += static_cast<uint32_t>(r.bytes.size());
    }
    if (layout.appBlock) {
        size_t at = 78 + 8 * size_t(count);
        PutU32(v, at, layout.appBlockWord);
        for (int i = 0; i < 4; ++i) v[at + 4 + i] = layout.appBlockRest[i];
    }
    return valid;
}

std::vector<uint8_t> ContainerBytes(const ContainerSpec& layout) {
    std::vector<uint8_t> v;
    // No error string is requested, so a layout that WriteContainer reports as invalid yields an
    // empty vector even though its bytes were produced.
    if (!WriteContainer(layout, &v)) v.clear();
    return v;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        if (error) *error = "cannot create " + path;
        return false;
    }
    // An empty vector skips fwrite; fclose is still checked, since buffered data may only fail to
    // reach the file when it is closed.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok && error) *error = "cannot write " + path;
    return ok;
}

bool WriteContainerFile(const ContainerSpec& layout, const std::string& path, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!WriteContainer(layout, &bytes, error)) return false;
    return WriteFileBytes(path, bytes, error);
}

std::vector<uint8_t> MakeRecord(uint16_t type, uint16_t encoding, uint16_t itemCount,
                                const std::vector<uint8_t>& payload, bool compress, uint16_t highFlags) {
    // The mask drops bits 0 to 4 and 7 of highFlags, so the encoding alone fills the low five bits
    // and only the compression step below sets 0x80.
    uint16_t flags = static_cast<uint16_t>((encoding & 0x1F) | (highFlags & ~0x009Fu));
    std::vector<uint8_t> plain(6 + payload.size());
    PutU16(plain, 0, type);
    PutU16(plain, 2, flags);
    PutU16(plain, 4, itemCount);
    std::copy(payload.begin(), payload.end(), plain.begin() + 6);
    // A payload above 65535 bytes stays plain because the compressed form stores the unpacked
    // length in 16 bits.
    if (!compress || payload.size() > 65535) return plain;

    uLongf size = compressBound(static_cast<uLong>(payload.size()));
    std::vector<uint8_t> packed(8 + size);
    if (::compress(packed.data() + 8, &size, payload.data(), static_cast<uLong>(payload.size())) != Z_OK)
        return plain;
    // Same rule as the viewer's writer: compressed only when the payload shrinks.
    if (size >= payload.size()) return plain;
    // The compressed record has an 8-byte header whose extra field is the unpacked length; a
    // 1000-byte payload compressed to 300 bytes becomes a 308-byte record.
    packed.resize(8 + size);
    PutU16(packed, 0, type);
    PutU16(packed, 2, static_cast<uint16_t>(flags | 0x0080));
    PutU16(packed, 4, itemCount);
    PutU16(packed, 6, static_cast<uint16_t>(payload.size()));
    return packed;
}

}  // namespace tvl::builder
