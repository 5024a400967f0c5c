// Layout: paragraphs broken into lines inside a block, glyphs placed from the
// font's metrics, vector shapes and decoration bars turned into shapes. All
// positions are page units, y down (see docmodel.h for what each field means).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "builder/description.h"
#include "builder/docmodel.h"
#include "builder/glyphs.h"

namespace tvl::builder {

// The document's shapes, numbered in order of first use. Since pages are laid
// out in order, that is also the page order the shape records need. Equal
// shapes (same key) share one number.
class ShapeTable {
public:
    explicit ShapeTable(Model* model) : model_(model) {}
    bool Add(const std::string& key, const Shape& shape, uint16_t page, uint16_t* number,
             std::string* error);
    // A key that identifies a shape by its outline alone.
    static std::string GeometryKey(const Shape& shape);
    const Shape& Get(uint16_t number) const { return model_->shapes[number]; }

private:
    Model* model_;
    std::map<std::string, uint16_t> numbers_;
};

// Greedy line breaking: word widths and the width of a space in, the index of
// each line's first word out. A word wider than `available` gets a line of its
// own (the caller splits it). Always at least one line when there are words.
std::vector<size_t> BreakLines(const std::vector<double>& wordWidths, double space, double available);

// Where the next text item of a block goes.
struct TextCursor {
    int32_t blockLeft = 0, blockTop = 0, blockRight = 0;
    int32_t baseline = 0;   // the running baseline a reader keeps (starts at the block top)
    int32_t nextTop = 0;    // top of the next text item's first line
    uint16_t page = 0;
    uint32_t pageLine = 0;  // lines laid out so far on the page
};

// Lays out one text item. Underlines come back as one decoration run per line.
bool LayoutText(const TextDesc& text, GlyphCache* glyphs, ShapeTable* shapes, uint8_t colour,
                TextCursor* cursor, TextItem* item, std::vector<DecorationRun>* underlines,
                std::string* error);

// The box of a polygon shape placed at block coordinates: a rectangle, a thick
// line or a polygon becomes a clockwise shape placed at its box's top-left.
bool LayoutShape(const ShapeDesc& desc, int32_t blockLeft, int32_t blockTop, uint16_t page,
                 uint8_t colour, ShapeTable* shapes, PlacedShape* placed, std::string* error);

// Gives words and lines the boxes a reader derives: a word's box starts from
// (block right, block bottom, 0, 0) and a line's from (pen start, block bottom,
// 0, 0) before the character boxes widen them; shape run boxes likewise.
void FinishBlockBoxes(const std::vector<Shape>& shapes, Block* block);

// Decodes UTF-8 into code points; false on a malformed sequence.
bool DecodeUtf8(const std::string& text, std::vector<uint32_t>* out);

}  // namespace tvl::builder
