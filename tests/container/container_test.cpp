// Container open/close, record fetch and release, record headers, inflate and
// deflate. Fixtures are built with the builder's container writer; malformed
// files are the builder's bytes with the fault patched in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "builder/containerwriter.h"
#include "common/leakcheck.h"
#include "container/docfile.h"
#include "container/record.h"
#include "platform/platform.h"

namespace tvl {
namespace {

using builder::ContainerRecord;
using builder::ContainerSpec;
using builder::MakeRecord;
using Bytes = std::vector<uint8_t>;

// Paths handed out during the running test; removed when it ends.
std::vector<std::string>& MadePaths() {
    // A function-local static, so every test shares one list, which TearDown empties after
    // unlinking the paths.
    static std::vector<std::string> paths;
    return paths;
}

std::string TempPath(const std::string& name) {
    // Names differ between processes and between tests, but two calls with the same name in one
    // test give the same path, and the second write replaces the file.
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string base = testing::TempDir() + "tvl_container_" + std::to_string(getpid()) + "_" +
                       info->test_suite_name() + "_" + info->name() + "_" + name;
    // The path is recorded even when no file is ever created (absent.tvl); TearDown's unlink then
    // finds nothing.
    MadePaths().push_back(base);
    return base;
}

std::string WriteTemp(const Bytes& bytes, const std::string& name = "doc.tvl") {
    std::string path = TempPath(name);
    ::chmod(path.c_str(), 0644);
    std::string error;
    EXPECT_TRUE(builder::WriteFileBytes(path, bytes, &error)) << error;
    return path;
}

// Every test checks that the engine gave back every block it took.
class Container : public common::LeakCheckedTest {
protected:
    // The paths are removed after the leak check and the list is cleared, so the next test starts
    // with no paths.
    void TearDown() override {
        common::LeakCheckedTest::TearDown();
        for (const std::string& path : MadePaths()) ::unlink(path.c_str());
        MadePaths().clear();
    }
};

// The file stays on disk until TearDown; the returned DocFile is the caller's to close.
DocFile* OpenBytes(const Bytes& bytes, ErrorCode* err) { return DocFileOpenUtf8(WriteTemp(bytes).c_str(), err); }

Bytes Payload(size_t n, uint8_t seed) {
    Bytes p(n);
    // Values wrap modulo 256: seed 1 gives 1, 8, 15 and so on, so records built with different
    // seeds hold different bytes.
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
    return p;
}

// Two records at offsets 102 and 110 in a 140-byte file (header 78, directory
// 16, application block 8).
ContainerSpec TwoRecordSpec() {
    // The 78-byte header plus a 2 x 8 directory ends at 94, and the application block runs to 102.
    // Record 0 is 6 + 2 = 8 bytes at 102, and record 1 is 6 + 24 = 30 bytes at 110, ending at 140.
    ContainerSpec layout;
    layout.records.push_back({MakeRecord(1, 0, 0, Payload(2, 1)), 0, builder::kAutoUniqueId});
    layout.records.push_back({MakeRecord(2, 0, 0, Payload(24, 2)), 0, builder::kAutoUniqueId});
    return layout;
}

void PatchU32(Bytes& b, size_t at, uint32_t v) { StoreU32BE(b.data() + at, v); }

// ---- opening -------------------------------------------------------------

TEST_F(Container, OpensEmptyContainerWithOrWithoutApplicationBlock) {
    // Without the application block the file is only the 78-byte header; with it, the file is
    // eight bytes longer.
    for (bool app : {false, true}) {
        ContainerSpec layout;
        layout.appBlock = app;
        Bytes bytes = builder::ContainerBytes(layout);
        ASSERT_EQ(bytes.size(), app ? 86u : 78u);
        // err starts nonzero, to show that a successful open writes ERR_NONE.
        ErrorCode err = 1;
        DocFile* df = OpenBytes(bytes, &err);
        ASSERT_NE(df, nullptr) << err;
        EXPECT_EQ(err, ERR_NONE);
        EXPECT_EQ(DocFileRecordCount(df), 0);
        // In an empty directory index 0 is already past the end, which gives bad data rather than
        // a file error.
        EXPECT_EQ(DocFileGetRecord(df, 0, &err), nullptr);
        EXPECT_EQ(err, ERR_BAD_DATA);
        DocFileClose(df);
    }
}

TEST_F(Container, RecordLengthsAreDistancesBetweenOffsets) {
    Bytes bytes = builder::ContainerBytes(TwoRecordSpec());
    ASSERT_EQ(bytes.size(), 140u);
    ErrorCode err;
    DocFile* df = OpenBytes(bytes, &err);
    ASSERT_NE(df, nullptr) << err;
    // Offsets are read from the directory: 78 + 16 + 8 = 102 for the first record.
    EXPECT_EQ(df->directory[0].offset, 102u);
    EXPECT_EQ(df->directory[1].offset, 110u);
    EXPECT_EQ(DocFileRecordLength(df, 0), 8);
    EXPECT_EQ(DocFileRecordLength(df, 1), 30);
    EXPECT_EQ(df->entries[1].currentLength, 30);
    EXPECT_EQ(df->entries[1].changed, 0u);
    // An index past the count and a null file both read as length 0.
    EXPECT_EQ(DocFileRecordLength(df, 2), 0);
    EXPECT_EQ(DocFileRecordLength(nullptr, 0), 0);
    DocFileClose(df);
}

TEST_F(Container, KeepsHeaderDirectoryAndApplicationBlockInProcessorOrder) {
    ContainerSpec layout = TwoRecordSpec();
    layout.name = "Handbook";
    layout.attributes = 0x0102;
    layout.version = 0x0304;
    layout.creationTime = 0x11223344;
    layout.modificationTime = 0x55667788;
    layout.backupTime = 0x99AABBCC;
    layout.modificationNumber = 7;
    layout.sortBlockOffset = 0xDEADBEEF;
    layout.uniqueIdSeed = 0x01020304;
    layout.nextRecordList = 0x0A0B0C0D;
    layout.appBlockWord = 0xCAFEF00D;
    layout.appBlockRest = {1, 2, 3, 4};
    layout.records[1].attributes = 0x40;
    layout.records[1].uniqueId = 0xABCDEF;
    ErrorCode err;
    DocFile* df = OpenBytes(builder::ContainerBytes(layout), &err);
    ASSERT_NE(df, nullptr) << err;
    const DocHeader& h = df->header;
    EXPECT_STREQ(reinterpret_cast<const char*>(h.name), "Handbook");
    EXPECT_EQ(h.attributes, 0x0102);
    EXPECT_EQ(h.version, 0x0304);
    EXPECT_EQ(h.creationTime, 0x11223344u);
    EXPECT_EQ(h.modificationTime, 0x55667788u);
    EXPECT_EQ(h.backupTime, 0x99AABBCCu);
    EXPECT_EQ(h.modificationNumber, 7u);
    // 94 = 78 + two 8-byte entries, the place just after the directory.
    EXPECT_EQ(h.appBlockOffset, 94u);
    EXPECT_EQ(h.sortBlockOffset, 0xDEADBEEFu);
    EXPECT_EQ(0, std::memcmp(h.type, ".tvl", 4));
    EXPECT_EQ(0, std::memcmp(h.creator, "MRVA", 4));
    EXPECT_EQ(h.uniqueIdSeed, 0x01020304u);
    EXPECT_EQ(h.nextRecordList, 0x0A0B0C0Du);
    EXPECT_EQ(h.recordCount, 2);
    EXPECT_EQ(df->directory[0].attrAndId, 1u);  // automatic ID = index + 1
    // Attributes fill the top byte and the unique ID the low 24 bits, so 0x40 and 0xABCDEF give
    // 0x40ABCDEF.
    EXPECT_EQ(df->directory[1].attrAndId, 0x40ABCDEFu);
    EXPECT_EQ(df->appBlock.word, 0xCAFEF00Du);
    EXPECT_EQ(df->appBlock.rest[3], 4);
    EXPECT_EQ(df->readOnly, 0u);
    EXPECT_EQ(df->fileSize, 140u);

    // Encoding the decoded header gives the file's bytes back (the saver relies on it).
    Bytes bytes = builder::ContainerBytes(layout);
    // Round-trips the header, entry 1 (at 78 + 8 = 86) and the application block (at 94) through
    // the encoders and compares them with the written bytes.
    uint8_t again[kDocHeaderSize];
    DocHeaderEncode(h, again);
    EXPECT_EQ(0, std::memcmp(again, bytes.data(), kDocHeaderSize));
    uint8_t entry[8], block[8];
    DocDirEntryEncode(df->directory[1], entry);
    EXPECT_EQ(0, std::memcmp(entry, bytes.data() + 86, 8));
    DocAppBlockEncode(df->appBlock, block);
    EXPECT_EQ(0, std::memcmp(block, bytes.data() + 94, 8));
    DocFileClose(df);
}

// The fixed layouts decode through a checked reader: bytes that stop short
// are refused and the record is left as it was.
TEST_F(Container, FixedLayoutsRefuseBytesThatStopShort) {
    const Bytes bytes = builder::ContainerBytes(TwoRecordSpec());
    DocHeader h{};
    EXPECT_EQ(DocHeaderDecode(bytes.data(), kDocHeaderSize, &h), ERR_NONE);
    EXPECT_EQ(h.recordCount, 2);
    DocHeader untouched{};
    untouched.recordCount = 77;
    // A buffer one byte short is refused before any field is written, so recordCount keeps its
    // sentinel value of 77.
    EXPECT_EQ(DocHeaderDecode(bytes.data(), kDocHeaderSize - 1, &untouched), ERR_NOT_VALID_FILE);
    EXPECT_EQ(untouched.recordCount, 77);
    EXPECT_EQ(DocHeaderDecode(nullptr, 0, &untouched), ERR_NOT_VALID_FILE);

    DocAppBlock block{};
    block.word = 5;
    EXPECT_EQ(DocAppBlockDecode(bytes.data() + 94, kDocAppBlockSize - 1, &block), ERR_NOT_VALID_FILE);
    EXPECT_EQ(block.word, 5u);

    ByteReader r = MakeReader(bytes.data() + 78, 12);  // one entry and half of the next
    DocDirEntry e{};
    EXPECT_EQ(DocDirEntryDecode(r, &e), ERR_NONE);
    EXPECT_EQ(e.offset, 102u);
    // Only four bytes of the second entry remain, so decoding fails and e still holds the first
    // entry.
    EXPECT_EQ(DocDirEntryDecode(r, &e), ERR_NOT_VALID_FILE);
    EXPECT_EQ(e.offset, 102u);
}

TEST_F(Container, OpensUtf16PathWithNonAsciiName) {
    std::string path = WriteTemp(builder::ContainerBytes(TwoRecordSpec()), "d\xC3\xA9j\xC3\xA0.tvl");
    std::u16string wide;
    // Hand-converts the UTF-8 path to UTF-16, which is enough for the one- and two-byte sequences
    // this name contains.
    for (size_t i = 0; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c < 0x80) {
            wide += char16_t(c);
        } else {  // only two-byte sequences in this name
            // A two-byte sequence takes five payload bits from the lead byte and six from the
            // continuation byte.
            wide += char16_t(((c & 0x1F) << 6) | (static_cast<unsigned char>(path[i + 1]) & 0x3F));
            ++i;
        }
    }
    ErrorCode err;
    DocFile* df = DocFileOpen(wide.c_str(), &err);
    ASSERT_NE(df, nullptr) << err;
    EXPECT_EQ(DocFileRecordCount(df), 2);
    // The stored path is the UTF-8 form, the same as the path the file was written under.
    EXPECT_STREQ(df->path, path.c_str());
    DocFileClose(df);

