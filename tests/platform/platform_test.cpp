// Memory, files, fault injection and byte order of the platform services.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace tvl {
namespace {

// A fresh directory per test, removed with everything in it afterwards.
class PlatformFiles : public ::testing::Test {
protected:
    // mkdtemp replaces the six X's in tmpl itself, so the directory's real name is read back from
    // tmpl. The live-block count taken here is the baseline that later checks use to show the
    // calls under test freed what they allocated.
    void SetUp() override {
        char tmpl[] = "/tmp/tvl-platform-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        live_ = PlatLiveBlocks();
    }
    void TearDown() override {
        // The fault switches are disarmed before anything else, so a switch a test left armed
        // cannot fail the cleanup or leak into the next test.
        PlatResetFaults();
        // The single quotes keep the shell from splitting the path. The name comes from the
        // template, which contains no quote character.
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // Writes `size` bytes 0, 1, 2, ... into a new file and returns its path.
    std::string MakeFile(const std::string& name, int size) {
        std::string path = dir_ + "/" + name;
        PlatFile f = PlatFileCreateUtf8(path.c_str(), 0644);
        EXPECT_NE(f, PLAT_NO_FILE);
        // Writing one byte per call makes the byte at offset i equal to i for sizes up to 256. The
        // seek and resize tests read a byte back and compare it with its offset.
        for (int i = 0; i < size; ++i) {
            uint8_t b = static_cast<uint8_t>(i);
            EXPECT_EQ(PlatFileWrite(f, &b, 1), 1);
        }
        EXPECT_EQ(PlatFileClose(f), 0);
        return path;
    }
    std::string dir_;
    int64_t live_ = 0;
};

TEST_F(PlatformFiles, SeekToEndGivesFileSize) {
    PlatFile f = PlatFileOpenUtf8(MakeFile("doc.tvl", 78).c_str(), 0);
    ASSERT_NE(f, PLAT_NO_FILE);
    // Origin 2 counts from the end, 0 from the start and 1 from the current position, and each
    // call returns the new position. Traced: end gives 78, start plus 10 gives 10, then current
    // plus 5 gives 15. The byte read there is 15, because MakeFile wrote each offset's own value.
    EXPECT_EQ(PlatFileSeek(f, 2, 0), 78);
    EXPECT_EQ(PlatFileSeek(f, 0, 10), 10);
    EXPECT_EQ(PlatFileSeek(f, 1, 5), 15);
    uint8_t b = 0;
    EXPECT_EQ(PlatFileRead(f, &b, 1), 1);
    EXPECT_EQ(b, 15);
    // Positioned at 77, one byte remains, so the four-byte read below returns a count of 1 rather
    // than an error.
    EXPECT_EQ(PlatFileSeek(f, 2, -1), 77);
    uint8_t tail[4];
    EXPECT_EQ(PlatFileRead(f, tail, 4), 1) << "a read at the end returns what is there";
    EXPECT_EQ(PlatFileClose(f), 0);
}

TEST_F(PlatformFiles, OpenWithUtf16PathReachesNonAsciiName) {
    // The same name in UTF-8 (to create it) and UTF-16 (to open it), with a
    // two-byte, a three-byte and a four-byte character.
    const char* utf8Name = "r\xC3\xA9sum\xC3\xA9-\xE6\x96\x87\xE6\x9B\xB8-\xF0\x9F\x98\x80.tvl";
    // In UTF-16 the accented letter and each of the two ideographs take one unit, and the last
    // character becomes a surrogate pair. PlatFileOpen must convert all three to the same bytes
    // the UTF-8 name used, or the file is not found.
    const char16_t utf16Name[] = u"r\u00E9sum\u00E9-\u6587\u66F8-\U0001F600.tvl";
    MakeFile(utf8Name, 78);
    // Widening each char to char16_t one by one is only correct because every directory character
    // is below 0x80.
    std::u16string path(dir_.begin(), dir_.end());  // the directory is ASCII
    path += u"/";
    path += utf16Name;
    PlatFile f = PlatFileOpen(path.c_str(), 0);
    ASSERT_NE(f, PLAT_NO_FILE);
    EXPECT_EQ(PlatFileSeek(f, 2, 0), 78);
    PlatFileClose(f);
    EXPECT_EQ(PlatLiveBlocks(), live_) << "the converted path is freed";
}

TEST_F(PlatformFiles, OpenRefusesWhatIsNotAnExistingRegularFile) {
    EXPECT_EQ(PlatFileOpenUtf8(dir_.c_str(), 0), PLAT_NO_FILE) << "directory";
    // Mode 2 still requires the file to exist, so opening for reading and writing does not create
    // it.
    EXPECT_EQ(PlatFileOpenUtf8((dir_ + "/missing.tvl").c_str(), 2), PLAT_NO_FILE) << "must exist";
    std::string fifo = dir_ + "/pipe.tvl";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Without a writer this would block forever if the open waited.
    EXPECT_EQ(PlatFileOpenUtf8(fifo.c_str(), 0), PLAT_NO_FILE) << "fifo";
    EXPECT_EQ(PlatFileOpen(nullptr, 0), PLAT_NO_FILE);
    // An unpaired surrogate has no file name; it is refused, not mangled.
    const char16_t bad[] = {u'/', 0xDC00, 0};
    EXPECT_EQ(PlatFileOpen(bad, 0), PLAT_NO_FILE);
    // None of the refused opens leaves a block allocated, including the path conversion that
    // failed.
    EXPECT_EQ(PlatLiveBlocks(), live_);
}

TEST_F(PlatformFiles, ModesLimitReadingAndWriting) {
    std::string path = MakeFile("doc.tvl", 4);
    uint8_t b = 0x55;
    PlatFile ro = PlatFileOpenUtf8(path.c_str(), 0);
    // Mode 0 reads only, mode 1 writes only and mode 2 does both. A call in a direction the mode
    // does not allow returns -1 instead of a byte count.
    EXPECT_EQ(PlatFileWrite(ro, &b, 1), -1);
    PlatFileClose(ro);
    PlatFile wo = PlatFileOpenUtf8(path.c_str(), 1);
    EXPECT_EQ(PlatFileRead(wo, &b, 1), -1);
    EXPECT_EQ(PlatFileWrite(wo, &b, 1), 1);
    PlatFileClose(wo);
    PlatFile rw = PlatFileOpenUtf8(path.c_str(), 2);
    EXPECT_EQ(PlatFileRead(rw, &b, 1), 1);
    // The 0x55 seen here was written at offset 0 through the write-only handle, which shows that
    // write reached the file.
    EXPECT_EQ(b, 0x55);
    EXPECT_EQ(PlatFileWrite(rw, &b, 1), 1);
    PlatFileClose(rw);
    // Closing the no-file value is reported as -1.
    EXPECT_EQ(PlatFileClose(PLAT_NO_FILE), -1);
}

TEST_F(PlatformFiles, SetSizeTruncatesExtendsAndMovesThere) {
    PlatFile f = PlatFileOpenUtf8(MakeFile("doc.tvl", 78).c_str(), 2);
    ASSERT_NE(f, PLAT_NO_FILE);
    // SetSize returns the new size. Here it shrinks the file from 78 to 40, then grows it from 40
    // to 100.
    EXPECT_EQ(PlatFileSetSize(f, 40), 40);
    EXPECT_EQ(PlatFileSeek(f, 1, 0), 40) << "positioned at the new end";
    EXPECT_EQ(PlatFileSeek(f, 2, 0), 40);
    EXPECT_EQ(PlatFileSetSize(f, 100), 100);
    EXPECT_EQ(PlatFileSeek(f, 2, 0), 100);
    uint8_t tail[60];
    // Offset 39 still holds the 39 that MakeFile wrote. Offset 40 was cut off by the shrink and
    // regrown, so it no longer holds 40.
    EXPECT_EQ(PlatFileSeek(f, 0, 39), 39);
    ASSERT_EQ(PlatFileRead(f, tail, 2), 2);
    EXPECT_EQ(tail[0], 39);
    EXPECT_EQ(tail[1], 0) << "the extension reads as zeros";
    PlatFileClose(f);
}

TEST_F(PlatformFiles, FileOpFailureSwitchFailsTheNthCallOfThatOpOnce) {
    PlatFile f = PlatFileOpenUtf8(MakeFile("doc.tvl", 78).c_str(), 2);
    ASSERT_NE(f, PLAT_NO_FILE);
    uint8_t buf[4];
    // Only calls of the named operation are counted, the nth one fails, and then the switch
    // disarms. With Read and 2: the first read succeeds, the write is not counted, the second read
    // fails, and the third succeeds.
    PlatFailFileOpAfter(PlatFileOp::Read, 2);
    EXPECT_EQ(PlatFileRead(f, buf, 4), 4);
    EXPECT_EQ(PlatFileWrite(f, buf, 4), 4) << "other operations are not counted";
    EXPECT_EQ(PlatFileRead(f, buf, 4), -1);
    EXPECT_EQ(PlatFileRead(f, buf, 4), 4) << "fails once only";

    // A count of 1 fails the very next call of that operation.
    PlatFailFileOpAfter(PlatFileOp::Write, 1);
    EXPECT_EQ(PlatFileWrite(f, buf, 4), -1);
    PlatFailFileOpAfter(PlatFileOp::Seek, 1);
    EXPECT_EQ(PlatFileSeek(f, 2, 0), -1);
    EXPECT_EQ(PlatFileSeek(f, 2, 0), 78);
    PlatFailFileOpAfter(PlatFileOp::SetSize, 1);
    EXPECT_EQ(PlatFileSetSize(f, 10), -1);
    EXPECT_EQ(PlatFileSeek(f, 2, 0), 78) << "a failed resize leaves the size";
    PlatFailFileOpAfter(PlatFileOp::Sync, 1);
    EXPECT_EQ(PlatFileSync(f), -1);
    EXPECT_EQ(PlatFileSync(f), 0);

    PlatFailFileOpAfter(PlatFileOp::Write, 1);
    // Arming the same operation again replaces its earlier count.
    PlatFailFileOpAfter(PlatFileOp::Write, 0);
    EXPECT_EQ(PlatFileWrite(f, buf, 4), 4) << "0 switches it off";
    PlatFileClose(f);

    std::u16string path(dir_.begin(), dir_.end());
    path += u"/doc.tvl";
    PlatFailFileOpAfter(PlatFileOp::Open, 1);
    EXPECT_EQ(PlatFileOpen(path.c_str(), 0), PLAT_NO_FILE);
    // A failed open leaves no allocated blocks, so the converted path is freed on the failure path
    // as well.
    EXPECT_EQ(PlatLiveBlocks(), live_);
    f = PlatFileOpen(path.c_str(), 0);
    EXPECT_NE(f, PLAT_NO_FILE);
    PlatFileClose(f);

    std::string from = MakeFile("a.tmp", 1);
    PlatFailFileOpAfter(PlatFileOp::Rename, 1);
    EXPECT_EQ(PlatRenameUtf8(from.c_str(), (dir_ + "/b.tmp").c_str()), -1);
    // The second rename succeeds, which shows the injected failure left the source file in place.
    EXPECT_EQ(PlatRenameUtf8(from.c_str(), (dir_ + "/b.tmp").c_str()), 0);
}

// ---- memory --------------------------------------------------------------

class PlatformMemory : public ::testing::Test {
protected:
    // Every test in this suite must end with as many live blocks as it started with. TearDown
    // checks this after disarming the fault switches.
    void SetUp() override { live_ = PlatLiveBlocks(); }
    void TearDown() override {
        PlatResetFaults();
        EXPECT_EQ(PlatLiveBlocks(), live_) << "leak";
    }
    int64_t live_ = 0;
};

TEST_F(PlatformMemory, FailedReallocReportsMinusOneAndKeepsOldBlock) {
    auto* block = static_cast<uint8_t*>(PlatAlloc(16));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(i);
    PlatFailAllocAfter(1);
    // err is preset to a value no call returns, so the test can see that PlatRealloc wrote it.
    ErrorCode err = 123;
    EXPECT_EQ(PlatRealloc(block, 4096, &err), nullptr);
    EXPECT_EQ(err, ERR_FAILED) << "-1, not -600";
    // On failure the caller keeps owning the old block, and its contents are untouched.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], i);
    // The one-shot switch was used up by the call above, so this refusal comes from the negative
    // size alone.
    EXPECT_EQ(PlatRealloc(block, -1, &err), nullptr) << "negative size";
    EXPECT_EQ(err, ERR_FAILED);

    auto* grown = static_cast<uint8_t*>(PlatRealloc(block, 4096, &err));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(err, ERR_NONE);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(grown[i], i) << "contents kept when the block moves";
    EXPECT_EQ(PlatFree(grown), 0);
}

TEST_F(PlatformMemory, ReallocOfNullIsANewBlock) {
    ErrorCode err = 1;
    void* p = PlatRealloc(nullptr, 8, &err);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(err, ERR_NONE);
    // Reallocating null adds exactly one live block, the same as a plain allocation.
    EXPECT_EQ(PlatLiveBlocks(), live_ + 1);
    PlatFree(p);
}

TEST_F(PlatformMemory, AllocationFailureSwitchFailsTheNthAllocationOnce) {
    int64_t before = PlatAllocCount();
    // PlatAlloc, PlatAllocZero and PlatHandleAlloc share one counter. With 3 armed, the third
    // attempt overall (the handle) fails, and the fourth succeeds.
    PlatFailAllocAfter(3);
    void* a = PlatAlloc(8);
    void* b = PlatAllocZero(8);
    void* c = PlatHandleAlloc(8);
    void* d = PlatAlloc(8);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr) << "fails once only";
    EXPECT_EQ(PlatAllocCount() - before, 4) << "failed attempts are counted too";
    // Only the three successful attempts are live, so the failed one holds nothing that needs
    // freeing.
    EXPECT_EQ(PlatLiveBlocks(), live_ + 3);
    PlatFree(a);
    PlatFree(b);
    PlatFree(d);

