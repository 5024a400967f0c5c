// Committing staged record changes: the layout of the new file (checked
// against the builder's own container for the same records, and by hand for
// the sizes and offsets), what the commit does to the buffers it does not own,
// and that no failure on the way touches the original file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "builder/containerwriter.h"
#include "common/leakcheck.h"
#include "container/docfile.h"
#include "container/docsave.h"
#include "container/record.h"
#include "container/recordlist.h"
#include "platform/platform.h"
#include "savefixture.h"

namespace tvl {
namespace {

using namespace savetest;
using builder::ContainerSpec;
using builder::MakeRecord;

// Record sizes of a container that is exactly 10,000 bytes long: 78 header
// bytes, 5 x 8 directory bytes, 8 application-block bytes and 9874 bytes of
// records; record 1 is a 200-byte bookmark record.
const std::vector<size_t> kTenThousand = {2000, 200, 3000, 2674, 2000};

// Builds a record exactly `size` bytes long. MakeRecord's output is six bytes longer than its
// payload, so Pattern gets size - 6; a size of 260 reads back as length 260 after a commit. Sizes
// must be at least 6, and a size of 6 gives an empty payload.
Bytes MakeSizedRecord(size_t size, uint16_t type, uint8_t seed, uint16_t encoding = 11) {
    return MakeRecord(type, encoding, 1, Pattern(size - 6, seed));
}

// The application block and the modification number are fixed, so the builder's output depends
// only on the records. A commit's result can then be compared with ContainerBytes of an edited
// copy of this spec. Record i gets seed i and attributes 0x40 + i, so every record's bytes and
// directory attributes differ. Only record 1 gets type 41, the type the tests stage.
ContainerSpec ContainerOf(const std::vector<size_t>& sizes, bool appBlock = true) {
    ContainerSpec container;
    container.appBlock = appBlock;
    container.appBlockWord = 0xA1B2C3D4;
    container.appBlockRest = {1, 2, 3, 4};
    container.modificationNumber = 7;
    for (size_t i = 0; i < sizes.size(); ++i) {
        builder::ContainerRecord r;
        r.bytes = MakeSizedRecord(sizes[i], i == 1 ? 41 : 50, uint8_t(i));
        r.attributes = uint8_t(0x40 + i);
        container.records.push_back(r);
    }
    return container;
}

// Holds at most one open container for path_. Open replaces it, and Close drops it; the fixture's
// TearDown also runs Close, before the leak check.
class Commit : public DocInDirTest {
protected:
    // Closes any container still open first, so a test looping over cases can call Open again. The
    // ASSERT returns only from this helper, and on failure file_ is left null.
    void Open(const Bytes& bytes) {
        Close();
        WriteAll(path_, bytes);
        ErrorCode err = ERR_NONE;
        file_ = DocFileOpenUtf8(path_.c_str(), &err);
        ASSERT_NE(file_, nullptr) << err;
    }
    void Close() override {
        DocFileClose(file_);
        file_ = nullptr;
    }
    // Stages `record` as the new version of record `index`, the way a saver does.
    void Stage(uint16_t index, const Bytes& record) {
        ErrorCode err = ERR_NONE;
        // The record has to be fetched before it can be resized, and no one else may hold it. The
        // resize refuses an unfetched or shared record with ERR_BAD_DATA.
        ASSERT_NE(DocFileGetRecord(file_, index, &err), nullptr) << err;
        PlatHandle h = DocFileResizeRecord(file_, index, uint32_t(record.size()), &err);
        ASSERT_NE(h, nullptr) << err;
        std::memcpy(PlatHandleLock(h), record.data(), record.size());
        PlatHandleUnlock(h);
        // Releasing with 1 leaves the new bytes staged. The entry counts as changed (changed == 1)
        // until a commit or a discard.
        DocFileReleaseRecord(file_, index, 1);
    }
    DocFile* file_ = nullptr;
};

// ---- layout ------------------------------------------------------------------

TEST_F(Commit, NothingStagedWritesNothing) {
    const Bytes original = builder::ContainerBytes(ContainerOf(kTenThousand));
    Open(original);
    // The inode shows whether the path was replaced. An unchanged inode after the commit means no
    // new file was renamed over it.
    const ino_t inode = InodeOf(path_);
    EXPECT_EQ(DocFileCommit(file_), ERR_NONE);
    EXPECT_EQ(ReadFileBytes(path_), original);
    EXPECT_EQ(InodeOf(path_), inode);
    EXPECT_EQ(DirNames(dir_), std::vector<std::string>{"doc.tvl"});
}

TEST_F(Commit, GrowingBookmarkRecordMovesEveryLaterRecordBySixty) {
    const Bytes original = builder::ContainerBytes(ContainerOf(kTenThousand));
    ASSERT_EQ(original.size(), 10000u);
    Open(original);
    // Record 1 grows from 200 to 260 bytes. Records 0 and 1 keep their offsets, records 2 to 4
    // move by 60, and the file goes from 10,000 to 10,060 bytes.
    const std::vector<uint32_t> before = RecordOffsets(original);
    const Bytes grown = MakeSizedRecord(260, 41, 99);
    Stage(1, grown);
    ASSERT_EQ(DocFileCommit(file_), ERR_NONE);

    const Bytes saved = ReadFileBytes(path_);
    EXPECT_EQ(saved.size(), 10060u);
    const std::vector<uint32_t> after = RecordOffsets(saved);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    for (size_t i = 2; i < before.size(); ++i) EXPECT_EQ(after[i], before[i] + 60) << i;
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 78), Bytes(original.begin(), original.begin() + 78));
    // Attributes and unique IDs of the directory are kept.
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(Be32(saved, 78 + 8 * i + 4), Be32(original, 78 + 8 * i + 4)) << i;

