// Page texts: the document's character table (the character of every shape),
// the extraction of a page's text in reading order into a coded form, and the
// per-document cache of those texts.
//
// Coded page text, one 16-bit unit per entry, ending with 0:
//   kUnitBlockEnd (2) after each block, kUnitItemEnd (3) after each text item,
//   kUnitJoin (4) "the next unit belongs to the character before",
//   kUnitNoChar (5) a position without a character, kUnitGap (32) between
//   words (and between the lines of an item); any other unit is a character.
// A text position is (block, character): the block counts block ends from 0
// (blocks in reading order); the character counts the block's characters from
// 0, where a character directly followed by kUnitJoin is not counted. The
// last character of a word flagged as hyphenated is not part of the text, so
// the character numbers are the glyph numbers of the anchor ranges.
//
// Ownership: a TextCache is a plain record, cleared (zero) before first use
// and freed with TextCacheFree. It belongs to one Document and is used from
// one thread. Page texts are owned blocks of at most 64000 bytes each; the
// cache keeps about 500000 bytes of them at most (oldest dropped first). The
// character table is filled only as far as the shapes built so far, one
// 64000-byte chunk at a time, and freed once every page has been extracted.
//
// Trust: shape numbers, character records and text entries come from the
// file. A shape without a character in the table reads as "?"; every write
// into a text buffer is bounded (-182 when a page's text would not fit).
#pragma once
#include <cstdint>

#include "platform/errors.h"

namespace tvl {

struct DocFile;
struct Document;
struct PageContent;

constexpr uint16_t kUnitEnd = 0;
constexpr uint16_t kUnitBlockEnd = 2;
constexpr uint16_t kUnitItemEnd = 3;
constexpr uint16_t kUnitJoin = 4;
constexpr uint16_t kUnitNoChar = 5;
constexpr uint16_t kUnitGap = 32;
constexpr uint16_t kUnknownChar = '?';

// Characters per character-table chunk (64000 bytes).
constexpr uint32_t kCharsPerChunk = 32000;
// Largest page text, terminator included, in units (64000 bytes).
constexpr uint32_t kMaxPageTextUnits = 32000;
// Trimming: past kTextCacheLimit bytes the cache shrinks to about kTextCacheKeep.
constexpr int64_t kTextCacheLimit = 500000;
constexpr int64_t kTextCacheKeep = 50000;

struct CachedPageText {
    uint16_t* units;   // owned, length + 1 units (the last is 0); null while not cached
    uint32_t length;   // units without the terminator
};

struct TextCache {
    Document* document;       // set by the first extraction
    DocFile* file;            // the document's container: the character records come from it
    uint16_t pageCount;
    CachedPageText* pages;    // pageCount entries, owned
    uint16_t* order;          // cached page indexes, oldest first, a ring of pageCount
    uint32_t orderFirst;
    uint32_t orderCount;      // pages cached
    int64_t bytes;            // bytes of all cached texts, terminators included
    // The character table.
    uint16_t** charChunks;    // owned, charChunkCount entries (null until written)
    uint32_t charChunkCount;
    uint32_t charsCopied;     // characters filled, from shape 0
    uint16_t nextCharRecord;  // the first character record not copied yet
};

// Frees every page text, the character table and the arrays, and clears the
// cache (the character records the table was read from are given back too).
// Null allowed.
void TextCacheFree(TextCache* cache);

// True when page `index`'s text is in the cache.
bool PageTextCached(const TextCache* cache, uint32_t index);

// Adds the text of a laid-out (or reflowed) page to the cache when it is not
// there. -100 when the content is not loaded or belongs to no document;
// -182 when the page's text does not fit 64000 bytes; -600.
ErrorCode ExtractPageText(TextCache* cache, PageContent* content);

// The cached text of page `index` and its length (without the terminator), or
// null when the page is not cached.
const uint16_t* PageTextUnits(const TextCache* cache, uint32_t index, uint32_t* length);

// The character of shape `shape` from the character table ("?" when it has
// none). Exposed for tests.
uint16_t ShapeCharacter(const TextCache* cache, uint32_t shape);

}  // namespace tvl
