// Staging changed records and committing them through a new file that replaces
// the original by rename. See docsave.h for the guarantees.
#include "container/docsave.h"

#include "container/record.h"

namespace tvl {

// ---- staging -----------------------------------------------------------------

PlatHandle DocFileResizeRecord(DocFile* df, uint16_t index, uint32_t newLength, ErrorCode* err) {
    ErrorCode ignored;
    if (!err) err = &ignored;
    if (!df || index >= df->header.recordCount) {
        *err = ERR_BAD_DATA;
        return nullptr;
    }
    RecordEntry& entry = df->entries[index];
    // Another holder would keep the address that the reallocation moves.
    if (!entry.buffer || entry.holders > 1 || newLength < kRecordHeaderSize || newLength > kMaxRecordLength) {
        *err = ERR_BAD_DATA;
        return nullptr;
    }
    PlatHandle h = PlatHandleResize(entry.buffer, static_cast<int32_t>(newLength));
    if (!h) {
        *err = ERR_NO_MEMORY;
        return nullptr;
    }
    entry.buffer = h;
    entry.currentLength = static_cast<uint16_t>(newLength);
    entry.changed = 1;
    *err = ERR_NONE;
    return h;
}

void DocFileDiscardChange(DocFile* df, uint16_t index) {
    if (!df || index >= df->header.recordCount) return;
    RecordEntry& entry = df->entries[index];
    // A holder still works on the new bytes: freeing them would leave it dangling.
    if (!entry.changed || entry.holders > 0) return;
    PlatHandleFree(entry.buffer);
    entry.buffer = nullptr;
    entry.currentLength = entry.storedLength;
    entry.changed = 0;
}

bool DocFileHasChanges(const DocFile* df) {
    if (!df) return false;
    for (uint32_t i = 0; i < df->header.recordCount; ++i)
        if (df->entries[i].changed) return true;
    return false;
}

// ---- the commit ----------------------------------------------------------------

namespace {

constexpr int32_t kCopyBufferSize = 64 * 1024;
constexpr int kNewFileNameTries = 16;
constexpr char kNewFileSuffix[] = ".~save";  // + one hex digit

// Sequential writer to the new file through one buffer.
struct Output {
    PlatFile file = PLAT_NO_FILE;
    uint8_t* buffer = nullptr;
    int32_t used = 0;
};

ErrorCode FlushOutput(Output& out) {
    if (out.used == 0) return ERR_NONE;
    if (PlatFileWrite(out.file, out.buffer, out.used) != out.used) return ERR_FILE_WRITE;
    out.used = 0;
    return ERR_NONE;
}

ErrorCode Put(Output& out, const uint8_t* bytes, uint32_t length) {
    while (length > 0) {
        if (out.used == kCopyBufferSize) {
            ErrorCode e = FlushOutput(out);
            if (e != ERR_NONE) return e;
        }
        uint32_t room = static_cast<uint32_t>(kCopyBufferSize - out.used);
        uint32_t take = length < room ? length : room;
        CopyBytes(out.buffer + out.used, bytes, take);
        out.used += static_cast<int32_t>(take);
        bytes += take;
        length -= take;
    }
    return ERR_NONE;
}

// Copies `length` bytes at `offset` of the original file to the output.
ErrorCode CopyOriginal(Output& out, PlatFile original, uint32_t offset, uint32_t length) {
    if (length == 0) return ERR_NONE;
    if (PlatFileSeek(original, 0, offset) != int64_t(offset)) return ERR_FILE_READ;
    while (length > 0) {
        if (out.used == kCopyBufferSize) {
            ErrorCode e = FlushOutput(out);
            if (e != ERR_NONE) return e;
        }
        uint32_t room = static_cast<uint32_t>(kCopyBufferSize - out.used);
        int32_t take = static_cast<int32_t>(length < room ? length : room);
        // The file shrinking under us would otherwise put stale buffer bytes into the copy.
        if (PlatFileRead(original, out.buffer + out.used, take) != take) return ERR_FILE_READ;
        out.used += take;
        length -= static_cast<uint32_t>(take);
    }
    return ERR_NONE;
}

// Everything a commit holds until it ends.
struct Commit {
    DocFile* df = nullptr;
    uint16_t first = 0;               // first changed record
    uint32_t* newOffsets = nullptr;   // record count entries; from `first` on, the new offsets
    uint32_t newSize = 0;
    char* newPath = nullptr;          // the new file beside the original
    Output out;
};

// Works out where every record from the first changed one will lie.
ErrorCode PlanLayout(Commit& c) {
    DocFile* df = c.df;
    const uint32_t count = df->header.recordCount;
    c.newOffsets = static_cast<uint32_t*>(PlatAlloc(static_cast<int32_t>(count * sizeof(uint32_t))));
    if (!c.newOffsets) return ERR_NO_MEMORY;
    uint64_t pos = df->directory[c.first].offset;
    for (uint32_t i = 0; i < count; ++i) {
        if (i < c.first) {
            c.newOffsets[i] = df->directory[i].offset;
            continue;
        }
        const RecordEntry& e = df->entries[i];
        if (e.changed && !e.buffer) return ERR_BAD_DATA;
        c.newOffsets[i] = static_cast<uint32_t>(pos);
        pos += e.changed ? e.currentLength : e.storedLength;
        // File positions are u32.
        if (pos > UINT32_MAX) return ERR_TOO_LARGE;
    }
    c.newSize = static_cast<uint32_t>(pos);
    return ERR_NONE;
}

// Creates the new file under a name nobody uses yet, private until it is complete.
ErrorCode CreateNewFile(Commit& c) {
    const char* path = c.df->path;
    size_t n = 0;
    while (path[n]) ++n;
    const size_t suffix = sizeof(kNewFileSuffix) - 1;
    if (n + suffix + 2 > 0x7fffffff) return ERR_FILE_WRITE;
    c.newPath = static_cast<char*>(PlatAlloc(static_cast<int32_t>(n + suffix + 2)));
    if (!c.newPath) return ERR_NO_MEMORY;
    CopyBytes(c.newPath, path, n);
    CopyBytes(c.newPath + n, kNewFileSuffix, suffix);
    c.newPath[n + suffix + 1] = 0;
    // A name left over from an earlier crash only costs us one try.
    for (int t = 0; t < kNewFileNameTries; ++t) {
        c.newPath[n + suffix] = "0123456789abcdef"[t];
        c.out.file = PlatFileCreateUtf8(c.newPath, 0600);
        if (c.out.file != PLAT_NO_FILE) return ERR_NONE;
    }
    return ERR_FILE_WRITE;
}

// Writes the complete new file: header, directory, application block, the bytes
// before the first changed record, then the records.
ErrorCode WriteNewFile(Commit& c) {
    DocFile* df = c.df;
    const uint32_t count = df->header.recordCount;
    uint8_t bytes[kDocHeaderSize];
    DocHeaderEncode(df->header, bytes);
    ErrorCode e = Put(c.out, bytes, kDocHeaderSize);
    for (uint32_t i = 0; e == ERR_NONE && i < count; ++i) {
        DocDirEntry moved = df->directory[i];
        moved.offset = c.newOffsets[i];
        DocDirEntryEncode(moved, bytes);
        e = Put(c.out, bytes, kDocDirEntrySize);
    }
    uint32_t dataStart = kDocHeaderSize + kDocDirEntrySize * count;
    // Without an application block the bytes after the directory are record
    // data (or whatever the file keeps there): they are copied below, not replaced.
    if (e == ERR_NONE && df->header.appBlockOffset != 0) {
        DocAppBlockEncode(df->appBlock, bytes);
        e = Put(c.out, bytes, kDocAppBlockSize);
        dataStart += kDocAppBlockSize;
    }
    if (e != ERR_NONE) return e;
    // The container guarantees dataStart <= every record offset.
    e = CopyOriginal(c.out, df->file, dataStart, df->directory[c.first].offset - dataStart);

    // Unchanged records from the original file, in runs of neighbours.
    uint32_t runStart = 0, runLength = 0;
    for (uint32_t i = c.first; e == ERR_NONE && i < count; ++i) {
        const RecordEntry& entry = df->entries[i];
        if (!entry.changed) {
            if (runLength == 0) runStart = df->directory[i].offset;
            runLength += entry.storedLength;
            continue;
        }
        e = CopyOriginal(c.out, df->file, runStart, runLength);
        runLength = 0;
        if (e != ERR_NONE) break;
        const uint8_t* record = static_cast<const uint8_t*>(PlatHandleLock(entry.buffer));
        e = Put(c.out, record, entry.currentLength);
        PlatHandleUnlock(entry.buffer);
    }
    if (e == ERR_NONE) e = CopyOriginal(c.out, df->file, runStart, runLength);
    if (e == ERR_NONE) e = FlushOutput(c.out);
    return e;
}

// After the rename: the DocFile takes on the new file's layout and handle.
void AdoptNewFile(Commit& c) {
    DocFile* df = c.df;
    for (uint32_t i = c.first; i < df->header.recordCount; ++i) {
        df->directory[i].offset = c.newOffsets[i];
        RecordEntry& entry = df->entries[i];
        if (!entry.changed) continue;
        entry.storedLength = entry.currentLength;
        entry.changed = 0;
        if (entry.holders == 0) {
            PlatHandleFree(entry.buffer);
            entry.buffer = nullptr;
        }
    }
    PlatFileClose(df->file);  // the old file, now unlinked: nothing to report
    df->file = c.out.file;
    c.out.file = PLAT_NO_FILE;
    df->fileSize = c.newSize;
}

ErrorCode RunCommit(Commit& c) {
    DocFile* df = c.df;
    if (df->readOnly || df->file == PLAT_NO_FILE) return ERR_FILE_WRITE;
    ErrorCode e = PlanLayout(c);
    if (e != ERR_NONE) return e;
    c.out.buffer = static_cast<uint8_t*>(PlatAlloc(kCopyBufferSize));
    if (!c.out.buffer) return ERR_NO_MEMORY;

    // The rename below would replace a file that has since been made
    // read-only: ask the system whether we may still write it.
    PlatFile probe = PlatFileOpenUtf8(df->path, 2);
    if (probe == PLAT_NO_FILE) return ERR_FILE_WRITE;
    PlatFileClose(probe);
    uint32_t permissions = 0;
    if (PlatFileGetPermissions(df->file, &permissions) != 0) return ERR_FILE_WRITE;

    e = CreateNewFile(c);
    if (e != ERR_NONE) return e;
    if (PlatFileSetPermissions(c.out.file, permissions) != 0) return ERR_FILE_WRITE;
    e = WriteNewFile(c);
    if (e != ERR_NONE) return e;
    if (PlatFileSync(c.out.file) != 0) return ERR_FILE_WRITE;
    if (PlatRenameUtf8(c.newPath, df->path) != 0) return ERR_FILE_WRITE;

    // The new file is the document now; nothing below can bring the old one back.
    PlatFree(c.newPath);
    c.newPath = nullptr;
    AdoptNewFile(c);
    if (PlatSyncDirectoryOf(df->path) != 0) return ERR_FILE_WRITE;
    return ERR_NONE;
}

}  // namespace

ErrorCode DocFileCommit(DocFile* df) {
    if (!df) return ERR_BAD_DATA;
    Commit c;
    c.df = df;
    uint32_t count = df->header.recordCount, first = 0;
    while (first < count && !df->entries[first].changed) ++first;
    if (first == count) return ERR_NONE;
    c.first = static_cast<uint16_t>(first);

    ErrorCode e = RunCommit(c);
    // Whatever failed before the rename: take the new file away again.
    if (c.out.file != PLAT_NO_FILE) {
        PlatFileClose(c.out.file);
        PlatDeleteUtf8(c.newPath);
    }
    PlatFree(c.newPath);
    PlatFree(c.newOffsets);
    PlatFree(c.out.buffer);
    return e;
}

}  // namespace tvl