    // The container continues on the new file: lengths, offsets and reads.
    EXPECT_EQ(file_->fileSize, 10060u);
    // After the commit the entry describes the new file: it has the staged length, and because
    // Stage already released its hold, the changed flag is cleared and no buffer is kept.
    EXPECT_EQ(DocFileRecordLength(file_, 1), 260);
    EXPECT_EQ(file_->entries[1].changed, 0u);
    EXPECT_EQ(file_->entries[1].buffer, nullptr);
    // Record 3 is read through the container at its moved offset and must equal the bytes it had
    // in the original.
    const std::vector<Bytes> records = StoredRecords(original);
    PlatHandle h = DocFileGetRecord(file_, 3);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(h), static_cast<uint8_t*>(h) + records[3].size()), records[3]);
    DocFileReleaseRecord(file_, 3, 0);
}

// Each case: the records staged (index -> new size). The expected file is the
// builder's container of the same records, which lays them out back to back.
TEST_F(Commit, NewFileIsTheContainerOfTheNewRecords) {
    // changes maps a record index to its new size; appBlock chooses whether the container has an
    // application block at all.
    struct Case {
        const char* name;
        std::map<uint16_t, size_t> changes;
        bool appBlock;
    };
    const Case cases[] = {
        {"grows", {{1, 260}}, true},
        {"shrinks", {{1, 150}}, true},
        {"two records, the first one decides where rewriting starts", {{3, 1000}, {1, 260}}, true},
        {"first record", {{0, 6}}, true},
        {"last record", {{4, 2100}}, true},
        {"same size, new bytes", {{2, 3000}}, true},
        {"no application block: nothing written after the directory", {{0, 300}, {1, 260}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContainerSpec container = ContainerOf(kTenThousand, c.appBlock);
        const Bytes original = builder::ContainerBytes(container);
        Open(original);
        // Starts from the original's size, not 10,000, because the container without an
        // application block is a different length.
        int64_t expectedSize = int64_t(original.size());
        // std::map visits indexes in ascending order, so in the two-record case record 1 is staged
        // before record 3.
        for (const auto& [index, size] : c.changes) {
            Bytes record = MakeSizedRecord(size, 41, uint8_t(100 + index));
            // For example, the first-record case replaces 2000 bytes with 6, so the file shrinks
            // by 1994.
            expectedSize += int64_t(size) - int64_t(kTenThousand[index]);
            Stage(index, record);
            // The spec is edited alongside the staging, so ContainerBytes gives the exact file the
            // commit should write.
            container.records[index].bytes = record;
        }
        ASSERT_EQ(DocFileCommit(file_), ERR_NONE);
        const Bytes saved = ReadFileBytes(path_);
        EXPECT_EQ(int64_t(saved.size()), expectedSize);
        EXPECT_EQ(saved, builder::ContainerBytes(container));
        for (uint16_t i = 0; i < kTenThousand.size(); ++i) EXPECT_EQ(file_->entries[i].changed, 0u) << i;
        EXPECT_EQ(DirNames(dir_), std::vector<std::string>{"doc.tvl"});
        Close();
        // Reopening the saved file checks that it still parses as a container.
        ErrorCode err = ERR_NONE;
        file_ = DocFileOpenUtf8(path_.c_str(), &err);
        EXPECT_NE(file_, nullptr) << "saved file does not reopen: " << err;
    }
}

TEST_F(Commit, BytesAfterTheDirectoryAreKeptWhenThereIsNoApplicationBlock) {
    // The 8 bytes after the directory belong to no record and no block once the
    // header's application-block offset is 0: they must come through as they are.
    ContainerSpec container = ContainerOf(kTenThousand, true);
    Bytes original = builder::ContainerBytes(container);
    // Zeroing the four bytes at offset 52, the header's application-block offset, leaves the eight
    // block bytes after the directory owned by nothing. The expected file gets the same zeroing,
    // so those bytes have to reach the new file as they were.
    std::memset(original.data() + 52, 0, 4);
    Open(original);
    const Bytes record = MakeSizedRecord(260, 41, 5);
    Stage(1, record);
    ASSERT_EQ(DocFileCommit(file_), ERR_NONE);
    container.records[1].bytes = record;
    Bytes expected = builder::ContainerBytes(container);
    std::memset(expected.data() + 52, 0, 4);
    EXPECT_EQ(ReadFileBytes(path_), expected);
}

// ---- buffers -------------------------------------------------------------------

TEST_F(Commit, RecordsConvertedInMemoryAreWrittenFromTheirStoredBytes) {
    for (uint16_t encoding : {9, 12, 15}) {
        SCOPED_TRACE(encoding);
        ContainerSpec container = ContainerOf(kTenThousand);
        // Record 3 becomes a 10-byte type-36 record whose two payload words are stored as 0x12
        // 0x34 and 0xAB 0xCD.
        container.records[3].bytes = MakeRecord(36, encoding, 2, {0x12, 0x34, 0xAB, 0xCD});
        const Bytes original = builder::ContainerBytes(container);
        Open(original);
        // A record list borrows record 3 and converts it in place to processor order.
        RecordList list;
        ListInit(&list);
        ASSERT_EQ(ListAdd(&list, nullptr, 3, 0, kListBorrowed), ERR_NONE);
        ASSERT_EQ(ListLoadPlain(&list, 0, file_), ERR_NONE);
        uint8_t* borrowed = list.records[0];
        uint16_t first;
        // Reading the first payload word natively as 0x1234 shows that the borrowed buffer now
        // holds it in processor order, not in the stored order.
        std::memcpy(&first, borrowed + 6, 2);
        ASSERT_EQ(first, 0x1234);

        const Bytes record = MakeSizedRecord(260, 41, 5);
        Stage(1, record);
        ASSERT_EQ(DocFileCommit(file_), ERR_NONE);
        container.records[1].bytes = record;
        // The builder's bytes hold record 3 in its stored order, so a match proves the commit took
        // record 3 from the file and not from the converted buffer.
        EXPECT_EQ(ReadFileBytes(path_), builder::ContainerBytes(container));
        // The borrowed buffer is still the container's, untouched.
        EXPECT_EQ(file_->entries[3].buffer, static_cast<PlatHandle>(borrowed));
        std::memcpy(&first, borrowed + 6, 2);
        EXPECT_EQ(first, 0x1234);
        // The list is freed before Close so the leak check sees every block returned.
        ListFree(&list, file_);
        Close();
    }
}

TEST_F(Commit, ChangedBufferStillHeldAfterTheCommitStaysUntilReleased) {
    Open(builder::ContainerBytes(ContainerOf(kTenThousand)));
    const Bytes record = MakeSizedRecord(260, 41, 5);
    Stage(1, record);
    PlatHandle held = DocFileGetRecord(file_, 1);  // a second user of the new version
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(DocFileCommit(file_), ERR_NONE);
    // Because it is still held, the buffer survives the commit as the entry's buffer, with the 260
    // new bytes in it.
    ASSERT_EQ(file_->entries[1].buffer, held);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(held), static_cast<uint8_t*>(held) + 260), record);
    // Dropping the last hold frees the buffer, and the entry keeps none.
    DocFileReleaseRecord(file_, 1, 0);
    EXPECT_EQ(file_->entries[1].buffer, nullptr);
}

