// The 256-colour printing table used to print through the system's printers
// in grey or colour: a fixed colour cube with greys, then the page's own
// colours in the entries left over at the end (231..255). The page's colours
// never go over the first entries: a table without its white would tint the
// background.
#pragma once

#include <cstdint>

constexpr int kPrintTableColours = 256;
constexpr int kPrintTableFixed = 231;  // entries 0..230 are fixed

// Fills `table` (768 bytes R, G, B) for a page whose colour table is
// `pagePalette` (`pageColours` entries of 3 bytes; may be null).
void BuildPrintingTable(uint8_t table[768], const uint8_t* pagePalette, int pageColours);