    const char16_t lone[] = {u'/', 0xDC00, 0};  // a low surrogate alone names nothing
    EXPECT_EQ(DocFileOpen(lone, &err), nullptr);
    EXPECT_EQ(err, ERR_FILE_OPEN);
}

// One table case: a label for the trace, a patch applied in place to the good bytes, and the error
// expected from opening.
struct Malformed {
    const char* what;
    void (*patch)(Bytes&);
    ErrorCode code;
};

// The fixture: TwoRecordSpec, records at 102 (8 bytes) and 110 (30 bytes), 140 bytes.
const Malformed kMalformed[] = {
    {"77 bytes", [](Bytes& b) { b.resize(77); }, ERR_NOT_VALID_FILE},
    {"no bytes", [](Bytes& b) { b.clear(); }, ERR_NOT_VALID_FILE},
    {"wrong creator", [](Bytes& b) { b[67] = 'B'; }, ERR_NOT_VALID_FILE},
    {"wrong type", [](Bytes& b) { b[61] = 'T'; }, ERR_NOT_VALID_FILE},
    {"type and creator swapped",
     [](Bytes& b) {
         // The type field is at 60 and the creator at 64. Swapping them keeps both values in the
         // file but puts each in the other's place.
         std::memcpy(b.data() + 60, "MRVA", 4);
         std::memcpy(b.data() + 64, ".tvl", 4);
     },
     ERR_NOT_VALID_FILE},
    {"directory cut short", [](Bytes& b) { b.resize(90); }, ERR_FILE_READ},
    {"application block cut short", [](Bytes& b) { b.resize(98); }, ERR_FILE_READ},
    {"application block offset not after the directory", [](Bytes& b) { PatchU32(b, 52, 102); },
     ERR_NOT_VALID_FILE},
    {"application block offset 78", [](Bytes& b) { PatchU32(b, 52, 78); }, ERR_NOT_VALID_FILE},
    {"offsets decrease", [](Bytes& b) { PatchU32(b, 86, 104); PatchU32(b, 78, 110); }, ERR_NOT_VALID_FILE},
    {"offset inside the directory", [](Bytes& b) { PatchU32(b, 78, 80); }, ERR_NOT_VALID_FILE},
    {"offset inside the application block", [](Bytes& b) { PatchU32(b, 78, 101); }, ERR_NOT_VALID_FILE},
    {"offset past the end of the file", [](Bytes& b) { PatchU32(b, 86, 141); }, ERR_NOT_VALID_FILE},
    {"offset far past the end", [](Bytes& b) { PatchU32(b, 86, 0xFFFFFFF0u); }, ERR_NOT_VALID_FILE},
    {"record longer than 65535 bytes", [](Bytes& b) { b.resize(110 + 65536, 0); }, ERR_NOT_VALID_FILE},
    {"record count beyond the file", [](Bytes& b) { b[77] = 200; }, ERR_FILE_READ},
};

TEST_F(Container, RefusesMalformedFilesWithTheirCode) {
    // A record count of 200 asks for 1600 directory bytes from a 140-byte file, so the read fails
    // with ERR_FILE_READ. Offsets that fit in the file but contradict the layout are
    // ERR_NOT_VALID_FILE. Growing the file to 110 + 65536 makes the last record one byte longer
    // than 65535.
    const Bytes good = builder::ContainerBytes(TwoRecordSpec());
    for (const Malformed& m : kMalformed) {
        SCOPED_TRACE(m.what);
        Bytes bytes = good;
        m.patch(bytes);
        // err starts at 0, so a refusal that left err unset would fail the code check.
        ErrorCode err = 0;
        DocFile* df = OpenBytes(bytes, &err);
        EXPECT_EQ(df, nullptr);
        EXPECT_EQ(err, m.code);
        DocFileClose(df);
    }
}

TEST_F(Container, AcceptsLongestRecordAndEmptyRecords) {
    // 65535 bytes is the longest record a 16-bit length holds.
    ContainerSpec layout;
    // 65535 - 6 header bytes = 65529 payload bytes, which makes a record of exactly 65535 bytes.
    layout.records.push_back({MakeRecord(3, 0, 0, Bytes(65535 - 6, 0x5A)), 0, builder::kAutoUniqueId});
    ErrorCode err;
    DocFile* df = OpenBytes(builder::ContainerBytes(layout), &err);
    ASSERT_NE(df, nullptr) << err;
    EXPECT_EQ(DocFileRecordLength(df, 0), 65535);
    PlatHandle h = DocFileGetRecord(df, 0, &err);
    ASSERT_NE(h, nullptr) << err;
    // The record's last byte, index 65534, still holds the payload fill.
    EXPECT_EQ(static_cast<uint8_t*>(PlatHandleLock(h))[65534], 0x5A);
    DocFileReleaseRecord(df, 0, 0);
    DocFileClose(df);

    // Equal offsets (an empty record) open; fetching that record is refused.
    Bytes bytes = builder::ContainerBytes(TwoRecordSpec());
    // Setting record 1's offset to 102 makes record 0 empty and has record 1 run from 102 to 140,
    // which is 38 bytes.
    PatchU32(bytes, 86, 102);
    df = OpenBytes(bytes, &err);
    ASSERT_NE(df, nullptr) << err;
    EXPECT_EQ(DocFileRecordLength(df, 0), 0);
    EXPECT_EQ(DocFileRecordLength(df, 1), 38);
    EXPECT_EQ(DocFileGetRecord(df, 0, &err), nullptr);
    // An empty record is shorter than its 6-byte header, so fetching it gives ERR_NOT_VALID_FILE,
    // like the 5-byte record in the header test below.
    EXPECT_EQ(err, ERR_NOT_VALID_FILE);
    DocFileClose(df);
}

TEST_F(Container, MissingFileIsOpenError) {
    ErrorCode err = 0;
    EXPECT_EQ(DocFileOpenUtf8(TempPath("absent.tvl").c_str(), &err), nullptr);
    EXPECT_EQ(err, ERR_FILE_OPEN);
    EXPECT_EQ(DocFileOpenUtf8(testing::TempDir().c_str(), &err), nullptr);  // a directory
    EXPECT_EQ(err, ERR_FILE_OPEN);
}

TEST_F(Container, FallsBackToReadOnlyAndRemembersIt) {
    std::string path = WriteTemp(builder::ContainerBytes(TwoRecordSpec()));
    ErrorCode err;
    // Only the first open fails. The read-only attempt that follows succeeds and sets readOnly.
    PlatFailFileOpAfter(PlatFileOp::Open, 1);  // the read/write open fails
    DocFile* df = DocFileOpenUtf8(path.c_str(), &err);
    ASSERT_NE(df, nullptr) << err;
    EXPECT_EQ(df->readOnly, 1u);
    // A file opened read-only still serves records.
    EXPECT_NE(DocFileGetRecord(df, 1, &err), nullptr);
    DocFileReleaseRecord(df, 1, 0);
    DocFileClose(df);

    if (geteuid() != 0) {  // root may write anything: the permission bits prove nothing there
        // With the file itself read-only, the fallback happens without any injected fault.
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        df = DocFileOpenUtf8(path.c_str(), &err);
        ASSERT_NE(df, nullptr) << err;
        EXPECT_EQ(df->readOnly, 1u);
        DocFileClose(df);
        ::chmod(path.c_str(), 0644);
    }
}

TEST_F(Container, ShortReadsWhileOpeningAreReadErrors) {
    std::string path = WriteTemp(builder::ContainerBytes(TwoRecordSpec()));
    // Reads in order: header, directory, application block.
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        PlatFailFileOpAfter(PlatFileOp::Read, n);
        ErrorCode err = 0;
        EXPECT_EQ(DocFileOpenUtf8(path.c_str(), &err), nullptr);
        EXPECT_EQ(err, ERR_FILE_READ);
        // Faults are reset after each round, so the next n starts with none pending.
        PlatResetFaults();
    }
    // A seek failure while opening is reported as a read error, not with a code of its own.
    PlatFailFileOpAfter(PlatFileOp::Seek, 1);
    ErrorCode err = 0;
    EXPECT_EQ(DocFileOpenUtf8(path.c_str(), &err), nullptr);
    EXPECT_EQ(err, ERR_FILE_READ);
}

