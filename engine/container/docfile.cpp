// Opening, validating and closing a container, and fetching and releasing
// its records. See docfile.h for the invariants that an
// open DocFile guarantees; this file is where they are checked.
#include "container/docfile.h"

#include "container/record.h"
#include "platform/bytereader.h"
#include "platform/utf.h"

namespace tvl {

// ---- big-endian structures ----------------------------------------------

ErrorCode DocHeaderDecode(const uint8_t* bytes, uint32_t length, DocHeader* h) {
    ByteReader r = MakeReader(bytes, length);
    DocHeader out{};
    ErrorCode e = ReadBytes(r, out.name, sizeof(out.name));
    if (e == ERR_NONE) e = ReadU16(r, &out.attributes);
    if (e == ERR_NONE) e = ReadU16(r, &out.version);
    if (e == ERR_NONE) e = ReadU32(r, &out.creationTime);
    if (e == ERR_NONE) e = ReadU32(r, &out.modificationTime);
    if (e == ERR_NONE) e = ReadU32(r, &out.backupTime);
    if (e == ERR_NONE) e = ReadU32(r, &out.modificationNumber);
    if (e == ERR_NONE) e = ReadU32(r, &out.appBlockOffset);
    if (e == ERR_NONE) e = ReadU32(r, &out.sortBlockOffset);
    if (e == ERR_NONE) e = ReadBytes(r, out.type, sizeof(out.type));
    if (e == ERR_NONE) e = ReadBytes(r, out.creator, sizeof(out.creator));
    if (e == ERR_NONE) e = ReadU32(r, &out.uniqueIdSeed);
    if (e == ERR_NONE) e = ReadU32(r, &out.nextRecordList);
    if (e == ERR_NONE) e = ReadU16(r, &out.recordCount);
    if (e != ERR_NONE) return ERR_NOT_VALID_FILE;
    *h = out;
    return ERR_NONE;
}

void DocHeaderEncode(const DocHeader& h, uint8_t* b) {
    CopyBytes(b, h.name, 32);
    StoreU16BE(b + 32, h.attributes);
    StoreU16BE(b + 34, h.version);
    StoreU32BE(b + 36, h.creationTime);
    StoreU32BE(b + 40, h.modificationTime);
    StoreU32BE(b + 44, h.backupTime);
    StoreU32BE(b + 48, h.modificationNumber);
    StoreU32BE(b + 52, h.appBlockOffset);
    StoreU32BE(b + 56, h.sortBlockOffset);
    CopyBytes(b + 60, h.type, 4);
    CopyBytes(b + 64, h.creator, 4);
    StoreU32BE(b + 68, h.uniqueIdSeed);
    StoreU32BE(b + 72, h.nextRecordList);
    StoreU16BE(b + 76, h.recordCount);
}

ErrorCode DocDirEntryDecode(ByteReader& r, DocDirEntry* e) {
    // Read both words before writing: callers decode in place.
    uint32_t offset = 0;
    uint32_t attrAndId = 0;
    if (ReadU32(r, &offset) != ERR_NONE || ReadU32(r, &attrAndId) != ERR_NONE) return ERR_NOT_VALID_FILE;
    e->offset = offset;
    e->attrAndId = attrAndId;
    return ERR_NONE;
}

void DocDirEntryEncode(const DocDirEntry& e, uint8_t* b) {
    StoreU32BE(b, e.offset);
    StoreU32BE(b + 4, e.attrAndId);
}

ErrorCode DocAppBlockDecode(const uint8_t* bytes, uint32_t length, DocAppBlock* a) {
    ByteReader r = MakeReader(bytes, length);
    DocAppBlock out{};
    if (ReadU32(r, &out.word) != ERR_NONE || ReadBytes(r, out.rest, sizeof(out.rest)) != ERR_NONE)
        return ERR_NOT_VALID_FILE;
    *a = out;
    return ERR_NONE;
}

void DocAppBlockEncode(const DocAppBlock& a, uint8_t* b) {
    StoreU32BE(b, a.word);
    CopyBytes(b + 4, a.rest, 4);
}

// ---- opening ---------------------------------------------------------------

static bool SameFourBytes(const uint8_t* a, const uint8_t* b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

static ErrorCode ReadExactly(PlatFile file, void* buffer, uint32_t count) {
    int32_t got = PlatFileRead(file, buffer, static_cast<int32_t>(count));
    return got == static_cast<int32_t>(count) ? ERR_NONE : ERR_FILE_READ;
}

// Checks the directory against what the format can produce and sets every
// entry's lengths. Offsets are u32 and the file size fits in u32, so the
// arithmetic below is done in u64 / u32 without wrap-around.
static ErrorCode CheckDirectory(DocFile* df) {
    uint32_t count = df->header.recordCount;
    uint64_t dataStart = kDocHeaderSize + uint64_t(kDocDirEntrySize) * count;
    if (df->header.appBlockOffset != 0) dataStart += kDocAppBlockSize;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset = df->directory[i].offset;
        // A record inside the header, directory or application block would make
        // the container hand out (and a later save overwrite) its own tables.
        if (offset < dataStart) return ERR_NOT_VALID_FILE;
        if (offset > df->fileSize) return ERR_NOT_VALID_FILE;
        uint32_t next = i + 1 < count ? df->directory[i + 1].offset : df->fileSize;
        // Decreasing offsets would give a record a "length" modulo 65536 that
        // spans other records; the format never writes them.
        if (next < offset) return ERR_NOT_VALID_FILE;
        if (next - offset > kMaxRecordLength) return ERR_NOT_VALID_FILE;
        RecordEntry& e = df->entries[i];
        e.buffer = nullptr;
        e.storedLength = static_cast<uint16_t>(next - offset);
        e.currentLength = e.storedLength;
        e.changed = 0;
        e.holders = 0;
    }
    return ERR_NONE;
}

// Opens and reads everything into a cleared DocFile whose path is set.
static ErrorCode OpenInto(DocFile* df) {
    // Read/write first (the saver needs it), read-only as the fallback.
    df->file = PlatFileOpenUtf8(df->path, 2);
    if (df->file == PLAT_NO_FILE) {
        df->file = PlatFileOpenUtf8(df->path, 0);
        if (df->file == PLAT_NO_FILE) return ERR_FILE_OPEN;
        df->readOnly = 1;
    }

    int64_t size = PlatFileSeek(df->file, 2, 0);
    if (size < 0 || PlatFileSeek(df->file, 0, 0) != 0) return ERR_FILE_READ;
    // File positions are u32: a larger file is not a document.
    if (size < int64_t(kDocHeaderSize) || size > int64_t(UINT32_MAX)) return ERR_NOT_VALID_FILE;
    df->fileSize = static_cast<uint32_t>(size);

    uint8_t raw[kDocHeaderSize];
    ErrorCode e = ReadExactly(df->file, raw, kDocHeaderSize);
    if (e != ERR_NONE) return e;
    e = DocHeaderDecode(raw, kDocHeaderSize, &df->header);
    if (e != ERR_NONE) return e;
    if (!SameFourBytes(df->header.creator, kDocCreator) || !SameFourBytes(df->header.type, kDocType)) {
        df->header.recordCount = 0;
        return ERR_NOT_VALID_FILE;
    }

    uint32_t count = df->header.recordCount;
    // A directory that runs past the end of the file can only be read short:
    // say so before allocating tables of up to 65535 entries for it.
    if (kDocHeaderSize + uint64_t(kDocDirEntrySize) * count > df->fileSize) return ERR_FILE_READ;
    if (count > 0) {
        df->directory = static_cast<DocDirEntry*>(PlatAlloc(static_cast<int32_t>(count * sizeof(DocDirEntry))));
        df->entries = static_cast<RecordEntry*>(PlatAllocZero(static_cast<int32_t>(count * sizeof(RecordEntry))));
        if (!df->directory || !df->entries) return ERR_NO_MEMORY;
        static_assert(sizeof(DocDirEntry) == kDocDirEntrySize, "the directory is read in place");
        e = ReadExactly(df->file, df->directory, count * kDocDirEntrySize);
        if (e != ERR_NONE) return e;
        ByteReader r = MakeReader(df->directory, count * kDocDirEntrySize);
        for (uint32_t i = 0; i < count && e == ERR_NONE; ++i) e = DocDirEntryDecode(r, &df->directory[i]);
        if (e != ERR_NONE) return e;
    }

    if (df->header.appBlockOffset != 0) {
        // The format puts the block right after the directory and nowhere else;
        // the saver writes it back there.
        if (df->header.appBlockOffset != kDocHeaderSize + kDocDirEntrySize * count) return ERR_NOT_VALID_FILE;
        if (PlatFileSeek(df->file, 0, df->header.appBlockOffset) != int64_t(df->header.appBlockOffset))
            return ERR_FILE_READ;
        uint8_t block[kDocAppBlockSize];
        e = ReadExactly(df->file, block, kDocAppBlockSize);
        if (e != ERR_NONE) return e;
        e = DocAppBlockDecode(block, kDocAppBlockSize, &df->appBlock);
        if (e != ERR_NONE) return e;
    }

    return CheckDirectory(df);
}

// Takes ownership of `path` (a PlatAlloc'd, NUL-terminated UTF-8 string).
static DocFile* OpenOwnedPath(char* path, ErrorCode* err) {
    DocFile* df = static_cast<DocFile*>(PlatAllocZero(sizeof(DocFile)));
    if (!df) {
        PlatFree(path);
        if (err) *err = ERR_NO_MEMORY;
        return nullptr;
    }
    df->file = PLAT_NO_FILE;
    df->path = path;
    ErrorCode e = OpenInto(df);
    if (e != ERR_NONE) {
        DocFileClose(df);
        df = nullptr;
    }
    if (err) *err = e;
    return df;
}

DocFile* DocFileOpenUtf8(const char* path, ErrorCode* err) {
    if (!path) {
        if (err) *err = ERR_FILE_OPEN;
        return nullptr;
    }
    size_t n = 0;
    while (path[n]) ++n;
    if (n >= 0x7fffffff) {
        if (err) *err = ERR_FILE_OPEN;
        return nullptr;
    }
    char* copy = static_cast<char*>(PlatAlloc(static_cast<int32_t>(n + 1)));
    if (!copy) {
        if (err) *err = ERR_NO_MEMORY;
        return nullptr;
    }
    CopyBytes(copy, path, n + 1);
    return OpenOwnedPath(copy, err);
}

DocFile* DocFileOpen(const char16_t* path, ErrorCode* err) {
    if (!path) {
        if (err) *err = ERR_FILE_OPEN;
        return nullptr;
    }
    size_t units = 0;
    while (path[units]) ++units;
    // At most 3 bytes per unit (a surrogate pair is 4 bytes for 2 units).
    if (units > (0x7fffffff - 1) / 3) {
        if (err) *err = ERR_FILE_OPEN;
        return nullptr;
    }
    int32_t cap = static_cast<int32_t>(units * 3 + 1);
    uint8_t* utf8 = static_cast<uint8_t*>(PlatAlloc(cap));
    if (!utf8) {
        if (err) *err = ERR_NO_MEMORY;
        return nullptr;
    }
    const uint16_t* src = reinterpret_cast<const uint16_t*>(path);
    uint8_t* dst = utf8;
    // A path that is not valid UTF-16 names no file we could open.
    if (Utf16ToUtf8(&src, src + units, &dst, utf8 + cap - 1, Strict) != ConversionOk) {
        PlatFree(utf8);
        if (err) *err = ERR_FILE_OPEN;
        return nullptr;
    }
    *dst = 0;
    return OpenOwnedPath(reinterpret_cast<char*>(utf8), err);
}

void DocFileClose(DocFile* df) {
    if (!df) return;
    if (df->file != PLAT_NO_FILE) PlatFileClose(df->file);
    PlatFree(df->directory);
    if (df->entries) {
        for (uint32_t i = 0; i < df->header.recordCount; ++i) PlatHandleFree(df->entries[i].buffer);
        PlatFree(df->entries);
    }
    PlatFree(df->path);
    PlatFree(df);
}

uint16_t DocFileRecordCount(const DocFile* df) { return df ? df->header.recordCount : 0; }

// ---- records -----------------------------------------------------------------

uint16_t DocFileRecordLength(const DocFile* df, uint16_t index) {
    if (!df || index >= df->header.recordCount) return 0;
    return df->entries[index].storedLength;
}

uint16_t DocFileRecordCurrentLength(const DocFile* df, uint16_t index) {
    if (!df || index >= df->header.recordCount) return 0;
    return df->entries[index].currentLength;
}

uint32_t DocFileRecordHolders(const DocFile* df, uint16_t index) {
    if (!df || index >= df->header.recordCount) return 0;
    return df->entries[index].holders;
}

bool DocFileRecordChanged(const DocFile* df, uint16_t index) {
    return df && index < df->header.recordCount && df->entries[index].changed != 0;
}

ErrorCode DocFetchRecord(DocFile* file, uint16_t index, PlatHandle* out) {
    ErrorCode err = ERR_NONE;
    *out = DocFileGetRecord(file, index, &err);
    if (*out) return ERR_NONE;
    return (err == ERR_NONE || err == ERR_BAD_DATA) ? ERR_NO_MEMORY : err;
}

void DocReleaseFetched(DocFile* file, uint16_t index, PlatHandle handle) {
    PlatHandleUnlock(handle);
    DocFileReleaseRecord(file, index, 0);
}

ErrorCode DocReadRecord(DocFile* file, uint16_t index, PlatHandle* handle, const uint8_t** bytes,
                        uint32_t* length) {
    *bytes = nullptr;
    *length = 0;
    const ErrorCode err = DocFetchRecord(file, index, handle);
    if (err != ERR_NONE) return err;
    *bytes = static_cast<const uint8_t*>(PlatHandleLock(*handle));
    *length = file->entries[index].currentLength;
    return ERR_NONE;
}

PlatHandle DocFileGetRecord(DocFile* df, uint16_t index, ErrorCode* err) {
    ErrorCode ignored;
    if (!err) err = &ignored;
    if (!df || index >= df->header.recordCount) {
        *err = ERR_BAD_DATA;
        return nullptr;
    }
    RecordEntry& entry = df->entries[index];
    if (entry.buffer) {
        if (entry.holders == UINT32_MAX) {
            *err = ERR_BAD_DATA;
            return nullptr;
        }
        ++entry.holders;
        *err = ERR_NONE;
        return entry.buffer;
    }
    uint32_t length = entry.storedLength;
    // Too short to hold the flags word: nothing of it could be read safely.
    if (length < kRecordHeaderSize) {
        *err = ERR_NOT_VALID_FILE;
        return nullptr;
    }
    PlatHandle h = PlatHandleAlloc(static_cast<int32_t>(length));
    if (!h) {
        *err = ERR_NO_MEMORY;
        return nullptr;
    }
    uint8_t* bytes = static_cast<uint8_t*>(PlatHandleLock(h));
    uint32_t offset = df->directory[index].offset;
    ErrorCode e = ERR_NONE;
    if (PlatFileSeek(df->file, 0, offset) != int64_t(offset)) {
        e = ERR_FILE_READ;
    } else {
        // A short read (the file shrank since it was opened, or an I/O error)
        // would leave uninitialised bytes in the buffer: refuse the record.
        e = ReadExactly(df->file, bytes, length);
    }
    if (e == ERR_NONE && RecordIsCompressed(bytes) && length < kCompressedRecordHeaderSize)
        e = ERR_NOT_VALID_FILE;
    PlatHandleUnlock(h);
    if (e != ERR_NONE) {
        PlatHandleFree(h);
        *err = e;
        return nullptr;
    }
    entry.buffer = h;
    entry.holders = 1;
    *err = ERR_NONE;
    return h;
}

void DocFileReleaseRecord(DocFile* df, uint16_t index, int keep) {
    if (!df || index >= df->header.recordCount) return;
    RecordEntry& entry = df->entries[index];
    if (!entry.buffer) return;
    if (entry.holders > 0) --entry.holders;
    // A changed buffer is the pending new version: only the commit (or close) frees it.
    if (keep == 0 && entry.holders == 0 && entry.changed == 0) {
        PlatHandleFree(entry.buffer);
        entry.buffer = nullptr;
    }
}

}  // namespace tvl
