// Page text extraction, search and range text over small documents whose
// text is known, one table per operation.
#include <cstring>

#include "common/leakcheck.h"
#include "container/recordlist.h"
#include "content/pagedecode.h"
#include "textfixture.h"

namespace tvl {
namespace {

using namespace texttest;

class Text : public common::LeakCheckedTest {};

// ---- extraction ------------------------------------------------------------------------

// Marks the first word of the first line of the page's first text item as
// hyphenated (its last character is the hyphen layout added).
void HyphenateFirstWord(builder::Model* m) { m->pages[0].blocks[0].texts[0].lines[0].words[0].flags = 1; }

// The character records then give the second character's shape the
// character 1, the mark of a shape without a character.
void ShapeWithoutCharacter(builder::Model* m) { m->pages[0].blocks[0].texts[0].lines[0].words[0].chars[1].codepoint = 1; }

// Swaps the two blocks' reading-order positions, so with kTwoBlocks the block lower on the page is
// extracted first, as the "second/#first/#" expectation shows.
void SwapReadingOrder(builder::Model* m) {
    std::swap(m->pages[0].blocks[0].readingOrder, m->pages[0].blocks[1].readingOrder);
}

// Two blocks, one above the other; the second also holds a shapes item, which adds no text: its
// expected form is "second/#" with a single item end.
const char kTwoBlocks[] = R"({"pages": [{"width": 800, "height": 1000, "blocks": [
  {"box": [20, 20, 700, 0], "items": [{"type": "text", "paragraphs": "first"}]},
  {"box": [20, 300, 700, 0], "items": [{"type": "text", "paragraphs": "second"},
                                        {"type": "shapes", "shapes": [{"rect": [0, 0, 10, 10]}]}]}]}]})";

