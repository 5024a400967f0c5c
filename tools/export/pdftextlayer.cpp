// The invisible text layer (see pdftextlayer.h).
#include "pdftextlayer.h"

#include <cmath>
#include <cstdio>

#include "content/cursors.h"
#include "content/pagecontent.h"
#include "platform/utf.h"
#include "services/docservices.h"
#include "services/textservices.h"
#include "text/textcache.h"

namespace tvl::exporter {
namespace {

const cairo_user_data_key_t kTextFontKey{};

// Glyph box in em: from the baseline up 0.8 and down 0.2, as wide as the advance.
constexpr double kAscent = 0.8;

cairo_status_t RenderTextGlyph(cairo_scaled_font_t* font, unsigned long glyph, cairo_t*,
                               cairo_text_extents_t* extents) {
    auto* text = static_cast<TextFont*>(
        cairo_font_face_get_user_data(cairo_scaled_font_get_font_face(font), &kTextFontKey));
    const double advance = text && glyph < text->advances.size() ? text->advances[glyph] : 0;
    // Nothing is drawn: the glyph only carries its character and its box.
    extents->x_bearing = 0;
    extents->y_bearing = -kAscent;
    extents->width = advance;
    extents->height = 1;
    extents->x_advance = advance;
    extents->y_advance = 0;
    return CAIRO_STATUS_SUCCESS;
}

// Appends the UTF-8 of `count` units to `out`; returns the bytes added.
size_t AppendUtf8(const uint16_t* units, size_t count, std::string* out) {
    const size_t before = out->size();
    if (count == 1 && units[0] < 0x80) {
        out->push_back(char(units[0]));
        return 1;
    }
    out->resize(before + count * 3 + 4);
    const uint16_t* src = units;
    uint8_t* start = reinterpret_cast<uint8_t*>(out->data()) + before;
    uint8_t* dst = start;
    Utf16ToUtf8(&src, units + count, &dst, start + count * 3 + 4, Lenient);
    out->resize(before + size_t(dst - start));
    return size_t(dst - start);
}

// The coded page text taken apart: items of clusters (the units of one
// character, a span of the coded text), each flagged when a gap follows it.
struct TextCluster {
    uint32_t first = 0;  // into the coded text
    uint32_t count = 0;  // units (0: a position without a character)
    bool gapAfter = false;
};
struct TextItemUnits {
    size_t first = 0, end = 0;  // into the page's cluster list
};
using TextBlockUnits = std::vector<TextItemUnits>;

struct ParsedText {
    const uint16_t* units = nullptr;
    std::vector<TextCluster> clusters;
    std::vector<TextBlockUnits> blocks;
};

void ParseCoded(const uint16_t* units, uint32_t length, ParsedText* out) {
    out->units = units;
    out->clusters.clear();
    out->clusters.reserve(length);
    out->blocks.assign(1, {});
    size_t itemFirst = 0;
    bool join = false;
    for (uint32_t i = 0; i < length; ++i) {
        const uint16_t u = units[i];
        auto& clusters = out->clusters;
        if (u == kUnitBlockEnd) {
            if (clusters.size() > itemFirst) out->blocks.back().push_back({itemFirst, clusters.size()});
            itemFirst = clusters.size();
            out->blocks.emplace_back();
        } else if (u == kUnitItemEnd) {
            out->blocks.back().push_back({itemFirst, clusters.size()});
            itemFirst = clusters.size();
        } else if (u == kUnitJoin) {
            join = true;
            continue;
        } else if (u == kUnitGap) {
            if (clusters.size() > itemFirst) clusters.back().gapAfter = true;
        } else if (u == kUnitNoChar) {
            clusters.push_back(TextCluster{i, 0, false});
        } else if (join && clusters.size() > itemFirst && clusters.back().first + clusters.back().count + 1 == i) {
            ++clusters.back().count;  // the unit after a join belongs to the character before
        } else {
            clusters.push_back(TextCluster{i, 1, false});
        }
        join = false;
    }
    if (out->blocks.back().empty()) out->blocks.pop_back();
}

// One drawn character of a text item, page units.
struct PlacedGlyph {
    double left, right;  // its ink
    double baseline;
    double size;         // its line's height
    uint32_t line;       // page-wide line index
};

// The glyphs of the current text item in text order (a hyphen that layout
// added is not text, so it is left out).
void ItemGlyphs(ItemCursor* item, LineCursor* line, WordCursor* word, ElementCursor* ch, ShapeRef* ref,
                std::vector<PlacedGlyph>* out) {
    out->clear();
    const uint32_t lineFirst = item->linesBefore, lineEnd = lineFirst + item->lineCount;
    for (uint32_t l = lineFirst; l < lineEnd && l <= 0xFFFF; ++l) {
        SeekLine(item, line, uint16_t(l));
        if (!(line->flags & kCursorOn)) break;
        double size = 12, baseline = 0;
        if (line->line) {
            // The line's height, to about an eighth: lines of one text size
            // share a font size (and their glyphs) whatever their letters reach.
            size = line->line->box.bottom - line->line->box.top;
            if (size < 1) size = 1;
            const double step = std::exp2(std::floor(std::log2(size)) - 3);
            if (step > 1) size = std::round(size / step) * step;
            baseline = line->line->baseline;
        }
        const uint32_t wordFirst = line->wordsBefore, wordEnd = wordFirst + line->wordCount;
        for (uint32_t k = wordFirst; k < wordEnd && k <= 0xFFFF; ++k) {
            SeekWord(line, word, uint16_t(k));
            if (!(word->flags & kCursorOn)) break;
            uint32_t n = word->charCount;
            if ((WordFlags(word) & 1) && n > 0) --n;
            const uint32_t charFirst = word->charsBefore;
            for (uint32_t c = charFirst; c < charFirst + n && c <= 0xFFFF; ++c) {
                SeekChar(word, ch, uint16_t(c));
                if (!(ch->flags & kCursorOn)) break;
                double left = ElementX(ch), right = left;
                if (ch->position) {
                    ElementShape(ch, ref);
                    if (ref->entry) {
                        left += ref->entry->originX;
                        right = left + ref->entry->width;
                    }
                }
                out->push_back(PlacedGlyph{left, right, baseline, size, l});
            }
        }
    }
}

// Collects glyphs of one line for one cairo_show_text_glyphs call.
struct LineRun {
    std::string utf8;
    std::vector<cairo_glyph_t> glyphs;
    std::vector<cairo_text_cluster_t> clusters;
    double size = 0;
    const TextFont* font = nullptr;
    bool penSet = false;
    double pen = 0;  // where the last glyph's advance ends, page units