TEST_F(Commit, ResizeRefusesWhatWouldBreakTheEntry) {
    Open(builder::ContainerBytes(ContainerOf(kTenThousand)));
    ErrorCode err = ERR_NONE;
    // Record 1 has not been fetched yet.
    EXPECT_EQ(DocFileResizeRecord(file_, 1, 300, &err), nullptr);
    EXPECT_EQ(err, ERR_BAD_DATA) << "not fetched";
    // Index 5 is one past the last of the five records.
    EXPECT_EQ(DocFileResizeRecord(file_, 5, 300, &err), nullptr);
    EXPECT_EQ(err, ERR_BAD_DATA) << "no such record";

    PlatHandle h = DocFileGetRecord(file_, 1);
    ASSERT_NE(h, nullptr);
    // Lengths 0, 5 and 65536 are refused; 65536 is one more than the largest 16-bit value.
    for (uint32_t length : {0u, 5u, 65536u}) {
        EXPECT_EQ(DocFileResizeRecord(file_, 1, length, &err), nullptr) << length;
        EXPECT_EQ(err, ERR_BAD_DATA) << length;
    }
    ASSERT_NE(DocFileGetRecord(file_, 1), nullptr);  // a second holder
    EXPECT_EQ(DocFileResizeRecord(file_, 1, 300, &err), nullptr);
    EXPECT_EQ(err, ERR_BAD_DATA) << "shared buffer";
    // Back to a single holder, so from here only the allocation can make the resize fail.
    DocFileReleaseRecord(file_, 1, 0);

    // The first allocation fails. The resize reports ERR_NO_MEMORY and leaves the entry as it was:
    // same buffer, not changed, still 200 bytes long.
    PlatFailAllocAfter(1);
    EXPECT_EQ(DocFileResizeRecord(file_, 1, 300, &err), nullptr);
    EXPECT_EQ(err, ERR_NO_MEMORY);
    EXPECT_EQ(file_->entries[1].buffer, h);
    EXPECT_EQ(file_->entries[1].changed, 0u);
    EXPECT_EQ(file_->entries[1].currentLength, 200);
    DocFileReleaseRecord(file_, 1, 0);
    EXPECT_FALSE(DocFileHasChanges(file_));
}