TEST_F(Text, ExtractionWritesWordsLinesItemsAndBlocksInReadingOrder) {
    struct Case {
        const char* name;
        std::string json;
        // Applied to the laid-out model before it is written; an empty function leaves the model
        // as built.
        ModelEdit edit;
        // In Shown's form: '/' ends an item, '#' ends a block, and lines of one item are joined by
        // a single space.
        const char* expected;
    } cases[] = {
        {"words of one line", OneBlock({{"ab cd"}}), {}, "ab cd/#"},
        {"lines of an item joined by a gap", OneBlock({{"ab cd", "ef"}}), {}, "ab cd ef/#"},
        {"each item ends", OneBlock({{"ab"}, {"cd"}}), {}, "ab/cd/#"},
        {"hyphenated word joined to the next line", OneBlock({{"con-", "tinued words"}}), HyphenateFirstWord,
         "continued words/#"},
        {"a shape without a character reads as ?", OneBlock({{"abc"}}), ShapeWithoutCharacter, "a?c/#"},
        {"blocks in document order", kTwoBlocks, {}, "first/#second/#"},
        {"blocks in reading order", kTwoBlocks, SwapReadingOrder, "second/#first/#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextDoc d(c.json, c.edit);
        ASSERT_NE(d.doc, nullptr) << d.err;
        // Extraction is on demand: the page has no cached text until Extract runs, and afterwards
        // it does.
        EXPECT_FALSE(IsPageTextCached(d.doc, 0));
        ASSERT_EQ(d.Extract(0), ERR_NONE);
        EXPECT_TRUE(IsPageTextCached(d.doc, 0));
        EXPECT_EQ(Shown(d.Cache(), 0), c.expected);
    }
}

TEST_F(Text, ShapesOutsideTheCharacterTableReadAsQuestionMarks) {
    TextDoc d(OneBlock({{"ab"}}));
    ASSERT_EQ(d.Extract(0), ERR_NONE);
    // Every page is cached now, so the table was given back: any shape reads "?".
    EXPECT_EQ(ShapeCharacter(d.Cache(), 0), u'?');
    // The largest shape index and a null cache fall back to '?' as well, so no shape index can
    // read outside the table.
    EXPECT_EQ(ShapeCharacter(d.Cache(), 0xFFFFFFFF), u'?');
    EXPECT_EQ(ShapeCharacter(nullptr, 3), u'?');
}

// ---- text entries ------------------------------------------------------------------------

struct Entry {
    // The block index, then the half-open span of positions the text replaces; positions count
    // characters only, not spaces, so in "ab cd ef" position 4 is 'e' and {0, 4, 6} covers "ef".
    int block, first, end;
    std::u16string text;
};

// Loads page 1, gives it the text entries (as the loader files record type
// 44) and extracts its text.
ErrorCode ExtractWithEntries(TextDoc& d, const std::vector<Entry>& entries, std::string* shown) {
    ErrorCode err = ERR_NONE;
    Page* page = LoadPage(d.doc, 0, nullptr, &err);
    if (!page) return err;
    // The record begins with the entry count, then gives one (block, first, end) triple per entry,
    // and only after all the triples does it give the texts.
    std::vector<int16_t> v{int16_t(entries.size())};
    for (const Entry& e : entries) v.insert(v.end(), {int16_t(e.block), int16_t(e.first), int16_t(e.end)});
    for (const Entry& e : entries) {
        // Each text is written as 16-bit units ending with a 0 unit. The texts follow the triples
        // in the same order.
        for (char16_t c : e.text) v.push_back(int16_t(c));
        v.push_back(0);
    }
    // The record is filed on the page's list for type 44. Its size is given both in units and in
    // bytes, at two bytes per unit.
    err = ListAddRecord(PageList(&page->laidOut, 44), 44, 12, v.data(), uint16_t(v.size()), int32_t(2 * v.size()));
    // The entries are decoded into the page's derived data before ExtractPageText runs. An error
    // at any step skips the steps after it.
    if (err == ERR_NONE) err = DecodePageTextEntries(page->laidOut.lists, &page->laidOut.derived, page->file);
    if (err == ERR_NONE) err = ExtractPageText(d.Cache(), &page->laidOut);
    UnloadPage(page);
    // Shown reads the document's text cache rather than the page, so it still works after the page
    // has been unloaded.
    if (err == ERR_NONE) *shown = Shown(d.Cache(), 0);
    return err;
}

TEST_F(Text, TextEntriesReplaceSpansOfABlock) {
    // The 0x0004 unit in an entry's text comes out of extraction as a join mark, which Shown
    // writes as '+'.
    const std::u16string join = u"x\u0004y";
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        ErrorCode code;
        // Read only when code is ERR_NONE; the refused case leaves it empty.
        const char* expected;
    } cases[] = {
        {"a word replaced, a space before the next word", {{0, 2, 4, u"XY"}}, ERR_NONE, "ab XY ef/#"},
        {"the last word replaced, spaces before the item end dropped", {{0, 4, 6, u"Z  "}}, ERR_NONE, "ab cd Z/#"},
        {"entries in order both apply", {{0, 0, 2, u"Q"}, {0, 4, 6, u"R"}}, ERR_NONE, "Q cd R/#"},
        {"an entry before the previous one is skipped", {{0, 4, 6, u"R"}, {0, 0, 2, u"Q"}}, ERR_NONE, "ab cd R/#"},
        {"an entry outside the text is skipped", {{3, 0, 2, u"Q"}}, ERR_NONE, "ab cd ef/#"},
        {"join marks are kept", {{0, 0, 2, join}}, ERR_NONE, "x+y cd ef/#"},
        {"a text that does not fit a page text is refused", {{0, 0, 2, std::u16string(31994, u'w')}},
         ERR_TOO_LARGE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses a fresh document, so entries and cached text from one case cannot carry
        // over into the next.
        TextDoc d(OneBlock({{"ab cd ef"}}));
        std::string shown;
        ASSERT_EQ(ExtractWithEntries(d, c.entries, &shown), c.code);
        if (c.code == ERR_NONE) {
            EXPECT_EQ(shown, c.expected);
        } else {
            // A refused entry leaves page 0 without cached text.
            EXPECT_FALSE(IsPageTextCached(d.doc, 0));
        }
    }
}

// ---- search ------------------------------------------------------------------------------

// Block 0: "other the Other" (characters 0-12), then "ab" / "cd" on two lines
// of one item (13-16), then "ef" in an item of its own (17-18).
const std::vector<std::vector<std::string>> kSearchItems = {{"other the Other"}, {"ab", "cd"}, {"ef"}};

// Used both as a start meaning the end of the page and as what every field of the range becomes on
// a miss.
constexpr int16_t E = kAnchorEnd;

TEST_F(Text, SearchFindsTheNextOrPreviousMatchFromARange) {
    struct Case {
        const char* name;
        const char* pattern;
        uint16_t flags;
        int16_t from[4];  // start block, glyph, end block, glyph
        bool found;
        // The range after the search. "b c" spans 14 to 16 because the line end between "ab" and
        // "cd" reads as a space, while an item end never matches one.
        int16_t match[4];
    } cases[] = {
        {"inside a word", "the", 0, {0, 0, 0, 0}, true, {0, 1, 0, 4}},
        {"whole words skip the one inside other", "the", kSearchWholeWords, {0, 0, 0, 0}, true, {0, 5, 0, 8}},
        {"lower case finds a capital", "OTHER", 0, {0, 0, 0, 0}, true, {0, 0, 0, 5}},
        {"match case", "Other", kSearchMatchCase, {0, 0, 0, 0}, true, {0, 8, 0, 13}},
        {"across a line end of one item", "b c", 0, {0, 0, 0, 0}, true, {0, 14, 0, 16}},
        {"never across an item end", "d e", 0, {0, 0, 0, 0}, false, {E, E, E, E}},
        {"a miss", "zzz", 0, {0, 0, 0, 0}, false, {E, E, E, E}},
        {"from the end of the page means from its start", "other", 0, {E, E, E, E}, true, {0, 0, 0, 5}},
        {"on from a match", "other", 0, {0, 0, 0, 5}, true, {0, 8, 0, 13}},
        {"on from the last match", "other", 0, {0, 8, 0, 13}, false, {E, E, E, E}},
        {"backward from the end of the page", "other", kSearchBackward, {E, E, E, E}, true, {0, 8, 0, 13}},
        {"backward from a match", "other", kSearchBackward, {0, 8, 0, 13}, true, {0, 0, 0, 5}},
        {"backward from a match at the first character", "other", kSearchBackward, {0, 0, 0, 5}, false,
         {E, E, E, E}},
        {"backward from a one-character range at the start", "o", kSearchBackward, {0, 0, 0, 1}, false,
         {E, E, E, E}},
        {"backward whole words", "the", kSearchBackward | kSearchWholeWords, {E, E, E, E}, true, {0, 5, 0, 8}},
        {"backward across a line end", "b c", kSearchBackward, {E, E, E, E}, true, {0, 14, 0, 16}},
    };
    TextDoc d(OneBlock(kSearchItems));
    ASSERT_EQ(d.Extract(0), ERR_NONE);
    // Confirms the layout the positions rely on: one block with three items, and the two lines of
    // the second item joined by a space.
    ASSERT_EQ(Shown(d.Cache(), 0), "other the Other/ab cd/ef/#");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh state, freed at the end of the case. The pattern is passed as
        // UTF-16 units with an explicit length.
        SearchState s;
        SearchStateInit(&s);
        const std::u16string p = U16(c.pattern);
        ASSERT_EQ(SearchStateSetPattern(&s, reinterpret_cast<const uint16_t*>(p.data()), uint32_t(p.size())),
                  ERR_NONE);
        s.flags = c.flags;
        // An anchor position gives the page first, then the block and the glyph. The remaining
        // fields stay 0 for text ranges.
        s.start = AnchorPosition{0, c.from[0], c.from[1], 0, 0, 0};
        s.end = AnchorPosition{0, c.from[2], c.from[3], 0, 0, 0};
        // SearchPage writes the match back into start and end. valid tracks found: 1 on a match, 0
        // on a miss.
        ASSERT_EQ(SearchPage(d.Cache(), &s), ERR_NONE);
        EXPECT_EQ(s.found, c.found);
        EXPECT_EQ(s.valid, c.found ? 1 : 0);
        EXPECT_EQ(s.start.block, c.match[0]);
        EXPECT_EQ(s.start.glyph, c.match[1]);
        EXPECT_EQ(s.end.block, c.match[2]);
        EXPECT_EQ(s.end.glyph, c.match[3]);
        SearchStateFree(&s);
    }
}