// ---- fetching --------------------------------------------------------------

TEST_F(Container, FetchesFreshCopiesOfStoredBytes) {
    ContainerSpec layout = TwoRecordSpec();
    Bytes bytes = builder::ContainerBytes(layout);
    ErrorCode err;
    DocFile* df = OpenBytes(bytes, &err);
    ASSERT_NE(df, nullptr);
    EXPECT_EQ(DocFileGetRecord(df, 2, &err), nullptr);  // index == count
    EXPECT_EQ(err, ERR_BAD_DATA);
    EXPECT_EQ(DocFileGetRecord(nullptr, 0, &err), nullptr);
    PlatHandle h = DocFileGetRecord(df, 1, &err);  // the last record
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(err, ERR_NONE);
    // The fetched handle stays held in the entry until it is released.
    EXPECT_EQ(df->entries[1].buffer, h);
    const uint8_t* r = static_cast<const uint8_t*>(PlatHandleLock(h));
    // Record 1 is stored at 110 for 30 bytes, and the fetch copies both its header and its
    // payload.
    EXPECT_EQ(0, std::memcmp(r, bytes.data() + 110, 30));
    EXPECT_EQ(RecordType(r), 2);
    PlatHandleUnlock(h);
    DocFileReleaseRecord(df, 1, 0);
    EXPECT_EQ(df->entries[1].buffer, nullptr);
    DocFileReleaseRecord(df, 1, 0);  // nothing held: ignored
    // An index past the count is ignored as well.
    DocFileReleaseRecord(df, 9, 0);
    DocFileClose(df);
}

