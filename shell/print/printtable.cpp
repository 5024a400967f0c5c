// The printing table; see printtable.h.
#include "print/printtable.h"

#include <algorithm>
#include <cstring>

// Entries 0..230 are fixed: the colour cube, then greys and five more colours. The page's colours
// go in 231 and after.
void BuildPrintingTable(uint8_t table[768], const uint8_t* pagePalette, int pageColours) {
    // Entries after the page's colours stay zero. For example, with 10 page colours, entries
    // 241..255 are black.
    std::memset(table, 0, 768);
    static const uint8_t kLevels[6] = {255, 204, 153, 102, 51, 0};
    int n = 0;
    auto put = [&](int r, int g, int b) {
        table[n * 3] = uint8_t(r);
        table[n * 3 + 1] = uint8_t(g);
        table[n * 3 + 2] = uint8_t(b);
        ++n;
    };
    // The cube: blue 255, 204, 153 first, then 102, 51, 0; green innermost.
    for (int half = 0; half < 2; ++half)
        for (int r = 0; r < 6; ++r)
            for (int b = half * 3; b < half * 3 + 3; ++b)
                for (int g = 0; g < 6; ++g)
                    put(kLevels[r], kLevels[g], kLevels[b]);
    // The greys replace the cube's last entry (black) on.
    n = 215;
    // The cube wrote 216 entries (0..215). Restarting at 215 puts these 11 greys in 215..225 and
    // the five colours below in 226..230, so n ends at 231.
    for (int grey : {17, 34, 68, 85, 119, 136, 170, 187, 221, 238, 192})
        put(grey, grey, grey);
    put(128, 0, 0);
    put(128, 0, 128);
    put(0, 128, 0);
    put(0, 128, 128);
    put(0, 0, 0);
    // The count is clamped to the 25 free entries, so 40 page colours copy only the first 25. A
    // null palette copies nothing.
    const int count = pagePalette ? std::clamp(pageColours, 0, kPrintTableColours - kPrintTableFixed) : 0;
    // With a null palette, table itself is passed as the source, because memcpy needs a valid
    // pointer even for zero bytes.
    std::memcpy(table + kPrintTableFixed * 3, pagePalette ? pagePalette : table, size_t(count) * 3);
}