TEST_F(Commit, DiscardedChangeReadsTheStoredRecordAgain) {
    const Bytes original = builder::ContainerBytes(ContainerOf(kTenThousand));
    Open(original);
    Stage(1, MakeSizedRecord(260, 41, 5));
    ASSERT_TRUE(DocFileHasChanges(file_));
    // Discarding drops the staged 260 bytes. The length is back to 200, a new fetch reads the
    // stored record, and the commit that follows has nothing to write.
    DocFileDiscardChange(file_, 1);
    EXPECT_FALSE(DocFileHasChanges(file_));
    EXPECT_EQ(DocFileRecordLength(file_, 1), 200);
    PlatHandle h = DocFileGetRecord(file_, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(h), static_cast<uint8_t*>(h) + 200), StoredRecords(original)[1]);
    DocFileReleaseRecord(file_, 1, 0);
    EXPECT_EQ(DocFileCommit(file_), ERR_NONE);
    EXPECT_EQ(ReadFileBytes(path_), original);
}

// ---- the file on disk ----------------------------------------------------------

TEST_F(Commit, ReadOnlyDocumentIsRefusedBeforeAnythingIsWritten) {
    const Bytes original = builder::ContainerBytes(ContainerOf(kTenThousand));
    Open(original);
    Stage(1, MakeSizedRecord(260, 41, 5));
    file_->readOnly = 1;  // as when only the read-only open succeeded
    // The refusal comes before any write: the file is untouched, record 1 is still staged, and no
    // new file is left in the directory.
    EXPECT_EQ(DocFileCommit(file_), ERR_FILE_WRITE);
    EXPECT_EQ(ReadFileBytes(path_), original);
    EXPECT_EQ(file_->entries[1].changed, 1u);
    EXPECT_EQ(DirNames(dir_), std::vector<std::string>{"doc.tvl"});
}