TEST_F(Container, SecondFetchSharesTheHeldBufferUntilLastRelease) {
    ErrorCode err;
    DocFile* df = OpenBytes(builder::ContainerBytes(TwoRecordSpec()), &err);
    ASSERT_NE(df, nullptr);
    PlatHandle a = DocFileGetRecord(df, 0, &err);
    PlatHandle b = DocFileGetRecord(df, 0, &err);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    // Fetches are counted: two fetches need two releases before the buffer is freed.
    DocFileReleaseRecord(df, 0, 0);
    EXPECT_EQ(df->entries[0].buffer, a);  // the first borrower still reads it
    DocFileReleaseRecord(df, 0, 0);
    EXPECT_EQ(df->entries[0].buffer, nullptr);

    // A changed buffer is never freed by a release; close frees it.
    a = DocFileGetRecord(df, 1, &err);
    df->entries[1].changed = 1;
    DocFileReleaseRecord(df, 1, 0);
    EXPECT_EQ(df->entries[1].buffer, a);
    // Passing 1 as the last argument does not free a changed buffer either.
    DocFileReleaseRecord(df, 1, 1);
    EXPECT_EQ(df->entries[1].buffer, a);
    DocFileClose(df);  // the leak check in TearDown proves close freed it
}

TEST_F(Container, FetchOfRecordCutShortIsReadErrorNotGarbage) {
    std::string path = WriteTemp(builder::ContainerBytes(TwoRecordSpec()));
    ErrorCode err;
    DocFile* df = DocFileOpenUtf8(path.c_str(), &err);
    ASSERT_NE(df, nullptr);
    ASSERT_EQ(::truncate(path.c_str(), 120), 0);  // the file shrinks after the open
    // Record 0 (102 to 110) still lies below the new 120-byte end; record 1 (110 to 140) no longer
    // fits.
    EXPECT_NE(DocFileGetRecord(df, 0, &err), nullptr);
    DocFileReleaseRecord(df, 0, 0);
    EXPECT_EQ(DocFileGetRecord(df, 1, &err), nullptr);
    EXPECT_EQ(err, ERR_FILE_READ);
    // The failed fetch leaves no buffer held in the entry.
    EXPECT_EQ(df->entries[1].buffer, nullptr);

    // Record 0 was released above, so each fetch below reads it afresh and meets the injected
    // fault.
    PlatFailFileOpAfter(PlatFileOp::Read, 1);
    EXPECT_EQ(DocFileGetRecord(df, 0, &err), nullptr);
    EXPECT_EQ(err, ERR_FILE_READ);
    PlatFailFileOpAfter(PlatFileOp::Seek, 1);
    EXPECT_EQ(DocFileGetRecord(df, 0, &err), nullptr);
    EXPECT_EQ(err, ERR_FILE_READ);
    // Failing the fetch's first allocation gives ERR_NO_MEMORY, not a read error.
    PlatFailAllocAfter(1);
    EXPECT_EQ(DocFileGetRecord(df, 0, &err), nullptr);
    EXPECT_EQ(err, ERR_NO_MEMORY);
    DocFileClose(df);
}

