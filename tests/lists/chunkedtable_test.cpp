// Chunked tables: the 64000-byte chunk limit, writes that must stay inside the
// last chunk, dropped chunks, storage modes, rehoming and allocation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/leakcheck.h"
#include "container/recordlist.h"
#include "platform/platform.h"

namespace tvl {
namespace {

class Tables : public common::LeakCheckedTest {
protected:
    void SetUp() override {
        LeakCheckedTest::SetUp();
        mode_ = NewStorageMode(1);
        table_ = TableCreate(mode_);
        ASSERT_NE(table_, nullptr);
    }
    void TearDown() override {
        TableFree(table_);
        FreeStorageMode(mode_);
        LeakCheckedTest::TearDown();
    }
    uint16_t* mode_ = nullptr;
    ChunkedTable* table_ = nullptr;
};

TEST_F(Tables, ChunkSizeLimit) {
    struct Case { int32_t size; ErrorCode expected; };
    const Case cases[] = {{64000, ERR_NONE}, {0, ERR_NONE}, {1, ERR_NONE}, {64001, ERR_NO_MEMORY}, {-1, ERR_NO_MEMORY}};
    int32_t count = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(TableAddChunk(table_, c.size), c.expected) << c.size;
        if (c.expected == ERR_NONE) ++count;
        EXPECT_EQ(table_->count, count);
    }
    EXPECT_EQ(table_->chunkSizes[0], 64000);
}

TEST_F(Tables, ArraysGrowByFive) {
    for (int i = 0; i < 11; ++i) {
        int64_t before = PlatAllocCount();
        ASSERT_EQ(TableAddChunk(table_, 4), ERR_NONE);
        // The chunk itself, plus both arrays whenever the count was a multiple of five.
        EXPECT_EQ(PlatAllocCount() - before, i % 5 == 0 ? 3 : 1) << i;
    }
}

TEST_F(Tables, WriteStaysInsideTheLastChunk) {
    ASSERT_EQ(TableAddChunk(table_, 100), ERR_NONE);
    ASSERT_EQ(TableAddChunk(table_, 8), ERR_NONE);
    std::memset(table_->chunks[1], 0xEE, 8);
    const uint8_t src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct Case { int32_t offset, length, result; };
    const Case cases[] = {
        {0, 4, 4},     // inside
        {4, 4, 8},     // up to the end exactly
        {8, 0, 8},     // nothing, at the end
        {5, 4, -1},    // one byte past the end: refused whole
        {0, 16, -1},   // longer than the chunk
        {-1, 2, -1},   // before the start
        {2, -3, -1},   // negative length
        {0x7FFFFFFF, 1, -1},  // offset + length would overflow
    };
    for (const Case& c : cases) {
        uint8_t before[8];
        std::memcpy(before, table_->chunks[1], 8);
        EXPECT_EQ(TableWrite(table_, c.offset, src, c.length), c.result) << c.offset << "+" << c.length;
        if (c.result < 0) {
            EXPECT_EQ(0, std::memcmp(before, table_->chunks[1], 8)) << "a refused write copied bytes";
        }
    }
    const uint8_t expected[8] = {1, 2, 3, 4, 1, 2, 3, 4};
    EXPECT_EQ(0, std::memcmp(table_->chunks[1], expected, 8));
}

TEST_F(Tables, WriteRefusedWithoutChunkOrOwnership) {
    const uint8_t src[2] = {1, 2};
    EXPECT_EQ(TableWrite(table_, 0, src, 2), -1);  // no chunk yet
    ASSERT_EQ(TableAddChunk(table_, 4), ERR_NONE);
    std::memset(table_->chunks[0], 0, 4);
    *mode_ = 0;
    EXPECT_EQ(TableWrite(table_, 0, src, 2), -1);
    EXPECT_EQ(table_->chunks[0][0], 0);
    EXPECT_EQ(TableAddChunk(table_, 4), ERR_NO_MEMORY);
    *mode_ = 2;
    EXPECT_EQ(TableWrite(table_, 0, src, 2), 2);
}

TEST_F(Tables, DroppedChunkKeepsTheNumbering) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(TableAddChunk(table_, 10 + i), ERR_NONE);
    uint8_t* last = table_->chunks[2];
    int64_t live = PlatLiveBlocks();
    TableDropChunk(table_, 1);
    EXPECT_EQ(PlatLiveBlocks(), live - 1);
    EXPECT_EQ(table_->count, 3);
    EXPECT_EQ(table_->chunks[1], nullptr);
    EXPECT_EQ(table_->chunkSizes[1], 0);
    EXPECT_EQ(table_->chunks[2], last);
    EXPECT_EQ(TableSize(table_), 10 + 12);
    TableDropChunk(table_, 3);   // out of range: ignored
    TableDropChunk(table_, -1);
    EXPECT_EQ(table_->count, 3);
}

