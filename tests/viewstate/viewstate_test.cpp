// The recent view-state store: lookup defaults, most-recent-first order, budget
// eviction, the settings value round trip, untrusted values and -600 paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "services/viewstate.h"

namespace tvl {
namespace {

// Every field except page, displayMode and lastUsedTick gets a fixed value that differs from the
// fixture's lookup defaults (fullScreen 0, rotation 0, flowedSize 2, scroll 0). A found state
// therefore cannot pass for a defaulted one. Callers always pass a page of 1 or more, which Has
// relies on.
ViewState MakeState(int16_t page, int16_t mode = 100, uint32_t tick = 7) {
    ViewState s{};
    s.page = page;
    s.displayMode = mode;
    s.fullScreen = 1;
    s.rotation = 270;
    s.flowedSize = 4;
    s.scrollX = -12;
    s.scrollY = 345;
    s.lastUsedTick = tick;
    return s;
}

// lastUsedTick and padding are left out because a lookup hands back the current tick instead of
// the stored one.
bool SameState(const ViewState& a, const ViewState& b) {
    return a.page == b.page && a.displayMode == b.displayMode && a.fullScreen == b.fullScreen &&
           a.rotation == b.rotation && a.flowedSize == b.flowedSize && a.scrollX == b.scrollX &&
           a.scrollY == b.scrollY;
}

// Serializes and returns the value as a vector (empty when nothing was written).
std::vector<uint8_t> Serialize(const DocViewList& store) {
    uint8_t* buf = nullptr;
    // len starts at 99 so that the check below proves the serializer itself writes 0 when it
    // returns no buffer.
    uint32_t len = 99;
    EXPECT_EQ(ViewListSerialize(&store, &buf, &len), ERR_NONE);
    std::vector<uint8_t> out;
    if (buf) out.assign(buf, buf + len);
    else EXPECT_EQ(len, 0u);
    PlatFree(buf);
    return out;
}

// Loads from an exactly sized heap copy, so that reading one byte past the
// value is a heap overflow the sanitizer build reports.
ErrorCode LoadExact(DocViewList* store, const std::vector<uint8_t>& value) {
    // At least one byte is allocated so the pointer passed is real even for an empty value; the
    // length given stays 0.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[value.size() ? value.size() : 1]);
    if (!value.empty()) std::memcpy(copy.get(), value.data(), value.size());
    // The value's own length is passed, not the allocation's, so an empty value still loads as
    // zero bytes.
    return ViewListLoad(store, copy.get(), static_cast<uint32_t>(value.size()));
}

// Builds one record of a settings value by hand.
void AppendRecord(std::vector<uint8_t>& value, const ViewState& s, int32_t key, const std::string& name,
                  bool padding = true) {
    // Lays a record out as the serialized values in these tests show it: the raw 20 ViewState
    // bytes (lastUsedTick at offset 16), the key as 4 bytes in host order, the name, its
    // terminator and 3 zero bytes. For "x.tvl" that is 20 + 4 + 6 + 3 = 33 bytes.
    const auto* sp = reinterpret_cast<const uint8_t*>(&s);
    value.insert(value.end(), sp, sp + sizeof s);
    const auto* kp = reinterpret_cast<const uint8_t*>(&key);
    value.insert(value.end(), kp, kp + 4);
    value.insert(value.end(), name.begin(), name.end());
    value.push_back(0);
    // Without padding the record ends at its terminator, as the LastPaddingMissing case needs.
    if (padding) value.insert(value.end(), 3, 0);
}

class ViewList : public ::testing::Test {
protected:
    void SetUp() override {
        // The live-block count before the test is compared in TearDown, so any block a test leaves
        // allocated is reported as a leak.
        live_ = PlatLiveBlocks();
        // The arguments are the default flowedSize, the default displayMode and the byte budget,
        // as the default-lookup and budget tests show.
        ViewListInit(&store_, 2, -1, 5600);
    }
    void TearDown() override {
        ViewListFree(&store_);
        // Clears any allocation failure a test armed so that it cannot reach later tests.
        PlatResetFaults();
        EXPECT_EQ(PlatLiveBlocks(), live_) << "leak";
    }
    ViewState Lookup(const std::string& name, int32_t key) {
        ViewState s;
        // Filling the output with 0x5A makes any field the lookup leaves unwritten, padding
        // included, show up as a non-default value.
        std::memset(&s, 0x5A, sizeof s);
        ViewListLookup(&store_, name.c_str(), key, &s);
        return s;
    }
    void Store(const std::string& name, int32_t key, const ViewState& s) {
        ASSERT_EQ(ViewListStore(&store_, name.c_str(), key, &s), ERR_NONE);
    }
    bool Has(const std::string& name, int32_t key) {
        // A lookup of a missing document gives page 0; stored states here never do.
        return Lookup(name, key).page != 0;
    }
    DocViewList store_;
    int64_t live_ = 0;
};

TEST_F(ViewList, UnknownDocumentGetsDefaultsAndTheCurrentTick) {
    uint32_t before = ViewListTickCount();
    ViewState s = Lookup("report.tvl", 1234);
    uint32_t after = ViewListTickCount();
    EXPECT_EQ(s.page, 0);
    EXPECT_EQ(s.displayMode, -1);
    EXPECT_EQ(s.fullScreen, 0);
    EXPECT_EQ(s.rotation, 0);
    EXPECT_EQ(s.flowedSize, 2);
    EXPECT_EQ(s.scrollX, 0);
    EXPECT_EQ(s.scrollY, 0);
    EXPECT_EQ(s.padding, 0);
    // The differences are unsigned, so this means the tick lies between before and after even when
    // the counter wraps: before 0xFFFFFFFE, tick 0xFFFFFFFF and after 1 give 1 <= 3.
    EXPECT_LE(static_cast<uint32_t>(s.lastUsedTick - before), static_cast<uint32_t>(after - before));

    DocViewList other;
    // A second store set up with 3 and -2 shows that the defaults come from each store's own Init
    // arguments.
    ViewListInit(&other, 3, -2, 5600);
    ViewListLookup(&other, "report.tvl", 1234, &s);
    EXPECT_EQ(s.displayMode, -2) << "the store's own defaults";
    EXPECT_EQ(s.flowedSize, 3);
}

TEST_F(ViewList, FoundStateComesBackWithTheCurrentTickButTheEntryKeepsItsOwn) {
    Store("a.tvl", 10, MakeState(5, 150, 42));
    ViewState s = Lookup("a.tvl", 10);
    EXPECT_TRUE(SameState(s, MakeState(5, 150)));
    // The lookup reports the current tick, while the serialized entry below still carries the
    // stored 42.
    EXPECT_NE(s.lastUsedTick, 42u);
    std::vector<uint8_t> value = Serialize(store_);
    ASSERT_GE(value.size(), 20u);
    uint32_t stored;
    // The first record's tick sits at bytes 16 to 19, read in host order.
    std::memcpy(&stored, value.data() + 16, 4);
    EXPECT_EQ(stored, 42u);
}

TEST_F(ViewList, DocumentIsKnownByNameAndSizeTogether) {
    Store("a.tvl", 10, MakeState(1));
    Store("a.tvl", 11, MakeState(2));
    Store("A.tvl", 10, MakeState(3));
    Store("a.tvl", 10, MakeState(4));  // the same document again: replaces
    // Name and key together identify a document, and names compare case-sensitively. So a.tvl/10,
    // a.tvl/11 and A.tvl/10 are three entries, and the fourth store replaces the first.
    EXPECT_EQ(ViewListCount(&store_), 3);
    EXPECT_EQ(Lookup("a.tvl", 10).page, 4);
    EXPECT_EQ(Lookup("a.tvl", 11).page, 2);
    EXPECT_EQ(Lookup("A.tvl", 10).page, 3);
    EXPECT_EQ(Lookup("a.tv", 10).page, 0) << "a prefix is another name";
    EXPECT_EQ(Lookup("a.tvl", -1).page, 0);
}

TEST_F(ViewList, LookupMovesTheEntryToTheFront) {
    Store("a.tvl", 1, MakeState(1));
    Store("b.tvl", 2, MakeState(2));
    Store("c.tvl", 3, MakeState(3));
    // Each store puts its entry in front, giving c, b, a. This lookup moves a ahead, so the order
    // becomes a, c, b.
    Lookup("a.tvl", 1);
    std::vector<uint8_t> value = Serialize(store_);
    // Records are 20 + 4 + "x.tvl\0" + 3 = 33 bytes each.
    ASSERT_EQ(value.size(), 3u * 33);
    // Byte 24 of each 33-byte record is the first letter of its name.
    EXPECT_EQ(value[24], 'a');
    EXPECT_EQ(value[33 + 24], 'c');
    EXPECT_EQ(value[66 + 24], 'b');
}

TEST_F(ViewList, BudgetKeepsTheNewEntryAndTheOlderOnesThatFit) {
    // Names of 40 bytes cost 72 each; the new entry is not charged.
    ViewListInit(&store_, 2, -1, 100);
    std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
    Store(a, 1, MakeState(1));
    Store(b, 1, MakeState(2));
    // Storing c is free; b costs 72 and fits 100, but a would bring the total to 144, so a is
    // evicted.
    Store(c, 1, MakeState(3));
    EXPECT_EQ(ViewListCount(&store_), 2);
    EXPECT_TRUE(Has(c, 1));
    EXPECT_TRUE(Has(b, 1));
    EXPECT_FALSE(Has(a, 1));
}

TEST_F(ViewList, BudgetReachedExactlyStillFits) {
    // Storing c charges b and a, 72 + 72 = 144. That equals the budget and both are kept, so the
    // test is total <= budget.
    ViewListInit(&store_, 2, -1, 144);
    std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
    Store(a, 1, MakeState(1));
    Store(b, 1, MakeState(2));
    Store(c, 1, MakeState(3));
    EXPECT_EQ(ViewListCount(&store_), 3);
}

TEST_F(ViewList, EvictionDropsEverythingAfterTheFirstEntryThatDoesNotFit) {
    // Newest first: N, A (60), Big (150), Y (33). A + Big overflow 200, and Y
    // goes with Big even though A + Y alone would still fit.
    ViewListInit(&store_, 2, -1, 200);
    // The costs in these tests all equal the name length plus 32: 40 gives 72, 28 gives 60, 118
    // gives 150 and 1 gives 33.
    std::string a(28, 'a');
    Store("y", 1, MakeState(1));
    Store(std::string(118, 'B'), 1, MakeState(2));
    Store(a, 1, MakeState(3));
    // When a was stored it was free, and Big + y = 150 + 33 = 183 stayed within 200.
    ASSERT_EQ(ViewListCount(&store_), 3) << "all fit before N";
    // Storing n charges a (60), then Big (210 > 200). Eviction cuts the list at Big, so y goes
    // too.
    Store("n", 1, MakeState(4));
    EXPECT_EQ(ViewListCount(&store_), 2);
    EXPECT_TRUE(Has("n", 1));
    EXPECT_TRUE(Has(a, 1));
    EXPECT_FALSE(Has("y", 1));
}

TEST_F(ViewList, ReplacedEntryIsNotChargedAgainstTheBudget) {
    // A budget of 72 holds exactly one charged 40-byte entry.
    ViewListInit(&store_, 2, -1, 72);
    std::string a(40, 'a'), b(40, 'b');
    Store(a, 1, MakeState(1));
    Store(b, 1, MakeState(2));
    Store(b, 1, MakeState(3));  // the old b goes; a (72) still fits
    EXPECT_EQ(ViewListCount(&store_), 2);
    EXPECT_EQ(Lookup(b, 1).page, 3);
}

TEST_F(ViewList, SerializedValueLoadsBackToTheSameEntriesInOrder) {
    Store("plain.tvl", 78, MakeState(1, -1));
    Store("r\xC3\xA9sum\xC3\xA9.tvl", -1, MakeState(2, -2));  // multibyte name, unopenable file
    Store("", 0, MakeState(3, 300));
    // The entries cover a plain name, a multibyte UTF-8 name with key -1, an empty name with key 0
    // and the largest int32 key.
    Store("big.tvl", 0x7FFFFFFF, MakeState(4, 10));
    std::vector<uint8_t> value = Serialize(store_);
    // Each record is 24 + name + terminator + 3 bytes: "plain.tvl" (9) gives 37, the 12-byte UTF-8
    // name 40, the empty name 28 and "big.tvl" 35.
    EXPECT_EQ(value.size(), 37u + 40 + 28 + 35);

    DocViewList loaded;
    ViewListInit(&loaded, 2, -1, 5600);
    ASSERT_EQ(LoadExact(&loaded, value), ERR_NONE);
    EXPECT_EQ(ViewListCount(&loaded), 4);
    // Re-serializing the loaded store reproduces the value byte for byte. Load therefore keeps
    // records in value order, unlike repeated stores, which put each newest entry first.
    EXPECT_EQ(Serialize(loaded), value) << "same entries, same order";
    ViewState s;
    ViewListLookup(&loaded, "r\xC3\xA9sum\xC3\xA9.tvl", -1, &s);
    EXPECT_TRUE(SameState(s, MakeState(2, -2)));
    ViewListFree(&loaded);
}

TEST_F(ViewList, LoadAppendsAfterExistingEntries) {
    std::vector<uint8_t> value;
    AppendRecord(value, MakeState(9), 5, "old.tvl");
    Store("new.tvl", 5, MakeState(1));
    // Loaded records go behind new.tvl, which was stored earlier, so new.tvl stays first.
    ASSERT_EQ(LoadExact(&store_, value), ERR_NONE);
    std::vector<uint8_t> out = Serialize(store_);
    // Both names are 7 bytes long, so each record is 24 + 8 + 3 = 35 bytes.
    ASSERT_EQ(out.size(), 2u * 35);
    EXPECT_EQ(out[24], 'n');
    EXPECT_EQ(out[35 + 24], 'o');
}

TEST_F(ViewList, SerializeWritesOnlyWhatFitsTheBudget) {
    EXPECT_TRUE(Serialize(store_).empty()) << "empty store: nothing to write";

    ViewListInit(&store_, 2, -1, 100);
    std::string b(40, 'b'), c(40, 'c');
    Store(b, 1, MakeState(1));
    Store(c, 1, MakeState(2));
    std::vector<uint8_t> value = Serialize(store_);
    // Newest first: c's 68 bytes fit in 100, but adding b would make 136, so the writer stops
    // after c.
    ASSERT_EQ(value.size(), 68u) << "two records of 68 exceed 100";
    EXPECT_EQ(value[24], 'c');

    // store_ holds entries now, so it is freed before it is initialised again.
    ViewListFree(&store_);
    ViewListInit(&store_, 2, -1, 60);
    Store(c, 1, MakeState(2));
    // Store never charges the newest entry, but serializing counts even the first record: 68 > 60
    // gives an empty value.
    EXPECT_TRUE(Serialize(store_).empty()) << "the first record alone is over budget";
}

TEST_F(ViewList, LongNamesAreCutAtTheLimitOnStoreAndLookupAlike) {
    std::string longName(300, 'x');
    Store(longName, 1, MakeState(6));
    // The lookup name is cut the same way, so the full 300-character name still finds the stored
    // entry.
    EXPECT_EQ(Lookup(longName, 1).page, 6);
    std::vector<uint8_t> value = Serialize(store_);
    // The record is 24 fixed bytes, kViewNameMax name bytes, the terminator and 3 padding bytes.
    ASSERT_EQ(value.size(), static_cast<size_t>(kViewNameMax) + 28);

    DocViewList loaded;
    ViewListInit(&loaded, 2, -1, 5600);
    ASSERT_EQ(LoadExact(&loaded, value), ERR_NONE);
    ViewState s;
    // Loading accepts a name of exactly kViewNameMax bytes, and the uncut lookup name matches
    // after its own cut.
    ViewListLookup(&loaded, longName.c_str(), 1, &s);
    EXPECT_EQ(s.page, 6) << "a 260-byte name is a legal record";
    ViewListFree(&loaded);
}

// ---- untrusted values -----------------------------------------------------

TEST_F(ViewList, EveryTruncationOfAValueKeepsOnlyRecordsWhoseNameEnds) {
    std::vector<uint8_t> value;
    AppendRecord(value, MakeState(1), 1, "first.tvl");
    AppendRecord(value, MakeState(2), 2, "");
    AppendRecord(value, MakeState(3), 3, "third.tvl");
    // The records are 37, 28 and 37 bytes long. Each terminator sits at the record's start + 24 +
    // name length: 33, 61 and 98.
    const size_t nameEnds[] = {24 + 9, 37 + 24, 37 + 28 + 24 + 9};  // offset of each terminator
    for (size_t len = 0; len <= value.size(); ++len) {
        DocViewList loaded;
        ViewListInit(&loaded, 2, -1, 5600);
        std::vector<uint8_t> cut(value.begin(), value.begin() + len);
        ASSERT_EQ(LoadExact(&loaded, cut), ERR_NONE);
        int expected = 0;
        // A record counts once its terminator lies inside the prefix (offset < len). Length 34
        // keeps first.tvl, 33 keeps nothing, and the padding after a terminator is never required.
        for (size_t end : nameEnds) expected += end < len ? 1 : 0;
        EXPECT_EQ(ViewListCount(&loaded), expected) << "length " << len;
        ViewListFree(&loaded);
    }
}

// One malformed value and the number of entries a load must keep from it.
struct BadValueCase {
    const char* name;
    std::vector<uint8_t> value;
    int entries;
};

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// One record with page 1 and key 1; padding false drops its 3 trailing zero bytes.
std::vector<uint8_t> Record(const std::string& name, bool padding = true) {
    std::vector<uint8_t> v;
    AppendRecord(v, MakeState(1), 1, name, padding);
    return v;
}
// The 24 fixed bytes (state and key), then nameBytes name bytes with no terminator.
std::vector<uint8_t> Unterminated(size_t nameBytes) {
    std::vector<uint8_t> v(24, 0);
    v.insert(v.end(), nameBytes, 'n');
    return v;
}

TEST_F(ViewList, MalformedValuesNeverOverrunAndKeepTheGoodPrefix) {
    // Together the cases show that a record needs its 24 fixed bytes and a terminator inside the
    // value. A name may be kViewNameMax bytes but not one more. Loading stops at the first bad
    // record, so the good "b" behind an over-long name is dropped while good records in front are
    // kept.
    const BadValueCase cases[] = {
        {"Empty", {}, 0},
        {"ShorterThanFixedPart", std::vector<uint8_t>(23, 0), 0},
        {"FixedPartOnly", std::vector<uint8_t>(24, 0), 0},
        {"NameRunsPastEnd", Unterminated(10), 0},
        {"GoodThenNameRunsPastEnd", Concat(Record("ok.tvl"), Unterminated(50)), 1},
        {"LastPaddingMissing", Concat(Record("a"), Record("b", false)), 2},
        {"NameOfExactlyTheLimit", Record(std::string(kViewNameMax, 'n')), 1},
        {"NameOverTheLimit", Concat(Record(std::string(kViewNameMax + 1, 'n')), Record("b")), 0},
        {"HugeUnterminatedName", Unterminated(65000), 0},
        {"GoodThenHugeName", Concat(Record("a"), Record(std::string(5000, 'h'))), 1},
    };
    for (const BadValueCase& c : cases) {
        DocViewList loaded;
        ViewListInit(&loaded, 2, -1, 5600);
        // Every malformed value still loads without an error; only the number of kept entries
        // differs.
        EXPECT_EQ(LoadExact(&loaded, c.value), ERR_NONE) << c.name;
        EXPECT_EQ(ViewListCount(&loaded), c.entries) << c.name;
        ViewListFree(&loaded);
    }
    // A null value with length 0 is treated as an empty value, not an error.
    EXPECT_EQ(ViewListLoad(&store_, nullptr, 0), ERR_NONE);
}

TEST_F(ViewList, RandomValuesLoadWithoutOverrun) {
    // Fixed seed: zeros are frequent so that many short records are found.
    uint32_t seed = 12345;
    for (int round = 0; round < 300; ++round) {
        // A linear congruential step with the classic C-library constants; the length taken from
        // it is 0 to 399.
        seed = seed * 1103515245u + 12345u;
        std::vector<uint8_t> value((seed >> 8) % 400);
        for (uint8_t& b : value) {
            seed = seed * 1103515245u + 12345u;
            // About one byte in four is zero (when bits 16-17 are 0); the rest take the seed's top
            // byte.
            b = (seed >> 16) % 4 == 0 ? 0 : static_cast<uint8_t>(seed >> 24);
        }
        DocViewList loaded;
        ViewListInit(&loaded, 2, -1, 5600);
        ASSERT_EQ(LoadExact(&loaded, value), ERR_NONE);
        // Every record needs at least 24 fixed bytes plus a terminator, 25 in all, so n bytes can
        // hold at most n / 25 records, inside this bound.
        EXPECT_LE(ViewListCount(&loaded), static_cast<int>(value.size() / 25) + 1);
        ViewListFree(&loaded);
    }
}

// ---- allocation failure ---------------------------------------------------

TEST_F(ViewList, StoreWithoutMemoryFailsAndLeavesTheStoreAsItWas) {
    Store("a.tvl", 1, MakeState(1));
    // The load test below shows that a value of n makes the n-th allocation from here fail. The
    // new entry's first allocation fails, and the existing entry stays as it was.
    PlatFailAllocAfter(1);
    ViewState s = MakeState(2);
    EXPECT_EQ(ViewListStore(&store_, "b.tvl", 1, &s), ERR_NO_MEMORY);
    EXPECT_EQ(ViewListCount(&store_), 1);
    EXPECT_EQ(Lookup("a.tvl", 1).page, 1);
}

TEST_F(ViewList, LoadWithoutMemoryKeepsTheEntriesMadeSoFar) {
    std::vector<uint8_t> value;
    for (int i = 0; i < 4; ++i) AppendRecord(value, MakeState(static_cast<int16_t>(i + 1)), i, "doc" + std::to_string(i));
    // With fail = n, n - 1 allocations succeed. Each loaded entry takes one block, so the load
    // keeps n - 1 entries and exactly n - 1 more live blocks.
    for (int fail = 1; fail <= 4; ++fail) {
        DocViewList loaded;
        ViewListInit(&loaded, 2, -1, 5600);
        int64_t live = PlatLiveBlocks();
        PlatFailAllocAfter(fail);
        EXPECT_EQ(LoadExact(&loaded, value), ERR_NO_MEMORY) << "failing allocation " << fail;
        // Disarms the failure before the store is inspected and freed.
        PlatFailAllocAfter(0);
        EXPECT_EQ(ViewListCount(&loaded), fail - 1);
        EXPECT_EQ(PlatLiveBlocks(), live + fail - 1) << "only the kept entries are live";
        ViewListFree(&loaded);
        // Freeing brings the live count back to where it was before the load.
        EXPECT_EQ(PlatLiveBlocks(), live);
    }
}

TEST_F(ViewList, SerializeWithoutMemoryFailsWithNoBuffer) {
    Store("a.tvl", 1, MakeState(1));
    PlatFailAllocAfter(1);
    // buf and len start non-null and non-zero, so the checks prove the serializer clears both on
    // failure; buf is never dereferenced.
    uint8_t* buf = reinterpret_cast<uint8_t*>(&live_);
    uint32_t len = 5;
    EXPECT_EQ(ViewListSerialize(&store_, &buf, &len), ERR_NO_MEMORY);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
}

// ---- the document key --------------------------------------------------------

TEST(ViewListKey, IsTheFileSizeOrMinusOne) {
    char tmpl[] = "/tmp/tvl-viewkey-XXXXXX";
    // mkdtemp replaces the X's in tmpl with a unique suffix and creates that directory.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string path = std::string(tmpl) + "/doc.tvl";
    PlatFile f = PlatFileCreateUtf8(path.c_str(), 0644);
    ASSERT_NE(f, PLAT_NO_FILE);
    uint8_t bytes[78] = {};
    EXPECT_EQ(PlatFileWrite(f, bytes, 78), 78);
    PlatFileClose(f);

    // Each byte is widened to one UTF-16 unit, which is correct because the path is all ASCII.
    std::u16string u16(path.begin(), path.end());
    // An existing file's key is its size in bytes, 78 here; a missing file and a directory both
    // give -1.
    EXPECT_EQ(ViewListFileKey(u16.c_str()), 78);
    std::u16string missing(tmpl, tmpl + std::strlen(tmpl));
    missing += u"/missing.tvl";
    EXPECT_EQ(ViewListFileKey(missing.c_str()), -1);
    std::u16string dir(tmpl, tmpl + std::strlen(tmpl));
    EXPECT_EQ(ViewListFileKey(dir.c_str()), -1);

    // The file is removed first because rmdir only removes an empty directory.
    unlink(path.c_str());
    rmdir(tmpl);
}

}  // namespace
}  // namespace tvl