TEST_F(Text, SearchRefusesPagesNotCachedAndStartsBeyondTheText) {
    TextDoc d(OneBlock({{"ab"}}));
    SearchState s;
    SearchStateInit(&s);
    const uint16_t pat[] = {'a'};
    ASSERT_EQ(SearchStateSetPattern(&s, pat, 1), ERR_NONE);
    // The search does not extract text by itself: before Extract it answers ERR_BAD_DATA.
    EXPECT_EQ(SearchPage(d.Cache(), &s), ERR_BAD_DATA) << "page not cached";
    ASSERT_EQ(d.Extract(0), ERR_NONE);
    // "ab" has only positions 0 and 1, so a start at 9 lies beyond the text.
    s.start.glyph = 9;
    EXPECT_EQ(SearchPage(d.Cache(), &s), ERR_BAD_DATA) << "start beyond the text";
    // An empty pattern finds nothing and leaves the range as it was.
    ASSERT_EQ(SearchStateSetPattern(&s, pat, 0), ERR_NONE);
    s.start.glyph = 1;
    EXPECT_EQ(SearchPage(d.Cache(), &s), ERR_NONE);
    EXPECT_FALSE(s.found);
    EXPECT_EQ(s.start.glyph, 1);
    SearchStateFree(&s);
}

