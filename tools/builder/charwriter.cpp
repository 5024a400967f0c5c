// Character records (see charwriter.h).
#include "builder/charwriter.h"

#include <algorithm>

#include "builder/containerwriter.h"

namespace tvl::builder {

std::vector<uint32_t> ShapeCharacters(const Model& model) {
    std::vector<uint32_t> chars(model.shapes.size(), 0);
    // Walks every character in page, block, text, line and word order. The first codepoint seen
    // for a shape wins, and shape numbers past the end are ignored.
    for (const Page& page : model.pages)
        for (const Block& block : page.blocks)
            for (const TextItem& text : block.texts)
                for (const Line& line : text.lines)
                    for (const Word& word : line.words)
                        for (const Character& c : word.chars)
                            if (c.shape < chars.size() && chars[c.shape] == 0) chars[c.shape] = c.codepoint;
    // 0 marks an unused slot, so unused shapes, and any shape whose character is codepoint 0,
    // become 1.
    for (uint32_t& c : chars)
        if (c == 0) c = 1;
    return chars;
}

static void PutUtf8(std::vector<uint8_t>* out, uint32_t c) {
    // Values above U+10FFFF and surrogates are replaced by 1; U+00E9 becomes 0xC3, 0xA9.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 1;
    if (c < 0x80) {
        out->push_back(uint8_t(c));
    } else if (c < 0x800) {
        out->push_back(uint8_t(0xC0 | (c >> 6)));
        out->push_back(uint8_t(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(uint8_t(0xE0 | (c >> 12)));
        out->push_back(uint8_t(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(uint8_t(0x80 | (c & 0x3F)));
    } else {
        out->push_back(uint8_t(0xF0 | (c >> 18)));
        out->push_back(uint8_t(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(uint8_t(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(uint8_t(0x80 | (c & 0x3F)));
    }
}

std::vector<std::vector<uint8_t>> CharacterRecords(const Model& model) {
    const std::vector<uint32_t> chars = ShapeCharacters(model);
    std::vector<std::vector<uint8_t>> records;
    // 40000 shapes give records of 16000, 16000 and 8000 characters, each with its count as item
    // count and encoding 0.
    for (size_t first = 0; first < chars.size(); first += kCharactersPerRecord) {
        const size_t n = std::min<size_t>(kCharactersPerRecord, chars.size() - first);
        std::vector<uint8_t> payload;
        for (size_t i = first; i < first + n; ++i) PutUtf8(&payload, chars[i]);
        records.push_back(MakeRecord(kCharacterRecord, 0, uint16_t(n), payload));
    }
    return records;
}

}  // namespace tvl::builder
