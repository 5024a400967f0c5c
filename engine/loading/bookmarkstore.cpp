// Changing a parsed bookmark tree (see bookmarkstore.h).
#include "loading/bookmarkstore.h"

#include "platform/platform.h"

namespace tvl {

namespace {

constexpr uint32_t kEntrySize = sizeof(BookmarkEntry);
// Each growth step adds 100 entries (6400 bytes) or 100 order slots (200 bytes).
constexpr uint32_t kGrow = 100;
// This is the smallest new texts chunk; a longer text gets a chunk of exactly its own size.
constexpr uint32_t kTextChunk = 12800;
// An order slot holding this value has no entry; it is also the low half of kBookmarkNone.
constexpr uint16_t kFree = 0xFFFF;

// Counts whole entries over all entry chunks, used or not; entriesStored says how many of them are
// taken.
uint32_t EntryCapacity(const BookmarkSet* set) { return static_cast<uint32_t>(TableSize(set->entries) / kEntrySize); }
uint32_t OrderSlots(const BookmarkSet* set) { return static_cast<uint32_t>(TableSize(set->order) / 2); }

// Subtracts each order chunk's slot count in turn: number 150 with two 100-slot chunks lands on
// slot 50 of the second. Returns null past the last chunk or in a chunk without bytes.
uint16_t* OrderSlot(const BookmarkSet* set, uint32_t number) {
    const ChunkedTable* t = set->order;
    for (int32_t c = 0; c < t->count; ++c) {
        const uint32_t n = static_cast<uint32_t>(t->chunkSizes[c]) / 2;
        if (number < n) return t->chunks[c] ? reinterpret_cast<uint16_t*>(t->chunks[c]) + number : nullptr;
        number -= n;
    }
    return nullptr;
}

// The slot of `number`, or a free slot's value when the table has none.
const uint16_t* OrderSlotOrFree(const BookmarkSet* set, uint32_t number) {
    static const uint16_t kFreeSlot = kFree;
    // Lets slot 0 of a tree whose order table is still empty be read without a null check.
    const uint16_t* slot = number < OrderSlots(set) ? OrderSlot(set, number) : nullptr;
    return slot ? slot : &kFreeSlot;
}

// One past the highest number in use.
uint32_t HighWater(const BookmarkSet* set) {
    // Scans down from the last slot, so released numbers above the top live one are not counted.
    // With 0..4 used and 4 released the result is 4, and 4 is handed out again.
    for (uint32_t n = OrderSlots(set); n > 0; --n) {
        const uint16_t* slot = OrderSlot(set, n - 1);
        if (slot && *slot != kFree) return n;
    }
    return 0;
}

ErrorCode GrowEntries(BookmarkSet* set) {
    ErrorCode e = TableAddChunk(set->entries, int32_t(kGrow * kEntrySize));
    if (e != ERR_NONE) return e;
    // The chunk just added is always the last one.
    BookmarkEntry* chunk = reinterpret_cast<BookmarkEntry*>(set->entries->chunks[set->entries->count - 1]);
    for (uint32_t i = 0; i < kGrow; ++i) {
        chunk[i] = BookmarkEntry{};
        // Unused entries carry id kBookmarkNone, so lookups and walks never take them for live
        // bookmarks.
        chunk[i].id = chunk[i].parent = chunk[i].nextSibling = chunk[i].firstChild = kBookmarkNone;
    }
    return ERR_NONE;
}

ErrorCode GrowOrder(BookmarkSet* set) {
    ErrorCode e = TableAddChunk(set->order, int32_t(kGrow * 2));
    if (e != ERR_NONE) return e;
    uint16_t* chunk = reinterpret_cast<uint16_t*>(set->order->chunks[set->order->count - 1]);
    for (uint32_t i = 0; i < kGrow; ++i) chunk[i] = kFree;
    return ERR_NONE;
}

// Fills the next unused entry as bookmark `number` and records that entry's index in the number's
// order slot. Callers must already have room in both tables: neither the entry pointer nor the
// slot pointer is checked for null here.
BookmarkEntry* Take(BookmarkSet* set, uint32_t number) {
    BookmarkEntry* e = BookmarkAt(set, set->entriesStored);
    *e = BookmarkEntry{};
    e->id = set->sourceTag | number;
    e->parent = e->nextSibling = e->firstChild = kBookmarkNone;
    // Only non-root entries get the loaded-bookmark defaults; the root keeps zeros and no parent.
    if (number != 0) {
        e->linkType = 2;
        e->anchorKind = 1;
        // Five of the six end values become -1; the spare sixth stays 0.
        for (int i = 0; i < 5; ++i) e->anchorEnd[i] = -1;
        e->anchorValid = 1;
        e->viewMode = 1;
        e->zoom = -1;
        // The parent is the root, whose id is the source tag OR 0.
        e->parent = set->sourceTag;
    }
    *OrderSlot(set, number) = set->entriesStored;
    ++set->entriesStored;
    ++set->count;
    return e;
}

}  // namespace

BookmarkEntry* NewBookmark(BookmarkSet* set, ErrorCode* err) {
    ErrorCode local = ERR_NONE;
    if (!err) err = &local;
    *err = ERR_NONE;
    if (!set || !set->entries || !set->order || !set->texts || !set->sourceTag) {
        *err = ERR_BAD_DATA;
        return nullptr;
    }
    // The root is found by id, so a released root, or slot 0 pointing at some other entry, counts
    // as missing.
    const bool hasRoot = BookmarkById(set, set->sourceTag) != nullptr;
    uint32_t number = HighWater(set);
    if (!hasRoot && number == 0) number = 1;  // 0 goes to the root made below
    // number + 1 slots must fit, so numbers 0..31999 are allowed.
    if (number + 1 > kMaxBookmarks) {
        *err = ERR_TOO_LARGE;
        return nullptr;
    }
    // A file whose number 0 is not a root: nothing can be added under it.
    if (!hasRoot && *OrderSlotOrFree(set, 0) != kFree) {
        *err = ERR_BAD_DATA;
        return nullptr;
    }
    // Room first, so that a failure leaves the tree as it was.
    const uint32_t need = hasRoot ? 1 : 2;
    // Two entries are needed when the root must be made too. Growth repeats in 100-entry chunks
    // until both fit.
    while (set->entriesStored + need > EntryCapacity(set))
        if ((*err = GrowEntries(set)) != ERR_NONE) return nullptr;
    while (number + 1 > OrderSlots(set))
        if ((*err = GrowOrder(set)) != ERR_NONE) return nullptr;
    // The root is taken first, so it gets number 0 and the entry just before the new bookmark.
    if (!hasRoot) Take(set, 0);
    return Take(set, number);
}

void ReleaseBookmark(BookmarkSet* set, BookmarkEntry* entry) {
    // An entry that is already released has id kBookmarkNone, whose high half is 0, so it is
    // ignored; releasing twice lowers count once.
    if (!set || !entry || (entry->id & 0xFFFF0000u) != set->sourceTag) return;
    const uint32_t number = entry->id & 0xFFFFu;
    // A number beyond the order table has no slot to clear.
    if (uint16_t* slot = number < OrderSlots(set) ? OrderSlot(set, number) : nullptr) *slot = kFree;
    entry->id = kBookmarkNone;
    if (set->count > 0) --set->count;
}

ErrorCode StoreBookmarkText(BookmarkSet* set, const uint16_t* units, uint32_t count, uint32_t reuse, uint32_t* ref) {
    *ref = 0;
    if (count > kMaxBookmarkTextUnits) return ERR_TOO_LARGE;
    uint32_t oldUnits = 0;
    const uint16_t* old = reuse ? BookmarkString(set, reuse, &oldUnits) : nullptr;
    // A reused text at least as long as the new one is overwritten in place. Its old tail up to
    // the old terminator is zeroed, so nothing of it shows after the new terminator.
    if (old && oldUnits >= count) {
        uint16_t* at = const_cast<uint16_t*>(old);
        CopyBytes(at, units, count * 2);
        for (uint32_t i = count; i <= oldUnits; ++i) at[i] = 0;
        *ref = reuse;
        return ERR_NONE;
    }
    // The byte count includes the terminator: 10 units take 22 bytes.
    const uint32_t bytes = (count + 1) * 2;
    const uint32_t capacity = static_cast<uint32_t>(TableSize(set->texts));
    if (set->textBytes + bytes > capacity) {
        ErrorCode e = TableAddChunk(set->texts, int32_t(bytes > kTextChunk ? bytes : kTextChunk));
        if (e != ERR_NONE) return e;
        // Jumping to the old capacity puts the text at byte 0 of the new chunk.
        set->textBytes = capacity;  // the rest of the last chunk stays unused
    }
    const uint32_t offset = set->textBytes;
    // The offset inside the last chunk is the table offset minus all earlier chunk sizes: offset
    // 12800 over chunks of 12800 and 12800 gives 0.
    uint16_t* at = const_cast<uint16_t*>(reinterpret_cast<const uint16_t*>(
        set->texts->chunks[set->texts->count - 1] + (offset - (TableSize(set->texts) - set->texts->chunkSizes[set->texts->count - 1]))));
    CopyBytes(at, units, count * 2);
    at[count] = 0;
    set->textBytes += bytes;
    *ref = BookmarkTextRef(offset);
    return ERR_NONE;
}

}  // namespace tvl