// ---- range text --------------------------------------------------------------------------

TEST_F(Text, RangeTextOfPositionsOnOnePage) {
    struct Case {
        const char* name;
        int16_t range[4];
        // The room counts the terminator. In the refused case, room 6 cannot hold six units plus
        // the 0.
        uint32_t room;  // 0: length only
        ErrorCode code;
        const char* expected;
        uint32_t length;
    } cases[] = {
        {"two items of two letters", {0, 0, 0, 4}, 0, ERR_NONE, "", 6},
        {"the same into a buffer", {0, 0, 0, 4}, 7, ERR_NONE, "ab\r\ncd", 6},
        {"no room for the terminator", {0, 0, 0, 4}, 6, ERR_BAD_DATA, "", 0},
        {"the whole page keeps the last item end", {0, 0, E, E}, 9, ERR_NONE, "ab\r\ncd\r\n", 8},
        {"inside the items", {0, 1, 0, 3}, 9, ERR_NONE, "b\r\nc", 4},
        {"an empty range", {0, 2, 0, 2}, 1, ERR_NONE, "", 0},
        {"a position beyond the block", {0, 0, 0, 9}, 0, ERR_BAD_DATA, "", 0},
        {"a block beyond the page", {3, 0, 3, 1}, 0, ERR_BAD_DATA, "", 0},
    };
    TextDoc d(OneBlock({{"ab"}, {"cd"}}));
    ASSERT_EQ(d.Extract(0), ERR_NONE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnchorRange r{kAnchorText, 1, {0, c.range[0], c.range[1], 0, 0, 0}, {0, c.range[2], c.range[3], 0, 0, 0}};
        // The buffer is one unit larger than the room and filled with 0xEEEE, so any unit written
        // past the room shows.
        std::vector<uint16_t> buffer(c.room + 1, 0xEEEE);
        // On input the room; on output the number of units written, not counting the terminator.
        uint32_t length = c.room;
        // A null buffer asks only for the length.
        ASSERT_EQ(PageRangeText(d.Cache(), &r, c.room ? buffer.data() : nullptr, &length), c.code);
        if (c.code != ERR_NONE) {
            if (c.room) {
                EXPECT_EQ(buffer[0], 0xEEEE) << "nothing written";
            }
            continue;
        }
        EXPECT_EQ(length, c.length);
        if (c.room) {
            EXPECT_EQ(Ascii(buffer.data(), length), c.expected);
            EXPECT_EQ(buffer[length], 0);
            EXPECT_EQ(buffer[c.room], 0xEEEE) << "nothing past the room given";
        }
    }
    // Page 1 of a one-page document.
    AnchorRange other{kAnchorText, 1, {1, 0, 0, 0, 0, 0}, {1, 0, 1, 0, 0, 0}};
    uint32_t length = 0;
    EXPECT_EQ(PageRangeText(d.Cache(), &other, nullptr, &length), ERR_BAD_DATA) << "a page beyond the document";
}