TEST_F(Container, FetchRefusesRecordShorterThanItsHeader) {
    struct Case {
        Bytes record;
        ErrorCode code;
    };
    // The compressed bit (0x80 in byte 3) adds two bytes for the unpacked length, so the header is
    // 6 bytes plain and 8 compressed.
    const Case cases[] = {
        {{0, 1, 0, 0, 0}, ERR_NOT_VALID_FILE},                 // 5 bytes
        {{0, 1, 0, 0, 0, 0}, ERR_NONE},                        // bare header, empty payload
        {{0, 1, 0, 0x80, 0, 0, 0}, ERR_NOT_VALID_FILE},        // compressed, 7 bytes
        {{0, 1, 0, 0x80, 0, 0, 0, 0}, ERR_NONE},               // compressed, empty payload
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record.size());
        ContainerSpec layout;
        layout.records.push_back({c.record, 0, builder::kAutoUniqueId});
        ErrorCode err;
        DocFile* df = OpenBytes(builder::ContainerBytes(layout), &err);
        ASSERT_NE(df, nullptr) << err;
        PlatHandle h = DocFileGetRecord(df, 0, &err);
        EXPECT_EQ(err, c.code);
        EXPECT_EQ(h != nullptr, c.code == ERR_NONE);
        DocFileReleaseRecord(df, 0, 0);
        DocFileClose(df);
    }
}

// ---- record headers ------------------------------------------------------------

TEST_F(Container, HeaderAccessorsReadAndWriteBigEndian) {
    // Type 0x0102; flags 0x1289, with the compressed bit 0x80 set and encoding 9 in the low bits;
    // item count 5; unpacked length 0x0100 = 256. The payload starts at 8 because the record is
    // compressed.
    uint8_t r[12] = {0x01, 0x02, 0x12, 0x89, 0x00, 0x05, 0x01, 0x00, 0xAA};
    EXPECT_EQ(RecordType(r), 0x0102);
    EXPECT_EQ(RecordFlags(r), 0x1289);
    EXPECT_EQ(RecordEncoding(r), 9);
    EXPECT_TRUE(RecordIsCompressed(r));
    EXPECT_EQ(RecordHighFlags(r), 0x1200);
    EXPECT_EQ(RecordItemCount(r), 5);
    EXPECT_EQ(RecordUnpackedLength(r), 256);
    EXPECT_EQ(RecordPayload(r), r + 8);
    EXPECT_EQ(*RecordPayload(static_cast<const void*>(r)), 0xAA);

    // Encoding 12 keeps the compressed bit and clears every other flag: 0x1289 -> 0x008C.
    SetRecordEncoding(r, 12);
    EXPECT_EQ(r[2], 0x00);
    EXPECT_EQ(r[3], 0x8C);
    // Without the compressed bit the header is 6 bytes, so the payload moves back to r + 6.
    SetRecordCompressed(r, false);
    EXPECT_EQ(RecordFlags(r), 0x000C);
    EXPECT_EQ(RecordPayload(r), r + 6);
    // A high flag set by hand survives SetRecordCompressed, which changes only bit 7: 0x400C
    // becomes 0x408C.
    r[2] = 0x40;
    SetRecordCompressed(r, true);  // bit 7 only
    EXPECT_EQ(RecordFlags(r), 0x408C);

    SetRecordType(r, 0xBEEF);
    SetRecordItemCount(r, 0x0304);
    SetRecordUnpackedLength(r, 0xFFFE);
    const uint8_t want[] = {0xBE, 0xEF, 0x40, 0x8C, 0x03, 0x04, 0xFF, 0xFE};
    EXPECT_EQ(0, std::memcmp(r, want, 8));

    uint8_t copy[8];
    std::memset(copy, 0x77, sizeof copy);
    CopyRecordHeader(copy, r);
    EXPECT_EQ(0, std::memcmp(copy, want, 6));
    EXPECT_EQ(copy[6], 0x77);  // six bytes only
    // Clearing zeroes the same six bytes and leaves byte 6 alone.
    ClearRecordHeader(copy);
    EXPECT_EQ(copy[5], 0);
    EXPECT_EQ(copy[6], 0x77);
}

