// Helpers the annotation subcommands share: text conversion, the anchor's
// JSON form, and the page text a highlight covers or is made from.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "loading/anchor.h"
#include "loading/document.h"

namespace tvl::cli {

std::string Utf8FromUnits(const uint16_t* text, uint32_t units);
std::vector<uint16_t> UnitsFromUtf8(const std::string& s);
// {"kind": K, "valid": V, "start": POSITION, "end": POSITION}, a position being
// [page (index from 0), block, glyph, x, y, spare], as `tvl links` writes it.
std::string AnchorJson(const AnchorRange& a);

// The text a text-range anchor covers on its page; false when it cannot be read.
bool HighlightedText(Document* doc, const AnchorRange& range, std::string* text);
// The text range of the first occurrence of `match` on page `page` (from 0)
// and the text it covers; false when there is none.
bool FindOnPage(Document* doc, uint16_t page, const std::string& match, AnchorRange* range, std::string* text,
                ErrorCode* err);

}  // namespace tvl::cli