TEST_F(Commit, FileMadeReadOnlyIsRefusedToo) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes any file: permission bits prove nothing here";
    const Bytes original = builder::ContainerBytes(ContainerOf(kTenThousand));
    Open(original);
    Stage(1, MakeSizedRecord(260, 41, 5));
    // Opened for writing, then made read-only: the rename must not get round that.
    ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
    // Renaming over a file needs write permission only on its directory, so this refusal does not
    // come from the rename itself.
    EXPECT_EQ(DocFileCommit(file_), ERR_FILE_WRITE);
    EXPECT_EQ(ReadFileBytes(path_), original);
    chmod(path_.c_str(), 0644);
    Close();
    // While the file is read-only, the open succeeds only read-only and sets readOnly, and the
    // commit is refused as well.
    ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
    ErrorCode err = ERR_NONE;
    file_ = DocFileOpenUtf8(path_.c_str(), &err);
    ASSERT_NE(file_, nullptr) << err;
    EXPECT_EQ(file_->readOnly, 1u);
    Stage(1, MakeSizedRecord(260, 41, 5));
    EXPECT_EQ(DocFileCommit(file_), ERR_FILE_WRITE);
    EXPECT_EQ(ReadFileBytes(path_), original);
}

TEST_F(Commit, NewFileKeepsThePermissionBits) {
    // 0444 is committed only when running as root; any other user gets the refusal tested in
    // FileMadeReadOnlyIsRefusedToo.
    for (mode_t mode : {0600, 0640, 0664, 0444}) {
        SCOPED_TRACE(mode);
        Open(builder::ContainerBytes(ContainerOf(kTenThousand)));
        ASSERT_EQ(chmod(path_.c_str(), mode), 0);
        if (mode == 0444 && geteuid() != 0) {
            Close();
            continue;  // refused, see above
        }
        Stage(1, MakeSizedRecord(260, 41, 5));
        ASSERT_EQ(DocFileCommit(file_), ERR_NONE);
        struct stat st {};
        ASSERT_EQ(stat(path_.c_str(), &st), 0);
        // The new file now at the path carries the mode the old one had.
        EXPECT_EQ(st.st_mode & 0777, mode);
        Close();
        // Restored so that the next iteration's WriteAll can overwrite the file.
        chmod(path_.c_str(), 0644);
    }
}