TEST_F(Container, PayloadLengthRefusesRecordsShorterThanTheirHeader) {
    // The same header plain (0x09) and compressed (0x89). The payload length is the stored length
    // minus 6 or 8, for example 30 - 6 = 24 and 65535 - 8 = 65527.
    const uint8_t plain[8] = {0, 1, 0, 0x09, 0, 0, 0, 0};
    const uint8_t packed[8] = {0, 1, 0, 0x89, 0, 0, 0, 0};
    struct Case {
        uint32_t stored;
        const uint8_t* record;
        ErrorCode code;
        uint32_t payload;
    } cases[] = {
        {0, plain, ERR_NOT_VALID_FILE, 0}, {5, plain, ERR_NOT_VALID_FILE, 0}, {6, plain, ERR_NONE, 0},
        {30, plain, ERR_NONE, 24},         {6, packed, ERR_NOT_VALID_FILE, 0}, {7, packed, ERR_NOT_VALID_FILE, 0},
        {8, packed, ERR_NONE, 0},          {65535, packed, ERR_NONE, 65527},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // len is compared only when the call succeeds; its value after a refusal is not checked.
        uint32_t len = 12345;
        EXPECT_EQ(RecordPayloadLength(c.stored, c.record, &len), c.code);
        if (c.code == ERR_NONE) {
            EXPECT_EQ(len, c.payload);
        }
    }
}

// ---- compression -----------------------------------------------------------

TEST_F(Container, DeflateAllocationFollowsTheBound) {
    // The allocation is 20 bytes over a bound that grows by one for each hundred input bytes:
    // 65535 adds 655.
    EXPECT_EQ(DeflateRecordAllocSize(150), 171);  // bound 151
    EXPECT_EQ(DeflateRecordAllocSize(250), 272);  // bound 252
    EXPECT_EQ(DeflateRecordAllocSize(0), 21);
    EXPECT_EQ(DeflateRecordAllocSize(199), 220);  // Q = 1: bound B + 1
    EXPECT_EQ(DeflateRecordAllocSize(200), 222);  // Q = 2: bound B + 2
    EXPECT_EQ(DeflateRecordAllocSize(65535), 65535 + 655 + 20);
}

TEST_F(Container, DeflateThenInflateGivesTheRecordBack) {
    // Sizes range from empty to 65529, the largest payload that fits a 65535-byte plain record.
    for (size_t n : {size_t(0), size_t(1), size_t(150), size_t(4000), size_t(65529)}) {
        SCOPED_TRACE(n);
        // Flags 0x120B hold high flags 0x1200 and encoding 11 (0x0B); deflating adds the
        // compressed bit, giving 0x128B.
        Bytes rec = MakeRecord(0x0203, 11, 42, Payload(n, 3), false, 0x1200);
        PlatHandle packed = nullptr;
        uint32_t packedLen = 0;
        ASSERT_EQ(DeflateRecord(rec.data(), static_cast<uint32_t>(n), &packed, &packedLen), ERR_NONE);
        const uint8_t* p = static_cast<const uint8_t*>(PlatHandleLock(packed));
        EXPECT_EQ(RecordType(p), 0x0203);
        EXPECT_EQ(RecordFlags(p), 0x128B);
        EXPECT_EQ(RecordItemCount(p), 42);
        EXPECT_EQ(RecordUnpackedLength(p), n);
        // The packed record, an 8-byte header plus the stream, fits the allocation the size
        // function predicts.
        EXPECT_LE(packedLen + 8, uint32_t(DeflateRecordAllocSize(static_cast<uint32_t>(n))));

        PlatHandle plain = nullptr;
        uint32_t plainLen = 0;
        ASSERT_EQ(InflateRecord(p, packedLen, &plain, &plainLen), ERR_NONE);
        EXPECT_EQ(plainLen, n);
        const uint8_t* q = static_cast<const uint8_t*>(PlatHandleLock(plain));
        EXPECT_EQ(0, std::memcmp(q, rec.data(), rec.size()));  // header (flags 0x120B) and payload
        PlatHandleFree(plain);
        PlatHandleFree(packed);
    }
}

TEST_F(Container, InflateRefusesStreamsThatDoNotMatchTheirUnpackedLength) {
    const Bytes payload = Payload(300, 9);
    Bytes rec = MakeRecord(5, 3, 1, payload, false);
    PlatHandle packed;
    uint32_t packedLen;
    ASSERT_EQ(DeflateRecord(rec.data(), 300, &packed, &packedLen), ERR_NONE);
    uint8_t* p = static_cast<uint8_t*>(PlatHandleLock(packed));

    struct Case {
        const char* what;
        uint16_t unpacked;
        int corruptAt;  // -1: none
        uint32_t length;
        ErrorCode code;
    } cases[] = {
        {"exact", 300, -1, packedLen, ERR_NONE},
        {"unpacked length too small", 299, -1, packedLen, ERR_NO_MEMORY},
        {"unpacked length too large (would leave a tail)", 301, -1, packedLen, ERR_NO_MEMORY},
        {"stream cut short", 300, -1, packedLen - 5, ERR_NO_MEMORY},
        {"corrupt stream header", 300, 0, packedLen, ERR_NO_MEMORY},
        {"corrupt checksum", 300, int(packedLen) - 1, packedLen, ERR_NO_MEMORY},
        {"empty stream", 300, -1, 0, ERR_NO_MEMORY},
    };
    // Every mismatch, including a wrong length, a cut stream or a bad checksum, is reported as
    // ERR_NO_MEMORY. Only an uncompressed input gives ERR_NOT_VALID_FILE.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case copies the header and stream, then rewrites the unpacked length at byte 6 or
        // flips one byte of the stream.
        Bytes copy(p, p + 8 + packedLen);
        StoreU16BE(copy.data() + 6, c.unpacked);
        if (c.corruptAt >= 0) copy[8 + c.corruptAt] ^= 0x55;
        // out starts as a non-null dummy, so a failure has to set it to null for the check to
        // pass.
        PlatHandle out = reinterpret_cast<PlatHandle>(1);
        uint32_t outLen = 7;
        EXPECT_EQ(InflateRecord(copy.data(), c.length, &out, &outLen), c.code);
        if (c.code == ERR_NONE) {
            EXPECT_EQ(outLen, 300u);
            EXPECT_EQ(0, std::memcmp(static_cast<uint8_t*>(out) + 6, payload.data(), 300));
        } else {
            EXPECT_EQ(out, nullptr);
        }
        PlatHandleFree(out);
    }
    PlatHandleFree(packed);

    PlatHandle out;
    uint32_t outLen;
    EXPECT_EQ(InflateRecord(rec.data(), 300, &out, &outLen), ERR_NOT_VALID_FILE);  // not compressed
}