TEST_F(Tables, RehomeCopiesEveryChunk) {
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(TableAddChunk(table_, 5), ERR_NONE);
        std::memset(table_->chunks[i], 'a' + i, 5);
    }
    TableDropChunk(table_, 2);
    uint16_t* three = NewStorageMode(3);
    EXPECT_EQ(TableRehome(table_, three), ERR_BAD_DATA);
    EXPECT_EQ(table_->storageMode, mode_);
    EXPECT_EQ(TableRehome(table_, mode_), ERR_NONE);  // its own word: nothing to do

    uint16_t* other = NewStorageMode(2);
    uint8_t* old0 = table_->chunks[0];
    int64_t live = PlatLiveBlocks();
    ASSERT_EQ(TableRehome(table_, other), ERR_NONE);
    EXPECT_EQ(PlatLiveBlocks(), live);  // five copies and one array in, as many out
    EXPECT_EQ(table_->storageMode, other);
    EXPECT_NE(table_->chunks[0], old0);
    EXPECT_EQ(table_->chunks[2], nullptr);
    for (int i = 0; i < 6; ++i) {
        if (i == 2) continue;
        EXPECT_EQ(table_->chunks[i][4], 'a' + i);
    }
    // Still grows correctly after the copy (count 6 is not a multiple of five).
    ASSERT_EQ(TableAddChunk(table_, 1), ERR_NONE);
    TableFree(table_);
    table_ = nullptr;
    FreeStorageMode(other);
    FreeStorageMode(three);
}

TEST_F(Tables, RehomeTakesOverChunksItDidNotOwn) {
    ASSERT_EQ(TableAddChunk(table_, 3), ERR_NONE);
    uint8_t* borrowed = table_->chunks[0];
    std::memcpy(borrowed, "xyz", 3);
    *mode_ = 0;  // the chunks now belong to someone else
    uint16_t* owner = NewStorageMode(1);
    ASSERT_EQ(TableRehome(table_, owner), ERR_NONE);
    EXPECT_EQ(0, std::memcmp(table_->chunks[0], "xyz", 3));
    PlatFree(borrowed);  // the old owner's
    TableFree(table_);
    table_ = nullptr;
    FreeStorageMode(owner);
}

TEST_F(Tables, RehomeOutOfMemoryChangesNothing) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(TableAddChunk(table_, 7), ERR_NONE);
        std::memset(table_->chunks[i], i, 7);
    }
    uint16_t* other = NewStorageMode(1);
    uint8_t* chunks[3] = {table_->chunks[0], table_->chunks[1], table_->chunks[2]};
    for (int n = 1;; ++n) {
        int64_t live = PlatLiveBlocks();
        PlatFailAllocAfter(n);
        ErrorCode e = TableRehome(table_, other);
        PlatFailAllocAfter(0);
        if (e == ERR_NONE) break;
        ASSERT_EQ(e, ERR_NO_MEMORY);
        EXPECT_EQ(PlatLiveBlocks(), live);
        EXPECT_EQ(table_->storageMode, mode_);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(table_->chunks[i], chunks[i]);
    }
    EXPECT_EQ(table_->storageMode, other);
    TableFree(table_);
    table_ = nullptr;
    FreeStorageMode(other);
}

TEST_F(Tables, AddChunkOutOfMemory) {
    for (int i = 0; i < 5; ++i) ASSERT_EQ(TableAddChunk(table_, 1), ERR_NONE);
    // The sixth chunk grows the arrays: the first realloc, the second, then the chunk.
    const ErrorCode expected[] = {ERR_FAILED, ERR_FAILED, ERR_NO_MEMORY};
    for (int n = 1; n <= 3; ++n) {
        PlatFailAllocAfter(n);
        EXPECT_EQ(TableAddChunk(table_, 1), expected[n - 1]) << n;
        EXPECT_EQ(table_->count, 5);
    }
    PlatFailAllocAfter(0);
    EXPECT_EQ(TableAddChunk(table_, 1), ERR_NONE);
    EXPECT_EQ(table_->count, 6);
}

TEST_F(Tables, FreeLeavesBorrowedChunksAlone) {
    ASSERT_EQ(TableAddChunk(table_, 3), ERR_NONE);
    uint8_t* chunk = table_->chunks[0];
    *mode_ = 7;
    TableFree(table_);
    table_ = nullptr;
    PlatFree(chunk);  // still valid: the table did not free it (ASan would say otherwise)
}

}  // namespace
}  // namespace tvl