TEST_F(Commit, LeftoverNewFileFromAnEarlierCrashIsLeftAlone) {
    Open(builder::ContainerBytes(ContainerOf(kTenThousand)));
    // A file already named .~save0 beside the document is neither overwritten nor removed by a
    // commit that succeeds.
    const std::string leftover = path_ + ".~save0";
    WriteAll(leftover, Bytes{1, 2, 3});
    Stage(1, MakeSizedRecord(260, 41, 5));
    ASSERT_EQ(DocFileCommit(file_), ERR_NONE);
    EXPECT_EQ(ReadFileBytes(path_).size(), 10060u);
    EXPECT_EQ(ReadFileBytes(leftover), (Bytes{1, 2, 3}));
    EXPECT_EQ(DirNames(dir_), (std::vector<std::string>{"doc.tvl", "doc.tvl.~save0"}));
}

// Every file operation of a commit fails in turn, the n-th call for n = 1, 2, ...
// until the commit no longer reaches it. Before the rename each failure leaves
// the original bytes, the staged changes and no new file; the commit then still
// succeeds. Only the directory flush comes after the rename.
TEST_F(Commit, EveryFailingFileOperationLeavesTheOriginalUntouched) {
    // Larger than the commit's 64 KiB copy buffer, so that it writes and reads
    // in several steps; records 1 and 4 change.
    const std::vector<size_t> sizes = {30000, 200, 40000, 50000, 300, 20000};
    // The six records total 140,500 bytes. Record 1 grows from 200 to 5000 and record 4 shrinks
    // from 300 to 100, so record 5 moves by 4800 - 200 = 4600.
    ContainerSpec container = ContainerOf(sizes);
    const Bytes original = builder::ContainerBytes(container);
    const Bytes grown = MakeSizedRecord(5000, 41, 1);
    const Bytes shrunk = MakeSizedRecord(100, 41, 4);
    container.records[1].bytes = grown;
    container.records[4].bytes = shrunk;
    const Bytes expected = builder::ContainerBytes(container);

    struct Op {
        PlatFileOp op;
        const char* name;
        ErrorCode code;
    };
    // Pairs each file operation with the error the commit must report when it fails: ERR_FILE_READ
    // for reads and seeks, ERR_FILE_WRITE for the rest.
    const Op ops[] = {{PlatFileOp::Write, "write", ERR_FILE_WRITE},     {PlatFileOp::SetSize, "set-size", ERR_FILE_WRITE},
                      {PlatFileOp::Sync, "fsync", ERR_FILE_WRITE},      {PlatFileOp::Rename, "rename", ERR_FILE_WRITE},
                      {PlatFileOp::Open, "open", ERR_FILE_WRITE},       {PlatFileOp::Read, "read", ERR_FILE_READ},
                      {PlatFileOp::Seek, "seek", ERR_FILE_READ}};
    for (const Op& op : ops) {
        int failures = 0;
        // n counts calls of that one operation. The loop ends at the first n the commit never
        // reaches, which is the first commit that succeeds.
        for (int n = 1; n < 100; ++n) {
            SCOPED_TRACE(std::string(op.name) + " #" + std::to_string(n));
            Open(original);
            Stage(1, grown);
            Stage(4, shrunk);
            PlatFailFileOpAfter(op.op, n);
            const ErrorCode err = DocFileCommit(file_);
            // Faults are cleared at once, so the checks and the retried commit below run without
            // them.
            PlatResetFaults();
            const Bytes now = ReadFileBytes(path_);
            // Whether the commit failed or not, no new file stays behind.
            EXPECT_EQ(DirNames(dir_), std::vector<std::string>{"doc.tvl"});
            if (err == ERR_NONE) {
                EXPECT_EQ(now, expected);
                break;
            }
            ++failures;
            EXPECT_EQ(err, op.code);
            // A failing fsync that leaves the new bytes in place can only be the directory flush
            // after the rename.
            if (op.op == PlatFileOp::Sync && now != original) {
                // The directory flush after the rename: the new file is in place
                // and the container has moved on to it.
                EXPECT_EQ(now, expected);
                EXPECT_FALSE(DocFileHasChanges(file_));
                EXPECT_EQ(file_->fileSize, expected.size());
                // Record 5, the last one, is read at its offset in the new file, 4600 bytes later
                // than in the original.
                PlatHandle h = DocFileGetRecord(file_, 5);
                ASSERT_NE(h, nullptr);
                EXPECT_EQ(Bytes(static_cast<uint8_t*>(h), static_cast<uint8_t*>(h) + 20000), container.records[5].bytes);
                DocFileReleaseRecord(file_, 5, 0);
                continue;
            }
            // A failure before the rename keeps the staged state whole: both changes, the new
            // length of record 1 and the old file size.
            EXPECT_EQ(now, original);
            EXPECT_EQ(file_->entries[1].changed, 1u);
            EXPECT_EQ(file_->entries[4].changed, 1u);
            EXPECT_EQ(file_->entries[1].currentLength, 5000);
            EXPECT_EQ(file_->fileSize, original.size());
            // Nothing was lost: the same container commits once the fault is gone.
            EXPECT_EQ(DocFileCommit(file_), ERR_NONE);
            EXPECT_EQ(ReadFileBytes(path_), expected);
        }
        // Copying over 64 KiB takes several writes and several reads. There are exactly two fsyncs
        // and a single rename.
        if (op.op == PlatFileOp::Write || op.op == PlatFileOp::Read) {
            EXPECT_GE(failures, 2) << op.name;
        } else if (op.op == PlatFileOp::Sync) {
            EXPECT_EQ(failures, 2) << "the new file and the directory";
        } else if (op.op == PlatFileOp::Rename) {
            EXPECT_EQ(failures, 1);
        }
    }
}

