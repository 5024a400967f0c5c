// The colour map for 256-colour output, and the 256-colour table that
// printing through a system printer renders with.
//
// A colour map has 4096 entries, one per cell of the 16 x 16 x 16 cube of
// colours quantized to 4 bits per channel: entry (R / 16) * 256 + (G / 16) *
// 16 + B / 16 holds the palette index used for every colour in that cell
// (ColourKey in raster/render.h). Each cell takes the palette entry whose own
// cell is nearest in steps through neighbouring cells (the 26 neighbours of a
// cell are one step away); ties go to the entry that reached the cell first.
#pragma once
#include <cstdint>

namespace tvl {

constexpr int32_t kColourMapSize = 4096;

// Builds a colour map for `count` palette colours (3 bytes R, G, B each).
// The map is allocated with PlatAlloc and the caller's to free; null when
// memory runs out. With no colours every entry is 0.
uint8_t* BuildColourMap(const uint8_t* palette, uint16_t count);

// The 256-colour printing table (768 bytes R, G, B): a 6 x 6 x 6 colour cube
// (red outermost, then blue, then green), greys, five fixed colours, and in
// the free entries 231 to 255 the page's own colours, in order, at most 25
// of them. The fixed entries, white and black among them, are never
// replaced. `pageColours` holds pageBytes / 3 colours; may be null.
void BuildPrintPalette(const uint8_t* pageColours, uint16_t pageBytes, uint8_t table[768]);

}  // namespace tvl
