// Fixtures for the flowed text tests: hand-made text pages (every glyph a
// 10 x 20 box at a chosen x), documents built from builder descriptions, an
// open document over either, and walks that read a content back through the
// cursors.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/described.h"
#include "common/opendoc.h"
#include "content/cursors.h"
#include "content/pagefixture.h"
#include "services/docservices.h"
#include "services/reflowservices.h"

namespace tvl::reflowtest {

using namespace testpage;

// ---- hand-made pages -------------------------------------------------------------
// Shape 0 is a 10 x 20 box standing 2 below the baseline; shape 1 a 10 x 120 one.

struct HWord {
    std::vector<int> xs;  // left of each glyph, page units
    int flags = 0;        // type 18: 1 = the last glyph is a hyphen added by layout
    int shape = 0;
};
struct HLine {
    std::vector<HWord> words;
};
struct HItem {
    std::vector<HLine> lines;
    int size = 20;   // text size (type 13)
    int space = 5;   // space width (type 13, second section)
};
struct HBlock {
    int left = 0, top = 0, width = 200, height = 100;
    int order = 1;
    std::vector<HItem> items;
    int background = 255;
};

// The records of a page of text blocks (lines 30 units apart).
inline std::vector<Bytes> TextBlocksPage(const std::vector<HBlock>& blocks, int pageW = 400, int pageH = 400) {
    Values boxes, orders, backs, items, linesPer, wordsPer, charsPer, sizes, spaces, flags, dxs, colours, glyphs;
    Values advance, zeros;
    for (const HBlock& b : blocks) {
        boxes.insert(boxes.end(), {b.left, b.top, b.width, b.height});
        orders.push_back(b.order);
        backs.push_back(b.background);
        items.push_back(int(b.items.size()));
        for (const HItem& it : b.items) {
            items.push_back(TextItem);
            linesPer.push_back(int(it.lines.size()));
            sizes.push_back(it.size);
            spaces.push_back(it.space);
            advance.push_back(30);
            zeros.push_back(0);
            for (const HLine& l : it.lines) {
                wordsPer.push_back(int(l.words.size()));
                int pen = b.left;
                for (const HWord& w : l.words) {
                    charsPer.push_back(int(w.xs.size()));
                    flags.push_back(w.flags);
                    for (int x : w.xs) {
                        dxs.push_back(x - pen);
                        pen = x + 10;
                        colours.push_back(0);
                        glyphs.push_back(w.shape);
                    }
                }
            }
        }
    }
    const PageCounts c{.blocks = uint16_t(blocks.size()),
                       .textItems = uint16_t(linesPer.size()),
                       .lines = uint16_t(wordsPer.size()),
                       .words = uint16_t(charsPer.size()),
                       .chars = uint16_t(glyphs.size())};
    // 200 units per inch: text of 20 units is small (7 points), so the
    // large-text rule leaves these pages at the view's scale.
    const PageHeader h = MakePageHeader(uint16_t(pageW), uint16_t(pageH), 200, kBuiltInPalette, c);
    Values counts = linesPer;
    counts.insert(counts.end(), wordsPer.begin(), wordsPer.end());
    counts.insert(counts.end(), charsPer.begin(), charsPer.end());
    Values text = advance;  // advance, indent, word gap, letter gap, shift
    for (int i = 0; i < 4; ++i) text.insert(text.end(), zeros.begin(), zeros.end());
    Values size13 = sizes;
    size13.insert(size13.end(), spaces.begin(), spaces.end());
    std::vector<Bytes> recs{HeaderRec(h), ValRec(7, boxes), ValRec(8, orders), ValRec(9, backs), ValRec(10, items)};
    if (!counts.empty()) recs.push_back(ValRec(11, counts));
    if (!linesPer.empty()) {
        recs.push_back(ValRec(12, text));
        recs.push_back(ValRec(13, size13));
    }
    if (!glyphs.empty()) {
        recs.push_back(ValRec(18, flags));
        recs.push_back(ValRec(20, dxs));
        recs.push_back(ValRec(21, colours));
        recs.push_back(ValRec(22, glyphs));
    }
    return recs;
}

inline DocPlan TextPlan(const std::vector<HBlock>& blocks) {
    DocPlan plan;
    plan.pageShapes = {{{10, 20, 2}, {10, 120, 2}}};
    plan.pages = {TextBlocksPage(blocks)};
    return plan;
}

// A word of n glyphs, 10 units apart, starting at x.
inline HWord Word(int x, int n, int flags = 0) {
    HWord w;
    for (int i = 0; i < n; ++i) w.xs.push_back(x + 10 * i);
    w.flags = flags;
    return w;
}

// ---- builder documents -----------------------------------------------------------------

inline bool BuildFromJson(const std::string& json, Bytes* bytes, std::string* error) {
    return common::BuildDescribed(json, "test.json", bytes, error);
}

// An open document (from bytes, or a file on disk) and its first loaded page.
struct Opened : common::ServicesDocument {
    explicit Opened(const Bytes& bytes) : ServicesDocument(bytes, "reflow") {
        if (doc) Load(0);
    }
    explicit Opened(const std::string& file) : ServicesDocument(file) {
        if (doc) Load(0);
    }
};

// ---- reading a content back ------------------------------------------------------------

struct ReadChar {
    int x, y;
    uint16_t glyph;
};
struct ReadWord {
    Box box;
    uint16_t flags;
    std::vector<ReadChar> chars;
};
struct ReadLine {
    LineRecord record;
    std::vector<ReadWord> words;
};
struct ReadBlock {
    Box box;
    uint16_t order, background, scale;
    std::vector<ReadLine> lines;      // of every text item
    std::vector<int16_t> kinds;       // item kinds
    std::vector<Box> decorations;     // x, y, x + width, y + height
};

// Every block of a content, in block order, through the reading cursors.
inline std::vector<ReadBlock> ReadContent(PageContent* pc) {
    std::vector<ReadBlock> out;
    BlockCursor b{};
    ItemCursor item{};
    LineCursor line{};
    WordCursor word{};
    ElementCursor ch{}, deco{};
    ShapeRef ref{};
    for (uint32_t i = 0; i < pc->header.blockCount; ++i) {
        OpenBlock(pc, &b, uint16_t(i));
        if (!(b.flags & kCursorOn)) break;
        ReadBlock rb{b.box ? *b.box : Box{}, BlockOrder(&b), BlockBackground(&b),
                     pc->blockScales ? pc->blockScales[i] : uint16_t(0), {}, {}, {}};
        for (FirstItem(&b, &item); item.flags & kCursorOn; NextItem(&b, &item)) {
            rb.kinds.push_back(item.kind);
            if (item.kind == DecorationRun) {
                for (uint32_t d = item.decorationsBefore; d < uint32_t(item.decorationsBefore) + item.decorationCount;
                     ++d) {
                    SeekDecoration(&item, &deco, uint16_t(d));
                    ElementShape(&deco, &ref);
                    const int x = ElementX(&deco), y = ElementY(&deco);
                    const int w = ref.entry ? ref.entry->width : 0, h = ref.entry ? ref.entry->height : 0;
                    rb.decorations.push_back(Box{int16_t(x), int16_t(y), int16_t(x + w), int16_t(y + h)});
                }
            }
            if (item.kind != TextItem) continue;
            for (uint32_t l = item.linesBefore; l < uint32_t(item.linesBefore) + item.lineCount; ++l) {
                SeekLine(&item, &line, uint16_t(l));
                ReadLine rl{line.line ? *line.line : LineRecord{}, {}};
                for (uint32_t w = line.wordsBefore; w < uint32_t(line.wordsBefore) + line.wordCount; ++w) {
                    SeekWord(&line, &word, uint16_t(w));
                    ReadWord rw{word.box ? *word.box : Box{}, WordFlags(&word), {}};
                    for (uint32_t c = word.charsBefore; c < uint32_t(word.charsBefore) + word.charCount; ++c) {
                        SeekChar(&word, &ch, uint16_t(c));
                        uint16_t glyph = 0xFFFF;
                        if (ch.glyphStream.operations) StreamValue(&ch.glyphStream, &glyph);
                        rw.chars.push_back(ReadChar{ElementX(&ch), ElementY(&ch), glyph});
                    }
                    rl.words.push_back(rw);
                }
                rb.lines.push_back(rl);
            }
        }
        out.push_back(rb);
    }
    return out;
}

// The glyph positions (x only) of every output line, as strings of runs:
// "0 10 20|35 45" = a line of two words.
inline std::vector<std::string> LineShapes(const std::vector<ReadBlock>& blocks) {
    std::vector<std::string> out;
    for (const ReadBlock& b : blocks)
        for (const ReadLine& l : b.lines) {
            std::string s;
            for (size_t w = 0; w < l.words.size(); ++w) {
                if (w) s += "|";
                for (size_t c = 0; c < l.words[w].chars.size(); ++c) {
                    if (c) s += " ";
                    s += std::to_string(l.words[w].chars[c].x - l.record.box.left);
                }
            }
            out.push_back(s);
        }
    return out;
}

}  // namespace tvl::reflowtest
