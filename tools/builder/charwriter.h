// The builder's character records (type 5): the character each shape shows,
// one per shape in shape order, as UTF-8 text. A record's item count is the
// number of shapes it covers. Text search and copy read the page text through
// them, so every glyph of a text line gets the character it was laid out for;
// shapes that are not glyphs (vector shapes, bars, picture outlines) get the
// character 1, which readers show as "?".
#pragma once
#include <cstdint>
#include <vector>

#include "builder/docmodel.h"

namespace tvl::builder {

constexpr uint16_t kCharacterRecord = 5;
// Shapes per record: at most 4 UTF-8 bytes each stays below a record's 65529
// payload bytes.
constexpr uint32_t kCharactersPerRecord = 16000;

// The character of every shape of the model (the first character laid out
// with it; 1 for shapes no character uses).
std::vector<uint32_t> ShapeCharacters(const Model& model);

// The character records of the model, empty when it has no shapes.
std::vector<std::vector<uint8_t>> CharacterRecords(const Model& model);

}  // namespace tvl::builder