// zlib's own memory comes from the platform layer: a failure there is the
// same clean -600 as any other allocation, with nothing left behind.
TEST_F(Container, InflateAndDeflateFailCleanlyWhenZlibGetsNoMemory) {
    const Bytes payload = Payload(3000, 5);
    Bytes rec = MakeRecord(5, 3, 1, payload, false);
    PlatHandle packed = nullptr;
    uint32_t packedLen = 0;
    ASSERT_EQ(DeflateRecord(rec.data(), uint32_t(payload.size()), &packed, &packedLen), ERR_NONE);
    const void* p = PlatHandleLock(packed);
    for (int64_t n = 1; n <= 2; ++n) {  // 1: the new record, 2: zlib's inflate state
        SCOPED_TRACE(n);
        const int64_t live = PlatLiveBlocks();
        // The allocation count shows that the n-th allocation was reached, so a pass cannot come
        // from stopping before it.
        const int64_t before = PlatAllocCount();
        PlatFailAllocAfter(n);
        PlatHandle out = reinterpret_cast<PlatHandle>(1);
        uint32_t outLen = 7;
        EXPECT_EQ(InflateRecord(p, packedLen, &out, &outLen), ERR_NO_MEMORY);
        EXPECT_GE(PlatAllocCount() - before, n) << "the failing allocation was not reached";
        PlatFailAllocAfter(0);
        EXPECT_EQ(out, nullptr);
        // A failure zeroes outLen as well as out.
        EXPECT_EQ(outLen, 0u);
        EXPECT_EQ(PlatLiveBlocks(), live);
    }
    // Deflating takes the record and then zlib's state and buffers.
    for (int64_t n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        const int64_t live = PlatLiveBlocks();
        const int64_t before = PlatAllocCount();
        PlatFailAllocAfter(n);
        PlatHandle out = nullptr;
        uint32_t outLen = 0;
        EXPECT_EQ(DeflateRecord(rec.data(), uint32_t(payload.size()), &out, &outLen), ERR_NO_MEMORY);
        EXPECT_GE(PlatAllocCount() - before, n) << "the failing allocation was not reached";
        PlatFailAllocAfter(0);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(PlatLiveBlocks(), live);
    }
    PlatHandleFree(packed);
}

// ---- builder bytes pinned by hand ---------------------------------------------

TEST_F(Container, BuilderWritesHeaderAndDirectoryBytesAsWorkedOut) {
    ContainerSpec layout = TwoRecordSpec();
    layout.uniqueIdSeed = 0x01020304;
    // Record 0's attributes 0x40 appear in byte 82 of its directory entry, ahead of the 24-bit
    // unique ID 1.
    layout.records[0].attributes = 0x40;
    Bytes b = builder::ContainerBytes(layout);
    // 60: ".tvl" "MRVA", 68: seed, 72: next record list 0, 76: count 2.
    const uint8_t tail[18] = {'.', 't', 'v', 'l', 'M', 'R', 'V', 'A', 0x01, 0x02,
                              0x03, 0x04, 0, 0, 0, 0, 0x00, 0x02};
    EXPECT_EQ(0, std::memcmp(b.data() + 60, tail, 18));
    // 52: application block at 78 + 16 = 94 = 0x5E.
    const uint8_t app[4] = {0, 0, 0, 0x5E};
    EXPECT_EQ(0, std::memcmp(b.data() + 52, app, 4));
    // Directory entry 0: offset 102 = 0x66, attributes 0x40, unique ID 1.
    const uint8_t entry0[8] = {0, 0, 0, 0x66, 0x40, 0, 0, 1};
    EXPECT_EQ(0, std::memcmp(b.data() + 78, entry0, 8));
    // 36: creation time 3786912000 = 0xE1B7_B100 (2024-01-01 since 1904).
    const uint8_t created[4] = {0xE1, 0xB7, 0xB1, 0x00};
    EXPECT_EQ(0, std::memcmp(b.data() + 36, created, 4));
}

TEST_F(Container, MakeRecordCompressesOnlyWhenShorter) {
    // High flags 0x4000 and encoding 9 combine into flags 0x4009. The record stays plain: a 6-byte
    // header followed by the payload.
    Bytes plain = MakeRecord(0x0102, 9, 3, {0xAA, 0xBB}, true, 0x4000);
    const Bytes want = {0x01, 0x02, 0x40, 0x09, 0x00, 0x03, 0xAA, 0xBB};
    EXPECT_EQ(plain, want);  // two bytes never shrink

    Bytes zeros(1000, 0);
    // The 1000 zeros shrink, so byte 3 gets the compressed bit (0x80 | 12 = 0x8C) and bytes 6 to 7
    // hold 1000.
    Bytes packed = MakeRecord(7, 12, 500, zeros, true);
    EXPECT_EQ(packed[3], 0x8C);
    EXPECT_EQ(LoadU16BE(packed.data() + 6), 1000);
    EXPECT_LT(packed.size(), 8u + 1000u);
    PlatHandle out;
    uint32_t len;
    // The stream length is the record's size less its 8-byte compressed header.
    ASSERT_EQ(InflateRecord(packed.data(), static_cast<uint32_t>(packed.size() - 8), &out, &len), ERR_NONE);
    EXPECT_EQ(len, 1000u);
    PlatHandleFree(out);
}

