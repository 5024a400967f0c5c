// Fuzz target: arbitrary bytes as bookmark records, parsed and walked.
//
// Input layout: the first two bytes are the declared bookmark count of the
// first record; the third byte chooses where the rest is cut into two records
// (0 = one record); the second record declares the fourth byte as its count.
// Every name and address of the tree is resolved and read to its terminator.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "container/recordlist.h"
#include "loading/bookmarkrecord.h"
#include "platform/platform.h"

namespace {

using namespace tvl;

bool AddRecord(RecordList* list, uint16_t count, const uint8_t* payload, size_t length) {
    if (length > 65535 - 6) return false;
    uint8_t* record = static_cast<uint8_t*>(PlatAlloc(static_cast<int32_t>(length + 6)));
    if (!record) return false;
    StoreU16BE(record, kBookmarkRecordType);
    StoreU16BE(record + 2, 11);
    StoreU16BE(record + 4, count);
    if (length) std::memcpy(record + 6, payload, length);
    if (ListAdd(list, record, kRecordNotInFile, static_cast<int32_t>(length + 6), kListOwned) != ERR_NONE) {
        PlatFree(record);
        return false;
    }
    return true;
}

struct Reads {
    const BookmarkSet* set;
    uint32_t units;
};

bool Visit(void* context, const BookmarkEntry* e, uint32_t) {
    Reads* r = static_cast<Reads*>(context);
    uint32_t n = 0;
    for (uint32_t ref : {e->name, e->address}) {
        const uint16_t* s = BookmarkString(r->set, ref, &n);
        if (s) {
            for (uint32_t i = 0; i <= n; ++i) r->units += s[i];  // the terminator included
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint16_t first = static_cast<uint16_t>((data[0] << 8) | data[1]);
    size_t cut = data[2];
    uint16_t second = data[3];
    data += 4;
    size -= 4;
    if (cut > size) cut = size;

    BookmarkSet set{};
    bool ok = cut == 0 ? AddRecord(&set.list, first, data, size)
                       : AddRecord(&set.list, first, data, cut) && AddRecord(&set.list, second, data + cut, size - cut);
    if (ok) {
        uint32_t tag = (first & 1) ? kBookmarkSourceDocument : kBookmarkSourcePersonal;
        if (ParseBookmarks(&set, tag, nullptr) == ERR_NONE) {
            Reads reads{&set, 0};
            BookmarkWalk(&set, Visit, &reads);
            for (uint32_t i = 0; i < set.count; ++i) {
                const BookmarkEntry* e = BookmarkAt(&set, i);
                if (e) {
                    BookmarkById(&set, e->parent);
                    BookmarkById(&set, e->firstChild);
                    BookmarkById(&set, e->nextSibling);
                }
            }
        }
    }
    FreeBookmarkSet(&set, nullptr);
    return 0;
}
