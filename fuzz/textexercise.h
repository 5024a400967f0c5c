// What the page and render fuzz targets do with the text of every page they
// load: extract it into the document's cache, search it forward and backward
// (plain, match case, whole words, on from a match), and read the plain text
// of the whole page and of each match. Results feed a sink so nothing is
// optimised away.
#pragma once
#include <cstdint>

#include "text/textcache.h"
#include "text/textsearch.h"

namespace tvl::fuzztext {

inline uint32_t SearchAll(TextCache* cache, int16_t page) {
    static const uint16_t kPatterns[][4] = {{'e', 0}, {'t', 'h', 'e', 0}, {' ', 'a', 0}, {'?', 0}, {0x00C9, 0}};
    static const uint16_t kFlags[] = {0, kSearchMatchCase, kSearchWholeWords, kSearchBackward,
                                      kSearchBackward | kSearchWholeWords};
    uint32_t sink = 0;
    AnchorRange whole{kAnchorText, 1, {page, 0, 0, 0, 0, 0}, {page, kAnchorEnd, kAnchorEnd, 0, 0, 0}};
    uint32_t length = 0;
    if (PageRangeText(cache, &whole, nullptr, &length) == ERR_NONE) sink += length;
    for (const auto& p : kPatterns) {
        uint32_t n = 0;
        while (p[n]) ++n;
        for (uint16_t flags : kFlags) {
            SearchState s;
            SearchStateInit(&s);
            if (SearchStateSetPattern(&s, p, n) != ERR_NONE) continue;
            s.flags = flags;
            const int16_t edge = (flags & kSearchBackward) ? kAnchorEnd : 0;
            s.start = AnchorPosition{page, edge, edge, 0, 0, 0};
            s.end = s.start;
            // A bounded walk from match to match.
            for (int k = 0; k < 8; ++k) {
                if (SearchPage(cache, &s) != ERR_NONE || !s.found) break;
                AnchorRange m{kAnchorText, 1, s.start, s.end};
                uint16_t buffer[64];
                uint32_t room = 64;
                if (PageRangeText(cache, &m, buffer, &room) == ERR_NONE) sink += room ? buffer[0] : 0;
                sink += uint16_t(s.start.glyph) + uint16_t(s.end.block);
            }
            SearchStateFree(&s);
        }
    }
    return sink;
}

}  // namespace tvl::fuzztext
