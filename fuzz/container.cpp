// Fuzz target: arbitrary bytes opened as a container through the real file
// path (an in-memory file behind /proc/self/fd), then every record fetched,
// compressed records inflated, plain ones deflated and inflated back (they must
// round-trip), and every payload walked as a value stream in every encoding.
// Any leak of engine blocks aborts.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "container/docfile.h"
#include "container/record.h"
#include "container/valuestream.h"
#include "platform/platform.h"

using namespace tvl;

namespace {

// Streams over run-length encodings can announce billions of values in a few
// bytes; walks are bounded per stream and per input so one input stays fast.
constexpr uint32_t kStepBudget = 6000;
constexpr uint32_t kStreamSteps = 256;

void WalkStream(ValueStream* s, uint32_t* budget) {
    uint16_t v = 0;
    uint8_t* element = nullptr;
    uint32_t steps = 0;
    while (*budget > 0 && steps < kStreamSteps) {
        --*budget;
        if (StreamValue(s, &v) != ERR_NONE) break;
        if (s->encoding == 15) StreamElement(s, &element);
        if ((steps & 7) == 3 && (s->encoding == 11 || s->encoding == 12 || s->encoding == 13))
            StreamStore(s, v);  // writes the same value back
        if (StreamAdvance(s) != ERR_NONE) break;
        ++steps;
    }
    // Seeks both ways from where the walk stopped, and a rebase.
    StreamSeek(s, steps / 2);
    StreamSeek(s, steps + 3);
    StreamSeek(s, 0);
    if (StreamSkipAndRebase(s, steps / 3) == ERR_NONE) StreamValue(s, &v);
}

// Walks `payload` as a stream in every encoding, each time on its own copy (the
// order conversion and stores change the bytes).
void WalkAllEncodings(const uint8_t* payload, uint32_t length, uint16_t elementSize, uint32_t* budget) {
    for (uint8_t encoding = 0; encoding < 32 && *budget > 0; ++encoding) {
        uint8_t* copy = static_cast<uint8_t*>(PlatAlloc(static_cast<int32_t>(length)));
        if (!copy) return;
        CopyBytes(copy, payload, length);
        PayloadToProcessorOrder(encoding, copy, length);
        ValueStream s;
        if (StreamOpen(&s, copy, length, encoding, elementSize) == ERR_NONE) {
            ValueStream twin;
            StreamCopy(&twin, &s);
            WalkStream(&s, budget);
            uint16_t v;
            StreamValue(&twin, &v);
            StreamClose(&twin);
        }
        StreamClose(&s);
        PlatFree(copy);
    }
}

// Plain payloads deflate and inflate back to the same bytes.
void CheckRoundTrip(const uint8_t* record, uint32_t payloadLength) {
    if (payloadLength > 8192) return;  // keeps each input fast; zlib is not what is fuzzed
    PlatHandle packed = nullptr, plain = nullptr;
    uint32_t packedLen = 0, plainLen = 0;
    if (DeflateRecord(record, payloadLength, &packed, &packedLen) != ERR_NONE) abort();
    const uint8_t* p = static_cast<const uint8_t*>(PlatHandleLock(packed));
    if (InflateRecord(p, packedLen, &plain, &plainLen) != ERR_NONE) abort();
    const uint8_t* q = static_cast<const uint8_t*>(PlatHandleLock(plain));
    if (plainLen != payloadLength || std::memcmp(RecordPayload(q), RecordPayload(record), payloadLength) != 0 ||
        RecordType(q) != RecordType(record) || RecordItemCount(q) != RecordItemCount(record))
        abort();
    PlatHandleFree(plain);
    PlatHandleFree(packed);
}

int MemFile(char* path, size_t pathSize) {
    static int fd = -1;
    if (fd < 0) {
        fd = memfd_create("tvl-fuzz-container", MFD_CLOEXEC);
        if (fd < 0) abort();
    }
    std::snprintf(path, pathSize, "/proc/self/fd/%d", fd);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char path[64];
    int fd = MemFile(path, sizeof path);
    if (ftruncate(fd, 0) != 0) abort();
    if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();

    int64_t live = PlatLiveBlocks();
    ErrorCode err = ERR_NONE;
    DocFile* df = DocFileOpenUtf8(path, &err);
    if (!df) {
        if (err == ERR_NONE) abort();
    } else {
        uint32_t budget = kStepBudget;
        for (uint32_t i = 0; i < DocFileRecordCount(df); ++i) {
            uint16_t index = static_cast<uint16_t>(i);
            PlatHandle h = DocFileGetRecord(df, index, &err);
            if (!h) {
                if (err == ERR_NONE) abort();
                continue;
            }
            // A second holder of the same record shares the buffer.
            if (DocFileGetRecord(df, index, &err) != h) abort();
            DocFileReleaseRecord(df, index, 0);

            const uint8_t* r = static_cast<const uint8_t*>(PlatHandleLock(h));
            uint32_t payloadLength = 0;
            // A fetched record always holds its header.
            if (RecordPayloadLength(DocFileRecordLength(df, index), r, &payloadLength) != ERR_NONE) abort();
            uint16_t elementSize = static_cast<uint16_t>(1 + (RecordItemCount(r) & 15));
            if (RecordIsCompressed(r)) {
                PlatHandle plain = nullptr;
                uint32_t plainLen = 0;
                if (InflateRecord(r, payloadLength, &plain, &plainLen) == ERR_NONE) {
                    const uint8_t* q = static_cast<const uint8_t*>(PlatHandleLock(plain));
                    if (plainLen != RecordUnpackedLength(r) || RecordIsCompressed(q)) abort();
                    WalkAllEncodings(RecordPayload(q), plainLen, elementSize, &budget);
                    PlatHandleFree(plain);
                }
            } else {
                if (i < 4) CheckRoundTrip(r, payloadLength);  // zlib is slow under ASan
                WalkAllEncodings(RecordPayload(r), payloadLength, elementSize, &budget);
            }
            PlatHandleUnlock(h);
            DocFileReleaseRecord(df, index, 0);
            if (df->entries[index].buffer) abort();
        }
        DocFileClose(df);
    }
    if (PlatLiveBlocks() != live) {
        std::fprintf(stderr, "engine blocks leaked: %lld\n", static_cast<long long>(PlatLiveBlocks() - live));
        abort();
    }
    return 0;
}
