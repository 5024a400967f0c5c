// The store of recently viewed documents' view states (page, display mode,
// full screen, rotation, flowed size, scroll position), most recently used
// first, bounded by a byte budget, and its binary settings value "DocViewList".
//
// A document is known by its name (bytes, compared exactly, at most
// kViewNameMax bytes: longer names are cut there on store and lookup alike)
// together with its file size (the key). Every entry is one PlatAlloc block
// owned by the store; ViewListFree gives them all back.
//
// Serialized value, records back to back, numbers in processor order:
//   0  ViewState (20 bytes)   20  key (i32)   24  name, zero   then 3 padding bytes
// so a record is name length + 28 bytes. The value is untrusted on load.
#pragma once
#include <cstdint>

#include "platform/errors.h"

namespace tvl {

// Copied as one 20-byte block, also into and out of the settings value.
struct ViewState {
    int16_t page;         // page index
    int16_t displayMode;  // -1 Whole Page, -2 Flowed, or a zoom percent
    int16_t fullScreen;   // 0 or 1
    int16_t rotation;     // 0 or 270
    int16_t flowedSize;   // 0 to 4
    int16_t scrollX;
    int16_t scrollY;
    int16_t padding;
    // Milliseconds of a monotonic clock at the last use. Informational only:
    // the store orders by position (most recent first), never by this value,
    // so its 32-bit wrap does no harm.
    uint32_t lastUsedTick;
};
static_assert(sizeof(ViewState) == 20, "ViewState is stored as a 20-byte block");

constexpr int kViewNameMax = 260;            // longest name kept, in bytes
constexpr uint16_t kViewListDefaultBudget = 5600;
constexpr uint16_t kViewListDefaultFlowedSize = 2;
constexpr int16_t kViewListDefaultDisplayMode = -1;

struct ViewEntry;  // private to the store

struct DocViewList {
    ViewEntry* first = nullptr;  // most recently used
    uint16_t defaultFlowedSize = kViewListDefaultFlowedSize;
    int16_t defaultDisplayMode = kViewListDefaultDisplayMode;
    uint16_t budget = kViewListDefaultBudget;  // bytes; an entry counts name length + 32
};

// Makes an empty store (does not free what `store` held before).
void ViewListInit(DocViewList* store, uint16_t defaultFlowedSize, int16_t defaultDisplayMode, uint16_t budget);

// Fills `out` with the remembered state of (name, key), moving that entry to
// the front, or with the defaults when there is none. Either way out's tick is
// the current one; the stored entry keeps its own.
void ViewListLookup(DocViewList* store, const char* name, int32_t key, ViewState* out);

// Puts (name, key, state) first, drops an older entry of the same document and
// evicts older entries that no longer fit the budget. 0, or -600 (store unchanged).
ErrorCode ViewListStore(DocViewList* store, const char* name, int32_t key, const ViewState* state);

// The settings value for the entries, from the first, that fit the budget.
// Nothing fits or the store is empty: *buffer null, *length 0, result 0.
// Otherwise *buffer is a PlatAlloc block the caller frees with
// ViewListFreeValue (or PlatFree); -600 when it cannot be allocated.
ErrorCode ViewListSerialize(const DocViewList* store, uint8_t** buffer, uint32_t* length);
// Frees a value made by ViewListSerialize. Null allowed.
void ViewListFreeValue(uint8_t* buffer);

// Appends the records of a settings value to the store. Only complete records
// are taken: a record whose name does not end inside the value, or whose name
// is longer than kViewNameMax, ends the walk. 0, or -600 keeping the entries
// made so far.
ErrorCode ViewListLoad(DocViewList* store, const uint8_t* buffer, uint32_t length);

// Frees every entry; the store is empty afterwards and may be reused.
void ViewListFree(DocViewList* store);

// Entries currently held (for the shell's diagnostics and for tests).
int ViewListCount(const DocViewList* store);

// The key of a document: its size in bytes, found by opening it for reading
// and seeking to its end; -1 when it cannot be opened.
int32_t ViewListFileKey(const char16_t* path);

// The current tick (milliseconds of a monotonic clock, wrapping at 32 bits).
uint32_t ViewListTickCount();

}  // namespace tvl
