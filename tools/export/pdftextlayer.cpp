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

std::string Utf8(const std::u16string& s) {
    std::string out(s.size() * 3 + 4, '\0');
    const uint16_t* src = reinterpret_cast<const uint16_t*>(s.data());
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    Utf16ToUtf8(&src, src + s.size(), &dst, dst + out.size(), Lenient);
    out.resize(size_t(dst - reinterpret_cast<uint8_t*>(out.data())));
    return out;
}

// The coded page text taken apart: items of clusters (the units of one
// character), each cluster flagged when a gap follows it.
struct TextCluster {
    std::u16string text;
    bool gapAfter = false;
};
using TextItemUnits = std::vector<TextCluster>;
using TextBlockUnits = std::vector<TextItemUnits>;

std::vector<TextBlockUnits> ParseCoded(const uint16_t* units, uint32_t length) {
    std::vector<TextBlockUnits> blocks(1);
    TextItemUnits item;
    bool join = false;
    for (uint32_t i = 0; i < length; ++i) {
        const uint16_t u = units[i];
        if (u == kUnitBlockEnd) {
            if (!item.empty()) blocks.back().push_back(std::move(item));
            item.clear();
            blocks.emplace_back();
        } else if (u == kUnitItemEnd) {
            blocks.back().push_back(std::move(item));
            item.clear();
        } else if (u == kUnitJoin) {
            join = true;
            continue;
        } else if (u == kUnitGap) {
            if (!item.empty()) item.back().gapAfter = true;
        } else if (u == kUnitNoChar) {
            item.push_back(TextCluster{});
        } else if (join && !item.empty()) {
            item.back().text += char16_t(u);
        } else {
            item.push_back(TextCluster{std::u16string(1, char16_t(u)), false});
        }
        join = false;
    }
    if (blocks.back().empty()) blocks.pop_back();
    return blocks;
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
            size = line->line->box.bottom - line->line->box.top;
            if (size < 1) size = 1;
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

    void Show(cairo_t* cr) {
        if (glyphs.empty()) return;
        cairo_set_font_size(cr, size);
        cairo_show_text_glyphs(cr, utf8.data(), int(utf8.size()), glyphs.data(), int(glyphs.size()),
                               clusters.data(), int(clusters.size()), cairo_text_cluster_flags_t(0));
        utf8.clear();
        glyphs.clear();
        clusters.clear();
    }
};

unsigned long GlyphFor(TextFont* font, const std::string& text, double advanceUnits, double size) {
    // Advances are kept to 1/16 unit: the glyph's key and its width agree.
    const long sixteenths = std::lround(advanceUnits < 0 ? 0 : advanceUnits * 16);
    char key[64];
    std::snprintf(key, sizeof key, "|%ld|%g", sixteenths, size);
    std::string k = text + key;
    auto it = font->index.find(k);
    if (it != font->index.end()) return it->second;
    font->advances.push_back(double(sixteenths) / 16 / size);
    const unsigned long id = font->advances.size() - 1;
    font->index.emplace(std::move(k), id);
    return id;
}

void EmitItem(cairo_t* cr, TextFont* font, const std::vector<PlacedGlyph>& glyphs, const TextItemUnits& text) {
    LineRun run;
    if (glyphs.size() == text.size()) {
        for (size_t i = 0; i < glyphs.size(); ++i) {
            const PlacedGlyph& g = glyphs[i];
            if (!run.glyphs.empty() && (g.line != glyphs[i - 1].line)) run.Show(cr);
            run.size = g.size;
            const bool nextOnLine = i + 1 < glyphs.size() && glyphs[i + 1].line == g.line;
            const bool gap = text[i].gapAfter;
            // Inside a word a glyph reaches the next one; the last of a word
            // reaches half its ink, so that even a tight word gap stays wider
            // than readers' word-break threshold (a tenth of the size).
            double advance = (g.right - g.left) / 2;
            if (nextOnLine && !gap) advance = glyphs[i + 1].left - g.left;
            else if (!nextOnLine) advance = g.right - g.left;
            const std::string utf8 = Utf8(text[i].text);
            run.glyphs.push_back(cairo_glyph_t{GlyphFor(font, utf8, advance, g.size), g.left, g.baseline});
            run.clusters.push_back(cairo_text_cluster_t{int(utf8.size()), 1});
            run.utf8 += utf8;
            if (gap && nextOnLine) {
                const double at = g.left + (advance < 0 ? 0 : advance);
                const double space = glyphs[i + 1].left - at;
                run.glyphs.push_back(cairo_glyph_t{GlyphFor(font, " ", space, g.size), at, g.baseline});
                run.clusters.push_back(cairo_text_cluster_t{1, 1});
                run.utf8 += ' ';
            }
        }
        run.Show(cr);
        return;
    }
    // Text and glyphs differ: the item's glyphs carry its whole text.
    if (glyphs.empty()) return;
    std::u16string all;
    for (const TextCluster& c : text) {
        all += c.text;
        if (c.gapAfter) all += u' ';
    }
    while (!all.empty() && all.back() == u' ') all.pop_back();
    run.utf8 = Utf8(all);
    run.size = glyphs[0].size;
    for (const PlacedGlyph& g : glyphs)
        run.glyphs.push_back(cairo_glyph_t{GlyphFor(font, "", g.right - g.left, run.size), g.left, g.baseline});
    run.clusters.push_back(cairo_text_cluster_t{int(run.utf8.size()), int(run.glyphs.size())});
    run.Show(cr);
}

}  // namespace

TextFont::TextFont() {
    face = cairo_user_font_face_create();
    cairo_user_font_face_set_render_glyph_func(face, &RenderTextGlyph);
    cairo_font_face_set_user_data(face, &kTextFontKey, this, nullptr);
}

TextFont::~TextFont() { cairo_font_face_destroy(face); }

ErrorCode DrawTextLayer(cairo_t* cr, TextFont* font, Document* doc, Page* page, uint16_t index) {
    ErrorCode err = EnsurePageText(doc, page, index);
    if (err != ERR_NONE) return err;
    TextCache* cache = DocumentTextCache(doc, &err);
    if (!cache) return err;
    uint32_t length = 0;
    const uint16_t* units = PageTextUnits(cache, index, &length);
    if (!units) return ERR_NONE;
    const std::vector<TextBlockUnits> blocks = ParseCoded(units, length);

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
        const TextBlockUnits& text = blocks[textBlock++];
        OpenBlock(content, &block, b);
        if (!(block.flags & kCursorOn)) continue;
        cairo_save(cr);
        if (content->blockScales && content->blockScales[b] != 0) {
            const double f = content->blockScales[b] / 128.0;
            cairo_scale(cr, f, f);
        }
        size_t textItem = 0;
        for (FirstItem(&block, &item); (item.flags & kCursorOn) && textItem < text.size(); NextItem(&block, &item)) {
            if (item.kind != TextItem) continue;
            ItemGlyphs(&item, &line, &word, &ch, &ref, &glyphs);
            EmitItem(cr, font, glyphs, text[textItem++]);
        }
        cairo_restore(cr);
    }
    cairo_restore(cr);
    return ERR_NONE;
}

}  // namespace tvl::exporter
