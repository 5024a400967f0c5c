// Record lists: slots, growth, loading from a container (borrowed, inflated,
// converted), unloading, records made in memory, and allocation failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "builder/containerwriter.h"
#include "common/leakcheck.h"
#include "container/docfile.h"
#include "container/record.h"
#include "container/recordlist.h"
#include "platform/platform.h"

namespace tvl {
namespace {

using Bytes = std::vector<uint8_t>;

class Lists : public common::LeakCheckedTest {};

// A container whose records exercise every load path:
//   0 plain, encoding 11          1 compressed, encoding 11
//   2 plain, encoding 12 (BE)     3 compressed, encoding 9 (BE)
const Bytes kPlain = {1, 2, 3, 4, 5, 6, 7, 8};
// 300 identical bytes, stored compressed as record 1 and compared byte for byte after inflation.
Bytes Repetitive() { return Bytes(300, 0x41); }
const Bytes kBigEndian = {0x12, 0x34, 0xAB, 0xCD};

// The file name carries the process id and test name so tests running at once do not share a file.
// Any stale copy is removed first.
DocFile* OpenFixture(std::string* path) {
    builder::ContainerSpec container;
    container.records.push_back({builder::MakeRecord(50, 11, 8, kPlain)});
    container.records.push_back({builder::MakeRecord(50, 11, 300, Repetitive(), true)});
    container.records.push_back({builder::MakeRecord(50, 12, 2, kBigEndian)});
    Bytes runs;
    for (int i = 0; i < 100; ++i) runs.insert(runs.end(), kBigEndian.begin(), kBigEndian.end());
    // Record 3 holds 100 big-endian four-byte pairs, 400 bytes, stored compressed with encoding 9.
    container.records.push_back({builder::MakeRecord(50, 9, 100, runs, true)});
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    *path = testing::TempDir() + "tvl_lists_" + std::to_string(getpid()) + "_" + info->name() + ".tvl";
    ::unlink(path->c_str());
    std::string error;
    EXPECT_TRUE(builder::WriteContainerFile(container, *path, &error)) << error;
    ErrorCode err = 0;
    DocFile* file = DocFileOpenUtf8(path->c_str(), &err);
    EXPECT_EQ(err, ERR_NONE);
    return file;
}

struct Fixture {
    std::string path;
    DocFile* file = nullptr;
    RecordList list{};
    // Four slots index container records 0 to 3. None is loaded until a test asks.
    Fixture() {
        file = OpenFixture(&path);
        ListInit(&list);
        for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(ListAdd(&list, nullptr, i, 0, kListBorrowed), ERR_NONE);
    }
    ~Fixture() {
        // The list is freed against the file before the file closes, so borrowed buffers go back
        // to their container.
        ListFree(&list, file);
        DocFileClose(file);
        ::unlink(path.c_str());
    }
};

TEST_F(Lists, ArraysGrowByTwoWhenTheCountIsEven) {
    RecordList list;
    ListInit(&list);
    // Slot number -> allocations it causes: four arrays on every even count.
    const int64_t expected[] = {4, 0, 4, 0, 4, 0};
    for (int i = 0; i < 6; ++i) {
        int64_t before = PlatAllocCount();
        ASSERT_EQ(ListAdd(&list, nullptr, i, 0, kListBorrowed), ERR_NONE);
        EXPECT_EQ(PlatAllocCount() - before, expected[i]) << "slot " << i;
    }
    EXPECT_EQ(list.count, 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(list.indexes[i], i);
    ListFree(&list, nullptr);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.records, nullptr);
}

TEST_F(Lists, AddFailuresLeaveTheListAsItWas) {
    RecordList list;
    ListInit(&list);
    // The first add fails on each of its four allocations with ERR_NO_MEMORY and leaves no arrays
    // behind.
    for (int n = 1; n <= 4; ++n) {  // each of the four first allocations
        PlatFailAllocAfter(n);
        EXPECT_EQ(ListAdd(&list, nullptr, 7, 0, kListBorrowed), ERR_NO_MEMORY) << n;
        EXPECT_EQ(list.count, 0);
        EXPECT_EQ(list.records, nullptr);
    }
    PlatFailAllocAfter(0);
    ASSERT_EQ(ListAdd(&list, nullptr, 7, 0, kListBorrowed), ERR_NONE);
    ASSERT_EQ(ListAdd(&list, nullptr, 8, 0, kListBorrowed), ERR_NONE);
    // Growing at count 2 fails with ERR_FAILED instead, and the two existing slots keep their
    // indexes.
    for (int n = 1; n <= 4; ++n) {  // each of the four reallocations
        PlatFailAllocAfter(n);
        EXPECT_EQ(ListAdd(&list, nullptr, 9, 0, kListBorrowed), ERR_FAILED) << n;
        EXPECT_EQ(list.count, 2);
        EXPECT_EQ(list.indexes[0], 7);
        EXPECT_EQ(list.indexes[1], 8);
    }
    PlatFailAllocAfter(0);
    ASSERT_EQ(ListAdd(&list, nullptr, 9, 0, kListBorrowed), ERR_NONE);
    EXPECT_EQ(list.indexes[2], 9);
    ListFree(&list, nullptr);
}

TEST_F(Lists, CountStopsAtItsSixteenBitLimit) {
    // Filling 65535 slots for real costs minutes under ASan (the arrays grow two
    // slots at a time); a full list is refused before its arrays are touched.
    RecordList list;
    ListInit(&list);
    // Setting the count directly simulates a full list without allocating 65535 slots.
    list.count = 65535;
    EXPECT_EQ(ListAdd(&list, nullptr, 1, 0, kListBorrowed), ERR_TOO_LARGE);
    EXPECT_EQ(list.count, 65535);
    EXPECT_EQ(list.records, nullptr);
}

TEST_F(Lists, LoadingASlotPastTheListIsAnError) {
    Fixture f;
    // Slot 4 is one past the four slots, and an empty list has no slot 0.
    EXPECT_EQ(ListLoad(&f.list, 4, f.file), ERR_BAD_DATA);
    EXPECT_EQ(ListLoadPlain(&f.list, 4, f.file), ERR_BAD_DATA);
    EXPECT_EQ(ListLoad(&f.list, 65535, f.file), ERR_BAD_DATA);
    RecordList empty;
    ListInit(&empty);
    EXPECT_EQ(ListLoad(&empty, 0, f.file), ERR_BAD_DATA);
}

TEST_F(Lists, LoadBorrowsTheContainerRecord) {
    Fixture f;
    ASSERT_EQ(ListLoad(&f.list, 1, f.file), ERR_NONE);  // compressed, kept as stored
    EXPECT_EQ(f.list.ownership[1], kListBorrowed);
    EXPECT_EQ(f.list.lengths[1], DocFileRecordLength(f.file, 1));
    // The slot holds the container's own locked buffer, not a copy, and stays compressed.
    EXPECT_EQ(f.list.records[1], PlatHandleLock(f.file->entries[1].buffer));
    EXPECT_TRUE(RecordIsCompressed(f.list.records[1]));
    // Loading again changes nothing.
    uint8_t* before = f.list.records[1];
    ASSERT_EQ(ListLoad(&f.list, 1, f.file), ERR_NONE);
    EXPECT_EQ(f.list.records[1], before);
    // Unloading gives the buffer back to the container.
    ListUnload(&f.list, 1, f.file);
    // Unloading releases the container's buffer too, not just the slot.
    EXPECT_EQ(f.file->entries[1].buffer, nullptr);
    EXPECT_EQ(f.list.records[1], nullptr);
    EXPECT_EQ(f.list.lengths[1], 0);
}

TEST_F(Lists, LoadPlainInflatesAndConverts) {
    Fixture f;
    for (uint16_t s = 0; s < 4; ++s) ASSERT_EQ(ListLoadPlain(&f.list, s, f.file), ERR_NONE) << s;

    EXPECT_EQ(f.list.ownership[0], kListBorrowed);
    EXPECT_EQ(0, std::memcmp(f.list.records[0] + 6, kPlain.data(), kPlain.size()));

    // Compressed: an owned inflated copy, the stored record released.
    EXPECT_EQ(f.list.ownership[1], kListOwned);
    // 300 inflated bytes plus the 6-byte record header.
    EXPECT_EQ(f.list.lengths[1], 300 + 6);
    EXPECT_FALSE(RecordIsCompressed(f.list.records[1]));
    EXPECT_EQ(RecordItemCount(f.list.records[1]), 300);
    EXPECT_EQ(f.file->entries[1].buffer, nullptr);
    EXPECT_EQ(0, std::memcmp(f.list.records[1] + 6, Repetitive().data(), 300));

    // Encoding 12 converted in place to processor order.
    uint16_t v[2];
    // Encoding 12 was big-endian on file; after loading, each pair reads as native 16-bit values.
    std::memcpy(v, f.list.records[2] + 6, 4);
    EXPECT_EQ(v[0], 0x1234);
    EXPECT_EQ(v[1], 0xABCD);
    // Encoding 9, compressed: inflated, then converted.
    EXPECT_EQ(f.list.ownership[3], kListOwned);
    // Offset 6 + 396 is the last pair of the 400 inflated bytes, so the conversion reached the
    // end.
    std::memcpy(v, f.list.records[3] + 6 + 396, 4);
    EXPECT_EQ(v[0], 0x1234);
    EXPECT_EQ(v[1], 0xABCD);

    // The owned copy is freed on unload; the slot goes back to index only.
    int64_t live = PlatLiveBlocks();
    ListUnload(&f.list, 1, f.file);
    EXPECT_EQ(PlatLiveBlocks(), live - 1);
    EXPECT_EQ(f.list.ownership[1], kListBorrowed);
    EXPECT_EQ(f.list.lengths[1], 0);
    EXPECT_EQ(f.list.indexes[1], 1);
}

TEST_F(Lists, LoadPlainLeavesALoadedSlotAlone) {
    Fixture f;
    ASSERT_EQ(ListLoad(&f.list, 1, f.file), ERR_NONE);
    ASSERT_EQ(ListLoad(&f.list, 2, f.file), ERR_NONE);
    ASSERT_EQ(ListLoadPlain(&f.list, 1, f.file), ERR_NONE);
    ASSERT_EQ(ListLoadPlain(&f.list, 2, f.file), ERR_NONE);
    EXPECT_TRUE(RecordIsCompressed(f.list.records[1]));
    EXPECT_EQ(f.list.ownership[1], kListBorrowed);
    // A slot already loaded as stored is left as is, so running a second load does not swap the
    // bytes back.
    EXPECT_EQ(0, std::memcmp(f.list.records[2] + 6, kBigEndian.data(), 4)) << "converted twice";
}

TEST_F(Lists, SharedRecordIsNotConvertedTwice) {
    Fixture f;
    RecordList other;
    ListInit(&other);
    ASSERT_EQ(ListAdd(&other, nullptr, 2, 0, kListBorrowed), ERR_NONE);
    // The other list loads and converts record 2 first, in the buffer both lists would share.
    ASSERT_EQ(ListLoadPlain(&other, 0, f.file), ERR_NONE);
    // A second conversion of that same buffer is refused, and the slot stays empty, so the data is
    // byte-swapped only once.
    EXPECT_EQ(ListLoadPlain(&f.list, 2, f.file), ERR_NOT_VALID_FILE);
    EXPECT_EQ(f.list.records[2], nullptr);
    uint16_t v;
    std::memcpy(&v, other.records[0] + 6, 2);
    EXPECT_EQ(v, 0x1234);
    ListFree(&other, f.file);
}

TEST_F(Lists, LoadPlainOutOfMemoryKeepsTheSlotUsable) {
    Fixture f;
    for (int n = 1;; ++n) {
        PlatFailAllocAfter(n);
        ErrorCode e = ListLoadPlain(&f.list, 1, f.file);
        PlatFailAllocAfter(0);
        if (e == ERR_NONE) break;
        ASSERT_EQ(e, ERR_NO_MEMORY) << n;
        // Either nothing was loaded or the stored record is still borrowed.
        if (f.list.records[1]) {
            EXPECT_EQ(f.list.ownership[1], kListBorrowed);
        }
        // Unloading between tries puts the slot back to index-only, so the next try starts fresh.
        ListUnload(&f.list, 1, f.file);
        ASSERT_LT(n, 50);
    }
    EXPECT_EQ(f.list.ownership[1], kListOwned);
}

TEST_F(Lists, InMemoryRecordCannotBeFetchedAfterUnload) {
    Fixture f;
    ASSERT_EQ(ListAddRecord(&f.list, 43, 11, kPlain.data(), 8, int32_t(kPlain.size())), ERR_NONE);
    ListUnload(&f.list, 4, f.file);
    // A record made in memory has no container index, so once unloaded it cannot be fetched again.
    EXPECT_NE(ListLoad(&f.list, 4, f.file), ERR_NONE);
    EXPECT_EQ(f.list.records[4], nullptr);
}

TEST_F(Lists, AddRecordMakesAnOwnedRecord) {
    RecordList list;
    ListInit(&list);
    ASSERT_EQ(ListAddRecord(&list, 43, 11, kPlain.data(), 8, int32_t(kPlain.size())), ERR_NONE);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.indexes[0], kRecordNotInFile);
    // The 6-byte header plus 8 value bytes. The header stores type, encoding and count high byte
    // first, as checked below.
    EXPECT_EQ(list.lengths[0], 14);
    EXPECT_EQ(list.ownership[0], kListOwned);
    const uint8_t header[] = {0, 43, 0, 11, 0, 8};
    EXPECT_EQ(0, std::memcmp(list.records[0], header, 6));
    EXPECT_EQ(0, std::memcmp(list.records[0] + 6, kPlain.data(), 8));

    // Zero values add no slot but still succeed; a 65530-byte record is refused and the count
    // stays 1.
    EXPECT_EQ(ListAddRecord(&list, 43, 11, kPlain.data(), 0, 8), ERR_NONE);  // no values: nothing added
    EXPECT_EQ(ListAddRecord(&list, 43, 11, kPlain.data(), 1, 65530), ERR_BAD_DATA);
    EXPECT_EQ(list.count, 1);

    // Allocation failures: the record is freed, the list untouched.
    ASSERT_EQ(ListAddRecord(&list, 43, 11, kPlain.data(), 1, 1), ERR_NONE);
    // Each failing allocation must leave the count at 2 and free the half-built record; the leak
    // check confirms the freeing.
    for (int n = 1;; ++n) {
        PlatFailAllocAfter(n);
        ErrorCode e = ListAddRecord(&list, 43, 11, kPlain.data(), 1, 1);
        PlatFailAllocAfter(0);
        if (e == ERR_NONE) break;
        EXPECT_TRUE(e == ERR_NO_MEMORY || e == ERR_FAILED) << e;
        EXPECT_EQ(list.count, 2);
    }
    EXPECT_EQ(list.count, 3);
    ListFree(&list, nullptr);
}

}  // namespace
}  // namespace tvl