TEST_F(Container, BuilderReportsContainersTheFormatCannotHold) {
    ContainerSpec layout;
    layout.records.push_back({Bytes(70000, 0), 0, builder::kAutoUniqueId});
    Bytes out;
    std::string error;
    // 70000 bytes exceed the 16-bit record length, so the writer refuses and its error names
    // 65535.
    EXPECT_FALSE(builder::WriteContainer(layout, &out, &error));
    EXPECT_NE(error.find("65535"), std::string::npos);
    EXPECT_EQ(out.size(), 78u + 8 + 8 + 70000);  // still written, for malformed fixtures
    // ContainerBytes gives no bytes for this refused layout.
    EXPECT_TRUE(builder::ContainerBytes(layout).empty());
}

// ---- allocation failures ----------------------------------------------------------

// Open, fetch every record, inflate the compressed ones and deflate the plain
// ones; returns the first error, cleaning up everything on the way out.
ErrorCode OpenFetchInflateDeflate(const std::string& path) {
    ErrorCode err = ERR_NONE;
    DocFile* df = DocFileOpenUtf8(path.c_str(), &err);
    // A failed open leaves nothing to close, so its code is returned directly.
    if (!df) return err;
    // Stops at the first error. Each record is released, and every copy made from it freed, before
    // the next record is fetched.
    for (uint16_t i = 0; i < DocFileRecordCount(df) && err == ERR_NONE; ++i) {
        PlatHandle h = DocFileGetRecord(df, i, &err);
        // A failed fetch breaks out with err already set by DocFileGetRecord.
        if (!h) break;
        const void* r = PlatHandleLock(h);
        uint32_t len = 0;
        err = RecordPayloadLength(DocFileRecordLength(df, i), r, &len);
        PlatHandle made = nullptr;
        uint32_t madeLen = 0;
        if (err == ERR_NONE)
            err = RecordIsCompressed(r) ? InflateRecord(r, len, &made, &madeLen) : DeflateRecord(r, len, &made, &madeLen);
        PlatHandleFree(made);
        PlatHandleUnlock(h);
        DocFileReleaseRecord(df, i, 0);
    }
    DocFileClose(df);
    return err;
}

TEST_F(Container, EveryAllocationFailureIsNoMemoryAndLeaksNothing) {
    ContainerSpec layout;
    // Record 0 (500 ones) and record 2 (2000 sevens) are stored compressed, and record 1 is stored
    // plain, so the walk inflates two records and deflates one.
    layout.records.push_back({MakeRecord(1, 9, 10, Bytes(500, 1), true), 0, builder::kAutoUniqueId});
    layout.records.push_back({MakeRecord(2, 0, 1, Payload(300, 4), false), 0, builder::kAutoUniqueId});
    layout.records.push_back({MakeRecord(3, 11, 2, Bytes(2000, 7), true), 0, builder::kAutoUniqueId});
    std::string path = WriteTemp(builder::ContainerBytes(layout));
    std::u16string wide(path.begin(), path.end());  // the temp path is ASCII

    // Expected to reach 17, the allocations of one full run in order: 4 for the open, then for
    // each record its buffer and copy, plus one inflate state for each compressed record and five
    // blocks for the single deflate.
    int failures = 0;
    // Fails allocation n for n = 1, 2, ... until a run finishes without reaching its n-th
    // allocation. Every run before that must fail with ERR_NO_MEMORY and leak nothing.
    for (int64_t n = 1;; ++n) {
        ASSERT_LT(n, 1000) << "never succeeded";
        int64_t live = PlatLiveBlocks();
        PlatFailAllocAfter(n);
        int64_t before = PlatAllocCount();
        ErrorCode err = OpenFetchInflateDeflate(path);
        // A run is tripped when it made at least n allocations, meaning the injected failure was
        // reached.
        bool tripped = PlatAllocCount() - before >= n;
        PlatFailAllocAfter(0);
        EXPECT_EQ(PlatLiveBlocks(), live) << "leak when allocation " << n << " fails";
        if (!tripped) {
            EXPECT_EQ(err, ERR_NONE);
            break;
        }
        EXPECT_EQ(err, ERR_NO_MEMORY) << "allocation " << n;
        ++failures;
    }
    // DocFile, path, directory, entries, then a buffer and a (de)compressed copy
    // per record, and zlib's memory, which comes from the platform layer too:
    // its state when inflating (one call to the end needs no window), state,
    // window, two hash tables and the pending buffer when deflating.
    EXPECT_EQ(failures, 4 + 2 * 3 + 1 + 5 + 1);

    // The UTF-16 entry point has its own conversion buffer (it becomes the path).
    for (int64_t n = 1; n <= 5; ++n) {
        PlatFailAllocAfter(n);
        ErrorCode err = 0;
        DocFile* df = DocFileOpen(wide.c_str(), &err);
        PlatFailAllocAfter(0);
        // The conversion buffer becomes the path, so the UTF-16 open also takes four allocations.
        // With n = 5 none of them fails and the open succeeds.
        if (n <= 4) {
            EXPECT_EQ(df, nullptr);
            EXPECT_EQ(err, ERR_NO_MEMORY) << n;
        } else {
            EXPECT_NE(df, nullptr);
        }
        DocFileClose(df);
    }
}

}  // namespace
}  // namespace tvl