    PlatFailAllocAfter(1);
    PlatFailAllocAfter(0);
    void* e = PlatAlloc(8);
    EXPECT_NE(e, nullptr) << "0 switches it off";
    PlatFree(e);
    EXPECT_EQ(PlatFree(nullptr), 0);
    // PlatAlloc(-1) fails with no switch armed, and TearDown's count shows it left no block
    // behind.
    EXPECT_EQ(PlatAlloc(-1), nullptr);
}

TEST_F(PlatformMemory, ZeroAllocAndHandles) {
    auto* z = static_cast<uint8_t*>(PlatAllocZero(32));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(z[i], 0);
    PlatFree(z);

    PlatHandle h = PlatHandleAlloc(4);
    ASSERT_NE(h, nullptr);
    auto* p = static_cast<uint8_t*>(PlatHandleLock(h));
    // A locked handle is the block's own address. That is why the checks below can compare memory
    // through h directly.
    EXPECT_EQ(p, h);
    std::memcpy(p, "abcd", 4);
    EXPECT_EQ(PlatHandleUnlock(h), 0);
    PlatFailAllocAfter(1);
    // The switch makes the one-megabyte resize fail, so it returns null and h stays valid.
    EXPECT_EQ(PlatHandleResize(h, 1 << 20), nullptr);
    EXPECT_EQ(std::memcmp(h, "abcd", 4), 0) << "old handle kept on failure";
    PlatHandle h2 = PlatHandleResize(h, 1 << 20);
    ASSERT_NE(h2, nullptr);
    EXPECT_EQ(std::memcmp(PlatHandleLock(h2), "abcd", 4), 0);
    // Only h2 is freed. TearDown's balanced count shows the successful resize released h, so
    // freeing h would be a second release.
    EXPECT_EQ(PlatHandleFree(h2), 0);
}

// ---- byte order ----------------------------------------------------------

TEST(PlatformBytes, SwapsReverseInPlaceAndStayInBounds) {
    // The trailing 0x99 in each array shows that a swap touches only its own 2 or 4 bytes.
    uint8_t two[] = {0x12, 0x34, 0x99};
    SwapU16(two);
    EXPECT_EQ(two[0], 0x34);
    EXPECT_EQ(two[1], 0x12);
    EXPECT_EQ(two[2], 0x99);

    uint8_t four[] = {0x01, 0x02, 0x03, 0x04, 0x99};
    SwapU32(four);
    EXPECT_EQ(std::memcmp(four, "\x04\x03\x02\x01\x99", 5), 0);

    // An odd start address, as inside a packed record.
    uint8_t arr[] = {0x99, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0xAA, 0xBB};
    // A count of 3 means three 16-bit units, which is six bytes. The pairs 00 01, 00 02, 00 03
    // each reverse, and the guard bytes on both sides stay put.
    SwapU16Array(arr + 1, 3);
    EXPECT_EQ(std::memcmp(arr, "\x99\x01\x00\x02\x00\x03\x00\xAA\xBB", 9), 0);
    // A count of 0 leaves the array unchanged.
    SwapU16Array(arr + 1, 0);
    EXPECT_EQ(arr[1], 0x01);

    uint8_t be[] = {0xFE, 0xDC, 0xBA, 0x98};
    // Big-endian loads take the first byte as most significant, whatever the host's byte order: FE
    // DC gives 0xFEDC.
    EXPECT_EQ(LoadU16BE(be), 0xFEDC);
    EXPECT_EQ(LoadU32BE(be), 0xFEDCBA98u);
    uint8_t st[4];
    StoreU32BE(st, 0x01020304u);
    EXPECT_EQ(std::memcmp(st, "\x01\x02\x03\x04", 4), 0);
    // StoreU16BE writes only st[0] and st[1], so only those two bytes are compared.
    StoreU16BE(st, 0xA1B2);
    EXPECT_EQ(std::memcmp(st, "\xA1\xB2", 2), 0);
}

TEST(PlatformBytes, FillAndCopy) {
    uint16_t slots[5] = {1, 1, 1, 1, 1};
    // FillU16 returns the destination it was given and fills exactly count slots. The untouched
    // slots on both sides show it stays in bounds.
    EXPECT_EQ(FillU16(slots + 1, 0xBEEF, 3), slots + 1);
    EXPECT_EQ(slots[0], 1);
    EXPECT_EQ(slots[1], 0xBEEF);
    EXPECT_EQ(slots[3], 0xBEEF);
    EXPECT_EQ(slots[4], 1);

    char to[6] = "-----";
    // Three bytes are copied with no terminator added, so the last dash and the original
    // terminator survive.
    CopyBytes(to + 1, "abc", 3);
    EXPECT_STREQ(to, "-abc-");
    CopyBytes(nullptr, nullptr, 0);  // an empty copy touches nothing
}

}  // namespace
}  // namespace tvl
