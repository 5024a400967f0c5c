// The recent view-state store: a singly linked list of PlatAlloc blocks, each
// holding the entry header followed by its zero-terminated name.
#include "services/viewstate.h"

#include <time.h>

#include <cstring>

#include "platform/platform.h"

namespace tvl {

struct ViewEntry {
    ViewEntry* next;
    ViewState state;
    int32_t key;
    int32_t nameLength;  // bytes, without the terminating zero
    // followed by nameLength + 1 bytes of name
};

namespace {

constexpr uint32_t kRecordFixed = 24;  // ViewState + key, before the name
constexpr uint32_t kRecordExtra = 28;  // record size = name length + this
constexpr uint32_t kEntryCost = 32;    // budget charge = name length + this

char* EntryName(ViewEntry* e) { return reinterpret_cast<char*>(e + 1); }
const char* EntryName(const ViewEntry* e) { return reinterpret_cast<const char*>(e + 1); }

// Name length as the store keeps it: measured up to the zero, cut at the limit.
int32_t NameLength(const char* name) {
    if (!name) return 0;
    int32_t n = 0;
    while (n < kViewNameMax && name[n]) ++n;
    return n;
}

bool Matches(const ViewEntry* e, const char* name, int32_t nameLength, int32_t key) {
    return e->key == key && e->nameLength == nameLength &&
           (nameLength == 0 || std::memcmp(EntryName(e), name, static_cast<size_t>(nameLength)) == 0);
}

ViewEntry* NewEntry(const char* name, int32_t nameLength, int32_t key, const ViewState* state) {
    auto* e = static_cast<ViewEntry*>(PlatAlloc(static_cast<int32_t>(sizeof(ViewEntry)) + nameLength + 1));
    if (!e) return nullptr;
    e->next = nullptr;
    CopyBytes(&e->state, state, sizeof(ViewState));
    e->key = key;
    e->nameLength = nameLength;
    CopyBytes(EntryName(e), name, static_cast<size_t>(nameLength));
    EntryName(e)[nameLength] = 0;
    return e;
}

void FreeChain(ViewEntry* e) {
    while (e) {
        ViewEntry* next = e->next;
        PlatFree(e);
        e = next;
    }
}

}  // namespace

uint32_t ViewListTickCount() {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void ViewListInit(DocViewList* store, uint16_t defaultFlowedSize, int16_t defaultDisplayMode, uint16_t budget) {
    store->first = nullptr;
    store->defaultFlowedSize = defaultFlowedSize;
    store->defaultDisplayMode = defaultDisplayMode;
    store->budget = budget;
}

void ViewListLookup(DocViewList* store, const char* name, int32_t key, ViewState* out) {
    int32_t nameLength = NameLength(name);
    ViewEntry* prev = nullptr;
    ViewEntry* e = store->first;
    while (e && !Matches(e, name, nameLength, key)) {
        prev = e;
        e = e->next;
    }
    if (e) {
        CopyBytes(out, &e->state, sizeof(ViewState));
        if (prev) {
            prev->next = e->next;
            e->next = store->first;
            store->first = e;
        }
    } else {
        std::memset(out, 0, sizeof(ViewState));
        out->displayMode = store->defaultDisplayMode;
        out->flowedSize = static_cast<int16_t>(store->defaultFlowedSize);
    }
    out->lastUsedTick = ViewListTickCount();
}

ErrorCode ViewListStore(DocViewList* store, const char* name, int32_t key, const ViewState* state) {
    int32_t nameLength = NameLength(name);
    ViewEntry* fresh = NewEntry(name, nameLength, key, state);
    if (!fresh) return ERR_NO_MEMORY;
    fresh->next = store->first;
    store->first = fresh;

    // The new entry is not charged: only the older ones compete for the budget.
    uint32_t total = 0;
    ViewEntry* prev = fresh;
    ViewEntry* e = fresh->next;
    while (e) {
        if (Matches(e, name, nameLength, key)) {
            prev->next = e->next;
            PlatFree(e);
            e = prev->next;
            continue;
        }
        uint32_t cost = static_cast<uint32_t>(e->nameLength) + kEntryCost;
        if (total + cost > store->budget) {
            prev->next = nullptr;
            FreeChain(e);
            break;
        }
        total += cost;
        prev = e;
        e = e->next;
    }
    return ERR_NONE;
}

void ViewListFreeValue(uint8_t* buffer) { PlatFree(buffer); }

ErrorCode ViewListSerialize(const DocViewList* store, uint8_t** buffer, uint32_t* length) {
    *buffer = nullptr;
    *length = 0;
    uint32_t total = 0;
    const ViewEntry* stop = store->first;
    while (stop) {
        uint32_t size = static_cast<uint32_t>(stop->nameLength) + kRecordExtra;
        if (total + size > store->budget) break;
        total += size;
        stop = stop->next;
    }
    if (total == 0) return ERR_NONE;

    auto* out = static_cast<uint8_t*>(PlatAlloc(static_cast<int32_t>(total)));
    if (!out) return ERR_NO_MEMORY;
    uint8_t* p = out;
    for (const ViewEntry* e = store->first; e != stop; e = e->next) {
        CopyBytes(p, &e->state, sizeof(ViewState));
        CopyBytes(p + 20, &e->key, 4);
        CopyBytes(p + kRecordFixed, EntryName(e), static_cast<size_t>(e->nameLength) + 1);
        // The padding is never read back; zero it so the value is deterministic.
        std::memset(p + kRecordFixed + e->nameLength + 1, 0, 3);
        p += static_cast<uint32_t>(e->nameLength) + kRecordExtra;
    }
    *buffer = out;
    *length = total;
    return ERR_NONE;
}

ErrorCode ViewListLoad(DocViewList* store, const uint8_t* buffer, uint32_t length) {
    ViewEntry** tail = &store->first;
    while (*tail) tail = &(*tail)->next;
    if (!buffer) return ERR_NONE;

    // Every byte of the value is untrusted: a record is taken only when its
    // fixed part and its whole name, terminator included, lie inside the value.
    // The trailing padding of the last record may be missing; it is never read.
    uint32_t pos = 0;
    while (length - pos > kRecordFixed) {
        const uint8_t* rec = buffer + pos;
        const uint8_t* name = rec + kRecordFixed;
        uint32_t room = length - pos - kRecordFixed;
        uint32_t limit = room < static_cast<uint32_t>(kViewNameMax) + 1 ? room : kViewNameMax + 1;
        const void* zero = std::memchr(name, 0, limit);
        if (!zero) break;  // name runs past the value, or is longer than any we write
        int32_t nameLength = static_cast<int32_t>(static_cast<const uint8_t*>(zero) - name);

        ViewState state;
        int32_t key;
        CopyBytes(&state, rec, sizeof(ViewState));
        CopyBytes(&key, rec + 20, 4);
        ViewEntry* e = NewEntry(reinterpret_cast<const char*>(name), nameLength, key, &state);
        if (!e) return ERR_NO_MEMORY;
        *tail = e;
        tail = &e->next;

        uint32_t size = static_cast<uint32_t>(nameLength) + kRecordExtra;
        if (size >= length - pos) break;
        pos += size;
    }
    return ERR_NONE;
}

void ViewListFree(DocViewList* store) {
    FreeChain(store->first);
    store->first = nullptr;
}

int ViewListCount(const DocViewList* store) {
    int n = 0;
    for (const ViewEntry* e = store->first; e; e = e->next) ++n;
    return n;
}

int32_t ViewListFileKey(const char16_t* path) {
    PlatFile f = PlatFileOpen(path, 0);
    if (f == PLAT_NO_FILE) return -1;
    int64_t size = PlatFileSeek(f, 2, 0);
    PlatFileClose(f);
    if (size < 0) return -1;
    // The key is 32-bit; larger files keep a stable (wrapped) key.
    return static_cast<int32_t>(static_cast<uint32_t>(size));
}

}  // namespace tvl