// ---- the cache -----------------------------------------------------------------------------

TEST_F(Text, CacheDropsTheOldestPagesPastItsLimit) {
    // Generates 110 pages of text, about 10 kB each per the check below.
    const char kLong[] = R"({"pageSize": {"width": 816, "height": 1056}, "pages": [
        {"generate": {"pages": 110, "seed": 7, "size": 10, "paragraphs": 6, "words": [60, 110]}}]})";
    TextDoc d(kLong);
    ASSERT_NE(d.doc, nullptr);
    std::string first;
    bool dropped = false;
    for (uint16_t p = 0; p < 110; ++p) {
        ASSERT_EQ(d.Extract(p), ERR_NONE);
        if (p == 0) first = Shown(d.Cache(), 0);
        const TextCache* c = d.Cache();
        // The cache never holds more than kTextCacheLimit bytes after any extraction.
        EXPECT_LE(c->bytes, kTextCacheLimit) << p;
        EXPECT_TRUE(PageTextCached(c, p)) << "the newest page stays";
        // What is cached is always the pages extracted last.
        for (uint16_t q = 0; q <= p; ++q) {
            // Page q is cached exactly when it is among the last orderCount pages extracted. For
            // example, after p = 30 with orderCount 8, only pages 23 to 30 remain.
            const bool expected = q + c->orderCount > p;
            EXPECT_EQ(PageTextCached(c, q), expected) << q << " after " << p;
        }
        if (!dropped && !PageTextCached(c, 0)) {
            dropped = true;
            // When page 0 is first dropped, the cache has been trimmed to at most kTextCacheKeep
            // bytes, unless only one page is left.
            EXPECT_TRUE(c->bytes <= kTextCacheKeep || c->orderCount == 1) << c->bytes;
            // The first drop must come after page 20.
            EXPECT_GT(p, 20) << "pages of about 10 kB each";
        }
    }
    EXPECT_TRUE(dropped);
    // A dropped page is extracted again, the same.
    ASSERT_EQ(d.Extract(0), ERR_NONE);
    EXPECT_EQ(Shown(d.Cache(), 0), first);
}

TEST_F(Text, EveryAllocationFailureCleansUp) {
    const std::vector<std::vector<std::string>> items = {{"ab cd", "ef"}, {"gh"}};
    // The container keeps the records it read until it is closed, so blocks
    // are counted with the document closed.
    for (int64_t n = 1;; ++n) {
        const int64_t live = PlatLiveBlocks();
        ErrorCode err = ERR_NONE;
        AnchorRange r{kAnchorText, 0, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}};
        uint32_t length = 0;
        {
            TextDoc d(OneBlock(items));
            ASSERT_NE(d.doc, nullptr);
            PlatFailAllocAfter(n);
            // Zero-terminated, since FindInPage takes no length.
            const uint16_t pattern[] = {'c', 'd', 0};
            Page* page = LoadPage(d.doc, 0, nullptr, &err);
            // When loading fails, err already holds the error from LoadPage, and FindInPage is
            // skipped.
            if (page) err = FindInPage(d.doc, page, pattern, 0, &r);
            // With a null buffer, RangeText only measures the match.
            if (err == ERR_NONE) err = RangeText(d.doc, page, &r, nullptr, &length);
            PlatFailAllocAfter(0);
            UnloadPage(page);
        }
        EXPECT_EQ(PlatLiveBlocks(), live) << n;
        if (err == ERR_NONE) {
            // "cd" follows 'a' at 0 and 'b' at 1, so it starts at position 2 and its text is two
            // units long.
            EXPECT_EQ(r.start.glyph, 2);
            EXPECT_EQ(length, 2u);
            break;
        }
        EXPECT_EQ(err, ERR_NO_MEMORY) << n;
        ASSERT_LT(n, 200);
    }
}

}  // namespace
}  // namespace tvl