TEST_F(Commit, EveryAllocationFailureIsReportedAndCleanedUp) {
    ContainerSpec container = ContainerOf(kTenThousand);
    const Bytes original = builder::ContainerBytes(container);
    const Bytes grown = MakeSizedRecord(260, 41, 1);
    container.records[1].bytes = grown;
    int failures = 0;
    for (int n = 1; n < 100; ++n) {
        SCOPED_TRACE(n);
        Open(original);
        Stage(1, grown);
        // Baselines taken before the commit: live blocks for the leak check after a failure, and
        // the allocation count to tell whether the commit reached the n-th allocation.
        const int64_t live = PlatLiveBlocks();
        const int64_t count = PlatAllocCount();
        PlatFailAllocAfter(n);
        const ErrorCode err = DocFileCommit(file_);
        // Disarmed right away so the checks below can allocate normally.
        PlatFailAllocAfter(0);
        // Fewer than n allocations means the fault never fired, so the commit ran through and the
        // loop ends.
        if (PlatAllocCount() - count < n) {
            EXPECT_EQ(err, ERR_NONE);
            EXPECT_EQ(ReadFileBytes(path_), builder::ContainerBytes(container));
            break;
        }
        ++failures;
        EXPECT_EQ(err, ERR_NO_MEMORY);
        // A failed commit frees every block it took, leaves the file as it was and keeps the
        // change staged.
        EXPECT_EQ(PlatLiveBlocks(), live);
        EXPECT_EQ(ReadFileBytes(path_), original);
        EXPECT_EQ(file_->entries[1].changed, 1u);
        EXPECT_EQ(DirNames(dir_), std::vector<std::string>{"doc.tvl"});
    }
    // The commit allocates at least twice, so this loop must see at least two failures.
    EXPECT_GE(failures, 2);
}

}  // namespace
}  // namespace tvl
