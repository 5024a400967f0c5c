// Page header and content records (see pagerecordwriter.h).
#include "builder/pagerecordwriter.h"

#include <algorithm>
#include <climits>

#include "builder/containerwriter.h"
#include "builder/linkwriter.h"
#include "builder/valuewriter.h"

namespace tvl::builder {

namespace {

// Writes two bytes, high byte first; 0x1234 becomes 0x12, 0x34.
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// True when a step or size fits a signed 16-bit field (-32768 to 32767).
bool FitsI16(int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

// The columns of one page, filled in page order.
struct Columns {
    // Four values per block, so a page with 3 blocks gives 12 values.
    std::vector<int32_t> blockBoxes;    // 7: left, top, width, height
    std::vector<int32_t> order;         // 8
    std::vector<int32_t> background;    // 9
    // For each block, its item count followed by the kind of each of its items.
    std::vector<int32_t> items;         // 10: count, then kinds
    // These five go into one type-11 record in this order. Its length is the sum of text items,
    // lines, words, shape runs and decoration runs, the same sum PageHeaderFromModel stores as
    // countsLength.
    std::vector<int32_t> linesPerText, wordsPerLine, charsPerWord, shapesPerRun, decosPerRun;  // 11
    // Concatenated in this order into the type-12 record, one value of each per text item.
    std::vector<int32_t> advance, indent, wordGap, letterGap, shift;  // 12
    std::vector<int32_t> textSize, spaceWidth;                        // 13
    std::vector<int32_t> extraAdvance, extraIndent;                   // 15, 16
    std::vector<int32_t> wordFlags;                                   // 18
    // One value per character, in page order. The glyph column holds each character's shape
    // number.
    std::vector<int32_t> charDy, charDx, charColour, glyphs;          // 19, 20, 21, 22
    // One value per placed shape across all shape runs. The steps are relative to the shape before
    // it (see CollectShapeRun).
    std::vector<int32_t> shapeColour, shapeNumber, shapeStepX, shapeStepY;  // 27-30
    std::vector<int32_t> decoLine;                                    // 31
    // decoXY holds two values (x, y) per decoration.
    std::vector<int32_t> decoColour, decoShape, decoXY;               // 32, 33, 34
    std::vector<int32_t> placements;                                  // 38: five per image
};

// Collect walks the page's blocks once and fills columns_. Emit then turns each column into
// records in type order. Errors go to error_, prefixed with where_, which names the page and,
// during collection, the block.
class PageWriter {
public:
    // pageIndex must be a valid page; WritePageRecords checks it before building a writer. where_
    // numbers pages from 1.
    PageWriter(const Model& model, size_t pageIndex, std::string* error)
        : model_(model), page_(model.pages[pageIndex]), where_("page " + std::to_string(pageIndex + 1)),
          error_(error) {}

    // Stops at the first block that cannot be stored, leaving error_ set.
    bool Collect() {
        for (size_t b = 0; b < page_.blocks.size(); ++b)
            if (!CollectBlock(b)) return false;
        return true;
    }

    // Must run after Collect. It sets compress_ and out_ for Record, then appends the records in
    // ascending type; an empty column produces no record.
    bool Emit(const PageRecordOptions& options, std::vector<std::vector<uint8_t>>* out) {
        const Columns& c = columns_;
        compress_ = options.compress;
        out_ = out;
        if (!Column(7, c.blockBoxes) || !Column(8, c.order) || !Column(9, c.background) || !Column(10, c.items))
            return false;
        std::vector<int32_t> counts;
        // The concatenation order is fixed: all lines-per-text values, then words-per-line,
        // chars-per-word, shapes-per-run and decorations-per-run.
        for (const auto* section : {&c.linesPerText, &c.wordsPerLine, &c.charsPerWord, &c.shapesPerRun, &c.decosPerRun})
            counts.insert(counts.end(), section->begin(), section->end());
        if (!Column(11, counts)) return false;
        std::vector<int32_t> text;
        for (const auto* section : {&c.advance, &c.indent, &c.wordGap, &c.letterGap, &c.shift})
            text.insert(text.end(), section->begin(), section->end());
        if (!Column(12, text)) return false;
        std::vector<int32_t> sizes = c.textSize;
        sizes.insert(sizes.end(), c.spaceWidth.begin(), c.spaceWidth.end());
        if (!Column(13, sizes) || !Column(15, c.extraAdvance) || !Column(16, c.extraIndent) ||
            !Column(18, c.wordFlags) || !Column(19, c.charDy) || !Column(20, c.charDx) ||
            !Column(21, c.charColour))
            return false;
        // The glyph column continues over as many records as it needs.
        for (size_t from = 0; from < c.glyphs.size(); from += kGlyphsPerRecord) {
            // For example, 70000 glyphs give records of 31997, 31997 and 6006 values. Each part
            // chooses its own smallest encoding.
            size_t to = std::min(c.glyphs.size(), from + kGlyphsPerRecord);
            std::vector<int32_t> part(c.glyphs.begin() + from, c.glyphs.begin() + to);
            if (!Column(22, part)) return false;
        }
        if (!Column(27, c.shapeColour) || !Column(28, c.shapeNumber) || !Column(29, c.shapeStepX) ||
            !Column(30, c.shapeStepY) || !Column(31, c.decoLine) || !Column(32, c.decoColour) ||
            !Column(33, c.decoShape) || !Column(34, c.decoXY))
            return false;
        // The placement record is the last one written, and its item count is the number of
        // values: five per image, so 2 images give 10.
        if (!c.placements.empty()) {
            // Read back as raw 16-bit words: fixed 16-bit values, never another encoding.
            auto payload = EncodeValues(12, c.placements);
            // Encoding 12 refuses any value outside -32768 to 65535, which is the only way this
            // can fail.
            if (!payload) return Fail("an image placement value does not fit 16 bits");
            return Record(kPlacementRecord, 12, c.placements.size(), *payload);
        }
        return true;
    }

private:
    // Produces messages such as "page 2, block 0: ...". Pages are numbered from 1, blocks from 0.
    bool Fail(const std::string& message) {
        *error_ = where_ + ": " + message;
        return false;
    }

    // `what` names the referring element in the message; shape numbers must index model_.shapes.
    bool Shape(uint32_t number, const char* what) {
        if (number >= model_.shapes.size()) return Fail(std::string(what) + " names shape " + std::to_string(number) +
                                                        ", which the document does not have");
        return true;
    }

    // The item count must fit the record's 16-bit count field, and the payload must leave room for
    // the 6-byte header within 65535 bytes.
    bool Record(uint16_t type, uint8_t encoding, size_t count, const std::vector<uint8_t>& payload) {
        if (count > 0xFFFF) return Fail("record type " + std::to_string(type) + " needs more than 65535 values");
        if (payload.size() > kMaxRecordPayload)
            return Fail("record type " + std::to_string(type) + " needs " + std::to_string(payload.size()) +
                        " bytes, more than one record holds");
        out_->push_back(MakeRecord(type, encoding, uint16_t(count), payload, compress_));
        return true;
    }

    // One column as one record in its smallest encoding; nothing for no values.
    bool Column(uint16_t type, const std::vector<int32_t>& values) {
        if (values.empty()) return true;
        // ChooseEncoding tries each encoding and keeps the shortest payload.
        ChosenEncoding enc = ChooseEncoding(values);
        return Record(type, enc.encoding, values.size(), enc.payload);
    }

    // Adds the block's values to every column and checks that its items name its elements in
    // order. where_ gains the block number here and is restored only on success.
    bool CollectBlock(size_t index) {
        const Block& block = page_.blocks[index];
        const std::string where = where_;
        where_ += ", block " + std::to_string(index);
        Columns& c = columns_;
        const Box& box = block.box;
        // Computed in 64 bits so that right minus left cannot overflow before the 16-bit check.
        const int64_t w = int64_t(box.right) - box.left, h = int64_t(box.bottom) - box.top;
        if (!FitsI16(w) || !FitsI16(h)) return Fail("the block is too large");
        c.blockBoxes.insert(c.blockBoxes.end(), {box.left, box.top, int32_t(w), int32_t(h)});
        c.order.push_back(block.readingOrder);
        c.background.push_back(block.background);
        // Only the item count goes in here; the kinds are appended one by one in the loop below.
        c.items.push_back(int32_t(block.items.size()));
        // The reader's shape pen, per block, running on over its shape runs.
        int32_t penX = box.left, penY = box.top;
        // Indexed by the item kind's numeric value. It counts how many elements of each kind have
        // been used so far in this block.
        size_t next[7] = {};  // next element of each kind, by kind value
        for (const ItemRef& item : block.items) {
            const uint16_t kind = uint16_t(item.kind);
            // The number of elements the block has of this item's kind, for the range check below.
            size_t have = 0;
            switch (item.kind) {
                case ItemKind::Text: have = block.texts.size(); break;
                case ItemKind::ShapeRun: have = block.shapeRuns.size(); break;
                case ItemKind::Decoration: have = block.decorations.size(); break;
                case ItemKind::Image: have = block.images.size(); break;
                // A marker has no element; only its kind is stored.
                case ItemKind::Marker: break;
                default: return Fail("item kind " + std::to_string(kind) + " cannot be stored");
            }
            c.items.push_back(kind);
            if (item.kind == ItemKind::Marker) continue;
            // Readers number each kind's elements in item order.
            if (item.index != next[kind] || item.index >= have)
                return Fail("items do not name the block's elements in order");
            ++next[kind];
            bool ok = true;
            switch (item.kind) {
                case ItemKind::Text: ok = CollectText(block.texts[item.index]); break;
                case ItemKind::ShapeRun: ok = CollectShapeRun(block.shapeRuns[item.index], &penX, &penY); break;
                case ItemKind::Decoration: ok = CollectDecorations(block.decorations[item.index]); break;
                case ItemKind::Image: ok = CollectImage(block.images[item.index]); break;
                default: break;
            }
            if (!ok) return false;
        }
        // Every element must be named once. A block with 3 texts whose items name only 2 of them
        // is refused.
        if (next[uint16_t(ItemKind::Text)] != block.texts.size() ||
            next[uint16_t(ItemKind::ShapeRun)] != block.shapeRuns.size() ||
            next[uint16_t(ItemKind::Decoration)] != block.decorations.size() ||
            next[uint16_t(ItemKind::Image)] != block.images.size())
            return Fail("the block has elements that no item names");
        where_ = where;
        return true;
    }

    // Adds one value per text item to the per-text columns, then one per line, per word and per
    // character, nested in page order. Each character's shape number is checked against the model.
    bool CollectText(const TextItem& t) {
        Columns& c = columns_;
        c.linesPerText.push_back(int32_t(t.lines.size()));
        c.advance.push_back(t.lineAdvance);
        c.indent.push_back(t.indent);
        c.wordGap.push_back(t.wordGap);
        c.letterGap.push_back(t.letterGap);
        c.shift.push_back(t.baselineShift);
        c.textSize.push_back(t.textSize);
        c.spaceWidth.push_back(t.spaceWidth);
        for (const Line& line : t.lines) {
            c.wordsPerLine.push_back(int32_t(line.words.size()));
            c.extraAdvance.push_back(line.extraAdvance);
            c.extraIndent.push_back(line.extraIndent);
            for (const Word& word : line.words) {
                c.charsPerWord.push_back(int32_t(word.chars.size()));
                c.wordFlags.push_back(word.flags);
                for (const Character& ch : word.chars) {
                    if (!Shape(ch.shape, "a character")) return false;
                    c.charDy.push_back(ch.dy);
                    c.charDx.push_back(ch.dx);
                    c.charColour.push_back(ch.colour);
                    c.glyphs.push_back(ch.shape);
                }
            }
        }
        return true;
    }

    // The pen carries over from the previous shape run of the same block. With the block left at
    // 100, a first shape at x 130 is stored as step 30, and a next shape at x 120 as step -10.
    bool CollectShapeRun(const ShapeRun& run, int32_t* penX, int32_t* penY) {
        Columns& c = columns_;
        c.shapesPerRun.push_back(int32_t(run.shapes.size()));
        for (const PlacedShape& s : run.shapes) {
            if (!Shape(s.shape, "a shape run")) return false;
            const int64_t sx = int64_t(s.x) - *penX, sy = int64_t(s.y) - *penY;
            // The reader adds the steps as i16: a step beyond that would wrap.
            if (!FitsI16(sx) || !FitsI16(sy)) return Fail("two shapes of a run lie too far apart");
            c.shapeColour.push_back(s.colour);
            c.shapeNumber.push_back(s.shape);
            c.shapeStepX.push_back(int32_t(sx));
            c.shapeStepY.push_back(int32_t(sy));
            *penX = s.x;
            *penY = s.y;
        }
        return true;
    }

    // One line value and count per run; each decoration keeps its absolute x and y.
    bool CollectDecorations(const DecorationRun& run) {
        Columns& c = columns_;
        c.decosPerRun.push_back(int32_t(run.decorations.size()));
        c.decoLine.push_back(run.line);
        for (const Decoration& d : run.decorations) {
            if (!Shape(d.shape, "a decoration")) return false;
            c.decoColour.push_back(d.colour);
            c.decoShape.push_back(d.shape);
            c.decoXY.insert(c.decoXY.end(), {d.x, d.y});
        }
        return true;
    }

    // Both the outline shape and the picture must exist in the model. Whether the five values fit
    // 16 bits is only checked when Emit encodes them.
    bool CollectImage(const ImagePlacement& p) {
        if (!Shape(p.outline, "a picture's outline")) return false;
        if (p.image >= model_.images.size())
            return Fail("a placement names picture " + std::to_string(p.image) + ", which the document does not have");
        columns_.placements.insert(columns_.placements.end(), {p.x, p.y, p.image, p.outline, p.flags});
        return true;
    }

    const Model& model_;
    const Page& page_;
    std::string where_;
    std::string* error_;
    Columns columns_;
    bool compress_ = false;
    std::vector<std::vector<uint8_t>>* out_ = nullptr;
};

}  // namespace

// Twenty u16 fields followed by the u32 spare40, high half first: 20 × 2 + 4 = 44 bytes.
std::vector<uint8_t> PageHeaderPayload(const PageHeaderFields& f) {
    std::vector<uint8_t> out;
    out.reserve(kPageHeaderBytes);
    for (uint16_t v : {f.width, f.height, f.resX, f.resY, f.colourTable, f.blockCount, f.imageCount, f.shapeRunCount,
                       f.shapeCount, f.textItemCount, f.lineCount, f.wordCount, f.charCount, f.decorationRunCount,
                       f.decorationCount, f.spare30, f.spare32, f.countsLength, f.linkCount, f.spare38})
        PutU16(out, v);
    PutU16(out, uint16_t(f.spare40 >> 16));
    PutU16(out, uint16_t(f.spare40));
    return out;
}

std::vector<uint8_t> PageHeaderRecord(const PageHeaderFields& fields) {
    return MakeRecord(kPageHeaderRecord, 0, 0, PageHeaderPayload(fields));
}

bool PageHeaderFromModel(const Page& page, PageHeaderFields* out, std::string* error) {
    // The checks are done in 64 bits because countsLength can exceed 65535 even when each count
    // fits. For example, 40000 words plus 30000 lines give 70000 and are refused.
    const PageCounts c = CountPage(page);
    const uint64_t countsLength = uint64_t(c.textItems) + c.lines + c.words + c.shapeRuns + c.decorationRuns;
    const uint32_t links = LinkEntryCount(page);
    for (uint64_t n : {uint64_t(c.blocks), uint64_t(c.images), uint64_t(c.shapeRuns), uint64_t(c.shapes),
                       uint64_t(c.textItems), uint64_t(c.lines), uint64_t(c.words), uint64_t(c.chars),
                       uint64_t(c.decorationRuns), uint64_t(c.decorations), countsLength, uint64_t(links)}) {
        if (n > 0xFFFF) {
            *error = "more elements on the page than its header can count (65535 of each kind, and of lines, "
                     "words, text items and runs together)";
            return false;
        }
    }
    // The spare fields stay at their zero defaults.
    PageHeaderFields f;
    f.width = page.width;
    f.height = page.height;
    f.resX = page.resX;
    f.resY = page.resY;
    f.colourTable = page.colourTable;
    f.blockCount = uint16_t(c.blocks);
    f.imageCount = uint16_t(c.images);
    f.shapeRunCount = uint16_t(c.shapeRuns);
    f.shapeCount = uint16_t(c.shapes);
    f.textItemCount = uint16_t(c.textItems);
    f.lineCount = uint16_t(c.lines);
    f.wordCount = uint16_t(c.words);
    f.charCount = uint16_t(c.chars);
    f.decorationRunCount = uint16_t(c.decorationRuns);
    f.decorationCount = uint16_t(c.decorations);
    f.countsLength = uint16_t(countsLength);
    f.linkCount = uint16_t(links);
    *out = f;
    return true;
}

// Checks in order: page index, header counts, colour table, then block contents. The header record
// is appended only after Collect succeeds, and records is cleared if Emit fails, so a failure
// always leaves no records.
bool WritePageRecords(const Model& model, size_t pageIndex, const PageRecordOptions& options,
                      std::vector<std::vector<uint8_t>>* records, std::string* error) {
    records->clear();
    if (pageIndex >= model.pages.size()) {
        *error = "page " + std::to_string(pageIndex + 1) + " does not exist";
        return false;
    }
    const Page& page = model.pages[pageIndex];
    PageHeaderFields header;
    if (!PageHeaderFromModel(page, &header, error)) {
        *error = "page " + std::to_string(pageIndex + 1) + ": " + *error;
        return false;
    }
    // The page must use either the built-in table or an index into model.colourTables.
    if (page.colourTable != kBuiltinColourTable && page.colourTable >= model.colourTables.size()) {
        *error = "page " + std::to_string(pageIndex + 1) + ": its colour table " + std::to_string(page.colourTable) +
                 " does not exist";
        return false;
    }
    PageWriter writer(model, pageIndex, error);
    if (!writer.Collect()) return false;
    records->push_back(PageHeaderRecord(header));
    if (!writer.Emit(options, records)) {
        records->clear();
        return false;
    }
    return true;
}

}  // namespace tvl::builder