    // A glyph at x, or at the pen when that is within half a point of x: a
    // glyph where the one before ends needs no position of its own in the
    // PDF (the layer is invisible; the half point keeps it on its glyph).
    // That halves the layer's bytes, and with them the time to write and
    // compress it.
    void Add(unsigned long id, double x, double y) {
        if (penSet && std::fabs(x - pen) <= 0.5 / font->pointsPerUnit) x = pen;
        pen = x + font->advances[id] * size;
        penSet = true;
        glyphs.push_back(cairo_glyph_t{id, x, y});
    }

    void Show(cairo_t* cr) {
        penSet = false;
        if (glyphs.empty()) return;
        cairo_set_font_size(cr, size);
        cairo_show_text_glyphs(cr, utf8.data(), int(utf8.size()), glyphs.data(), int(glyphs.size()),
                               clusters.data(), int(clusters.size()), cairo_text_cluster_flags_t(0));
        utf8.clear();
        glyphs.clear();
        clusters.clear();
    }
};

// The glyph of `count` units of text (UTF-8 in `utf8`) with an advance
// (kept to 1/16 unit, so key and width agree) at a size.
unsigned long GlyphFor(TextFont* font, const uint16_t* units, size_t count, const char* utf8, size_t bytes,
                       double advanceUnits, double size, bool wordEnd) {
    // Advances are whole points: cairo keeps track of advances rounded to
    // points but writes the exact widths, and only a whole number keeps the
    // reader's positions where cairo meant them. A point is close enough for
    // readers to group the characters into words (they break at a tenth of
    // the size), and few distances need a glyph of their own. The last glyph
    // of a word rounds down: its word's gap must not close.
    const double points = advanceUnits < 0 ? 0 : advanceUnits * font->pointsPerUnit;
    const long sixteenths = std::lround((wordEnd ? std::floor(points) : std::round(points)) * 16);
    const long sizeKey = std::lround(size * 16);
    auto add = [&]() {
        font->advances.push_back(double(sixteenths) / 16 / (size * font->pointsPerUnit));
        return (unsigned long)(font->advances.size() - 1);
    };
    // A space reaches the next word (to the point, as any glyph), so that
    // word needs no position of its own (LineRun::Add).
    if (count == 1 && sixteenths < (1L << 24) && sizeKey < (1L << 24)) {
        // The usual case, one unit: a packed key.
        const uint64_t key = uint64_t(units[0]) << 48 | uint64_t(sixteenths) << 24 | uint64_t(sizeKey);
        auto it = font->single.find(key);
        if (it != font->single.end()) return it->second;
        const unsigned long id = add();
        font->single.emplace(key, id);
        return id;
    }
    std::string key(utf8, bytes);
    key += '|' + std::to_string(sixteenths) + '|' + std::to_string(sizeKey);
    auto it = font->index.find(key);
    if (it != font->index.end()) return it->second;
    const unsigned long id = add();
    font->index.emplace(std::move(key), id);
    return id;
}

// A word that layout broke across lines (hyphenated; the hyphen is not text)
// would read as two words in any reader. Its whole text goes with its part on
// the first line (one cluster, which cairo writes as the PDF's ActualText),
// and the glyphs of the rest carry no text. `last` is the word's last glyph
// on that first line (the ones before it are in the run already); returns the
// index of the word's last glyph.
size_t EmitBrokenWord(cairo_t* cr, TextFont* font, const std::vector<PlacedGlyph>& glyphs, const ParsedText& text,
                      const TextCluster* clusters, size_t count, size_t last, LineRun* run) {
    static const uint16_t kSpace = ' ';
    size_t first = last;
    while (first > 0 && glyphs[first - 1].line == glyphs[last].line && !clusters[first - 1].gapAfter) --first;
    size_t end = last + 1;  // one past the word's last glyph
    while (end < count && !clusters[end - 1].gapAfter) ++end;
    // The glyphs before `last` went in with a cluster each: one cluster
    // holding the whole word replaces them.
    const size_t before = last - first;
    size_t bytes = 0;
    for (size_t k = run->clusters.size() - before; k < run->clusters.size(); ++k) bytes += size_t(run->clusters[k].num_bytes);
    run->utf8.resize(run->utf8.size() - bytes);
    run->clusters.resize(run->clusters.size() - before);
    const size_t at = run->utf8.size();
    for (size_t k = first; k < end; ++k) AppendUtf8(text.units + clusters[k].first, clusters[k].count, &run->utf8);
    const PlacedGlyph& g = glyphs[last];
    run->Add(GlyphFor(font, nullptr, 0, "", 0, g.right - g.left, g.size, true), g.left, g.baseline);
    run->clusters.push_back(cairo_text_cluster_t{int(run->utf8.size() - at), int(before + 1)});
    // The rest, as the main loop places glyphs, in clusters without text.
    int pending = 0;
    for (size_t k = last + 1; k < end; ++k) {
        const PlacedGlyph& p = glyphs[k];
        if (p.line != glyphs[k - 1].line) {
            if (pending) run->clusters.push_back(cairo_text_cluster_t{0, pending});
            pending = 0;
            run->Show(cr);
        }
        run->size = p.size;
        const bool nextOnLine = k + 1 < count && glyphs[k + 1].line == p.line;
        const bool gap = clusters[k].gapAfter;
        double advance = (p.right - p.left) / 2;
        if (nextOnLine && !gap) advance = glyphs[k + 1].left - p.left;
        else if (!nextOnLine) advance = p.right - p.left;
        run->Add(GlyphFor(font, nullptr, 0, "", 0, advance, p.size, gap || !nextOnLine),
                                            p.left, p.baseline);
        ++pending;
        if (k + 1 == end) {
            run->clusters.push_back(cairo_text_cluster_t{0, pending});
            if (gap && nextOnLine) {
                const double x = p.left + (advance < 0 ? 0 : advance);
                run->Add(GlyphFor(font, &kSpace, 1, " ", 1, glyphs[k + 1].left - x, p.size, false), x, p.baseline);
                run->clusters.push_back(cairo_text_cluster_t{1, 1});
                run->utf8 += ' ';
            }
        }
    }
    return end - 1;
}

void EmitItem(cairo_t* cr, TextFont* font, const std::vector<PlacedGlyph>& glyphs, const ParsedText& text,
              const TextItemUnits& item, LineRun* run) {
    static const uint16_t kSpace = ' ';
    const TextCluster* clusters = text.clusters.data() + item.first;
    const size_t count = item.end - item.first;
    if (glyphs.size() == count) {
        for (size_t i = 0; i < count; ++i) {
            const PlacedGlyph& g = glyphs[i];
            if (!run->glyphs.empty() && (g.line != glyphs[i - 1].line)) run->Show(cr);
            run->size = g.size;
            if (i + 1 < count && glyphs[i + 1].line != g.line && !clusters[i].gapAfter) {
                i = EmitBrokenWord(cr, font, glyphs, text, clusters, count, i, run);
                continue;
            }
            const bool nextOnLine = i + 1 < count && glyphs[i + 1].line == g.line;
            const bool gap = clusters[i].gapAfter;
            // Inside a word a glyph reaches the next one; the last of a word
            // reaches half its ink, so that even a tight word gap stays wider
            // than readers' word-break threshold (a tenth of the size).
            double advance = (g.right - g.left) / 2;
            if (nextOnLine && !gap) advance = glyphs[i + 1].left - g.left;
            else if (!nextOnLine) advance = g.right - g.left;
            const uint16_t* units = text.units + clusters[i].first;
            const size_t at = run->utf8.size();
            const size_t bytes = AppendUtf8(units, clusters[i].count, &run->utf8);
            run->Add(GlyphFor(font, units, clusters[i].count, run->utf8.data() + at, bytes, advance, g.size,
                         gap || !nextOnLine), g.left,
                g.baseline);
            run->clusters.push_back(cairo_text_cluster_t{int(bytes), 1});
            if (gap && nextOnLine) {
                const double x = g.left + (advance < 0 ? 0 : advance);
                const double space = glyphs[i + 1].left - x;
                run->Add(GlyphFor(font, &kSpace, 1, " ", 1, space, g.size, false), x, g.baseline);
                run->clusters.push_back(cairo_text_cluster_t{1, 1});
                run->utf8 += ' ';
            }
        }
        run->Show(cr);
        return;
    }
    // Text and glyphs differ: the item's glyphs carry its whole text.
    if (glyphs.empty()) return;
    for (size_t i = 0; i < count; ++i) {
        AppendUtf8(text.units + clusters[i].first, clusters[i].count, &run->utf8);
        if (clusters[i].gapAfter && i + 1 < count) run->utf8 += ' ';
    }
    run->size = glyphs[0].size;
    for (const PlacedGlyph& g : glyphs)
        run->Add(GlyphFor(font, nullptr, 0, "", 0, g.right - g.left, run->size, true), g.left, g.baseline);
    run->clusters.push_back(cairo_text_cluster_t{int(run->utf8.size()), int(run->glyphs.size())});
    run->Show(cr);
}

}  // namespace

TextFont::TextFont() {
    face = cairo_user_font_face_create();
    cairo_user_font_face_set_render_glyph_func(face, &RenderTextGlyph);
    cairo_font_face_set_user_data(face, &kTextFontKey, this, nullptr);
}

TextFont::~TextFont() { cairo_font_face_destroy(face); }

ErrorCode DrawTextLayer(cairo_t* cr, TextFont* font, Document* doc, Page* page, uint16_t index, double pointsPerUnit) {
    font->pointsPerUnit = pointsPerUnit;
    ErrorCode err = EnsurePageText(doc, page, index);
    if (err != ERR_NONE) return err;
    TextCache* cache = DocumentTextCache(doc, &err);
    if (!cache) return err;
    uint32_t length = 0;
    const uint16_t* units = PageTextUnits(cache, index, &length);
    if (!units) return ERR_NONE;
    ParsedText text;
    ParseCoded(units, length, &text);
    const std::vector<TextBlockUnits>& blocks = text.blocks;
    LineRun run;
    run.font = font;

    PageContent* content = &page->laidOut;
    BlockCursor block{};
    ItemCursor item{};
    LineCursor line{};
    WordCursor word{};
    ElementCursor ch{};
    ShapeRef ref{};
    std::vector<PlacedGlyph> glyphs;
    cairo_save(cr);
    cairo_set_font_face(cr, font->face);
    size_t textBlock = 0;
    for (uint16_t r = 0; r < content->readingOrderCount && textBlock < blocks.size(); ++r) {
        const uint16_t b = content->readingOrder[r].block;
        if (b >= content->header.blockCount) continue;
        const TextBlockUnits& items = blocks[textBlock++];
        OpenBlock(content, &block, b);
        if (!(block.flags & kCursorOn)) continue;
        cairo_save(cr);
        if (content->blockScales && content->blockScales[b] != 0) {
            const double f = content->blockScales[b] / 128.0;
            cairo_scale(cr, f, f);
        }
        size_t textItem = 0;
        for (FirstItem(&block, &item); (item.flags & kCursorOn) && textItem < items.size(); NextItem(&block, &item)) {
            if (item.kind != TextItem) continue;
            ItemGlyphs(&item, &line, &word, &ch, &ref, &glyphs);
            EmitItem(cr, font, glyphs, text, items[textItem++], &run);
        }
        cairo_restore(cr);
    }
    cairo_restore(cr);
    return ERR_NONE;
}

}  // namespace tvl::exporter
